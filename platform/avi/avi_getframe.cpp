// The frame decoder: frame n of any stream, resolved to its base stream, decoded with libavcodec
// (or copied when stored uncompressed) and converted to the wanted packed bitmap.
//
// This file holds the decode-ahead pipeline; decoding one frame of a base stream is in
// avi_framedecoder.h.
#include "platform/avi/avi_framedecoder.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

namespace {

// Frames of one stream. Reading at a step is decoded ahead: one thread decodes (several for
// codecs whose frames decode on their own), one or two others convert the pictures to bitmaps,
// so the steps overlap with each other and with the caller.
class AviGetFrameImpl final : public AviGetFrame {
public:
    AviGetFrameImpl(AviRef<AviStream> stream, const BITMAPINFOHEADER& target)
        : m_stream(std::move(stream)), m_target(target) {}

    ~AviGetFrameImpl() override {
        stopWorkers();
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_wake.notify_all();
        for (auto& t : m_lanes) {
            t.join();
        }
        for (auto& t : m_converters) {
            t.join();
        }
    }

    bool prepare() {
        AviStream* base = nullptr;
        LONG bp = 0;
        if (!m_stream->locate(m_stream->start(), base, bp)) {
            return false;
        }
        return decoderFor(base) != nullptr;
    }

    const void* getFrame(LONG pos) override { return read(pos, true); }

    const BITMAPINFOHEADER* getGreyFrame(LONG pos) override {
        return static_cast<const BITMAPINFOHEADER*>(read(pos, false));
    }

    // Frame pos; rows false: its grey levels are enough, its rows may be left unmade.
    const void* read(LONG pos, bool rows) {
        // The frame read last for its grey levels: its rows, if left out, are made from its
        // picture, without decoding again or stopping the decoding ahead.
        if (pos == m_greyOnlyPos) {
            if (rows) {
                m_greyOnlyPos = -2;
                if (!makeRows()) {
                    m_lastPos = -2;
                    return nullptr;
                }
            }
            return m_out.data();
        }
        m_greyOnlyPos = -2;
        m_outPicture.reset();
        AviStream* base = nullptr;
        LONG bp = 0;
        if (!m_stream->locate(pos, base, bp)) {
            return nullptr;
        }
        // Frames read at an even step are decoded ahead at it: every frame at once, a longer
        // step once it repeats, so that a single jump does not start decoding far ahead.
        LONG moved = m_lastPos >= 0 && pos > m_lastPos ? pos - m_lastPos : 0;
        LONG step = moved == 1 || (moved > 1 && moved == m_lastStep) ? moved : 0;
        m_lastStep = moved;
        m_lastPos = pos;
        m_outGrey = false;
        if (takeAhead(base, bp)) {
            planAhead(pos, step, rows);
            if (rows && !makeRows()) {
                m_lastPos = -2;
                return nullptr;
            }
            m_greyOnlyPos = rows ? -2 : pos;
            return m_out.data();
        }
        stopWorkers();
        BaseDecoder* d = decoderFor(base);
        if (d) {
            d->setSendEnd(std::numeric_limits<LONG>::max());
            const bool bounded = m_readLimit < std::numeric_limits<LONG>::max();
            d->setRunEnd(bounded ? LONG(std::min<std::int64_t>(std::int64_t(bp) + m_readLimit - pos,
                                                               std::numeric_limits<LONG>::max()))
                                 : std::numeric_limits<LONG>::max());
        }
        bool grey = false;
        {
            std::lock_guard lock(m_mutex);
            grey = m_wantGrey;
        }
        // A read at a step that repeats decodes on as the reads after it will.
        if (!d || !d->decode(bp, m_out, grey, m_outGrey, step)) {
            m_outGrey = false;
            m_lastPos = -2;
            return nullptr;
        }
        planAhead(pos, step, rows);
        m_greyOnlyPos = rows ? -2 : pos;
        return m_out.data();
    }

