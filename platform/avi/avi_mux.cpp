// Saving to the containers read through libavformat. Each video span [a, b) of a stored stream
// (frames in presentation order) is planned as pieces: stored packets copied from a clean key
// frame K (no picture stored before it is shown after it, none stored after it is shown before
// it) up to a point E where packets K .. E-1 show exactly frames K .. E-1, and the frames before
// K and from E on encoded again. H.264 and HEVC encode with their own parameter sets in the
// stream (the copied key frame gets the source's back), so the container keeps the source's
// codec record; MPEG-2 and MPEG-4 Part 2 heads come from libavcodec's own encoders and the
// copied key frame gets the source's sequence header (VOL) back. Codecs without an encoder here
// copy from the key frame before a (their leading B-frames, which nothing refers to, dropped) to
// the end of the group b lies in, never short of the span, and the save's note says so. Every
// frame keeps its presentation time relative to its span's first; spans follow each other.
#include "platform/avi/avi_mux.h"

#include "platform/avi/avi_edit.h"
#include "platform/avi/avi_save.h"
#include "platform/avi/ffmpeg_util.h"
#include "platform/replacefile.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <strings.h>

namespace avi {

namespace {

thread_local std::string t_note;

struct OutputDeleter {
    void operator()(AVFormatContext* c) const {
        if (c->pb) {
            avio_closep(&c->pb);
        }
        avformat_free_context(c);
    }
};

struct Span {
    AviStream* base; // borrowed from the saved stream
    LONG start, length;
};

std::vector<Span> spansOf(AviStream* s) {
    std::vector<Span> out;
    if (auto* edit = dynamic_cast<AviEditStream*>(s)) {
        for (const auto& seg : edit->segments()) {
            out.push_back({seg.stream.get(), seg.start, seg.length});
        }
    } else if (s->length() > 0) {
        out.push_back({s, s->start(), s->length()});
    }
    return out;
}

AVRational timeBaseOf(const AviStoredPackets& p) {
    return p.timeBaseNum > 0 && p.timeBaseDen > 0 ? AVRational{p.timeBaseNum, p.timeBaseDen}
                                                  : AVRational{1, 90000};
}

bool sameCodec(const AVCodecParameters& a, const AVCodecParameters& b) {
    return a.codec_id == b.codec_id && a.width == b.width && a.height == b.height &&
           a.format == b.format && a.sample_rate == b.sample_rate &&
           a.ch_layout.nb_channels == b.ch_layout.nb_channels &&
           a.extradata_size == b.extradata_size &&
           (a.extradata_size <= 0 || std::memcmp(a.extradata, b.extradata, a.extradata_size) == 0);
}

// The order in which a stored video stream shows its packets.
struct FrameOrder {
    std::vector<std::int64_t> sorted; // presentation times ascending: frame n at sorted[n]
    std::vector<LONG> rank;           // the frame each stored packet shows
    std::vector<LONG> prefixMax;      // the latest frame among packets 0 .. i

    explicit FrameOrder(const AviStream& s, const AviStoredPackets& p) {
        const std::size_t n = std::size_t(std::max<LONG>(s.length(), 0));
        sorted.assign(p.pts, p.pts + n);
        std::sort(sorted.begin(), sorted.end());
        rank.resize(n);
        prefixMax.resize(n);
        LONG most = -1;
        for (std::size_t i = 0; i < n; ++i) {
            rank[i] =
                LONG(std::lower_bound(sorted.begin(), sorted.end(), p.pts[i]) - sorted.begin());
            most = std::max(most, rank[i]);
            prefixMax[i] = most;
        }
    }
    LONG size() const { return LONG(rank.size()); }
    // Packets [0, e) show frames [0, e).
    bool cutAt(LONG e) const { return e == 0 || prefixMax[std::size_t(e - 1)] == e - 1; }
};

enum class CutKind {
    clean,        // heads and tails encoded again
    dropLeading,  // from the key frame before; B-frames shown before it are dropped
    keyFrameOnly, // from the key frame before, where no stored picture is shown before it
};

bool isAnnexB(const AVCodecParameters& par) {
    const std::uint8_t* d = par.extradata;
    const int n = par.extradata_size;
    return n <= 0 ||
           (n >= 3 && d[0] == 0 && d[1] == 0 && (d[2] == 1 || (n >= 4 && d[2] == 0 && d[3] == 1)));
}

// NAL units of an Annex B byte stream (start codes removed).
std::vector<std::pair<const std::uint8_t*, std::size_t>> annexBUnits(const std::uint8_t* d,
                                                                     std::size_t n) {
    std::vector<std::pair<const std::uint8_t*, std::size_t>> units;
    std::size_t i = 0, start = std::size_t(-1);
    while (i + 2 < n) {
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
            if (start != std::size_t(-1)) {
                std::size_t end = i;
                while (end > start && d[end - 1] == 0) {
                    --end;
                }
                units.push_back({d + start, end - start});
            }
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    if (start != std::size_t(-1) && start < n) {
        units.push_back({d + start, n - start});
    }
    return units;
}

// The NAL units of an H.264 (avcC) or HEVC (hvcC) codec record: the parameter sets.
std::vector<std::vector<std::uint8_t>> parameterSets(const AVCodecParameters& par) {
    std::vector<std::vector<std::uint8_t>> sets;
    const std::uint8_t* d = par.extradata;
    const std::size_t n = std::size_t(std::max(par.extradata_size, 0));
    if (isAnnexB(par)) {
        for (auto [p, size] : annexBUnits(d, n)) {
            sets.emplace_back(p, p + size);
        }
        return sets;
    }
    std::size_t at = 0;
    auto unit = [&]() {
        if (at + 2 > n) {
            return false;
        }
        const std::size_t size = std::size_t(d[at]) << 8 | d[at + 1];
        at += 2;
        if (at + size > n) {
            return false;
        }
        sets.emplace_back(d + at, d + at + size);
        at += size;
        return true;
    };
    if (par.codec_id == AV_CODEC_ID_H264 && n >= 6) {
        at = 6;
        for (int i = 0, count = d[5] & 0x1F; i < count; ++i) {
            if (!unit()) {
                return sets;
            }
        }
        if (at < n) {
            for (int i = 0, count = d[at++]; i < count; ++i) {
                if (!unit()) {
                    return sets;
                }
            }
        }
    } else if (par.codec_id == AV_CODEC_ID_HEVC && n >= 23) {
        at = 23;
        for (int a = 0, arrays = d[22]; a < arrays && at + 3 <= n; ++a) {
            const int count = d[at + 1] << 8 | d[at + 2];
            at += 3;
            for (int i = 0; i < count; ++i) {
                if (!unit()) {
                    return sets;
                }
            }
        }
    }
    return sets;
}

// Bytes of the length before each NAL unit in the stored packets; 0 for Annex B.
int nalLengthSize(const AVCodecParameters& par) {
    if (isAnnexB(par)) {
        return 0;
    }
    if (par.codec_id == AV_CODEC_ID_H264 && par.extradata_size >= 5) {
        return (par.extradata[4] & 3) + 1;
    }
    if (par.codec_id == AV_CODEC_ID_HEVC && par.extradata_size >= 22) {
        return (par.extradata[21] & 3) + 1;
    }
    return 4;
}

void appendUnit(std::vector<std::uint8_t>& out, const std::uint8_t* d, std::size_t n,
                int lengthSize) {
    if (lengthSize == 0) {
        out.insert(out.end(), {0, 0, 0, 1});
    } else {
        for (int b = lengthSize - 1; b >= 0; --b) {
            out.push_back(std::uint8_t(n >> (8 * b)));
        }
    }
    out.insert(out.end(), d, d + n);
}

// Whether an MPEG-2 or MPEG-4 Part 2 packet holds its own sequence header (or VOL) before its
// picture.
bool carriesHeader(bool mpeg2, const std::uint8_t* d, std::size_t n) {
    for (std::size_t i = 0; i + 3 < n; ++i) {
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
            const std::uint8_t c = d[i + 3];
            if (mpeg2 ? c == 0xB3 : c >= 0x20 && c <= 0x2F) {
                return true;
            }
            if (c == (mpeg2 ? 0x00 : 0xB6)) {
                return false;
            }
        }
    }
    return false;
}

// The low_delay bit of the first MPEG-4 Part 2 VOL header in d: its position in bits, -1 if the
// header gives none.
long volLowDelayBit(const std::uint8_t* d, std::size_t n) {
    for (std::size_t i = 0; i + 4 < n; ++i) {
        if (!(d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && d[i + 3] >= 0x20 &&
              d[i + 3] <= 0x2F)) {
            continue;
        }
        std::size_t bit = (i + 4) * 8;
        auto get = [&](int count) {
            unsigned v = 0;
            for (int k = 0; k < count; ++k, ++bit) {
                v = v << 1 | (bit / 8 < n ? (d[bit / 8] >> (7 - bit % 8)) & 1 : 0);
            }
            return v;
        };
        get(1 + 8); // random_accessible_vol, video_object_type_indication
        if (get(1)) {
            get(4 + 3); // verid, priority
        }
        if (get(4) == 15) {
            get(16); // the pixel aspect's width and height
        }
        if (!get(1)) {
            return -1; // no vol_control_parameters
        }
        get(2); // chroma_format
        return bit / 8 < n ? long(bit) : -1;
    }
    return -1;
}

struct OutPacket {
    std::vector<std::uint8_t> data;
    std::int64_t pts, dts; // output time base
    bool key;
    std::int64_t duration = 0;      // 0: the muxer's guess
    std::vector<std::uint8_t> skip; // samples the decoder drops (the encoder's padding at the end)
};

class MuxTrack {
public:
    virtual ~MuxTrack() = default;
    // Sets up the output stream st (its parameters and time base).
    virtual HRESULT prepare(AVFormatContext* fmt, AVStream* st) = 0;
    virtual double nextTime() const = 0; // seconds; infinity when done
    virtual HRESULT step(std::deque<OutPacket>& out) = 0;
    virtual double duration() const = 0;
    virtual AVRational timeBase() const = 0;
};

class VideoMuxTrack final : public MuxTrack {
public:
    VideoMuxTrack(std::vector<Span> spans, std::string& note)
        : m_spans(std::move(spans)), m_note(note) {}

