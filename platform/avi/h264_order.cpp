#include "platform/avi/h264_order.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace h264 {

namespace {

// Slice headers fit in their first bytes, weight tables for many references included.
constexpr std::size_t kSliceHeaderBytes = 1024;

// Bits of a unit's payload, read in place with the emulation prevention bytes skipped; reads
// past the end (or past limit bytes) give zeros and mark the reader failed.
class Bits {
public:
    Bits(const std::uint8_t* unit, std::size_t size, std::size_t limit)
        : m_data(unit), m_size(std::min(size, limit)), m_at(1) {} // past the unit's header byte
    bool failed() const { return m_failed; }
    std::uint32_t u(int n) {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            v = v << 1 | bit();
        }
        return v;
    }
    bool flag() { return bit() != 0; }
    std::uint32_t ue() {
        int zeros = 0;
        while (bit() == 0) {
            if (m_failed || ++zeros > 31) {
                m_failed = true;
                return 0;
            }
        }
        return zeros == 0 ? 0 : std::uint32_t((std::uint64_t(1) << zeros) - 1 + u(zeros));
    }
    // A number that has to be small: larger ones give limit + 1.
    int small(int limit) { return int(std::min<std::uint32_t>(ue(), std::uint32_t(limit) + 1)); }
    std::int32_t se() {
        const std::uint32_t k = ue();
        return (k & 1) ? std::int32_t((k + 1) / 2) : -std::int32_t(k / 2);
    }

private:
    std::uint32_t bit() {
        if (m_bitsLeft == 0) {
            if (m_at < m_size && m_zeros >= 2 && m_data[m_at] == 3) {
                m_zeros = 0;
                ++m_at;
            }
            if (m_at >= m_size) {
                m_failed = true;
                return 0;
            }
            m_byte = m_data[m_at++];
            m_zeros = m_byte == 0 ? m_zeros + 1 : 0;
            m_bitsLeft = 8;
        }
        --m_bitsLeft;
        return (m_byte >> m_bitsLeft) & 1;
    }
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at;
    std::uint32_t m_byte = 0;
    int m_bitsLeft = 0;
    int m_zeros = 0; // zero bytes read in a row
    bool m_failed = false;
};

void skipScalingList(Bits& b, int size) {
    int last = 8, next = 8;
    for (int j = 0; j < size; ++j) {
        if (next != 0) {
            next = (last + b.se() + 256) % 256;
        }
        last = next == 0 ? last : next;
    }
}

void skipHrd(Bits& b) {
    const std::uint32_t count = b.ue() + 1;
    b.u(8); // bit rate and buffer size scales
    for (std::uint32_t i = 0; i < count && i < 32 && !b.failed(); ++i) {
        b.ue();
        b.ue();
        b.flag();
    }
    b.u(20); // four delay and offset lengths
}

// Calls take(unit, size) for every NAL unit of data.
template <class F>
void forEachUnit(const std::uint8_t* d, std::size_t size, int lengthSize, F take) {
    if (lengthSize > 0) {
        for (std::size_t i = 0; i + std::size_t(lengthSize) <= size;) {
            std::size_t n = 0;
            for (int k = 0; k < lengthSize; ++k) {
                n = n << 8 | d[i + std::size_t(k)];
            }
            i += std::size_t(lengthSize);
            if (n == 0 || n > size - i) {
                return;
            }
            take(d + i, n);
            i += n;
        }
        return;
    }
    auto startAfter = [&](std::size_t from) {
        for (std::size_t i = from; i + 2 < size; ++i) {
            if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
                return i + 3;
            }
        }
        return size;
    };
    for (std::size_t at = startAfter(0); at < size;) {
        const std::size_t next = startAfter(at);
        std::size_t end = next < size ? next - 3 : size;
        while (end > at && d[end - 1] == 0) {
            --end; // the zeros before a start code
        }
        if (end > at) {
            take(d + at, end - at);
        }
        at = next;
    }
}

} // namespace

struct OrderReader::Sps {
    bool usable = false; // the order of its pictures can be known
    int chromaArrayType = 1;
    bool separatePlanes = false;
    int log2MaxFrameNum = 4;
    int pocType = 0;
    int log2MaxPocLsb = 4;
};