    // Makes the rows of the frame read last from its picture, when they were left unmade.
    bool makeRows() {
        if (!m_outPicture) {
            return true;
        }
        FramePtr picture = std::move(m_outPicture);
        const bool ok = m_rowsConverter.convert(picture.get(), m_target, m_out, m_outRotation, true,
                                                &m_outGrey);
        m_outGrey = ok && m_outGrey;
        return ok;
    }

    void setReadLimit(LONG end) override { m_readLimit = end; }

    void setKeep(LONG frames) override {
        // Decoders side by side on runs of their own keep nothing: pictures are kept only
        // along one decoder's way.
        bool segmented = false;
        if (frames > 0) {
            std::lock_guard lock(m_mutex);
            segmented = m_running && m_segmented;
        }
        if (segmented) {
            stopWorkers();
        }
        std::lock_guard lock(m_decodersMutex);
        m_keep = frames;
        for (auto& d : m_decoders) {
            d->setKeep(frames);
        }
    }

    void releaseKept(LONG pos) override {
        AviStream* base = nullptr;
        LONG bp = 0;
        if (!m_stream->locate(pos, base, bp)) {
            return;
        }
        std::lock_guard lock(m_decodersMutex);
        for (auto& d : m_decoders) {
            if (d->base() == base) {
                d->releaseKept(bp);
            }
        }
    }

    bool keptFrame(LONG pos, std::vector<std::uint8_t>& out) override {
        AviStream* base = nullptr;
        LONG bp = 0;
        if (!m_stream->locate(pos, base, bp)) {
            return false;
        }
        FramePtr picture;
        int rotation = 0;
        {
            std::lock_guard lock(m_decodersMutex);
            for (auto& d : m_decoders) {
                if (d->base() == base) {
                    picture = d->keptPicture(bp);
                    rotation = d->rotation();
                }
            }
        }
        if (!picture) {
            return false;
        }
        // Callers may convert several frames at once, each with a converter of its own.
        std::unique_ptr<PictureConverter> converter;
        {
            std::lock_guard lock(m_keptConvertMutex);
            if (!m_keptConverters.empty()) {
                converter = std::move(m_keptConverters.back());
                m_keptConverters.pop_back();
            }
        }
        if (!converter) {
            converter = std::make_unique<PictureConverter>();
        }
        const bool ok = converter->convert(picture.get(), m_target, out, rotation);
        std::lock_guard lock(m_keptConvertMutex);
        m_keptConverters.push_back(std::move(converter));
        return ok;
    }

    void setWantGrey(bool want) override {
        std::lock_guard lock(m_mutex);
        m_wantGrey = want;
    }

    const std::uint8_t* grey() const override {
        return m_outGrey ? greyAfterBitmap(m_out.data(), !m_outPicture) : nullptr;
    }

    const std::uint32_t* greyCounts() const override {
        return m_outGrey ? greyCountsAfterBitmap(m_out.data(), !m_outPicture) : nullptr;
    }

    // The decoders open again with the new bound at the next read.
    void setThreadBytes(std::size_t bytes) override {
        stopWorkers();
        m_threadBytes = bytes;
        std::lock_guard lock(m_decodersMutex);
        m_decoders.clear();
    }

    LONG sideRuns() const override {
        std::lock_guard lock(m_mutex);
        return m_sideRuns;
    }

    LONG runsStarted() const override {
        LONG n = 0;
        for (const auto& d : m_decoders) {
            n += d->runsStarted();
        }
        return n;
    }

    LONG skippedChunks() const override {
        LONG n = m_laneSkipped;
        for (const auto& d : m_decoders) {
            n += d->skipped();
        }
        return n;
    }

private:
    static constexpr std::size_t kAhead = 4;

    LONG m_readLimit = std::numeric_limits<LONG>::max(); // read and planned on the caller's thread
    std::size_t m_threadBytes = platform::kDecoderThreadBytes; // changed while no worker runs
    static constexpr std::size_t kMaxLanes = 8;
    static constexpr std::size_t kMaxDecoders = 4;