    HRESULT prepare(AVFormatContext* /*fmt*/, AVStream* st) override {
        const AviStoredPackets* first = m_spans.front().base->storedPackets();
        m_par = first->parameters;
        m_srcTb = timeBaseOf(*first);
        m_tb = m_srcTb;
        m_lengthSize = nalLengthSize(*m_par);
        const bool nal = m_par->codec_id == AV_CODEC_ID_H264 || m_par->codec_id == AV_CODEC_ID_HEVC;
        if (nal) {
            m_sets = parameterSets(*m_par);
        }
        // Codecs whose key frames restart decoding from nothing before them, and whose
        // encoder we have: H.264 and HEVC (with their parameter sets), VP8 and VP9.
        m_nal = nal;
        const char* encoderName = m_par->codec_id == AV_CODEC_ID_H264         ? "libx264"
                                  : m_par->codec_id == AV_CODEC_ID_HEVC       ? "libx265"
                                  : m_par->codec_id == AV_CODEC_ID_VP8        ? "libvpx"
                                  : m_par->codec_id == AV_CODEC_ID_VP9        ? "libvpx-vp9"
                                  : m_par->codec_id == AV_CODEC_ID_MPEG2VIDEO ? "mpeg2video"
                                  : m_par->codec_id == AV_CODEC_ID_MPEG4      ? "mpeg4"
                                                                              : nullptr;
        m_encoder = encoderName ? avcodec_find_encoder_by_name(encoderName) : nullptr;
        m_mpeg = m_par->codec_id == AV_CODEC_ID_MPEG2VIDEO || m_par->codec_id == AV_CODEC_ID_MPEG4;
        if (m_mpeg && m_par->extradata_size > 0) {
            m_header.assign(m_par->extradata, m_par->extradata + m_par->extradata_size);
            const long bit = volLowDelayBit(m_header.data(), m_header.size());
            m_sourceDelayed = bit >= 0 && !((m_header[std::size_t(bit / 8)] >> (7 - bit % 8)) & 1);
        }
        switch (m_par->codec_id) {
        case AV_CODEC_ID_MPEG1VIDEO:
            m_kind = CutKind::dropLeading;
            break;
        case AV_CODEC_ID_MPEG2VIDEO:
        case AV_CODEC_ID_MPEG4:
            m_kind = m_encoder ? CutKind::clean : CutKind::dropLeading;
            break;
        default:
            m_kind = m_encoder && (!nal || m_sets.size() >= 2 || m_lengthSize == 0)
                         ? CutKind::clean
                         : CutKind::keyFrameOnly;
        }
        AVISTREAMINFO si{};
        m_spans.front().base->info(si);
        std::int64_t at = 0; // output time of the span's first frame
        for (const Span& s : m_spans) {
            const AviStoredPackets* p = s.base->storedPackets();
            if (!p || !p->pts || !sameCodec(*p->parameters, *m_par)) {
                return AVIERR_UNSUPPORTED;
            }
            auto it = m_orders.find(s.base);
            if (it == m_orders.end()) {
                it = m_orders.emplace(s.base, FrameOrder(*s.base, *p)).first;
            }
            const LONG shown = planSpan(s, it->second, timeBaseOf(*p), at);
            if (shown < 0) {
                return AVIERR_BADFORMAT;
            }
        }
        m_duration = double(at) * m_tb.num / m_tb.den;
        m_at = m_pieces.empty() ? 0 : m_pieces.front().from;
        // The decoding times: the i-th smallest presentation time of the whole, less the
        // largest amount a packet is shown after its place in decoding order.
        for (const Piece& pc : m_pieces) {
            if (pc.encode) {
                continue;
            }
            const FrameOrder& o = m_orders.at(pc.base);
            LONG kept = 0;
            for (LONG i = pc.from; i < pc.to; ++i) {
                if (!dropped(pc, o, i)) {
                    const std::int64_t dts =
                        outTime(pc, o.sorted[std::size_t(pc.shownFrom + kept++)]);
                    const std::int64_t pts =
                        outTime(pc, o.sorted[std::size_t(o.rank[std::size_t(i)])]);
                    m_delay = std::max(m_delay, dts - pts);
                }
            }
        }
        if (avcodec_parameters_copy(st->codecpar, m_par) < 0) {
            return AVIERR_MEMORY;
        }
        st->time_base = m_tb;
        if (!m_spans.front().base->hasOwnTimes() && si.dwRate > 0 && si.dwScale > 0) {
            st->avg_frame_rate = AVRational{int(si.dwRate), int(si.dwScale)};
        }
        if (first->rotation != 0) {
            if (auto* m = reinterpret_cast<std::int32_t*>(av_stream_new_side_data(
                    st, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(std::int32_t)))) {
                av_display_rotation_set(m, first->rotation);
            }
        }
        return AVIERR_OK;
    }

