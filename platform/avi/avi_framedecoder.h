// Decoding one frame: a base stream's frames decoded with libavcodec (or copied when stored
// uncompressed) and converted to the wanted packed bitmap. The decode-ahead pipeline of
// avi_getframe.cpp drives these; only that file includes this header.
//
// AVI stores one frame per chunk in decoding order; decoders put the pictures out in the order
// they are shown. Each packet carries its chunk number, and the numbers that come back with the
// pictures give every picture its frame (see decodeFromHere). A chunk that decodes to no picture
// repeats the picture before it.
#pragma once

#include "platform/avi/avi_internal.h"
#include "platform/avi/ffmpeg_util.h"
#include "platform/avi/h264_order.h"
#include "platform/avi/picture_converter.h"
#include "platform/memorybudget.h"
#include "platform/picture_limits.h"
#include "platform/threadbudget.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

DWORD paletteEntries(const BITMAPINFOHEADER& bi) {
    if (bi.biBitCount > 8) {
        return 0;
    }
    DWORD n = bi.biClrUsed ? bi.biClrUsed : (1u << bi.biBitCount);
    return std::min<DWORD>(n, 256);
}

// Cores this process may use, read once.
std::size_t cores() {
    static const std::size_t n = platform::usableCores();
    return n;
}

// MPEG-1, MPEG-2 and MPEG-4 Part 2 video: the type of each picture is in its header.
bool isMpegVideo(AVCodecID id) {
    return id == AV_CODEC_ID_MPEG4 || id == AV_CODEC_ID_MPEG2VIDEO || id == AV_CODEC_ID_MPEG1VIDEO;
}

// The coding type of the first picture in a chunk of MPEG video: 0 I, 1 P, 2 B, 3 S (MPEG-4
// Part 2 only); -1 when no picture header is found or its type is another. MPEG-4 gives it in
// the two bits after the VOP start code, MPEG-1 and MPEG-2 in three bits after the ten of the
// temporal reference that follow the picture start code.
int firstPictureType(AVCodecID id, const std::uint8_t* data, std::size_t size) {
    const bool vop = id == AV_CODEC_ID_MPEG4;
    const std::size_t header = vop ? 5 : 6; // start code and the bytes up to the type
    for (std::size_t i = 0; i + header <= size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 &&
            data[i + 3] == (vop ? 0xB6 : 0)) {
            if (vop) {
                return data[i + 4] >> 6;
            }
            const int type = (data[i + 5] >> 3) & 7;
            return type >= 1 && type <= 3 ? type - 1 : -1;
        }
    }
    return -1;
}

} // namespace

// Decodes the frames of one base stream; keeps its position so that reading on in order never
// seeks.
class BaseDecoder {
public:
    // threadBytes: what the frame threads' pictures may take (platform/memorybudget.h);
    // threadCap > 0: at most that many frame threads.
    static std::unique_ptr<BaseDecoder> open(AviStream* base, const BITMAPINFOHEADER& target,
                                             std::size_t threadBytes, int threadCap = 0) {
        auto d = std::unique_ptr<BaseDecoder>(new BaseDecoder);
        d->m_base = AviRef<AviStream>::share(base);
        d->m_target = target;
        d->m_threadBytes = threadBytes;
        d->m_threadCap = threadCap;
        if (base->readFormat(base->start(), d->m_format) != AVIERR_OK ||
            d->m_format.size() < sizeof(BITMAPINFOHEADER)) {
            return nullptr;
        }
        std::memcpy(&d->m_bi, d->m_format.data(), sizeof d->m_bi);
        if (!d->init()) {
            return nullptr;
        }
        return d;
    }

    AviStream* base() const { return m_base.get(); }
    // What this decoder's frame threads may hold at most: a packed 24-bit frame for each of
    // the most threads it opens with. Any thread: it reads nothing that changes.
    std::size_t threadBytes() const {
        const long w = m_bi.biWidth, h = m_bi.biHeight < 0 ? -m_bi.biHeight : m_bi.biHeight;
        return std::size_t(threadsWithin(mostThreads())) * std::size_t(std::max(w, 1L)) *
               std::size_t(std::max(h, 1L)) * 3;
    }
    // Frames from end on will not be read next (LONG_MAX: no bound known).
    void setRunEnd(LONG end) { m_runEnd = end; }
    // Frames from key on are read by another decoder: when chunk key holds an H.264 IDR
    // picture that leaves the pictures before it to be shown, every frame before it comes
    // from the chunks before it, and decoding stops there instead of running on into
    // pictures no one reads. LONG_MAX: no such bound.
    void setSendEnd(LONG key) {
        if (key == m_sendEndAsked) {
            return;
        }
        m_sendEndAsked = key;
        m_sendEnd = std::numeric_limits<LONG>::max();
        if (!m_order || key == m_sendEnd || key <= m_base->start()) {
            return;
        }
        std::vector<std::uint8_t> data;
        if (!readStored(key, data) || data.empty()) {
            return;
        }
        // Read with parameter sets of its own: this decoder's reader is not there yet.
        h264::OrderReader probe(m_ctx->extradata, std::size_t(std::max(m_ctx->extradata_size, 0)));
        const h264::PictureHeaders h = probe.next(data.data(), data.size());
        if (h.idr && h.showsPrior) {
            m_sendEnd = key;
        }
    }
    // Degrees clockwise every picture is turned when converted.
    int rotation() const { return m_source ? m_source->rotation : 0; }
    // Pictures left out because no frame read shows them and no picture refers to them.
    LONG skipped() const { return m_skipped; }
    LONG runsStarted() const { return m_runsStarted; }