    // Segment lanes (BaseDecoder::wantsSegments) cut the plan into runs that start at key
    // frames at least kSegmentChunks apart; run k is decoded by lane k % lanes, which starts
    // again at the run's key frame, so a later run is decoded while an earlier one is read.
    // The later runs hold at most about kLeadBytes of frames before they are read, and the plan
    // reaches kSegmentReach chunks past the frame read.
    static constexpr std::int64_t kSegmentChunks = 96;
    static constexpr std::int64_t kSegmentReach = 1024;
    static constexpr std::size_t kLeadBytes = std::size_t(64) << 20;
    static constexpr std::int64_t kNoEnd = std::numeric_limits<std::int64_t>::max() / 2;
    static constexpr std::size_t kNoSegment = std::numeric_limits<std::size_t>::max();
    struct Segment {
        std::size_t index = kNoSegment;
        std::int64_t start = 0; // plan positions [start, end)
        std::int64_t next = 0;  // the next one to decode
        std::int64_t end = 0;
        LONG key = std::numeric_limits<LONG>::max(); // the key frame the next run starts at
    };

    struct Ahead {
        LONG pos;
        std::uint64_t generation; // of the plan that asked for it
        bool ok;
        FramePtr picture; // still to be converted into bitmap; once converted, set while the
                          // bitmap's rows are left out
        std::vector<std::uint8_t> bitmap;
        int rotation = 0;       // of the picture, in degrees clockwise
        bool withGrey = false;  // the bitmap's grey levels follow it
        bool rowsWanted = true; // the read asks for the bitmap's rows, not only its grey
    };

    BaseDecoder* decoderFor(AviStream* base) {
        for (auto& d : m_decoders) {
            if (d->base() == base) {
                return d.get();
            }
        }
        auto d = BaseDecoder::open(base, m_target, m_threadBytes);
        if (!d) {
            return nullptr;
        }
        std::lock_guard lock(m_decodersMutex);
        d->setKeep(m_keep);
        if (m_decoders.size() >= kMaxDecoders) {
            m_decoders.erase(m_decoders.begin());
        }
        m_decoders.push_back(std::move(d));
        return m_decoders.back().get();
    }

    std::size_t inFlight() const {
        return m_decoded.size() + m_ready.size() + m_convertingPos.size() + m_decodingPos.size();
    }

    // Frames planned and held ahead: one more than the threads that work on them, and as many
    // again when every frame is read for its grey levels alone, as a detection run reads. The
    // reads then come as fast as the frames are ready, and a decoder with frame threads gives
    // its pictures in bursts: with room for them it goes on while the converters and the reader
    // catch up (MPEG-4 took 0.97 of the time on all cores and on four). Frames read with their
    // rows take more bytes, and their readers (the player) gained nothing.
    static std::size_t aheadFrames(LONG step, bool rows, std::size_t workers) {
        return std::max(kAhead, (step == 1 && !rows ? 2 * workers : workers) + 1);
    }
    std::size_t aheadLimit() const {
        return aheadFrames(m_aheadStep, m_aheadRows, m_activeLanes + m_converters.size());
    }