    double nextTime() const override {
        if (m_piece >= m_pieces.size()) {
            return std::numeric_limits<double>::infinity();
        }
        return double(m_lastDts) * m_tb.num / m_tb.den;
    }
    double duration() const override { return m_duration; }
    AVRational timeBase() const override { return m_tb; }
    // Per span, the times (microseconds from the movie's first frame) of the frames asked for and
    // of the frames saved: [asked start, asked end, saved start, saved end).
    struct SpanTimes {
        std::int64_t asked[2], saved[2];
    };
    const std::vector<SpanTimes>& spanTimes() const { return m_times; }

    HRESULT step(std::deque<OutPacket>& out) override {
        while (m_piece < m_pieces.size() && m_at >= m_pieces[m_piece].to) {
            if (++m_piece < m_pieces.size()) {
                m_at = m_pieces[m_piece].from;
                m_kept = 0;
            }
        }
        if (m_piece >= m_pieces.size()) {
            return AVIERR_OK;
        }
        Piece& pc = m_pieces[m_piece];
        HRESULT hr = pc.encode ? encodePiece(pc, out) : copyPacket(pc, out);
        if (!out.empty()) {
            m_lastDts = out.back().dts;
        }
        return hr;
    }

private:
    struct Piece {
        bool encode;
        AviStream* base;
        LONG from, to;          // encode: frames [from, to); copy: packets [from, to)
        LONG shownFrom;         // copy: the first frame shown; packets showing earlier drop
        std::int64_t spanFirst; // source time of the span's first frame shown
        std::int64_t spanOut;   // its output time
        AVRational srcTb;
        bool setsFirst = false; // copy: the source's parameter sets go before the first packet
    };

    std::int64_t outTime(const Piece& pc, std::int64_t srcPts) const {
        return pc.spanOut + av_rescale_q(srcPts - pc.spanFirst, pc.srcTb, m_tb);
    }
    // How long frame r of the piece's stream shows, in output ticks.
    std::int64_t frameDuration(const Piece& pc, const FrameOrder& o, LONG r) const {
        std::int64_t end;
        if (std::size_t(r + 1) < o.sorted.size()) {
            end = o.sorted[std::size_t(r + 1)];
        } else {
            std::int64_t us0 = 0, us1 = 0;
            pc.base->sampleTime(r, us0);
            pc.base->sampleTime(r + 1, us1);
            end = o.sorted[std::size_t(r)] +
                  std::max<std::int64_t>(1,
                                         av_rescale_q(us1 - us0, AVRational{1, 1000000}, pc.srcTb));
        }
        return std::max<std::int64_t>(1, outTime(pc, end) - outTime(pc, o.sorted[std::size_t(r)]));
    }
    bool dropped(const Piece& pc, const FrameOrder& o, LONG i) const {
        return o.rank[std::size_t(i)] < pc.shownFrom;
    }

    // Plans span s; at: its output start, moved to its end. The frames it shows, -1 if none.
    LONG planSpan(const Span& s, const FrameOrder& o, AVRational srcTb, std::int64_t& at) {
        const LONG n = o.size();
        const LONG a = std::clamp<LONG>(s.start, 0, n),
                   b = std::clamp<LONG>(s.start + s.length, a, n);
        if (a >= b) {
            return -1;
        }
        auto startsClean = [&](LONG k) { // packet k may start a copy that shows rank(k) first
            if (!s.base->isKeyFrame(k)) {
                return false;
            }
            const LONG r = o.rank[std::size_t(k)];
            if (k > 0 && o.prefixMax[std::size_t(k - 1)] >= r) {
                return false;
            }
            // The leading pictures of an open group (HEVC's, and the B-frames of MPEG-2 and
            // MPEG-4 Part 2) are never referred to by the ones after them: they drop, and the
            // frames they show are encoded again.
            return m_kind == CutKind::dropLeading || r == k ||
                   (m_kind == CutKind::clean && (m_par->codec_id == AV_CODEC_ID_HEVC || m_mpeg));
        };
        LONG first = a, last = b; // the frames shown
        std::vector<Piece> pieces;
        auto copy = [&](LONG k, LONG e, LONG shown) {
            pieces.push_back({false, s.base, k, e, shown, 0, 0, srcTb});
        };
        auto encode = [&](LONG x, LONG y) {
            if (x < y) {
                pieces.push_back({true, s.base, x, y, x, 0, 0, srcTb});
            }
        };
        if (m_kind == CutKind::clean) {
            LONG k = a;
            while (k < b && !startsClean(k)) {
                ++k;
            }
            const LONG r = k < b ? o.rank[std::size_t(k)] : b;
            LONG e = b;
            while (r < b && e > r && !o.cutAt(e)) {
                --e;
            }
            if (r < b && e > r) {
                encode(a, r);
                copy(k, e, r);
                encode(e, b);
            } else {
                encode(a, b);
            }
        } else {
            LONG k = std::min(a, n - 1);
            while (k > 0 && !(startsClean(k) && o.rank[std::size_t(k)] <= a)) {
                --k;
            }
            first = o.rank[std::size_t(k)];
            // Never short of the span: to the end of the group it ends in.
            LONG e = b;
            while (e < n && !o.cutAt(e)) {
                ++e;
            }
            last = e;
            copy(k, e, first);
            if (first != a || last != b) {
                if (!m_note.empty()) {
                    m_note += "; ";
                }
                char text[200];
                std::snprintf(text, sizeof text,
                              "%s cannot be cut cleanly here: frames %ld-%ld are saved as %ld-%ld "
                              "(from the key frame before)",
                              avcodec_get_name(m_par->codec_id), long(a), long(b - 1), long(first),
                              long(last - 1));
                m_note += text;
            }
        }
        const std::int64_t firstPts = o.sorted[std::size_t(first)];
        // The span lasts until the time after its last frame.
        std::int64_t endPts;
        if (last < n) {
            endPts = o.sorted[std::size_t(last)];
        } else {
            std::int64_t us0 = 0, us1 = 0;
            s.base->sampleTime(n - 1, us0);
            s.base->sampleTime(n, us1);
            endPts =
                o.sorted[std::size_t(n - 1)] +
                std::max<std::int64_t>(1, av_rescale_q(us1 - us0, AVRational{1, 1000000}, srcTb));
        }
        for (Piece& p : pieces) {
            p.spanFirst = firstPts;
            p.spanOut = at;
            m_pieces.push_back(p);
        }
        // Frames copied after an encoded head need the source's parameter sets (or sequence
        // header) again.
        for (std::size_t i = m_pieces.size() - pieces.size(); i < m_pieces.size(); ++i) {
            if (!m_pieces[i].encode && i > 0 && m_pieces[i - 1].encode) {
                m_pieces[i].setsFirst = true;
            }
        }
        at += av_rescale_q(endPts - firstPts, srcTb, m_tb);
        SpanTimes t{};
        s.base->sampleTime(a, t.asked[0]);
        s.base->sampleTime(b, t.asked[1]);
        s.base->sampleTime(first, t.saved[0]);
        s.base->sampleTime(last, t.saved[1]);
        m_times.push_back(t);
        return last - first;
    }