    // Keeps the pictures of about the last frames frames passed on the way to the frames read
    // (0: none). Frames are then never skipped, so that every one of them is there.
    void setKeep(LONG frames) {
        m_keep = frames;
        if (frames == 0) {
            std::lock_guard lock(m_keptMutex);
            m_kept.clear();
            m_keptBytes = 0;
        }
    }
    // Lets go of the pictures shown only before frame pos. Any thread.
    void releaseKept(LONG pos) {
        std::lock_guard lock(m_keptMutex);
        while (!m_kept.empty() && m_kept.front().last < pos) {
            m_keptBytes -= pictureBytes(m_kept.front().picture.get());
            m_kept.pop_front();
        }
    }
    // Whether pictures no frame read shows may be left undecoded: not while pictures are kept,
    // for the frames between those read are then wanted too, nor once a picture left out
    // turned out to be wanted. Every way of skipping asks this.
    bool maySkip() const { return m_keep == 0 && !m_skipOff; }
    // A new reference to the kept picture of frame pos, null when none is kept. Any thread.
    FramePtr keptPicture(LONG pos) {
        std::lock_guard lock(m_keptMutex);
        for (auto it = m_kept.rbegin(); it != m_kept.rend(); ++it) {
            if (it->first <= pos && pos <= it->last) {
                return FramePtr(av_frame_clone(it->picture.get()));
            }
        }
        return nullptr;
    }

    // Every frame decodes on its own and the codec has no threads of its own across frames:
    // several decoders may work on different frames at once.
    bool wantsLanes() const {
        return !m_passthrough && m_intraOnly && m_codec &&
               !(m_codec->capabilities & AV_CODEC_CAP_FRAME_THREADS);
    }

    // The codec's frame threads spend most of their time waiting for the pictures they refer
    // to (H.264 keeps about five cores busy on fifteen): decoders that start at key frames of
    // their own and work side by side on runs of frames use the cores left idle.
    bool wantsSegments() const {
        return !m_passthrough && !m_intraOnly && m_codec && m_codec->id == AV_CODEC_ID_H264 &&
               (m_codec->capabilities & AV_CODEC_CAP_FRAME_THREADS);
    }

    // Writes frame pos as a packed bitmap into out, followed by its grey levels when grey is
    // set and the picture was converted (withGrey tells). step as for decodePicture.
    bool decode(LONG pos, std::vector<std::uint8_t>& out, bool grey, bool& withGrey,
                LONG step = 0) {
        withGrey = false;
        FramePtr picture;
        if (!decodePicture(pos, out, picture, step)) {
            return false;
        }
        return !picture ||
               m_converter.convert(picture.get(), m_target, out, rotation(), grey, &withGrey);
    }

    // Frame pos: a stored bitmap copied into out, or (picture set) a decoded picture still to be
    // converted, which may happen on another thread. step > 0: the frames read next are every
    // step-th after pos, so pictures that none of them shows need not be decoded.
    bool decodePicture(LONG pos, std::vector<std::uint8_t>& out, FramePtr& picture, LONG step = 0) {
        m_readStep = step;
        LONG first = m_base->start();
        LONG end = first + m_base->length();
        if (pos < first || pos >= end) {
            return false;
        }
        // An empty chunk repeats the frame before it; empty chunks at the start show the first
        // stored frame.
        LONG m = pos;
        while (m >= first && storedSize(m) == 0) {
            --m;
        }
        while (m < first || (m < end && storedSize(m) == 0)) {
            m = m < first ? pos : m + 1;
        }
        if (m >= end) {
            return false;
        }
        if (m_passthrough) {
            return copyStored(m, out);
        }
        if (!decodeTo(m, first, m < m_sendEnd && m_sendEnd < end ? m_sendEnd : end)) {
            return false;
        }
        picture.reset(av_frame_clone(m_last.get()));
        return picture != nullptr;
    }

private:
    BaseDecoder() = default;

    // The bytes stored in chunk pos; false when they cannot be read.
    bool readStored(LONG pos, std::vector<std::uint8_t>& out) {
        const LONG size = storedSize(pos);
        if (size < 0) {
            return false;
        }
        out.resize(std::size_t(size));
        LONG bytes = 0, n = 0;
        return size == 0 || m_base->read(pos, 1, out.data(), size, &bytes, &n) == AVIERR_OK;
    }

    LONG storedSize(LONG pos) {
        LONG bytes = 0, n = 0;
        if (m_base->read(pos, 1, nullptr, 0, &bytes, &n) != AVIERR_OK) {
            return -1;
        }
        return bytes;
    }

    bool init() {
        quietFfmpegLogs();
        LONG w = m_bi.biWidth;
        LONG h = m_bi.biHeight < 0 ? -m_bi.biHeight : m_bi.biHeight;
        if (w <= 0 || h <= 0 || std::int64_t(w) * h > kMaxPicturePixels) {
            return false;
        }
        bool sameLayout = m_target.biBitCount == m_bi.biBitCount &&
                          m_target.biWidth == m_bi.biWidth && m_target.biHeight == m_bi.biHeight;
        if (!m_base->codecSource() && m_bi.biCompression == BI_RGB && sameLayout &&
            (m_bi.biBitCount == 8 || m_bi.biBitCount == 16 || m_bi.biBitCount == 24 ||
             m_bi.biBitCount == 32)) {
            m_passthrough = true;
            return true;
        }
        AVCodecID id = AV_CODEC_ID_NONE;
        m_source = m_base->codecSource();
        if (m_source) {
            id = m_source->parameters->codec_id;
        } else if (m_bi.biCompression == BI_RGB || m_bi.biCompression == BI_BITFIELDS) {
            id = AV_CODEC_ID_RAWVIDEO;
        } else {
            const AVCodecTag* tags[] = {avformat_get_riff_video_tags(), nullptr};
            id = av_codec_get_id(tags, m_bi.biCompression);
            if (id == AV_CODEC_ID_NONE) {
                // FOURCCs are matched without regard to case as well
                DWORD up = 0;
                for (int i = 0; i < 4; ++i) {
                    int c = int((m_bi.biCompression >> (8 * i)) & 0xFF);
                    up |= DWORD(c >= 'a' && c <= 'z' ? c - 32 : c) << (8 * i);
                }
                id = av_codec_get_id(tags, up);
            }
        }
        m_codec = avcodec_find_decoder(id);
        if (!m_codec) {
            return false;
        }
        const AVCodecDescriptor* desc = avcodec_descriptor_get(id);
        m_intraOnly = desc && (desc->props & AV_CODEC_PROP_INTRA_ONLY);
        std::size_t extra = m_format.size() - sizeof(BITMAPINFOHEADER);
        DWORD colours = paletteEntries(m_bi);
        if (colours > 0) {
            std::size_t have = std::min<std::size_t>(colours, extra / 4);
            for (std::size_t i = 0; i < have; ++i) {
                const std::uint8_t* p = m_format.data() + sizeof(BITMAPINFOHEADER) + 4 * i;
                m_palette[i] = 0xFF000000u | std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
                               std::uint32_t(p[2]) << 16;
            }
            m_hasPalette = true;
        }
        m_frame.reset(av_frame_alloc());
        if (!m_frame || !openCodec()) {
            return false;
        }
        if (usesParser()) {
            return openParser();
        }
        if (m_codec->id == AV_CODEC_ID_H264) {
            m_order = std::make_unique<h264::OrderReader>(
                m_ctx->extradata, std::size_t(std::max(m_ctx->extradata_size, 0)));
        }
        return true;
    }