    // Takes a frame decoded ahead, waiting for it if the workers are on it.
    bool takeAhead(AviStream* base, LONG bp) {
        std::unique_lock lock(m_mutex);
        if (!m_running || m_aheadBase != base) {
            return false;
        }
        // The earliest frame still to come out of the workers.
        auto front = [&]() -> std::int64_t {
            std::int64_t p = nextUndecoded();
            for (const auto& [c, generation] : m_decodingPos) {
                if (generation == m_generation) {
                    p = std::min<std::int64_t>(p, c);
                }
            }
            if (!m_ready.empty()) {
                p = std::min<std::int64_t>(p, m_ready.front().pos);
            }
            for (const auto& [c, generation] : m_convertingPos) {
                if (generation == m_generation) {
                    p = std::min<std::int64_t>(p, c);
                }
            }
            for (const Ahead& a : m_decoded) {
                p = std::min<std::int64_t>(p, a.pos);
            }
            return p;
        };
        while (!m_ready.empty() && m_ready.front().pos < bp) {
            m_ready.pop_front();
            m_wake.notify_all();
        }
        if (front() != bp || bp >= m_endPos) {
            return false;
        }
        m_done.wait(lock,
                    [&] { return !m_running || (!m_ready.empty() && m_ready.front().pos == bp); });
        if (m_ready.empty() || m_ready.front().pos != bp || !m_ready.front().ok) {
            return false;
        }
        m_out.swap(m_ready.front().bitmap);
        m_outGrey = m_ready.front().withGrey;
        m_outPicture = std::move(m_ready.front().picture);
        m_outRotation = m_ready.front().rotation;
        m_spare.push_back(std::move(m_ready.front().bitmap));
        m_ready.pop_front();
        m_wake.notify_all();
        return true;
    }

    // After a frame read at a step, lets the workers run ahead at that step while the next
    // frames lie in order in the same base stream; rows: whether the reads want the rows.
    void planAhead(LONG pos, LONG step, bool rows) {
        if (step <= 0) {
            return;
        }
        AviStream* base = nullptr;
        LONG bp = 0;
        if (!m_stream->locate(pos, base, bp)) {
            return;
        }
        const platform::ThreadBudget budget = platform::threadBudget(cores(), step);
        // Side-by-side decoders: at least two (the budget's), so that frames that decode on
        // their own always overlap: such codecs (MJPEG) are the slowest step of the pipeline.
        const std::size_t lanes = std::min(budget.lanes, kMaxLanes);
        std::int64_t end = orderedEnd(pos, base, bp, step, bp + 1,
                                      aheadFrames(step, rows, lanes + budget.converters));
        if (end <= bp + 1) {
            return;
        }
        BaseDecoder* d = decoderFor(base);
        if (!d) {
            return;
        }
        const std::size_t segmentLanes = std::min(budget.segmentLanes, kMaxLanes);
        const bool segmented = segmentLanes > 1 && d->wantsSegments() && m_keep == 0;
        if (segmented) {
            // Later runs start far ahead; a running plan is checked on from where it reaches.
            std::int64_t known = end;
            {
                std::lock_guard lock(m_mutex);
                if (m_running && m_segmented && m_aheadBase == base && m_aheadDecoder == d &&
                    m_aheadStep == step) {
                    known = std::max(known, m_endPos);
                }
            }
            end = orderedEnd(pos, base, bp, step, known, std::size_t(kSegmentReach / step + 1));
        }
        std::lock_guard lock(m_mutex);
        m_aheadRows = rows;
        if (m_lanes.empty()) {
            m_lanes.emplace_back([this] { decodeLoop(0); });
        }
        // Converters are added when a plan's budget asks for more, and stay.
        while (m_converters.size() < budget.converters) {
            PictureConverter& converter = m_aheadConverters.emplace_back();
            m_converters.emplace_back([this, &converter] { convertLoop(converter); });
        }
        if (m_running && m_aheadBase == base && m_aheadDecoder == d && m_aheadStep == step &&
            m_segmented == segmented) {
            m_endPos = std::max<std::int64_t>(m_endPos, end);
        } else {
            m_running = true;
            m_aheadBase = base;
            m_aheadDecoder = d;
            m_aheadStep = step;
            ++m_generation;
            m_planStart = std::int64_t(bp) + step;
            m_segmented = segmented;
            m_activeLanes = segmented ? segmentLanes : d->wantsLanes() ? lanes : 1;
            m_laneSegments.assign(m_activeLanes, Segment{});
            m_untaken.clear();
            m_segmentsCut = 0;
            // The frames a run holds before it is read: a picture, its grey levels and, when
            // the reads want them, its rows.
            const std::size_t pixels = std::size_t(std::max<LONG>(m_target.biWidth, 1)) *
                                       std::size_t(std::abs(m_target.biHeight));
            const std::size_t frameBytes = std::max<std::size_t>(pixels * (rows ? 11 : 5) / 2, 1);
            m_segmentLimit =
                std::max(aheadLimit(), std::min<std::size_t>(32, kLeadBytes / frameBytes));
            while (m_lanes.size() < m_activeLanes) {
                const std::size_t lane = m_lanes.size();
                m_lanes.emplace_back([this, lane] { decodeLoop(lane); });
            }
            m_nextPos = std::int64_t(bp) + step;
            m_endPos = end;
            m_decoded.clear();
            m_ready.clear();
        }
        m_wake.notify_all();
    }