    HRESULT copyPacket(const Piece& pc, std::deque<OutPacket>& out) {
        const FrameOrder& o = m_orders.at(pc.base);
        const LONG i = m_at++;
        if (dropped(pc, o, i)) {
            return AVIERR_OK;
        }
        LONG bytes = 0, got = 0;
        HRESULT hr = pc.base->read(i, 1, nullptr, 0, &bytes, &got);
        if (hr != AVIERR_OK) {
            return hr;
        }
        OutPacket p;
        if (pc.setsFirst && i == pc.from) {
            for (const auto& set : m_sets) {
                appendUnit(p.data, set.data(), set.size(), m_lengthSize);
            }
        }
        const std::size_t before = p.data.size();
        p.data.resize(before + std::size_t(bytes));
        if (bytes > 0) {
            hr = pc.base->read(i, 1, p.data.data() + before, bytes, &bytes, &got);
            if (hr != AVIERR_OK) {
                return hr;
            }
        }
        if (pc.setsFirst && i == pc.from && m_mpeg && !m_header.empty() &&
            !carriesHeader(m_par->codec_id == AV_CODEC_ID_MPEG2VIDEO, p.data.data() + before,
                           p.data.size() - before)) {
            p.data.insert(p.data.begin(), m_header.begin(), m_header.end());
        }
        // The kept packets of a piece that shows frames [shownFrom, to) take their times in
        // decoding order, the j-th the j-th smallest.
        p.pts = outTime(pc, o.sorted[std::size_t(o.rank[std::size_t(i)])]);
        p.dts = outTime(pc, o.sorted[std::size_t(pc.shownFrom + m_kept++)]) - m_delay;
        p.key = pc.base->isKeyFrame(i);
        p.duration = frameDuration(pc, o, o.rank[std::size_t(i)]);
        out.push_back(std::move(p));
        return AVIERR_OK;
    }