    // A fresh decoder: some decoders keep state (codebooks, pictures) that a flush leaves. key:
    // the frame its run starts at, when known.
    bool openCodec(LONG key = -1) {
        m_ctx.reset(avcodec_alloc_context3(m_codec));
        if (!m_ctx) {
            return false;
        }
        AVCodecContext* c = m_ctx.get();
        c->codec_type = AVMEDIA_TYPE_VIDEO;
        c->codec_id = m_codec->id;
        c->codec_tag = m_bi.biCompression;
        c->width = m_bi.biWidth;
        c->height = m_bi.biHeight < 0 ? -m_bi.biHeight : m_bi.biHeight;
        c->bits_per_coded_sample = m_bi.biBitCount;
        std::size_t extra = m_format.size() - sizeof(BITMAPINFOHEADER);
        if (m_source) {
            // The container's own description: codec, extradata, coded size and layout.
            if (avcodec_parameters_to_context(c, m_source->parameters) < 0) {
                return false;
            }
        } else if (m_codec->id == AV_CODEC_ID_RAWVIDEO && m_bi.biHeight > 0) {
            setExtradata("BottomUp", 9);
        } else if (extra > 0) {
            setExtradata(m_format.data() + sizeof(BITMAPINFOHEADER), extra);
        }
        c->thread_count = mostThreads();
        // A short run up to a known end (the frames around a cut) gains little from many frame
        // threads: each run pays for starting them and for the pictures they decode past its
        // end.
        if (key >= 0 && m_runEnd < std::numeric_limits<LONG>::max() && m_runEnd > key) {
            c->thread_count = int(std::clamp<LONG>((m_runEnd - key) / 3, 1, c->thread_count));
        }
        c->thread_count = threadsWithin(c->thread_count);
        c->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
        // The picture size inside the stream may differ from the header's: a damaged one must
        // not make the decoder allocate gigabytes.
        c->max_pixels = kMaxPicturePixels;
        return avcodec_open2(c, m_codec, nullptr) >= 0;
    }

    // One more frame thread than the cores, fewer for the MPEG video codecs on many cores,
    // more for H.264 read through in order (platform/threadbudget.h). Decoders that show
    // frames to a person (a smaller byte budget) seek often, and each frame thread delays the
    // first picture after a seek.
    int mostThreads() const {
        const platform::ThreadBudget budget = platform::threadBudget(cores(), 1);
        int threads = budget.decoderThreads;
        const AVCodecID id = m_codec ? m_codec->id : AV_CODEC_ID_NONE;
        if (isMpegVideo(id)) {
            threads = budget.mpegDecoderThreads;
        } else if (id == AV_CODEC_ID_H264 && m_threadBytes >= platform::kDecoderThreadBytes) {
            threads = budget.h264DecoderThreads;
        }
        // A decoder beside another takes fewer.
        return m_threadCap > 0 ? std::min(threads, m_threadCap) : threads;
    }
    // Every frame thread holds a picture of its own: large pictures get fewer threads.
    int threadsWithin(int threads) const {
        return platform::decoderThreadsWithin(threads, m_bi.biWidth,
                                              m_bi.biHeight < 0 ? -m_bi.biHeight : m_bi.biHeight,
                                              m_threadBytes);
    }