    // The end of the plan positions after pos (base position bp) that lie in order in base,
    // checked from known (an end already checked) for up to positions positions past pos.
    std::int64_t orderedEnd(LONG pos, AviStream* base, LONG bp, LONG step, std::int64_t known,
                            std::size_t positions) const {
        std::int64_t end = known;
        for (std::int64_t i = (known - 1 - bp) / step + 1; i <= std::int64_t(positions); ++i) {
            AviStream* b = nullptr;
            LONG p = 0;
            const std::int64_t at = std::int64_t(pos) + i * step;
            const std::int64_t wanted = std::int64_t(bp) + i * step;
            if (at >= m_readLimit || at >= std::numeric_limits<LONG>::max() ||
                !m_stream->locate(LONG(at), b, p) || b != base || p != wanted) {
                break;
            }
            end = p + 1;
        }
        return end;
    }

    // Afterwards no worker touches a decoder until planAhead starts them again.
    void stopWorkers() {
        std::unique_lock lock(m_mutex);
        m_running = false;
        m_done.wait(lock, [&] { return m_decodingPos.empty() && m_convertingPos.empty(); });
        m_decoded.clear();
        m_ready.clear();
        m_wake.notify_all();
    }

    // The end of the run of plan positions that starts at start (guarded by m_mutex, as all
    // of the segment state): the first position at or after the first key frame
    // kSegmentChunks or more past start.
    std::int64_t segmentEnd(std::int64_t start, LONG& key) const {
        key = std::numeric_limits<LONG>::max();
        const std::int64_t from = start + kSegmentChunks;
        const std::int64_t baseEnd = std::int64_t(m_aheadBase->start()) + m_aheadBase->length();
        const LONG found =
            from < baseEnd ? m_aheadBase->findSample(LONG(from), FIND_NEXT | FIND_KEY) : -1;
        if (found < 0) {
            return kNoEnd;
        }
        key = found;
        const std::int64_t steps =
            (std::int64_t(key) - m_planStart + m_aheadStep - 1) / m_aheadStep;
        return m_planStart + steps * m_aheadStep;
    }

    // Once a lane has decoded all of its run, gives it its next one, cutting runs up to it.
    void takeSegment(std::size_t lane) {
        Segment& s = m_laneSegments[lane];
        if (s.index != kNoSegment && s.next < s.end) {
            return;
        }
        const std::size_t wanted = s.index == kNoSegment ? lane : s.index + m_activeLanes;
        while (m_segmentsCut <= wanted) {
            Segment cut;
            cut.index = m_segmentsCut++;
            cut.start = cut.next = m_nextPos;
            cut.end = m_nextPos >= kNoEnd ? kNoEnd : segmentEnd(m_nextPos, cut.key);
            m_nextPos = cut.end;
            m_untaken.push_back(cut);
        }
        auto it = std::find_if(m_untaken.begin(), m_untaken.end(),
                               [&](const Segment& c) { return c.index == wanted; });
        s = *it;
        m_untaken.erase(it);
        m_sideRuns += s.index > 0 && s.start < kNoEnd;
    }