    // Decodes frames [from, to) of the piece's stream from the clean key frame before and
    // encodes them again with the source's codec, a key frame first and no B-frames.
    HRESULT encodePiece(const Piece& pc, std::deque<OutPacket>& out) {
        const FrameOrder& o = m_orders.at(pc.base);
        if (!m_encoder) {
            return AVIERR_UNSUPPORTED;
        }
        // From the latest key frame that shows no later than from and before which nothing is
        // shown after it (an HEVC key frame of an open group too: its leading pictures, which
        // the decoder skips there, show before from).
        LONG k = std::min(pc.from, o.size() - 1);
        while (k > 0 && !(pc.base->isKeyFrame(k) && o.rank[std::size_t(k)] <= pc.from &&
                          o.prefixMax[std::size_t(k - 1)] < o.rank[std::size_t(k)])) {
            --k;
        }
        quietFfmpegLogs();
        const AVCodec* dec = avcodec_find_decoder(m_par->codec_id);
        CodecContextPtr dctx(dec ? avcodec_alloc_context3(dec) : nullptr);
        if (!dctx || avcodec_parameters_to_context(dctx.get(), m_par) < 0) {
            return AVIERR_UNSUPPORTED;
        }
        dctx->pkt_timebase = pc.srcTb;
        dctx->thread_count = 2;
        if (avcodec_open2(dctx.get(), dec, nullptr) < 0) {
            return AVIERR_UNSUPPORTED;
        }
        CodecContextPtr ectx;
        FramePtr frame(av_frame_alloc()), scaled;
        PacketPtr pkt(av_packet_alloc());
        if (!frame || !pkt) {
            return AVIERR_MEMORY;
        }
        SwsPtr sws;
        std::deque<std::int64_t> durations;
        std::deque<std::int64_t> times; // MPEG: the output times of the frames sent, in order
        LONG done = 0;
        const LONG wanted = pc.to - pc.from;
        HRESULT hr = AVIERR_OK;
        auto drainEncoder = [&]() {
            while (avcodec_receive_packet(ectx.get(), pkt.get()) == 0) {
                OutPacket p;
                p.pts = pkt->pts;
                if (m_mpeg && !times.empty()) {
                    p.pts = times.front();
                    times.pop_front();
                }
                p.dts = p.pts - m_delay;
                p.key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
                // Without B-frames packets leave in the order their frames went in.
                if (!durations.empty()) {
                    p.duration = durations.front();
                    durations.pop_front();
                }
                const auto units = annexBUnits(pkt->data, std::size_t(pkt->size));
                if (!m_nal || m_lengthSize == 0) {
                    p.data.assign(pkt->data, pkt->data + pkt->size);
                    // An MPEG-4 head says it has B-frames when the source does: else the decoder,
                    // changing its delay at the copied key frame, gives the head's last twice.
                    if (m_par->codec_id == AV_CODEC_ID_MPEG4 && m_sourceDelayed) {
                        const long bit = volLowDelayBit(p.data.data(), p.data.size());
                        if (bit >= 0) {
                            p.data[std::size_t(bit / 8)] &= std::uint8_t(~(0x80 >> (bit % 8)));
                        }
                    }
                } else {
                    for (auto [d, size] : units) {
                        appendUnit(p.data, d, size, m_lengthSize);
                    }
                }
                out.push_back(std::move(p));
                av_packet_unref(pkt.get());
            }
        };
        auto takeFrame = [&]() -> HRESULT {
            const std::int64_t t = frame->best_effort_timestamp != AV_NOPTS_VALUE
                                       ? frame->best_effort_timestamp
                                       : frame->pts;
            auto it = std::lower_bound(o.sorted.begin(), o.sorted.end(), t);
            const LONG r = it != o.sorted.end() && *it == t ? LONG(it - o.sorted.begin()) : -1;
            if (r < pc.from || r >= pc.to) {
                return AVIERR_OK;
            }
            if (!ectx) {
                ectx.reset(avcodec_alloc_context3(m_encoder));
                if (!ectx) {
                    return AVIERR_MEMORY;
                }
                ectx->width = frame->width;
                ectx->height = frame->height;
                ectx->pix_fmt = AVPixelFormat(frame->format);
                if (m_encoder->pix_fmts) {
                    bool supported = false;
                    for (const AVPixelFormat* f = m_encoder->pix_fmts; *f != AV_PIX_FMT_NONE; ++f) {
                        supported = supported || *f == frame->format;
                    }
                    if (!supported) {
                        ectx->pix_fmt = m_encoder->pix_fmts[0];
                    }
                }
                ectx->time_base = m_tb;
                if (m_mpeg) {
                    // These encoders take only the stream's frame rate (MPEG-2's few, MPEG-4's
                    // denominators below 2^16): frames go in counted, their times kept aside.
                    const AVRational rate = dctx->framerate;
                    ectx->time_base = rate.num > 0 && rate.den > 0 && rate.num < 65536
                                          ? av_inv_q(rate)
                                          : AVRational{1, 25};
                    ectx->framerate = av_inv_q(ectx->time_base);
                    ectx->flags |= AV_CODEC_FLAG_QSCALE;
                    ectx->global_quality = FF_QP2LAMBDA * 2;
                    ectx->bit_rate = 0;
                }
                ectx->sample_aspect_ratio = frame->sample_aspect_ratio;
                ectx->color_range = frame->color_range;
                ectx->colorspace = frame->colorspace;
                ectx->color_primaries = frame->color_primaries;
                ectx->color_trc = frame->color_trc;
                ectx->max_b_frames = 0;
                ectx->gop_size = 1 << 20;
                ectx->thread_count = 2;
                AVDictionary* opts = nullptr;
                // Heads are short: kept close to the source.
                if (m_nal) {
                    av_dict_set(&opts, "preset", "veryfast", 0);
                    av_dict_set(&opts, "crf", "12", 0);
                } else if (m_mpeg) {
                } else {
                    // One packet a frame: no hidden reference frames.
                    ectx->bit_rate = 0;
                    ectx->qmin = 0;
                    ectx->qmax = 20;
                    av_dict_set(&opts, "crf", "4", 0);
                    av_dict_set(&opts, "deadline", "good", 0);
                    av_dict_set(&opts, "cpu-used", "4", 0);
                    av_dict_set(&opts, "auto-alt-ref", "0", 0);
                    av_dict_set(&opts, "lag-in-frames", "0", 0);
                }
                if (m_par->codec_id == AV_CODEC_ID_HEVC) {
                    av_dict_set(&opts, "x265-params", "log-level=none:repeat-headers=1", 0);
                }
                const int r2 = avcodec_open2(ectx.get(), m_encoder, &opts);
                av_dict_free(&opts);
                if (r2 < 0) {
                    return AVIERR_UNSUPPORTED;
                }
                if (ectx->pix_fmt != frame->format) {
                    sws.reset(sws_getContext(
                        frame->width, frame->height, AVPixelFormat(frame->format), frame->width,
                        frame->height, ectx->pix_fmt, SWS_BICUBIC, nullptr, nullptr, nullptr));
                    scaled.reset(av_frame_alloc());
                    if (!sws || !scaled) {
                        return AVIERR_MEMORY;
                    }
                    scaled->format = ectx->pix_fmt;
                    scaled->width = frame->width;
                    scaled->height = frame->height;
                    if (av_frame_get_buffer(scaled.get(), 0) < 0) {
                        return AVIERR_MEMORY;
                    }
                }
            }
            AVFrame* in = frame.get();
            if (sws) {
                if (av_frame_make_writable(scaled.get()) < 0) {
                    return AVIERR_MEMORY;
                }
                sws_scale(sws.get(), frame->data, frame->linesize, 0, frame->height, scaled->data,
                          scaled->linesize);
                in = scaled.get();
            }
            in->pts = outTime(pc, t);
            if (m_mpeg) {
                times.push_back(in->pts);
                in->pts = done;
            }
            durations.push_back(frameDuration(pc, o, r));
            in->pict_type = done == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
            ++done;
            if (avcodec_send_frame(ectx.get(), in) < 0) {
                return AVIERR_INTERNAL;
            }
            drainEncoder();
            return AVIERR_OK;
        };
        for (LONG i = k; i <= o.size() && done < wanted && hr == AVIERR_OK; ++i) {
            if (i == o.size()) {
                avcodec_send_packet(dctx.get(), nullptr);
            } else {
                LONG bytes = 0, got = 0;
                hr = pc.base->read(i, 1, nullptr, 0, &bytes, &got);
                if (hr != AVIERR_OK || av_new_packet(pkt.get(), bytes) < 0) {
                    return hr != AVIERR_OK ? hr : AVIERR_MEMORY;
                }
                hr = pc.base->read(i, 1, pkt->data, bytes, &bytes, &got);
                pkt->pts = m_orders.at(pc.base).sorted[std::size_t(o.rank[std::size_t(i)])];
                pkt->dts = AV_NOPTS_VALUE;
                if (pc.base->isKeyFrame(i)) {
                    pkt->flags |= AV_PKT_FLAG_KEY;
                }
                const int r = avcodec_send_packet(dctx.get(), pkt.get());
                av_packet_unref(pkt.get());
                if (r < 0 && r != AVERROR_INVALIDDATA) {
                    return AVIERR_BADFORMAT;
                }
            }
            while (hr == AVIERR_OK && done < wanted &&
                   avcodec_receive_frame(dctx.get(), frame.get()) == 0) {
                hr = takeFrame();
                av_frame_unref(frame.get());
            }
        }
        if (hr != AVIERR_OK) {
            return hr;
        }
        if (done < wanted || !ectx) {
            return AVIERR_FILEREAD; // frames the decoder did not give
        }
        avcodec_send_frame(ectx.get(), nullptr);
        drainEncoder();
        // The stored pictures that follow start a new coded sequence: an HEVC key frame of an
        // open group then counts its pictures afresh and skips its leading ones.
        if (m_par->codec_id == AV_CODEC_ID_HEVC && !out.empty() && m_piece + 1 < m_pieces.size() &&
            !m_pieces[m_piece + 1].encode) {
            const std::uint8_t endOfSequence[] = {36 << 1, 1};
            appendUnit(out.back().data, endOfSequence, sizeof endOfSequence, m_lengthSize);
        }
        // MPEG-2: a sequence end lets the decoder give the head's last picture before the
        // copied stream's own sequence header.
        if (m_par->codec_id == AV_CODEC_ID_MPEG2VIDEO && !out.empty() &&
            m_piece + 1 < m_pieces.size() && !m_pieces[m_piece + 1].encode) {
            out.back().data.insert(out.back().data.end(), {0, 0, 1, 0xB7});
        }
        m_at = pc.to;
        return AVIERR_OK;
    }