    void setExtradata(const void* data, std::size_t size) {
        auto* p = static_cast<std::uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!p) {
            return;
        }
        std::memcpy(p, data, size);
        m_ctx->extradata = p;
        m_ctx->extradata_size = int(size);
    }

    // Starts a new run at key frame key. A fresh decoder: some decoders keep state (codebooks,
    // pictures) that a flush leaves.
    bool restart(LONG key) {
        if (m_intraOnly || !m_used) {
            avcodec_flush_buffers(m_ctx.get());
        } else if (!openCodec(key)) {
            return false;
        }
        if (m_parser && !openParser()) {
            return false;
        }
        m_used = true;
        ++m_runsStarted;
        m_runStart = key;
        m_runAtStreamStart = key <= m_base->start();
        m_nextSend = key;
        m_lastLabel = key - 1;
        m_lastOut = key - 1;
        m_lastReference = -1;
        m_referenceBefore = -1;
        m_lastChunk = -1;
        m_lastChunkIsB = false;
        m_skippedB.clear();
        m_putOut.clear();
        if (m_order) {
            m_order->restart();
        }
        m_shownOrder.clear();
        m_periodCounts.clear();
        m_countsPeriod = -1;
        m_olderCounts = std::numeric_limits<std::int64_t>::min();
        m_skippedShown.clear();
        m_lastShown.reset();
        m_runOrderKnown = true;
        m_runEmpty = false;
        m_runSkips = 0;
        m_redo = false;
        m_lastSkipped = false;
        keepClosed();
        m_flushed = false;
        m_draining = false;
        m_running = true;
        m_leadingKnown = false;
        m_sentLabels.clear();
        m_held.clear();
        m_placed.clear();
        m_unsent.clear();
        m_last.reset();
        m_lastFrame = key - 1;
        m_decided = key - 1;
        m_sendPalette = m_hasPalette;
        return true;
    }

    // The key frame to start from for frame m, at most before - 1.
    LONG keyFor(LONG m, LONG first, LONG before) const {
        LONG key = m_base->findSample(std::min(m, before - 1), FIND_PREV | FIND_KEY);
        return key < first ? first : key;
    }

    // Decodes frame m; when a start at a key frame does not give it (the decoder dropped
    // pictures that refer to frames before the key frame), starts again from earlier key frames.
    bool decodeTo(LONG m, LONG first, LONG end) {
        LONG before = m + 1;
        bool redone = false;
        for (int attempt = 0; attempt < 3; ++attempt) {
            LONG key = keyFor(m, first, before);
            // Reading on at a step, a key frame a few chunks past those sent is reached by
            // decoding on: a fresh decoder costs more, and a run from the key frame cannot give
            // the pictures of an open group shown before it (MPEG-2 then decoded every group
            // twice).
            const bool keyJustAhead = !m_intraOnly && m_readStep > 0 && key > m_nextSend &&
                                      key - m_nextSend <= kKeyJustAhead;
            bool canContinue = attempt == 0 && m_running && m >= m_runStart && m >= m_lastFrame &&
                               (key <= m_nextSend || keyJustAhead);
            // A key frame known to be shown after m starts too late.
            for (auto at = m_leadingUpTo.find(key);
                 !canContinue && key > first && at != m_leadingUpTo.end() && m <= at->second;
                 at = m_leadingUpTo.find(key)) {
                key = keyFor(key - 1, first, key);
            }
            if (!canContinue && !restart(key)) {
                m_running = false;
                return false;
            }
            Outcome o = decodeFromHere(m, end);
            if (o == Outcome::Have) {
                return true;
            }
            m_running = false;
            // A picture left out was wanted after all, or a damaged one came out after pictures
            // left out: a run again, leaving none out, from the key frame before. A damaged
            // picture is made good from the pictures decoded before it, which a run from its own
            // key frame would not have.
            if (m_redo && !redone) {
                m_redo = false;
                redone = true;
                --attempt;
                before = std::max(key, first + 1);
                continue;
            }
            if (key <= first || o == Outcome::Failed) {
                return false;
            }
            before = key;
        }
        return false;
    }

    enum class Outcome { Have, NotFromHere, Failed };

    // Decoding goes on until frame m is known: each packet carries the number of its chunk
    // (its label) as its timestamp, and every picture comes out with the label of the chunk
    // that held it. Pictures come out in the order they are shown; frame n shows the picture
    // that comes out n-th, counting only chunks that hold a picture. So once the pictures
    // before a picture shown in order (not a B-frame) are out, sorting their labels gives
    // their frame numbers. A chunk whose picture never comes out (empty, a "no change" chunk,
    // damaged) repeats the picture before it.
    Outcome decodeFromHere(LONG m, LONG end) {
        m_wanted = m;
        int errors = 0; // in a row
        for (;;) {
            switch (answer(m)) {
            case Answer::Have:
                return Outcome::Have;
            case Answer::Missing:
                return Outcome::NotFromHere;
            case Answer::Later:
                break;
            }
            int r = avcodec_receive_frame(m_ctx.get(), m_frame.get());
            if (r == 0) {
                take();
                continue;
            }
            if (r == AVERROR_EOF || (r == AVERROR(EAGAIN) && m_flushed)) {
                // Everything is out: the rest of the stream is known, unless pictures after
                // the key frame are missing and the stream ended before telling whether they
                // are shown before it. A drained decoder needs a restart.
                m_running = false;
                if (!m_leadingKnown && m_ctx->has_b_frames > 0 && !m_runAtStreamStart &&
                    !notOut(m_runStart + 1, end).empty()) {
                    return Outcome::NotFromHere;
                }
                releaseSkipped(nullptr);
                place({});
                m_decided = end - 1;
                Answer a = answer(m);
                return a == Answer::Have ? Outcome::Have : Outcome::NotFromHere;
            }
            if (r != AVERROR(EAGAIN)) {
                // A picture that failed to decode (threaded decoders tell here): its chunk
                // gives no picture.
                if (++errors > kMaxDelay) {
                    return Outcome::Failed;
                }
                continue;
            }
            errors = 0;
            if (m_unsent.empty()) {
                if (m_nextSend >= end) {
                    if (!m_draining) {
                        m_draining = true;
                        if (m_parser) {
                            parse(nullptr, 0, AV_NOPTS_VALUE);
                        }
                    }
                    if (m_unsent.empty()) {
                        avcodec_send_packet(m_ctx.get(), nullptr);
                        m_flushed = true;
                        continue;
                    }
                } else if (!readChunk(m_nextSend++)) {
                    return Outcome::Failed; // starting earlier cannot help
                }
            }
            if (!m_unsent.empty()) {
                sendFirstUnsent();
            }
            // Chunks far behind the last one sent that gave no picture still give none.
            m_decided = std::max(m_decided, m_nextSend - 1 - kMaxDelay);
        }
    }

    // Pictures a decoder holds back at most, in chunks.
    static constexpr LONG kMaxDelay = 64;
    // How far past the chunks sent a key frame may lie for a read at a step to decode on to it
    // rather than start again there.
    static constexpr LONG kKeyJustAhead = 64;

    enum class Answer { Have, Missing, Later };

    // Frame m from the pictures placed so far: the picture of the latest frame up to m.
    Answer answer(LONG m) {
        if (m_redo) {
            return Answer::Missing;
        }
        while (!m_placed.empty() && m_placed.front().label <= m) {
            m_last = std::move(m_placed.front().frame);
            m_lastFrame = m_placed.front().label;
            m_lastSkipped = m_placed.front().skipped;
            m_placed.pop_front();
            keepPicture(m_lastFrame);
        }
        if (m > m_decided) {
            return Answer::Later;
        }
        if (!m_last && m_lastSkipped) {
            distrustSkipping();
            return Answer::Missing;
        }
        if (m_last) {
            keepShownUpTo(m);
            return Answer::Have;
        }
        if (!m_runAtStreamStart || m_lastFrame >= m_runStart) {
            return Answer::Missing; // the picture shown before is one this run cannot decode
        }
        // Frames before the stream's first picture show that picture.
        if (!m_placed.empty() && m_placed.front().frame) {
            m_last.reset(av_frame_clone(m_placed.front().frame.get()));
            m_lastFrame = m;
            return m_last ? Answer::Have : Answer::Missing;
        }
        return m_running ? Answer::Later : Answer::Missing;
    }

    // A picture came out of the decoder.
    void take() {
        FramePtr frame(av_frame_alloc());
        if (!frame) {
            av_frame_unref(m_frame.get());
            return;
        }
        av_frame_move_ref(frame.get(), m_frame.get());
        const LONG label = frame->pts == AV_NOPTS_VALUE ? m_lastOut + 1 : LONG(frame->pts);
        // A damaged picture is made good from the pictures decoded before it, and from what
        // their headers left behind: after pictures left out it comes out otherwise.
        if ((frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT)) &&
            m_runSkips > 0 && maySkip()) {
            distrustSkipping();
        }
        if (m_order) {
            releaseSkippedBefore(label);
        }
        takePicture(std::move(frame), label);
        releaseSkipped(&label);
    }

    // A picture left out, or the order of the pictures, was not as its headers said: nothing
    // is left out from now on, and the run starts again.
    void distrustSkipping() {
        m_skipOff = true;
        m_redo = true;
    }

    // H.264 pictures left out come out right before the first picture shown after them: the
    // decoder puts the pictures out in the order they are shown.
    void releaseSkippedBefore(LONG label) {
        const auto it = m_shownOrder.find(label);
        if (it == m_shownOrder.end()) {
            if (!m_skippedShown.empty()) {
                distrustSkipping(); // a picture whose place is not known
            }
            return;
        }
        const h264::ShownOrder order = it->second;
        m_shownOrder.erase(it);
        if (m_lastShown && order < *m_lastShown && m_runSkips > 0) {
            distrustSkipping(); // not put out in the order shown
        }
        m_lastShown = order;
        while (!m_skippedShown.empty() && m_skippedShown.front().first < order) {
            hold(m_skippedShown.front().second, nullptr, true);
            m_skippedShown.pop_front();
        }
    }

    void takePicture(FramePtr frame, LONG label) {
        bool seen = label <= m_decided || label < m_runStart ||
                    std::any_of(m_held.begin(), m_held.end(),
                                [&](const Held& h) { return h.label == label; });
        if (seen) {
            return; // more pictures than chunks: the later ones are dropped
        }
        m_lastOut = label;
        bool inOrder = m_ctx->has_b_frames == 0 || frame->pict_type != AV_PICTURE_TYPE_B;
        hold(label, std::move(frame));
        if (!inOrder && m_held.size() <= std::size_t(kMaxDelay)) {
            return;
        }
        std::vector<LONG> leading;
        if (!m_leadingKnown) {
            if (m_ctx->has_b_frames == 0 || m_runAtStreamStart) {
                m_leadingKnown = true;
            } else if (label > m_runStart) {
                // Pictures stored after the key frame that did not come out before this one
                // are shown before the key frame, and need the frames before it.
                leading = notOut(m_runStart + 1, label);
                m_leadingKnown = true;
                m_sentLabels.clear();
            } else {
                return; // the key frame's own picture: pictures shown before it may be missing
            }
        }
        place(leading);
    }

    // Puts out the next picture, or a picture-less entry, in the order the decoder gives them.
    void hold(LONG label, FramePtr frame, bool skipped = false) {
        m_putOut.push_back(label);
        if (m_putOut.size() > std::size_t(kMaxDelay)) {
            m_putOut.pop_front();
        }
        m_held.push_back({label, std::move(frame), skipped});
    }

    // Where a B-frame left out that would come out right after label after goes: true when it
    // is put out now or queued to follow after, false when it cannot be left out. A decoder
    // without frame threads puts a reference out as soon as the next one is sent, before the
    // B-frames stored after that one are read.
    bool leaveOutB(LONG pos, LONG after) {
        const auto out = std::find(m_putOut.rbegin(), m_putOut.rend(), after);
        if (out == m_putOut.rend()) {
            if (pos - after > kMaxDelay) {
                return false; // too far back to know whether it is out
            }
            m_skippedB.emplace_back(pos, after);
        } else if (out == m_putOut.rbegin() && m_skippedB.empty()) {
            hold(pos, nullptr, true);
        } else {
            return false; // pictures came out after it: the place is not known
        }
        return true;
    }

    // A B-frame left out would have come out right after the picture of label after (the
    // B-frame read before it, or the reference before the one read before it): a picture-less
    // entry takes its place, so that the frames around it keep their numbers. after null:
    // every one left (the decoder is drained).
    void releaseSkipped(const LONG* after) {
        LONG previous = after ? *after : 0;
        while (!m_skippedB.empty() && (after == nullptr || m_skippedB.front().second == previous)) {
            previous = m_skippedB.front().first;
            hold(previous, nullptr, true);
            m_skippedB.pop_front();
        }
        while (after == nullptr && !m_skippedShown.empty()) {
            hold(m_skippedShown.front().second, nullptr, true);
            m_skippedShown.pop_front();
        }
    }

    // Whether the H.264 picture in chunk pos need not be decoded: no picture refers to it, and
    // its headers tell where it is shown, so that a picture-less entry can take its place.
    // Pictures stored before it and shown after it move it to an earlier frame; one stored
    // after it and shown before it would move it to a later one, which the frames read
    // afterwards would find out (distrustSkipping).
    bool leaveOutH264(LONG pos, const std::uint8_t* data, std::size_t size) {
        const h264::PictureHeaders h = m_order->next(data, size);
        if (!h.known) {
            m_runOrderKnown = false;
            return false;
        }
        if (h.order.period != m_countsPeriod) {
            m_countsPeriod = h.order.period;
            m_periodCounts.clear();
            m_olderCounts = std::numeric_limits<std::int64_t>::min();
        }
        const std::int64_t count = h.order.count;
        const LONG shownLater = LONG(std::count_if(m_periodCounts.begin(), m_periodCounts.end(),
                                                   [&](std::int64_t c) { return c > count; }));
        m_periodCounts.push_back(count);
        if (m_periodCounts.size() > kCountsKept) {
            m_olderCounts = std::max(m_olderCounts, m_periodCounts.front());
            m_periodCounts.erase(m_periodCounts.begin());
        }
        const LONG frame = pos - shownLater;
        const bool skip = h.droppable && m_runOrderKnown && !m_runEmpty && maySkip() &&
                          (m_leadingKnown || m_runAtStreamStart) && m_olderCounts < count &&
                          frame > m_runStart && !read(frame, frame);
        if (!skip) {
            m_shownOrder[pos] = h.order;
            return false;
        }
        const auto at = std::find_if(m_skippedShown.begin(), m_skippedShown.end(),
                                     [&](const auto& s) { return h.order < s.first; });
        m_skippedShown.insert(at, {h.order, pos});
        ++m_skipped;
        ++m_runSkips;
        return true;
    }
    // Counts of the pictures read last in a period that are looked at; older ones only tell
    // their greatest.
    static constexpr std::size_t kCountsKept = 256;

    // Whether a frame read from now on lies in [from, to]: the frame wanted and, at a step,
    // every step-th after it; further reads are not known.
    bool read(LONG from, LONG to) const {
        if (to < m_wanted) {
            return false;
        }
        if (from <= m_wanted || m_readStep <= 0) {
            return true;
        }
        const LONG next = m_wanted + (from - m_wanted + m_readStep - 1) / m_readStep * m_readStep;
        return next <= to;
    }

    // Whether the MPEG video B-frame in chunk pos need not be decoded. It is no reference,
    // and it comes out right after the pictures sent before it except the reference just before
    // it, which is held back: it takes the frame number of the chunk read before it and is
    // shown up to frame pos - 1 (the chunks between are empty).
    bool skippable(LONG pos) const {
        return maySkip() && (m_leadingKnown || m_runAtStreamStart) && m_ctx->has_b_frames == 1 &&
               m_lastReference >= m_runStart && m_lastChunk >= m_runStart &&
               !read(m_lastChunk, pos - 1);
    }

    // Labels in [from, to) sent in this run whose pictures are not held.
    std::vector<LONG> notOut(LONG from, LONG to) const {
        std::vector<LONG> labels;
        for (LONG sent : m_sentLabels) {
            if (sent >= from && sent < to &&
                std::none_of(m_held.begin(), m_held.end(),
                             [&](const Held& h) { return h.label == sent; })) {
                labels.push_back(sent);
            }
        }
        return labels;
    }

    // Gives the held pictures their frame numbers, after the frames of the leading pictures,
    // which this run cannot decode.
    void place(const std::vector<LONG>& leading) {
        std::vector<LONG> labels = leading;
        for (const Held& h : m_held) {
            labels.push_back(h.label);
        }
        std::sort(labels.begin(), labels.end());
        std::size_t next = 0;
        for (std::size_t i = 0; i < leading.size(); ++i) {
            push(labels[next++], nullptr, false);
        }
        if (!leading.empty()) {
            if (m_leadingUpTo.size() >= 4096) {
                m_leadingUpTo.clear();
            }
            m_leadingUpTo[m_runStart] = labels[leading.size() - 1];
        }
        for (Held& h : m_held) {
            push(labels[next++], std::move(h.frame), h.skipped);
        }
        m_held.clear();
        if (!labels.empty()) {
            m_decided = std::max(m_decided, labels.back());
        }
    }

    void push(LONG label, FramePtr frame, bool skipped) {
        if (label <= m_decided || (!m_placed.empty() && label <= m_placed.back().label)) {
            return; // a picture later than the frames it belongs to
        }
        m_placed.push_back({label, std::move(frame), skipped});
    }

    // Reads chunk pos and queues what is sent for it: the chunk itself, or the pictures the
    // parser finds in it.
    bool readChunk(LONG pos) {
        LONG size = storedSize(pos);
        if (size < 0) {
            return false;
        }
        if (size == 0) {
            m_runEmpty = true;
            return true;
        }
        PacketPtr pkt(av_packet_alloc());
        if (!pkt || av_new_packet(pkt.get(), size) < 0) {
            return false;
        }
        LONG bytes = 0, n = 0;
        if (m_base->read(pos, 1, pkt->data, size, &bytes, &n) != AVIERR_OK || bytes != size) {
            return false;
        }
        if (m_parser) {
            parse(pkt->data, pkt->size, pos);
            return true;
        }
        pkt->pts = pos;
        pkt->dts = pos;
        if (m_base->isKeyFrame(pos)) {
            pkt->flags |= AV_PKT_FLAG_KEY;
        }
        if (m_order && leaveOutH264(pos, pkt->data, std::size_t(size))) {
            return true;
        }
        if (isMpegVideo(m_codec->id)) {
            const int type = firstPictureType(m_codec->id, pkt->data, std::size_t(size));
            if (type == 2) {
                const LONG after = m_lastChunkIsB ? m_lastChunk : m_referenceBefore;
                const bool skip = after >= m_runStart && skippable(pos) && leaveOutB(pos, after);
                m_lastChunk = pos;
                m_lastChunkIsB = true;
                if (skip) {
                    ++m_skipped;
                    ++m_runSkips;
                    return true;
                }
            } else {
                // A chunk whose picture type is unknown stops the skipping until the next
                // reference after it.
                m_referenceBefore = type < 0 ? -1 : m_lastReference;
                m_lastReference = type < 0 ? -1 : pos;
                m_lastChunk = pos;
                m_lastChunkIsB = false;
            }
        }
        m_unsent.push_back(std::move(pkt));
        return true;
    }

    // Splits and joins the bytes of chunks into whole pictures; data null flushes. A picture
    // takes the label of the chunk where it starts, or the next free one.
    void parse(const std::uint8_t* data, int size, std::int64_t label) {
        const bool flush = data == nullptr;
        do {
            std::uint8_t* out = nullptr;
            int outSize = 0;
            int used = av_parser_parse2(m_parser.get(), m_ctx.get(), &out, &outSize, data, size,
                                        label, label, 0);
            if (used < 0 || (used == 0 && outSize == 0 && !flush)) {
                return;
            }
            data += used;
            size -= used;
            if (outSize > 0) {
                PacketPtr pkt(av_packet_alloc());
                if (!pkt || av_new_packet(pkt.get(), outSize) < 0) {
                    return;
                }
                std::memcpy(pkt->data, out, std::size_t(outSize));
                std::int64_t at = m_parser->pts == AV_NOPTS_VALUE ? m_lastLabel + 1 : m_parser->pts;
                pkt->pts = pkt->dts = std::max<std::int64_t>(at, m_lastLabel + 1);
                m_lastLabel = LONG(pkt->pts);
                m_unsent.push_back(std::move(pkt));
            } else if (flush) {
                return;
            }
        } while (size > 0 || flush);
    }

    void sendFirstUnsent() {
        AVPacket* pkt = m_unsent.front().get();
        if (m_sendPalette) {
            std::uint8_t* side = av_packet_new_side_data(pkt, AV_PKT_DATA_PALETTE, AVPALETTE_SIZE);
            if (side) {
                std::memcpy(side, m_palette, AVPALETTE_SIZE);
            }
            m_sendPalette = false;
        }
        LONG label = LONG(pkt->pts);
        int s = avcodec_send_packet(m_ctx.get(), pkt);
        if (s == AVERROR(EAGAIN)) {
            return; // sent once pictures have been taken out
        }
        // A chunk the decoder refuses gives no picture.
        if (s == 0 && !m_leadingKnown) {
            m_sentLabels.push_back(label);
        }
        m_unsent.pop_front();
    }

    // H.264 stored with start codes whose chunks do not start with one holds pictures split
    // across chunks (or several in one): the parser finds the pictures. Length-prefixed H.264
    // is stored a picture a chunk.
    bool usesParser() {
        if (m_codec->id != AV_CODEC_ID_H264 ||
            (m_ctx->extradata_size > 0 && m_ctx->extradata[0] == 1)) {
            return false;
        }
        // The first 16 chunks that hold anything, among the first 1024.
        const LONG end = m_base->start() + std::min<LONG>(m_base->length(), 1024);
        std::vector<std::uint8_t> b;
        for (LONG pos = m_base->start(), checked = 0; pos < end && checked < 16; ++pos) {
            if (storedSize(pos) <= 0) {
                continue;
            }
            if (!readStored(pos, b)) {
                return false;
            }
            const std::size_t size = b.size();
            bool startCode =
                size >= 4 && b[0] == 0 && b[1] == 0 && (b[2] == 1 || (b[2] == 0 && b[3] == 1));
            if (!startCode) {
                return true;
            }
            ++checked;
        }
        return false;
    }

    bool openParser() {
        m_parser.reset(av_parser_init(m_codec->id));
        return m_parser != nullptr;
    }

    // Pictures kept for keptPicture: each one from frame first, shown up to last as known so
    // far; only the newest one can still grow, until the run ends.
    struct Kept {
        LONG first;
        LONG last;
        FramePtr picture;
    };
    // At most this much picture memory is kept, whatever the frames asked.
    static constexpr std::size_t kKeptBytes = std::size_t(192) << 20;

    static std::size_t pictureBytes(const AVFrame* f) {
        std::size_t n = 0;
        for (const AVBufferRef* b : f->buf) {
            n += b ? b->size : 0;
        }
        return n;
    }

    // m_last became the picture of frame label.
    void keepPicture(LONG label) {
        if (m_keep == 0) {
            return;
        }
        std::lock_guard lock(m_keptMutex);
        if (m_keptOpen && !m_kept.empty()) {
            m_kept.back().last = std::max(m_kept.back().last, label - 1);
        }
        m_keptOpen = false;
        FramePtr ref(m_last ? av_frame_clone(m_last.get()) : nullptr);
        if (!ref) {
            return; // a frame this run cannot decode: it and those after it until the next
        }
        const std::size_t bytes = pictureBytes(ref.get());
        while (!m_kept.empty() &&
               (LONG(m_kept.size()) >= m_keep || m_keptBytes + bytes > kKeptBytes)) {
            m_keptBytes -= pictureBytes(m_kept.front().picture.get());
            m_kept.pop_front();
        }
        if (bytes > kKeptBytes) {
            return;
        }
        m_keptBytes += bytes;
        m_kept.push_back({label, label, std::move(ref)});
        m_keptOpen = true;
    }
    // Frame m shows m_last.
    void keepShownUpTo(LONG m) {
        if (m_keep == 0) {
            return;
        }
        std::lock_guard lock(m_keptMutex);
        if (m_keptOpen && !m_kept.empty()) {
            m_kept.back().last = std::max(m_kept.back().last, m);
        }
    }
    void keepClosed() {
        std::lock_guard lock(m_keptMutex);
        m_keptOpen = false;
    }

    std::uint8_t* startBitmap(std::vector<std::uint8_t>& out, std::size_t paletteBytes,
                              std::size_t imageBytes) {
        out.resize(sizeof(BITMAPINFOHEADER) + paletteBytes + imageBytes);
        BITMAPINFOHEADER h = m_target;
        h.biSizeImage = DWORD(imageBytes);
        std::memcpy(out.data(), &h, sizeof h);
        return out.data() + sizeof h + paletteBytes;
    }

    // Stored bitmaps in the wanted layout are copied; short chunks are padded with zeros.
    bool copyStored(LONG pos, std::vector<std::uint8_t>& out) {
        LONG h = m_bi.biHeight < 0 ? -m_bi.biHeight : m_bi.biHeight;
        std::size_t image =
            std::size_t(dibRowBytes(m_bi.biWidth, m_bi.biBitCount)) * std::size_t(h);
        std::size_t palette = std::size_t(paletteEntries(m_bi)) * 4;
        std::size_t haveFmt = m_format.size() - sizeof(BITMAPINFOHEADER);
        std::uint8_t* rows = startBitmap(out, palette, image);
        std::uint8_t* pal = out.data() + sizeof(BITMAPINFOHEADER);
        std::memset(pal, 0, palette);
        std::memcpy(pal, m_format.data() + sizeof(BITMAPINFOHEADER), std::min(palette, haveFmt));
        BITMAPINFOHEADER hdr;
        std::memcpy(&hdr, out.data(), sizeof hdr);
        hdr.biClrUsed = paletteEntries(m_bi);
        std::memcpy(out.data(), &hdr, sizeof hdr);
        std::vector<std::uint8_t> data;
        if (!readStored(pos, data)) {
            return false;
        }
        std::size_t take = std::min(image, data.size());
        std::memcpy(rows, data.data(), take);
        std::memset(rows + take, 0, image - take);
        return true;
    }

    AviRef<AviStream> m_base;
    BITMAPINFOHEADER m_target{};
    BITMAPINFOHEADER m_bi{};
    std::vector<std::uint8_t> m_format;
    bool m_passthrough = false;
    const AviCodecSource* m_source = nullptr; // borrowed from the base stream
    const AVCodec* m_codec = nullptr;
    bool m_intraOnly = false;
    bool m_used = false; // the decoder has been fed since it was opened
    CodecContextPtr m_ctx;
    FramePtr m_frame;
    FramePtr m_last; // the picture of frame m_lastFrame, null when none
    std::unique_ptr<AVCodecParserContext, ParserDeleter> m_parser; // set for split pictures
    PictureConverter m_converter;
    std::uint32_t m_palette[256] = {};
    bool m_hasPalette = false;
    bool m_sendPalette = false;

    // The run of decoding since the last restart.
    struct Held {
        LONG label;           // the chunk that held the picture; once placed, its frame number
        FramePtr frame;       // null: a frame whose picture this run cannot decode or left out
        bool skipped = false; // ... left out
    };
    bool m_running = false;             // a run is under way and may go on
    LONG m_runStart = -1;               // the key frame it started at
    bool m_runAtStreamStart = false;    // ... which is the stream's first frame
    LONG m_nextSend = -1;               // next chunk to read
    LONG m_lastLabel = -1;              // last label the parser gave
    LONG m_lastOut = -1;                // label of the last picture out
    bool m_draining = false;            // the last chunk has been read
    bool m_flushed = false;             // the decoder has been told that no packets follow
    bool m_leadingKnown = false;        // whether pictures shown before the key frame are known
    std::vector<LONG> m_sentLabels;     // labels sent, until then
    std::deque<PacketPtr> m_unsent;     // packets read, not yet taken by the decoder
    std::deque<Held> m_held;            // pictures out whose frame numbers are not known yet
    std::deque<Held> m_placed;          // pictures with their frame numbers, ascending
    LONG m_lastFrame = -1;              // frame of m_last (the latest placed frame passed)
    LONG m_decided = -1;                // frames up to here are placed or repeat the one before
    std::map<LONG, LONG> m_leadingUpTo; // key frame: the last frame a run from it cannot decode
    LONG m_wanted = -1;                 // the frame the decoding is for
    LONG m_readStep = 0;                // the step of the frames read after it, 0: unknown
    LONG m_lastChunk = -1;              // last MPEG video chunk read that holds a picture
    bool m_lastChunkIsB = false;        // ... and it is a B-frame
    LONG m_lastReference = -1;          // last MPEG video chunk read that is no B-frame
    LONG m_referenceBefore = -1;        // the one before it
    std::deque<std::pair<LONG, LONG>> m_skippedB; // B-frames left out: label, label shown before
    std::deque<LONG> m_putOut; // labels of the last pictures and entries put out, in order
    std::atomic<LONG> m_skipped{0};
    // Runs started at a key frame; the reader's thread asks while a worker decodes.
    std::atomic<LONG> m_runsStarted{0};
    bool m_skipOff = false;     // a picture left out was wanted: none is left out any more
    bool m_redo = false;        // ... and the run starts again
    bool m_lastSkipped = false; // m_lastFrame is the frame of a picture left out
    // H.264 stored a picture a chunk: where each picture is shown, from its headers.
    std::unique_ptr<h264::OrderReader> m_order;
    std::map<LONG, h264::ShownOrder> m_shownOrder; // pictures sent in this run, not yet out
    std::vector<std::int64_t> m_periodCounts;      // of the last pictures read in m_countsPeriod
    std::int64_t m_countsPeriod = -1;
    std::int64_t m_olderCounts = std::numeric_limits<std::int64_t>::min(); // the greatest count
    // read before those
    std::deque<std::pair<h264::ShownOrder, LONG>> m_skippedShown; // left out, in shown order
    std::optional<h264::ShownOrder> m_lastShown;                  // of the last picture out
    bool m_runOrderKnown = true; // every picture of the run so far had its order known
    bool m_runEmpty = false;     // the run read an empty chunk
    LONG m_runSkips = 0;         // pictures this run left out, of any codec
    // Frames from here on are not read next.
    LONG m_runEnd = std::numeric_limits<LONG>::max();
    LONG m_sendEnd = std::numeric_limits<LONG>::max();      // no chunk from here on is sent
    LONG m_sendEndAsked = std::numeric_limits<LONG>::max(); // the key setSendEnd looked at
    std::atomic<LONG> m_keep{0}; // frames whose pictures are kept, 0: none
    std::mutex m_keptMutex;      // guards the three below
    std::deque<Kept> m_kept;     // oldest first
    std::size_t m_keptBytes = 0;
    bool m_keptOpen = false; // the newest kept picture is m_last of the run under way
    std::size_t m_threadBytes = platform::kDecoderThreadBytes;
    int m_threadCap = 0; // at most this many frame threads, 0: no cap
};