    // Frames of run s being decoded, converted or waiting to be read.
    std::size_t heldOf(const Segment& s) const {
        auto in = [&](std::int64_t p) { return p >= s.start && p < s.end; };
        std::size_t n = 0;
        for (const auto& [p, generation] : m_decodingPos) {
            n += generation == m_generation && in(p);
        }
        for (const auto& [p, generation] : m_convertingPos) {
            n += generation == m_generation && in(p);
        }
        for (const Ahead& a : m_decoded) {
            n += in(a.pos);
        }
        for (const Ahead& a : m_ready) {
            n += in(a.pos);
        }
        return n;
    }

    // Whether lane has a frame to decode now, and which.
    bool laneHasWork(std::size_t lane) {
        if (!m_segmented) {
            return m_nextPos < m_endPos && inFlight() < aheadLimit() && laneOf(m_nextPos) == lane;
        }
        takeSegment(lane);
        const Segment& s = m_laneSegments[lane];
        return s.next < m_endPos && heldOf(s) < m_segmentLimit;
    }

    // The earliest plan position no lane has started to decode.
    std::int64_t nextUndecoded() const {
        std::int64_t p = m_nextPos;
        if (m_segmented) {
            for (const Segment& s : m_laneSegments) {
                if (s.index != kNoSegment && s.next < s.end) {
                    p = std::min(p, s.next);
                }
            }
            for (const Segment& s : m_untaken) {
                p = std::min(p, s.start);
            }
        }
        return p;
    }

    // Frames go to the lanes in turn: a lane's decoder sees the same frames on every run, so
    // that even a damaged frame (decoded with what its decoder kept from earlier frames) comes
    // out the same.
    std::size_t laneOf(std::int64_t pos) const {
        return std::size_t(((pos - m_planStart) / m_aheadStep) % std::int64_t(m_activeLanes));
    }