struct OrderReader::Pps {
    int sps = 0;
    bool usable = false;
    bool bottomFieldPocPresent = false;
    int refL0 = 1, refL1 = 1;
    bool weightedPred = false;
    int weightedBipred = 0;
    bool redundantPicCount = false;
};

OrderReader::OrderReader(const std::uint8_t* extra, std::size_t size) {
    if (size >= 7 && extra[0] == 1) { // avcC
        m_lengthSize = (extra[4] & 3) + 1;
        std::size_t at = 5;
        for (int list = 0; list < 2 && at < size; ++list) {
            const int count = list == 0 ? extra[at] & 0x1F : extra[at];
            ++at;
            for (int i = 0; i < count && at + 2 <= size; ++i) {
                const std::size_t n = std::size_t(extra[at]) << 8 | extra[at + 1];
                at += 2;
                if (n > size - at) {
                    return;
                }
                if (n > 0) {
                    parameterSet(extra + at, n);
                }
                at += n;
            }
        }
    } else if (size > 0) {
        forEachUnit(extra, size, 0,
                    [&](const std::uint8_t* unit, std::size_t n) { parameterSet(unit, n); });
    }
}

OrderReader::~OrderReader() = default;

void OrderReader::restart() {
    m_started = false;
    ++m_period;
    m_prevMsb = m_prevLsb = 0;
    m_prevFrameNumOffset = m_prevFrameNum = 0;
}

void OrderReader::parameterSet(const std::uint8_t* unit, std::size_t size) {
    const int type = unit[0] & 0x1F;
    if (type == 7) {
        Bits b(unit, size, size);
        const std::uint32_t profile = b.u(8);
        b.u(16); // constraint flags, level
        const std::uint32_t id = b.ue();
        if (id >= m_sps.size() || b.failed()) {
            return;
        }
        auto s = std::make_unique<Sps>();
        switch (profile) {
        case 100:
        case 110:
        case 122:
        case 244:
        case 44:
        case 83:
        case 86:
        case 118:
        case 128:
        case 138:
        case 139:
        case 134:
        case 135: {
            const std::uint32_t chroma = b.ue();
            const bool separatePlanes = chroma == 3 && b.flag();
            s->separatePlanes = separatePlanes;
            s->chromaArrayType = separatePlanes ? 0 : int(chroma);
            b.ue(); // bit depths
            b.ue();
            b.flag();
            if (b.flag()) { // scaling matrices
                for (int i = 0; i < (chroma == 3 ? 12 : 8); ++i) {
                    if (b.flag()) {
                        skipScalingList(b, i < 6 ? 16 : 64);
                    }
                }
            }
            break;
        }
        default:
            break;
        }
        s->log2MaxFrameNum = b.small(64) + 4;
        s->pocType = b.small(3);
        if (s->pocType == 0) {
            s->log2MaxPocLsb = b.small(64) + 4;
        } else if (s->pocType == 1) {
            b.flag();
            b.se();
            b.se();
            const std::uint32_t cycle = b.ue();
            for (std::uint32_t i = 0; i < cycle && i < 256 && !b.failed(); ++i) {
                b.se();
            }
        }
        b.ue(); // reference frames
        b.flag();
        b.ue(); // size in macroblocks
        b.ue();
        const bool framesOnly = b.flag();
        if (!framesOnly) {
            b.flag();
        }
        b.flag();       // direct 8x8 inference
        if (b.flag()) { // cropping
            b.ue();
            b.ue();
            b.ue();
            b.ue();
        }
        bool reorderBounded = false;
        if (b.flag()) { // video usability information
            if (b.flag() && b.u(8) == 255) {
                b.u(32); // sample aspect ratio
            }
            if (b.flag()) {
                b.flag();
            }
            if (b.flag()) { // video signal type
                b.u(4);
                if (b.flag()) {
                    b.u(24);
                }
            }
            if (b.flag()) {
                b.ue();
                b.ue();
            }
            if (b.flag()) { // timing
                b.u(32);
                b.u(32);
                b.flag();
            }
            const bool nalHrd = b.flag();
            if (nalHrd) {
                skipHrd(b);
            }
            const bool vclHrd = b.flag();
            if (vclHrd) {
                skipHrd(b);
            }
            if (nalHrd || vclHrd) {
                b.flag();
            }
            b.flag(); // picture structure present
            reorderBounded = b.flag();
        }
        s->usable = !b.failed() && framesOnly && reorderBounded && s->log2MaxFrameNum <= 16 &&
                    s->log2MaxPocLsb <= 16 && (s->pocType == 0 || s->pocType == 2);
        m_sps[id] = std::move(s);
    } else if (type == 8) {
        Bits b(unit, size, size);
        const std::uint32_t id = b.ue();
        auto p = std::make_unique<Pps>();
        p->sps = b.small(32);
        b.flag(); // entropy coding
        p->bottomFieldPocPresent = b.flag();
        const std::uint32_t sliceGroups = b.ue() + 1;
        p->refL0 = b.small(32) + 1;
        p->refL1 = b.small(32) + 1;
        p->weightedPred = b.flag();
        p->weightedBipred = int(b.u(2));
        b.se(); // quantiser offsets
        b.se();
        b.se();
        b.flag();
        b.flag();
        p->redundantPicCount = b.flag();
        // Slice groups move the fields after them: their pictures stay unknown.
        p->usable =
            !b.failed() && sliceGroups == 1 && p->sps < 32 && p->refL0 <= 32 && p->refL1 <= 32;
        if (id < m_pps.size() && !b.failed()) {
            m_pps[id] = std::move(p);
        }
    }
}