    std::vector<Span> m_spans;
    std::string& m_note;
    const AVCodecParameters* m_par = nullptr;
    const AVCodec* m_encoder = nullptr;
    CutKind m_kind = CutKind::keyFrameOnly;
    AVRational m_srcTb{1, 90000}, m_tb{1, 90000};
    int m_lengthSize = 0;
    bool m_nal = false;  // H.264 or HEVC: NAL units, parameter sets
    bool m_mpeg = false; // MPEG-2 or MPEG-4 Part 2, encoded with libavcodec's own encoders
    std::vector<std::uint8_t> m_header; // MPEG: the source's sequence header (or VOL)
    bool m_sourceDelayed = false;       // MPEG-4: the source's VOL says it has B-frames
    std::vector<std::vector<std::uint8_t>> m_sets;
    std::map<AviStream*, FrameOrder> m_orders;
    std::vector<Piece> m_pieces;
    std::size_t m_piece = 0;
    LONG m_at = 0;
    LONG m_kept = 0; // packets of the current copy piece written
    std::int64_t m_delay = 0;
    std::int64_t m_lastDts = std::numeric_limits<std::int64_t>::min() / 2;
    double m_duration = 0;
    std::vector<SpanTimes> m_times;
};

// Sound: the spans' samples (16-bit PCM, as the stream reads) encoded again in the source's codec
// from the first sample on. The codec's priming goes before time 0, where the container drops it
// (an MP4 edit list, Matroska's codec delay).
class AudioMuxTrack final : public MuxTrack {
public:
    explicit AudioMuxTrack(std::vector<Span> spans) : m_spans(std::move(spans)) {}

    // Puts span i's ends at the times of the picture's span i, to the sample: where the sound was
    // cut at the frames asked for (to the millisecond its callers name), at the frames saved;
    // elsewhere (sound cut shorter on purpose) moved as far as the picture's ends moved.
    template <class Times> void follow(const std::vector<Times>& times) {
        if (times.size() != m_spans.size()) {
            return;
        }
        for (std::size_t i = 0; i < m_spans.size(); ++i) {
            Span& s = m_spans[i];
            AVISTREAMINFO si{};
            s.base->info(si);
            if (si.dwScale == 0 || si.dwRate == 0) {
                continue;
            }
            auto sampleAt = [&](std::int64_t us) {
                return std::int64_t(std::llround(double(us) * si.dwRate / si.dwScale / 1e6));
            };
            const std::int64_t near = std::int64_t(si.dwRate / si.dwScale / 1000) + 1;
            auto place = [&](std::int64_t given, int end) {
                const std::int64_t asked = sampleAt(times[i].asked[end]);
                const std::int64_t saved = sampleAt(times[i].saved[end]);
                return std::llabs(given - asked) <= near ? saved : given + saved - asked;
            };
            const std::int64_t start = std::max<std::int64_t>(s.base->start(), place(s.start, 0));
            const std::int64_t end = std::min<std::int64_t>(s.base->start() + s.base->length(),
                                                            place(s.start + s.length, 1));
            if (end > start) {
                s.start = LONG(start);
                s.length = LONG(end - start);
            }
        }
    }
    ~AudioMuxTrack() override = default;