    // Lane 0 decodes with the plan's decoder; the other lanes, used only for codecs whose
    // frames decode on their own, with decoders of their own over the same base stream.
    void decodeLoop(std::size_t lane) {
        std::unique_ptr<BaseDecoder> own;
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] {
                return m_quit || (!m_running && own) ||
                       (m_running && lane < m_activeLanes && laneHasWork(lane));
            });
            if (m_quit) {
                return;
            }
            if (!m_running) {
                // A lane's own decoder lets go of its pictures and threads when the plan ends.
                lock.unlock();
                own.reset();
                lock.lock();
                continue;
            }
            std::int64_t& next = m_segmented ? m_laneSegments[lane].next : m_nextPos;
            const LONG sendEnd =
                m_segmented ? m_laneSegments[lane].key : std::numeric_limits<LONG>::max();
            LONG pos = LONG(next);
            next += m_aheadStep;
            const bool segmented = m_segmented;
            if (m_activeLanes > 1) {
                m_wake.notify_all(); // the next frame is another lane's
            }
            BaseDecoder* d = m_aheadDecoder;
            AviStream* base = m_aheadBase;
            Ahead item{pos, m_generation, false, nullptr, {}};
            item.rowsWanted = m_aheadRows;
            if (!m_spare.empty()) {
                item.bitmap = std::move(m_spare.back());
                m_spare.pop_back();
            }
            m_decodingPos.emplace_back(pos, item.generation);
            const std::size_t threadBytes = m_threadBytes;
            lock.unlock();
            if (lane > 0) {
                if (!own || own->base() != base) {
                    own.reset();
                    // A second decoder on runs of frames takes fewer threads, within what the
                    // first one's threads leave of the bytes: the first keeps what it had.
                    const platform::ThreadBudget budget = platform::threadBudget(cores(), 1);
                    own = segmented ? BaseDecoder::open(base, m_target,
                                                        threadBytes -
                                                            std::min(threadBytes, d->threadBytes()),
                                                        budget.segmentDecoderThreads)
                                    : BaseDecoder::open(base, m_target, threadBytes);
                }
                d = own.get();
            }
            if (d) {
                d->setSendEnd(sendEnd);
            }
            const LONG skippedBefore = own ? own->skipped() : 0;
            item.ok = d && d->decodePicture(pos, item.bitmap, item.picture, m_aheadStep);
            item.rotation = d ? d->rotation() : 0;
            if (own) {
                m_laneSkipped += own->skipped() - skippedBefore;
            }
            lock.lock();
            m_decodingPos.erase(std::find(m_decodingPos.begin(), m_decodingPos.end(),
                                          std::pair(pos, item.generation)));
            if (m_running && m_generation == item.generation) {
                m_decoded.push_back(std::move(item));
                if (!m_decoded.back().ok) {
                    m_endPos = std::min<std::int64_t>(m_endPos, pos + 1); // nothing past a failure
                }
            }
            m_wake.notify_all();
            m_done.notify_all();
        }
    }

    void convertLoop(PictureConverter& converter) {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return m_quit || !m_decoded.empty(); });
            if (m_quit) {
                return;
            }
            // The earliest frame first: several lanes finish out of order.
            auto first =
                std::min_element(m_decoded.begin(), m_decoded.end(),
                                 [](const Ahead& a, const Ahead& b) { return a.pos < b.pos; });
            Ahead item = std::move(*first);
            m_decoded.erase(first);
            m_convertingPos.emplace_back(item.pos, item.generation);
            const bool grey = m_wantGrey;
            lock.unlock();
            if (item.ok && item.picture) {
                item.ok = converter.convert(item.picture.get(), m_target, item.bitmap,
                                            item.rotation, grey, &item.withGrey, item.rowsWanted);
                // Rows left out are made from the picture if the read asks for them after all.
                if (item.rowsWanted || !item.withGrey) {
                    item.picture.reset();
                }
            }
            lock.lock();
            m_convertingPos.erase(std::find(m_convertingPos.begin(), m_convertingPos.end(),
                                            std::pair(item.pos, item.generation)));
            if (m_running && m_generation == item.generation) {
                // Kept in frame order: the other converter may finish a later frame first.
                auto at = std::find_if(m_ready.begin(), m_ready.end(),
                                       [&](const Ahead& a) { return a.pos > item.pos; });
                m_ready.insert(at, std::move(item));
            }
            m_wake.notify_all();
            m_done.notify_all();
        }
    }

    AviRef<AviStream> m_stream;
    BITMAPINFOHEADER m_target;
    std::vector<std::unique_ptr<BaseDecoder>> m_decoders;
    // Changes of m_decoders and m_keep, and keptFrame's look at them; the caller's thread
    // changes them, keptFrame may run on another.
    std::mutex m_decodersMutex;
    LONG m_keep = 0;
    std::mutex m_keptConvertMutex; // keptFrame's converters not in use
    std::vector<std::unique_ptr<PictureConverter>> m_keptConverters;
    std::vector<std::uint8_t> m_out;
    bool m_outGrey = false;           // m_out's grey levels follow its bitmap
    FramePtr m_outPicture;            // set while m_out lacks its bitmap's rows: it gives them
    int m_outRotation = 0;            // ... and how it is turned
    PictureConverter m_rowsConverter; // makes them, on the caller's thread
    LONG m_lastPos = -2;
    LONG m_greyOnlyPos = -2; // the frame read last, read for its grey levels
    LONG m_lastStep = 0;     // how far the last read moved forward, 0: not forward

    // Decoding ahead; the fields below are guarded by m_mutex. While the workers run, only
    // they touch m_aheadDecoder and m_aheadConverters.
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::vector<std::thread> m_lanes; // decoding threads
    std::size_t m_activeLanes = 1;    // of them, those the plan uses
    std::vector<std::thread> m_converters;
    std::deque<PictureConverter> m_aheadConverters; // one per converter thread, never moved
    bool m_quit = false;
    bool m_running = false;
    bool m_wantGrey = false; // converted pictures also give their grey levels
    bool m_aheadRows = true; // the reads ask for the rows of the bitmaps, not only their grey
    AviStream* m_aheadBase = nullptr;
    BaseDecoder* m_aheadDecoder = nullptr;
    LONG m_aheadStep = 1;
    std::uint64_t m_generation = 0; // a new plan makes what the workers hold stale
    std::int64_t m_planStart = 0;   // the plan's first frame
    std::int64_t m_nextPos = 0;
    std::int64_t m_endPos = 0;
    std::vector<std::pair<LONG, std::uint64_t>> m_decodingPos;   // frames being decoded
    std::vector<std::pair<LONG, std::uint64_t>> m_convertingPos; // frames being converted
    std::deque<Ahead> m_decoded;                                 // decoded, waiting for conversion
    std::deque<Ahead> m_ready;                                   // converted, in frame order
    std::vector<std::vector<std::uint8_t>> m_spare;
    bool m_segmented = false;            // the plan's lanes decode runs of frames
    std::vector<Segment> m_laneSegments; // each lane's run
    std::deque<Segment> m_untaken;       // runs cut for lanes that have not come to them
    std::size_t m_segmentsCut = 0;
    std::size_t m_segmentLimit = 0;     // frames of one run held at once
    std::atomic<LONG> m_laneSkipped{0}; // pictures the lanes' own decoders left out
    LONG m_sideRuns = 0;                // runs taken by a lane after the plan's first
};

} // namespace