PictureHeaders OrderReader::next(const std::uint8_t* data, std::size_t size) {
    PictureHeaders out;
    bool droppable = true, sliceSeen = false, failed = false;
    bool idr = false, reference = false, reset = false;
    bool showsPrior = false; // an IDR picture that leaves the pictures before it to be shown
    std::int64_t lsb = 0, bottomDelta = 0, frameNum = 0;
    // A copy: a parameter set later in the same data may replace the stored one.
    std::optional<Sps> sps;
    forEachUnit(data, size, m_lengthSize, [&](const std::uint8_t* unit, std::size_t n) {
        const int type = unit[0] & 0x1F;
        const int refIdc = (unit[0] >> 5) & 3;
        if (type == 7 || type == 8) {
            parameterSet(unit, n);
            droppable = false;
            return;
        }
        if (type == 6 || type == 9 || type == 12) {
            return;
        }
        if (type != 1 && type != 5) {
            droppable = false; // partitions, ends of sequences and extensions
            failed = failed || type == 2;
            return;
        }
        droppable = droppable && type == 1 && refIdc == 0;
        Bits b(unit, n, kSliceHeaderBytes);
        const std::uint32_t firstMb = b.ue();
        if (sliceSeen) {
            failed = failed || firstMb == 0; // a second picture in the same data
            return;
        }
        const int sliceType = int(b.ue() % 5); // 0 P, 1 B, 2 I, 3 SP, 4 SI
        const std::uint32_t ppsId = b.ue();
        const Pps* pps = ppsId < m_pps.size() ? m_pps[ppsId].get() : nullptr;
        const Sps* named = pps && pps->usable ? m_sps[std::size_t(pps->sps)].get() : nullptr;
        if (!named || !named->usable) {
            failed = true;
            return;
        }
        sps = *named;
        if (sps->separatePlanes) {
            b.u(2);
        }
        frameNum = b.u(sps->log2MaxFrameNum);
        idr = type == 5;
        reference = refIdc != 0;
        if (idr) {
            b.ue();
        }
        if (sps->pocType == 0) {
            lsb = b.u(sps->log2MaxPocLsb);
            if (pps->bottomFieldPocPresent) {
                bottomDelta = b.se();
            }
        }
        if (pps->redundantPicCount && b.ue() != 0) {
            failed = true; // a redundant copy first: not the picture's own header
            return;
        }
        if (idr) {
            // IDR slices are intra: their marking follows at once, no_output_of_prior_pics
            // first.
            showsPrior = !b.flag();
        }
        if (reference && !idr) {
            // Down to the memory management operations: a reset starts a new period.
            if (sliceType == 1) {
                b.flag();
            }
            int refL0 = pps->refL0, refL1 = pps->refL1;
            if (sliceType == 0 || sliceType == 1 || sliceType == 3) {
                if (b.flag()) {
                    refL0 = b.small(32) + 1;
                    if (sliceType == 1) {
                        refL1 = b.small(32) + 1;
                    }
                }
            }
            for (int list = 0; list < (sliceType == 1 ? 2 : 1); ++list) {
                if (sliceType != 2 && sliceType != 4 && b.flag()) {
                    for (int k = 0; k < 100 && !b.failed(); ++k) {
                        const std::uint32_t op = b.ue();
                        if (op == 3) {
                            break;
                        }
                        b.ue();
                    }
                }
            }
            const bool weights = (pps->weightedPred && (sliceType == 0 || sliceType == 3)) ||
                                 (pps->weightedBipred == 1 && sliceType == 1);
            if (weights) {
                b.ue();
                if (sps->chromaArrayType != 0) {
                    b.ue();
                }
                for (int list = 0; list < (sliceType == 1 ? 2 : 1); ++list) {
                    const int refs = std::min(list == 0 ? refL0 : refL1, 32);
                    for (int r = 0; r < refs && !b.failed(); ++r) {
                        if (b.flag()) {
                            b.se();
                            b.se();
                        }
                        if (sps->chromaArrayType != 0 && b.flag()) {
                            for (int c = 0; c < 4; ++c) {
                                b.se();
                            }
                        }
                    }
                }
            }
            if (b.flag()) { // adaptive marking
                for (int k = 0; k < 100 && !b.failed(); ++k) {
                    const std::uint32_t op = b.ue();
                    if (op == 0) {
                        break;
                    }
                    reset = reset || op == 5;
                    if (op == 1 || op == 3) {
                        b.ue();
                    }
                    if (op == 2) {
                        b.ue();
                    }
                    if (op == 3 || op == 6) {
                        b.ue();
                    }
                    if (op == 4) {
                        b.ue();
                    }
                }
            }
        }
        failed = failed || b.failed();
        sliceSeen = true;
    });
    if (failed || !sliceSeen || !sps) {
        return out;
    }
    out.idr = idr;
    out.showsPrior = idr && showsPrior;
    // The picture order count, for frames.
    std::int64_t count = 0;
    if (idr) {
        ++m_period;
        m_prevMsb = m_prevLsb = 0;
        m_prevFrameNumOffset = 0;
    } else if (!m_started && sps->pocType == 0) {
        // Decoding from a key frame that is no IDR picture: its counts are taken as they stand.
        m_prevMsb = 0;
        m_prevLsb = lsb;
    }
    if (sps->pocType == 0) {
        const std::int64_t maxLsb = std::int64_t(1) << sps->log2MaxPocLsb;
        std::int64_t msb = m_prevMsb;
        if (lsb < m_prevLsb && m_prevLsb - lsb >= maxLsb / 2) {
            msb += maxLsb;
        } else if (lsb > m_prevLsb && lsb - m_prevLsb > maxLsb / 2) {
            msb -= maxLsb;
        }
        const std::int64_t top = msb + lsb;
        count = std::min(top, top + bottomDelta);
        if (reference) {
            m_prevMsb = msb;
            m_prevLsb = lsb;
        }
        if (reset) {
            m_prevMsb = 0;
            m_prevLsb = top - count;
        }
    } else {
        const std::int64_t maxFrameNum = std::int64_t(1) << sps->log2MaxFrameNum;
        std::int64_t offset = m_prevFrameNumOffset;
        if (!idr && m_started && m_prevFrameNum > frameNum) {
            offset += maxFrameNum;
        }
        count = idr ? 0 : 2 * (offset + frameNum) - (reference ? 0 : 1);
        m_prevFrameNumOffset = reset ? 0 : offset;
        m_prevFrameNum = reset ? 0 : frameNum;
    }
    m_started = true;
    out.known = true;
    out.order = {m_period, count};
    if (reset) {
        // Pictures before a reset are shown before it; it is shown first of the new period.
        ++m_period;
        out.order = {m_period, 0};
    }
    out.droppable = droppable;
    return out;
}

} // namespace h264