    HRESULT prepare(AVFormatContext* fmt, AVStream* st) override {
        const AviStoredPackets* first = m_spans.front().base->storedPackets();
        const AVCodecParameters* par = first->parameters;
        AVISTREAMINFO si{};
        m_spans.front().base->info(si);
        std::vector<std::uint8_t> f;
        if (m_spans.front().base->readFormat(0, f) != AVIERR_OK ||
            f.size() < sizeof(WAVEFORMATEX)) {
            return AVIERR_BADFORMAT;
        }
        WAVEFORMATEX w;
        std::memcpy(&w, f.data(), sizeof w);
        m_channels = w.nChannels;
        m_rate = int(w.nSamplesPerSec);
        for (const Span& s : m_spans) {
            const AviStoredPackets* p = s.base->storedPackets();
            if (!p || p->parameters->codec_id != par->codec_id) {
                return AVIERR_UNSUPPORTED;
            }
            std::vector<std::uint8_t> g;
            if (s.base->readFormat(0, g) != AVIERR_OK || g != f) {
                return AVIERR_UNSUPPORTED;
            }
            m_total += s.length;
        }
        const AVCodec* enc = avcodec_find_encoder(par->codec_id);
        if (!enc) {
            return AVIERR_UNSUPPORTED;
        }
        m_ctx.reset(avcodec_alloc_context3(enc));
        m_frame.reset(av_frame_alloc());
        m_pkt.reset(av_packet_alloc());
        if (!m_ctx || !m_frame || !m_pkt) {
            return AVIERR_MEMORY;
        }
        m_ctx->sample_rate = m_rate;
        av_channel_layout_default(&m_ctx->ch_layout, m_channels);
        m_ctx->sample_fmt = enc->sample_fmts ? enc->sample_fmts[0] : AV_SAMPLE_FMT_S16;
        if (enc->sample_fmts) {
            for (const AVSampleFormat* s = enc->sample_fmts; *s != AV_SAMPLE_FMT_NONE; ++s) {
                if (*s == AV_SAMPLE_FMT_S16) {
                    m_ctx->sample_fmt = *s;
                }
            }
        }
        m_ctx->time_base = AVRational{1, m_rate};
        m_ctx->bit_rate = par->bit_rate > 0 ? par->bit_rate : 64000 * std::min(m_channels, 2);
        if (fmt->oformat->flags & AVFMT_GLOBALHEADER) {
            m_ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        }
        if (avcodec_open2(m_ctx.get(), enc, nullptr) < 0) {
            return AVIERR_UNSUPPORTED;
        }
        m_frameSize = m_ctx->frame_size > 0 ? m_ctx->frame_size : 1024;
        // MPEG audio layer II's filter bank shows each sample 481 samples late in the decode,
        // which its encoder does not count as priming: that much earlier too.
        if (par->codec_id == AV_CODEC_ID_MP2 && m_ctx->initial_padding == 0) {
            m_decodeDelay = 481;
        }
        m_padEnd = m_ctx->frame_size > 0 && !(enc->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) &&
                   !(enc->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
        SwrContext* s = nullptr;
        if (swr_alloc_set_opts2(&s, &m_ctx->ch_layout, m_ctx->sample_fmt, m_rate, &m_ctx->ch_layout,
                                AV_SAMPLE_FMT_S16, m_rate, 0, nullptr) < 0 ||
            swr_init(s) < 0) {
            swr_free(&s);
            return AVIERR_MEMORY;
        }
        m_swr.reset(s);
        if (avcodec_parameters_from_context(st->codecpar, m_ctx.get()) < 0) {
            return AVIERR_MEMORY;
        }
        st->time_base = m_ctx->time_base;
        m_tb = m_ctx->time_base;
        return AVIERR_OK;
    }

    double nextTime() const override {
        if (m_flushed) {
            return std::numeric_limits<double>::infinity();
        }
        return double(m_sent) / m_rate;
    }
    double duration() const override { return double(m_total) / std::max(m_rate, 1); }
    AVRational timeBase() const override { return m_tb; }

    HRESULT step(std::deque<OutPacket>& out) override {
        if (m_sent >= m_total) {
            avcodec_send_frame(m_ctx.get(), nullptr);
            m_flushed = true;
            return drain(out);
        }
        const std::int64_t n = std::min<std::int64_t>(m_frameSize, m_total - m_sent);
        const std::size_t align = std::size_t(2 * m_channels);
        m_pcm.assign(std::size_t(m_frameSize) * align, 0);
        std::int64_t got = 0;
        while (got < n) {
            // The span holding sample m_sent + got.
            std::int64_t at = m_sent + got;
            std::size_t s = 0;
            while (s < m_spans.size() && at >= m_spans[s].length) {
                at -= m_spans[s].length;
                ++s;
            }
            if (s >= m_spans.size()) {
                break;
            }
            const LONG want = LONG(std::min<std::int64_t>(n - got, m_spans[s].length - at));
            LONG bytes = 0, read = 0;
            const HRESULT hr = m_spans[s].base->read(
                m_spans[s].start + LONG(at), want, m_pcm.data() + std::size_t(got) * align,
                LONG(std::size_t(want) * align), &bytes, &read);
            if (hr != AVIERR_OK) {
                return hr;
            }
            if (read <= 0) {
                return AVIERR_FILEREAD;
            }
            got += read;
        }
        av_frame_unref(m_frame.get());
        m_frame->nb_samples = int(m_padEnd ? m_frameSize : n);
        m_frame->format = m_ctx->sample_fmt;
        m_frame->sample_rate = m_rate;
        if (av_channel_layout_copy(&m_frame->ch_layout, &m_ctx->ch_layout) < 0 ||
            av_frame_get_buffer(m_frame.get(), 0) < 0) {
            return AVIERR_MEMORY;
        }
        const std::uint8_t* in[1] = {m_pcm.data()};
        if (swr_convert(m_swr.get(), m_frame->extended_data, m_frame->nb_samples, in,
                        m_frame->nb_samples) < 0) {
            return AVIERR_INTERNAL;
        }
        m_frame->pts = m_sent;
        m_sent += n;
        if (avcodec_send_frame(m_ctx.get(), m_frame.get()) < 0) {
            return AVIERR_INTERNAL;
        }
        return drain(out);
    }

private:
    HRESULT drain(std::deque<OutPacket>& out) {
        int r;
        while ((r = avcodec_receive_packet(m_ctx.get(), m_pkt.get())) == 0) {
            OutPacket p;
            p.data.assign(m_pkt->data, m_pkt->data + m_pkt->size);
            p.pts = m_pkt->pts - m_decodeDelay;
            p.dts = m_pkt->dts - m_decodeDelay;
            p.key = true;
            p.duration = m_pkt->duration;
            std::size_t size = 0;
            if (const std::uint8_t* side =
                    av_packet_get_side_data(m_pkt.get(), AV_PKT_DATA_SKIP_SAMPLES, &size)) {
                p.skip.assign(side, side + size);
            }
            // A padded last packet lasts only as long as the samples it holds.
            if (m_padEnd && p.pts + p.duration > m_total) {
                p.duration = std::max<std::int64_t>(m_total - p.pts, 1);
            }
            out.push_back(std::move(p));
            av_packet_unref(m_pkt.get());
        }
        return r == AVERROR(EAGAIN) || r == AVERROR_EOF ? AVIERR_OK : AVIERR_INTERNAL;
    }

    std::vector<Span> m_spans;
    CodecContextPtr m_ctx;
    FramePtr m_frame;
    PacketPtr m_pkt;
    std::unique_ptr<SwrContext, SwrDeleter> m_swr;
    std::vector<std::uint8_t> m_pcm;
    AVRational m_tb{1, 48000};
    int m_channels = 2, m_rate = 48000, m_frameSize = 1024;
    bool m_padEnd = false, m_flushed = false;
    std::int64_t m_total = 0, m_sent = 0;
    std::int64_t m_decodeDelay = 0; // samples the decode lags beyond the encoder's priming
};

} // namespace

struct Muxer {
    const char* name;
    const char* extensions[4];
};

const Muxer kMuxers[] = {
    {"mp4", {".mp4", ".m4v", nullptr}},
    {"mov", {".mov", nullptr}},
    {"matroska", {".mkv", nullptr}},
    {"webm", {".webm", nullptr}},
    {"mpegts", {".ts", ".m2ts", ".mts", nullptr}},
    {"vob", {".mpg", ".mpeg", nullptr}},
};

namespace {

// Whether options ask for nothing but the stored codec.
bool copies(AviStream* s, const AVICOMPRESSOPTIONS* o) {
    if (!o) {
        return true;
    }
    AVISTREAMINFO si{};
    s->info(si);
    if (si.fccType == streamtypeVIDEO) {
        return o->fccHandler == 0 || o->fccHandler == si.fccHandler;
    }
    if (!o->lpFormat || o->cbFormat < 16) {
        return true;
    }
    std::vector<std::uint8_t> f;
    if (s->readFormat(0, f) != AVIERR_OK || f.size() < 16) {
        return false;
    }
    return std::memcmp(o->lpFormat, f.data(), 16) == 0; // the PCM the stream reads as
}

} // namespace

const std::string& lastSaveNote() {
    return t_note;
}

void setLastSaveNote(std::string note) {
    t_note = std::move(note);
}

const char* containerMuxerFor(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) {
        return nullptr;
    }
    const char* ext = path.c_str() + dot;
    for (const Muxer& m : kMuxers) {
        for (const char* const* e = m.extensions; *e; ++e) {
            if (strcasecmp(ext, *e) == 0) {
                return m.name;
            }
        }
    }
    return nullptr;
}

HRESULT saveToContainer(const std::string& path, const AVISAVECALLBACK* callback,
                        const std::vector<PAVISTREAM>& streams, AVICOMPRESSOPTIONS** options,
                        bool& handled) {
    handled = false;
    t_note.clear();
    const char* muxer = containerMuxerFor(path);
    if (!muxer || streams.empty()) {
        return AVIERR_OK;
    }
    // Streams from such containers only; others the AVI writer saves.
    std::vector<std::vector<Span>> spans;
    bool stored = false, other = false;
    for (PAVISTREAM s : streams) {
        if (!s) {
            return AVIERR_OK;
        }
        spans.push_back(spansOf(s));
        for (const Span& sp : spans.back()) {
            AVISTREAMORIGIN o{};
            sp.base->origin(o);
            (std::strcmp(o.szContainer, "avi") == 0 ? other : stored) = true;
        }
    }
    if (!stored) {
        return AVIERR_OK;
    }
    handled = true;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        if (other || spans[i].empty()) {
            return AVIERR_UNSUPPORTED;
        }
        for (const Span& sp : spans[i]) {
            if (!sp.base->storedPackets()) {
                return AVIERR_UNSUPPORTED; // frames without times of their own
            }
        }
    }
    t_note.clear();
    for (std::size_t i = 0; i < streams.size(); ++i) {
        if (!copies(streams[i], options ? options[i] : nullptr)) {
            return AVIERR_UNSUPPORTED;
        }
    }
    quietFfmpegLogs();
    const AVOutputFormat* of = av_guess_format(muxer, nullptr, nullptr);
    if (!of) {
        return AVIERR_UNSUPPORTED;
    }
    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, of, nullptr, nullptr) < 0 || !raw) {
        return AVIERR_MEMORY;
    }
    std::unique_ptr<AVFormatContext, OutputDeleter> fmt(raw);
    std::string note;
    std::vector<std::unique_ptr<MuxTrack>> tracks;
    std::vector<AVStream*> outStreams;
    const VideoMuxTrack* picture = nullptr; // the first video, which the sound follows
    // Video first: its spans may move, and the sound with them.
    std::vector<std::size_t> order;
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < streams.size(); ++i) {
            AVISTREAMINFO si{};
            streams[i]->info(si);
            if ((si.fccType == streamtypeVIDEO) == (pass == 0)) {
                order.push_back(i);
            }
        }
    }
    std::vector<std::unique_ptr<MuxTrack>> prepared(streams.size());
    std::vector<AVStream*> created(streams.size());
    for (std::size_t i = 0; i < streams.size(); ++i) {
        created[i] = avformat_new_stream(fmt.get(), nullptr);
        if (!created[i]) {
            return AVIERR_MEMORY;
        }
    }
    for (std::size_t i : order) {
        AVISTREAMINFO si{};
        streams[i]->info(si);
        if (si.fccType == streamtypeVIDEO) {
            auto v = std::make_unique<VideoMuxTrack>(spans[i], note);
            if (!picture) {
                picture = v.get();
            }
            prepared[i] = std::move(v);
        } else if (si.fccType == streamtypeAUDIO) {
            auto a = std::make_unique<AudioMuxTrack>(spans[i]);
            if (picture) {
                a->follow(picture->spanTimes());
            }
            prepared[i] = std::move(a);
        } else {
            return AVIERR_UNSUPPORTED;
        }
        const HRESULT hr = prepared[i]->prepare(fmt.get(), created[i]);
        if (hr != AVIERR_OK) {
            return hr;
        }
    }
    for (std::size_t i = 0; i < streams.size(); ++i) {
        tracks.push_back(std::move(prepared[i]));
        AVStream* st = created[i];
        // A tag of the source's container may mean nothing in this one: the muxer picks.
        if (st->codecpar->codec_tag != 0 &&
            av_codec_get_id(of->codec_tag, st->codecpar->codec_tag) != st->codecpar->codec_id) {
            st->codecpar->codec_tag = 0;
        }
        if (avformat_query_codec(of, st->codecpar->codec_id, FF_COMPLIANCE_NORMAL) != 1) {
            return AVIERR_UNSUPPORTED;
        }
        outStreams.push_back(st);
    }
    platform::ReplacingFile out(path, ".tmp");
    if (out.path().empty()) {
        return AVIERR_FILEOPEN;
    }
    // The private file's name: moving the index to the front reads the file again.
    fmt->url = av_strdup(out.path().c_str());
    if (!fmt->url || avio_open(&fmt->pb, out.path().c_str(), AVIO_FLAG_WRITE) < 0) {
        return AVIERR_FILEOPEN;
    }
    AVDictionary* opts = nullptr;
    if (std::strcmp(muxer, "mp4") == 0 || std::strcmp(muxer, "mov") == 0) {
        av_dict_set(&opts, "movflags", "+faststart", 0);
    }
    const int headerResult = avformat_write_header(fmt.get(), &opts);
    av_dict_free(&opts);
    if (headerResult < 0) {
        return AVIERR_UNSUPPORTED;
    }
    SaveProgress progress(callback, tracks);
    PacketPtr pkt(av_packet_alloc());
    if (!pkt) {
        return AVIERR_MEMORY;
    }
    bool aborted = progress.report(0);
    HRESULT hr = AVIERR_OK;
    std::deque<OutPacket> queue;
    while (!aborted && hr == AVIERR_OK) {
        std::size_t next = tracks.size();
        double best = std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            const double t = tracks[i]->nextTime();
            if (t < best) {
                best = t;
                next = i;
            }
        }
        if (next == tracks.size()) {
            break;
        }
        hr = tracks[next]->step(queue);
        while (hr == AVIERR_OK && !queue.empty()) {
            OutPacket& p = queue.front();
            av_packet_unref(pkt.get());
            if (av_new_packet(pkt.get(), int(p.data.size())) < 0) {
                hr = AVIERR_MEMORY;
                break;
            }
            if (!p.data.empty()) {
                std::memcpy(pkt->data, p.data.data(), p.data.size());
            }
            pkt->pts = p.pts;
            pkt->dts = p.dts;
            pkt->flags = p.key ? AV_PKT_FLAG_KEY : 0;
            pkt->duration = p.duration;
            if (!p.skip.empty()) {
                if (std::uint8_t* side = av_packet_new_side_data(
                        pkt.get(), AV_PKT_DATA_SKIP_SAMPLES, p.skip.size())) {
                    std::memcpy(side, p.skip.data(), p.skip.size());
                }
            }
            pkt->stream_index = int(next);
            av_packet_rescale_ts(pkt.get(), tracks[next]->timeBase(), outStreams[next]->time_base);
            if (av_interleaved_write_frame(fmt.get(), pkt.get()) < 0) {
                hr = AVIERR_FILEWRITE;
            }
            queue.pop_front();
        }
        aborted = progress.reportDone(tracks);
    }
    if (hr != AVIERR_OK || aborted) {
        return aborted && hr == AVIERR_OK ? AVIERR_USERABORT : hr;
    }
    if (av_write_trailer(fmt.get()) < 0 || avio_closep(&fmt->pb) < 0) {
        return AVIERR_FILEWRITE;
    }
    if (out.commit() != 0) {
        return AVIERR_FILEWRITE;
    }
    t_note = std::move(note);
    progress.report(100);
    return AVIERR_OK;
}

} // namespace avi

const char* AVISaveExtension(const char* moviePath) {
    if (moviePath && avi::containerMuxerFor(moviePath)) {
        const char* dot = std::strrchr(moviePath, '.');
        for (const avi::Muxer& m : avi::kMuxers) {
            for (const char* const* e = m.extensions; *e; ++e) {
                if (strcasecmp(dot, *e) == 0) {
                    return *e;
                }
            }
        }
    }
    return ".avi";
}

const char* AVISaveNote() {
    return avi::lastSaveNote().c_str();
}

void AVIClearSaveNote() {
    avi::setLastSaveNote({});
}