PGETFRAME
AVIStreamGetFrameOpen(PAVISTREAM stream, const BITMAPINFOHEADER* wanted) {
    if (!stream) {
        return nullptr;
    }
    AVISTREAMINFO info;
    stream->info(info);
    if (info.fccType != streamtypeVIDEO) {
        return nullptr;
    }
    std::vector<std::uint8_t> format;
    if (stream->readFormat(stream->start(), format) != AVIERR_OK ||
        format.size() < sizeof(BITMAPINFOHEADER)) {
        return nullptr;
    }
    BITMAPINFOHEADER own;
    std::memcpy(&own, format.data(), sizeof own);
    BITMAPINFOHEADER target{};
    target.biSize = sizeof target;
    target.biPlanes = 1;
    target.biCompression = BI_RGB;
    bool ownUncompressed =
        own.biCompression == BI_RGB && (own.biBitCount == 8 || own.biBitCount == 16 ||
                                        own.biBitCount == 24 || own.biBitCount == 32);
    if (wanted && ownUncompressed && wanted->biCompression == BI_RGB &&
        wanted->biBitCount == own.biBitCount && wanted->biWidth == own.biWidth &&
        wanted->biHeight == own.biHeight) {
        // The stream's own uncompressed format (a caller passing a copy of it): stored rows.
        target = own;
        target.biSize = sizeof target;
    } else if (wanted) {
        if (wanted->biBitCount != 24 || wanted->biCompression != BI_RGB || wanted->biWidth <= 0 ||
            wanted->biHeight == 0 || wanted->biWidth > 16384 || wanted->biHeight > 16384 ||
            wanted->biHeight < -16384 ||
            std::int64_t(wanted->biWidth) * std::abs(wanted->biHeight) > kMaxPicturePixels) {
            return nullptr;
        }
        target = bgr24Header(wanted->biWidth, wanted->biHeight);
    } else if (ownUncompressed) {
        target = own;
        target.biSize = sizeof target;
    } else {
        target = bgr24Header(own.biWidth, own.biHeight);
    }
    target.biSizeImage = DWORD(dibRowBytes(target.biWidth, target.biBitCount)) *
                         DWORD(target.biHeight < 0 ? -target.biHeight : target.biHeight);
    auto* impl = new AviGetFrameImpl(AviRef<AviStream>::share(stream), target);
    if (!impl->prepare()) {
        impl->release();
        return nullptr;
    }
    return impl;
}
