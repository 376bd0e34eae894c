// AVISaveV: each stream is either copied as stored, copied with its spans' heads re-encoded
// (smart rendering, when a span starts at a frame that is not a key frame), or decoded and
// re-encoded; audio chunks of about one interleave period sit before the video frames of the
// same period.
#include "platform/avi/avi_save.h"

#include "platform/avi/avi_bitstream.h"
#include "platform/avi/avi_edit.h"
#include "platform/avi/avi_encoder.h"
#include "platform/avi/avi_muxer.h"
#include "platform/replacefile.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

namespace avi {

namespace {

bool isMpeg4Part2(FOURCC f) {
    switch (upperFourcc(f)) {
    case mmioFOURCC('F', 'M', 'P', '4'):
    case mmioFOURCC('X', 'V', 'I', 'D'):
    case mmioFOURCC('D', 'I', 'V', 'X'):
    case mmioFOURCC('D', 'X', '5', '0'):
    case mmioFOURCC('M', 'P', '4', 'V'):
        return true;
    default:
        return false;
    }
}

bool isMpeg12(FOURCC f) {
    const AVCodecTag* tags[] = {avformat_get_riff_video_tags(), nullptr};
    const AVCodecID id = av_codec_get_id(tags, f);
    return id == AV_CODEC_ID_MPEG1VIDEO || id == AV_CODEC_ID_MPEG2VIDEO;
}

// Predicted codecs without B-frames whose encoder we have: a key frame restarts them.
bool showsInStoredOrder(FOURCC f) {
    const AVCodecTag* tags[] = {avformat_get_riff_video_tags(), nullptr};
    const AVCodecID id = av_codec_get_id(tags, f);
    return id == AV_CODEC_ID_MSMPEG4V2 || id == AV_CODEC_ID_MSMPEG4V3;
}

bool isH264(FOURCC f) {
    switch (upperFourcc(f)) {
    case mmioFOURCC('H', '2', '6', '4'):
    case mmioFOURCC('X', '2', '6', '4'):
    case mmioFOURCC('A', 'V', 'C', '1'):
        return true;
    default:
        return false;
    }
}

// A quality, a key-frame interval or a data rate other than those a stream opened from a file
// starts with.
bool asksForEncoderSettings(const AVICOMPRESSOPTIONS& o) {
    return o.dwQuality <= 10000 || o.dwKeyFrameEvery > 0 ||
           ((o.dwFlags & AVICOMPRESSF_DATARATE) && o.dwBytesPerSecond > 0 &&
            o.dwBytesPerSecond != kOpeningBytesPerSecond);
}

HRESULT readSample(AviStream* s, LONG pos, std::vector<std::uint8_t>& buf, LONG& bytes) {
    LONG n = 0;
    HRESULT hr = s->read(pos, 1, nullptr, 0, &bytes, &n);
    if (hr != AVIERR_OK)
        return hr;
    if (buf.size() < static_cast<std::size_t>(bytes) || buf.empty())
        buf.resize(std::max<std::size_t>(bytes, 1));
    return s->read(pos, 1, buf.data(), static_cast<LONG>(buf.size()), &bytes, &n);
}

bool hasNal(const std::vector<int>& types, int type) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

class Track {
public:
    virtual ~Track() = default;
    virtual HRESULT prepare(MuxStream& out) = 0;
    virtual double nextTime() const = 0; // start time of the next chunk, infinity when done
    virtual HRESULT step(AviMuxer& mux, unsigned index) = 0;
    virtual double duration() const = 0; // seconds
};

class VideoTrack final : public Track {
public:
    VideoTrack(AviStream* s, const AVICOMPRESSOPTIONS* o) : src_(s), opts_(o) {}
    ~VideoTrack() override {
        if (decoder_)
            AVIStreamGetFrameClose(decoder_);
    }

    HRESULT prepare(MuxStream& out) override {
        src_->info(info_);
        len_ = src_->length();
        if (len_ <= 0)
            return AVIERR_NODATA;
        HRESULT hr = src_->readFormat(0, format_);
        if (hr != AVIERR_OK)
            return hr;
        if (format_.size() < sizeof(BITMAPINFOHEADER))
            return AVIERR_BADFORMAT;
        std::memcpy(&bih_, format_.data(), sizeof bih_);
        if (bih_.biWidth <= 0 || bih_.biHeight == 0)
            return AVIERR_BADFORMAT;
        width_ = bih_.biWidth;
        height_ = std::abs(bih_.biHeight);

        const FOURCC want = opts_ ? opts_->fccHandler : kDirectStreamCopy;
        const FOURCC codec = bih_.biCompression;
        const bool sourceCodec =
            upperFourcc(want) == upperFourcc(info_.fccHandler) ||
            (codec != BI_RGB && upperFourcc(want) == upperFourcc(codec)) ||
            (codec == BI_RGB && upperFourcc(want) == upperFourcc(kUncompressed));
        // The source's codec with settings of its own is a re-encode with them.
        const bool copy =
            want == kDirectStreamCopy || (sourceCodec && !asksForEncoderSettings(*opts_));
        out.info = info_;
        out.info.dwLength = 0;
        out.info.dwSuggestedBufferSize = 0;
        out.info.dwInitialFrames = 0;
        out.info.dwStart = 0;
        out.info.rcFrame = RECT{0, 0, width_, height_};
        if (copy) {
            planCopy();
        } else {
            VideoEncoderSetup setup =
                videoSetupFromOptions(*opts_, width_, height_, info_.dwRate, info_.dwScale);
            pieces_.push_back(encodePiece(0, len_));
            reencodeSetup_ = setup;
        }
        if (reencodeAll_ || !copy) {
            hr = AVIERR_OK;
            encoder_ = createVideoEncoder(reencodeSetup_, hr);
            if (!encoder_)
                return hr;
            out.format = encoder_->format();
            out.info.fccHandler = encoder_->handler();
            if (opts_ && opts_->dwQuality <= 10000)
                out.info.dwQuality = opts_->dwQuality;
        } else {
            out.format = format_;
        }
        return AVIERR_OK;
    }

    double nextTime() const override {
        if (pos_ >= len_)
            return std::numeric_limits<double>::infinity();
        return double(pos_) * info_.dwScale / info_.dwRate;
    }

    double duration() const override { return double(len_) * info_.dwScale / info_.dwRate; }

    HRESULT step(AviMuxer& mux, unsigned index) override {
        while (piece_ < pieces_.size() && at_ >= pieces_[piece_].count())
            ++piece_, at_ = 0;
        if (piece_ >= pieces_.size())
            return AVIERR_INTERNAL;
        const Piece& pc = pieces_[piece_];
        HRESULT hr;
        if (!pc.encode) {
            const LONG c = pc.chunks[static_cast<std::size_t>(at_)];
            LONG bytes = 0;
            hr = readChunk(pc.from, c, pc.unpack, buffer_, bytes);
            if (hr != AVIERR_OK)
                return hr;
            if (at_ == 0 && !pc.prefix.empty()) {
                buffer_.insert(buffer_.begin(), pc.prefix.begin(), pc.prefix.end());
                bytes += static_cast<LONG>(pc.prefix.size());
            }
            hr = mux.write(index, buffer_.data(), static_cast<std::uint32_t>(bytes),
                           pc.from->isKeyFrame(c), 1);
            ++pos_;
            ++at_;
            return hr;
        }
        if (!encoder_) { // a head or tail: a fresh encoder of the source's codec
            hr = AVIERR_OK;
            encoder_ = createVideoEncoder(headSetup_, hr);
            if (!encoder_)
                return hr;
        }
        if (!decoder_) {
            BITMAPINFOHEADER wanted{};
            wanted.biSize = 40;
            wanted.biWidth = width_;
            wanted.biHeight = height_;
            wanted.biPlanes = 1;
            wanted.biBitCount = 24;
            wanted.biCompression = BI_RGB;
            decoder_ = AVIStreamGetFrameOpen(src_, &wanted);
            if (!decoder_)
                return AVIERR_BADFORMAT;
        }
        const auto* dib =
            static_cast<const std::uint8_t*>(AVIStreamGetFrame(decoder_, pc.start + at_));
        if (!dib)
            return AVIERR_FILEREAD;
        BITMAPINFOHEADER got;
        std::memcpy(&got, dib, sizeof got);
        if (got.biWidth != width_ || std::abs(got.biHeight) != height_ || got.biBitCount != 24)
            return AVIERR_BADFORMAT;
        std::vector<EncodedPacket> packets;
        hr = encoder_->encode(dib + got.biSize + got.biClrUsed * 4, packets);
        ++pos_;
        ++at_;
        if (hr == AVIERR_OK && at_ == pc.count()) {
            hr = encoder_->flush(packets);
            if (!reencodeAll_)
                encoder_.reset();
        }
        for (const EncodedPacket& p : packets) {
            if (hr != AVIERR_OK)
                break;
            hr = mux.write(index, p.data.data(), static_cast<std::uint32_t>(p.data.size()), p.key,
                           1);
        }
        return hr;
    }

private:
    // Output frames come from stored chunks (copied) or from decoded frames (re-encoded).
    struct Piece {
        bool encode;
        LONG start = 0, end = 0;          // encode: frames [start, end) of the saved stream
        AviStream* from = nullptr;        // copy: the stream the chunks are read from (borrowed)
        std::vector<LONG> chunks;         // copy: its chunk positions, in order
        bool unpack = false;              // copy: packed B-frames, read unpacked
        std::vector<std::uint8_t> prefix; // copy: put before the first chunk
        LONG count() const { return encode ? end - start : static_cast<LONG>(chunks.size()); }
    };

    // An encoder setup for this stream's frame size and rate.
    VideoEncoderSetup sourceSetup(FOURCC codec, DWORD quality) const {
        VideoEncoderSetup setup;
        setup.fccHandler = codec;
        setup.width = width_;
        setup.height = height_;
        setup.rate = info_.dwRate;
        setup.scale = info_.dwScale;
        setup.quality = quality;
        return setup;
    }

    static Piece encodePiece(LONG a, LONG b) { return Piece{true, a, b, nullptr, {}, false, {}}; }
    static Piece copyPiece(AviStream* from, LONG a, LONG b) {
        Piece p{false, 0, 0, from, {}, false, {}};
        for (LONG c = a; c < b; ++c)
            p.chunks.push_back(c);
        return p;
    }

    // A stored chunk, or with unpack the chunk as it reads once packed B-frames are unpacked.
    // Chunks read in order go through the unpacker one by one; after a jump it replays from the
    // latest chunk holding two pictures, as nothing before that one reaches the chunk asked.
    HRESULT readChunk(AviStream* s, LONG pos, bool unpack, std::vector<std::uint8_t>& buf,
                      LONG& bytes) {
        if (!unpack)
            return readSample(s, pos, buf, bytes);
        HRESULT hr = AVIERR_OK;
        std::vector<std::uint8_t> out;
        if (s != unpackFrom_ || pos != unpackNext_) {
            unpackFrom_ = nullptr;
            LONG from = pos;
            for (LONG j = pos; j >= std::max(s->start(), pos - 64); --j) {
                if ((hr = readSample(s, j, buf, bytes)) != AVIERR_OK)
                    return hr;
                if (countVops(buf.data(), static_cast<std::size_t>(bytes)) > 1) {
                    from = j;
                    break;
                }
            }
            unpacker_.reset();
            for (LONG j = from; j < pos; ++j) {
                if ((hr = readSample(s, j, buf, bytes)) != AVIERR_OK)
                    return hr;
                if (!unpacker_.push(buf.data(), static_cast<std::size_t>(bytes), out))
                    return AVIERR_BADFORMAT;
            }
        }
        if ((hr = readSample(s, pos, buf, bytes)) != AVIERR_OK)
            return hr;
        if (!unpacker_.push(buf.data(), static_cast<std::size_t>(bytes), out))
            return AVIERR_BADFORMAT;
        unpackFrom_ = s;
        unpackNext_ = pos + 1;
        bytes = static_cast<LONG>(out.size());
        out.resize(std::max<std::size_t>(out.size(), 1));
        buf.swap(out);
        return AVIERR_OK;
    }

    // Picture types of stored (or unpacked) chunks: 'I', 'P', 'B', 'S', or '?' when a chunk
    // holds no picture or more than one frame (packed B-frames). MPEG-4 Part 2 has one picture
    // per frame; MPEG-1/2 one, or two fields of which the first tells the frame's type.
    char vopType(AviStream* base, LONG c, bool unpack, std::vector<std::uint8_t>& buf) {
        LONG bytes = 0;
        if (c < 0 || c >= base->start() + base->length() ||
            readChunk(base, c, unpack, buf, bytes) != AVIERR_OK)
            return '?';
        char type = '?';
        int pictures = 0;
        for (LONG i = 0; i + 5 < bytes; ++i) {
            if (buf[i] != 0 || buf[i + 1] != 0 || buf[i + 2] != 1)
                continue;
            if (!mpeg12_ && buf[i + 3] == 0xB6) {
                type = "IPBS"[buf[i + 4] >> 6];
                ++pictures;
            } else if (mpeg12_ && buf[i + 3] == 0x00) {
                const int coding = (buf[i + 5] >> 3) & 7; // after 10 bits of temporal reference
                if (pictures == 0)
                    type = coding >= 1 && coding <= 3 ? "IPB"[coding - 1] : '?';
                ++pictures;
            }
        }
        return pictures == 1 || (mpeg12_ && pictures == 2) ? type : '?';
    }

    // An MPEG-1/2 chunk that starts a sequence: the copy from it needs no header of earlier
    // chunks.
    bool startsSequence(AviStream* base, LONG c, std::vector<std::uint8_t>& buf) {
        LONG bytes = 0;
        if (readSample(base, c, buf, bytes) != AVIERR_OK)
            return false;
        for (LONG i = 0; i + 3 < bytes; ++i)
            if (buf[i] == 0 && buf[i + 1] == 0 && buf[i + 2] == 1)
                return buf[i + 3] == 0xB3;
        return false;
    }

    // Plans one span [a, b) (frames of the saved stream) of MPEG-4 Part 2 or MPEG-1/2: copy stored
    // chunks from its first key frame K up to the last anchor A <= b, so that they show exactly the
    // frames D(K) .. A-1; re-encode the frames before and after. Chunks are in decoding order:
    // B-frames right after an anchor are shown before it (D(anchor) = position + B-frames
    // after it), and those right after K belong to the previous group and are dropped.
    bool planMpeg4Span(LONG a, LONG b, bool& bFrames) {
        AviStream* base = nullptr;
        LONG b0 = 0;
        if (!src_->locate(a, base, b0))
            return false;
        const LONG offset = b0 - a; // base position of each frame of the span
        const LONG baseEnd = base->start() + base->length();
        std::vector<std::uint8_t> buf;
        LONG k = -1;
        for (LONG c = a; c < b && k < 0; ++c)
            if (src_->isKeyFrame(c))
                k = c + offset;
        std::vector<Piece> plan;
        if (k >= 0) {
            // Packed B-frames are unpacked, so that one chunk holds one picture again.
            std::vector<std::uint8_t> format;
            bool unpack = !mpeg12_ && base->readFormat(k, format) == AVIERR_OK &&
                          hasPackedMark(format.data(), format.size());
            const LONG window = std::min(baseEnd, k + 32);
            if (mpeg12_ && !startsSequence(base, k, buf))
                return false;
            for (LONG c = k; c < window && !unpack && !mpeg12_; ++c) {
                LONG bytes = 0;
                if (readSample(base, c, buf, bytes) != AVIERR_OK)
                    return false;
                const std::size_t n = static_cast<std::size_t>(bytes);
                unpack = countVops(buf.data(), n) > 1 || hasPackedMark(buf.data(), n);
            }
            // Picture types are read where they matter: a window after K (packed B-frames,
            // B-frames at all, K's leading B-frames) and backwards from the span's end.
            std::vector<std::pair<LONG, char>> known;
            auto type = [&](LONG c) {
                for (const auto& [at, t] : known)
                    if (at == c)
                        return t;
                const char t = vopType(base, c, unpack, buf);
                known.push_back({c, t});
                return t;
            };
            for (LONG c = k; c < window; ++c) {
                if (type(c) == '?')
                    return false;
                bFrames = bFrames || type(c) == 'B';
            }
            LONG lead = 0;
            while (k + 1 + lead < baseEnd && type(k + 1 + lead) == 'B')
                ++lead;
            // The last anchor at or before the span's end (the stream's end counts as one).
            LONG anchor = -1;
            for (LONG c = std::min(b + offset, baseEnd); c > k && anchor < 0; --c) {
                if (c == baseEnd) {
                    anchor = c;
                    break;
                }
                const char t = type(c);
                if (t == '?')
                    return false;
                if (t != 'B')
                    anchor = c;
            }
            const LONG shownFrom = k + lead; // D(K)
            if (anchor > 0 && anchor - 1 >= shownFrom) {
                if (shownFrom > a + offset)
                    plan.push_back(encodePiece(a, shownFrom - offset));
                Piece copy{false, 0, 0, base, {}, unpack, {}};
                copy.chunks.push_back(k);
                for (LONG c = k + 1 + lead; c < anchor; ++c)
                    copy.chunks.push_back(c);
                plan.push_back(std::move(copy));
                if (anchor - offset < b)
                    plan.push_back(encodePiece(anchor - offset, b));
            }
        }
        if (plan.empty())
            plan.push_back(encodePiece(a, b));
        for (Piece& p : plan)
            pieces_.push_back(std::move(p));
        return true;
    }

    // Plans one span [a, b) of H.264 (Annex B): copy stored chunks from its first IDR picture
    // K up to the chunk E where chunks K .. E-1 show exactly the frames K .. E-1 (no picture
    // stored after E is shown before one of them); re-encode the frames before and after.
    // False when the chunks are not in Annex B form.
    bool planH264Span(LONG a, LONG b, const std::vector<std::uint8_t>& extradata) {
        AviStream* base = nullptr;
        LONG b0 = 0;
        if (!src_->locate(a, base, b0))
            return false;
        const LONG offset = b0 - a;
        const LONG baseEnd = base->start() + base->length();
        std::vector<std::uint8_t> buf;
        auto nals = [&](LONG c) {
            LONG bytes = 0;
            if (readSample(base, c, buf, bytes) != AVIERR_OK)
                return std::vector<int>{};
            return h264NalTypes(buf.data(), static_cast<std::size_t>(bytes));
        };
        LONG k = -1;
        for (LONG c = a; c < b && k < 0; ++c) {
            if (!src_->isKeyFrame(c))
                continue;
            const std::vector<int> types = nals(c + offset);
            if (types.empty())
                return false;
            if (hasNal(types, 5)) // key frames of open groups are not IDR pictures
                k = c + offset;
        }
        std::vector<Piece> plan;
        if (k >= 0) {
            // Everything before the span's last IDR picture L is shown before L. From L on,
            // display order up to the next IDR picture, or far enough past the span's end for
            // any reordering.
            LONG last = k;
            for (LONG c = b + offset - 1; c > k && last == k; --c)
                if (base->isKeyFrame(c) && hasNal(nals(c), 5))
                    last = c;
            H264Order order(extradata);
            std::vector<int> poc;
            const LONG limit = std::min(baseEnd, b + offset + 17);
            bool known = true;
            for (LONG c = last; c < limit && known; ++c) {
                LONG bytes = 0;
                if (readSample(base, c, buf, bytes) != AVIERR_OK)
                    return false;
                const std::size_t n = static_cast<std::size_t>(bytes);
                if (c > last && hasNal(h264NalTypes(buf.data(), n), 5))
                    break;
                int p = 0;
                known = order.next(buf.data(), n, p);
                poc.push_back(p);
            }
            std::vector<int> laterMin(poc.size() + 1, INT_MAX);
            for (std::size_t i = poc.size(); i-- > 0;)
                laterMin[i] = std::min(laterMin[i + 1], poc[i]);
            LONG e = last;
            int shown = INT_MIN;
            for (std::size_t i = 0; known && last + LONG(i) < b + offset && i < poc.size(); ++i) {
                shown = std::max(shown, poc[i]);
                if (shown < laterMin[i + 1])
                    e = last + LONG(i) + 1;
            }
            if (!known || poc[0] >= laterMin[1])
                e = last; // L shows first, or this order is not to be trusted
            if (e > k) {
                Piece copy{false, 0, 0, base, {}, false, {}};
                for (LONG c = k; c < e; ++c)
                    copy.chunks.push_back(c);
                // The decoder meets K after a re-encoded head with parameter sets of its own:
                // K must bring the source's.
                const std::vector<int> types = nals(k);
                const bool needSets = !hasNal(types, 7) || !hasNal(types, 8);
                if (needSets) {
                    copy.prefix = h264ParameterSets(extradata.data(), extradata.size());
                    if (copy.prefix.empty()) {
                        LONG bytes = 0;
                        if (readSample(base, base->start(), buf, bytes) == AVIERR_OK)
                            copy.prefix =
                                h264ParameterSets(buf.data(), static_cast<std::size_t>(bytes));
                    }
                }
                const std::vector<int> sets = h264NalTypes(copy.prefix.data(), copy.prefix.size());
                if (!needSets || (hasNal(sets, 7) && hasNal(sets, 8))) {
                    if (k > a + offset)
                        plan.push_back(encodePiece(a, k - offset));
                    plan.push_back(std::move(copy));
                    if (e - offset < b)
                        plan.push_back(encodePiece(e - offset, b));
                }
            }
        }
        if (plan.empty())
            plan.push_back(encodePiece(a, b));
        for (Piece& p : plan)
            pieces_.push_back(std::move(p));
        return true;
    }

    // Plans one span [a, b) of a codec that stores its frames in the order shown: copy from its
    // first key frame K, re-encode the frames before K.
    void planKeyFrameSpan(LONG a, LONG b) {
        LONG k = a;
        while (k < b && !src_->isKeyFrame(k))
            ++k;
        if (k > a)
            pieces_.push_back(encodePiece(a, k));
        if (k < b)
            pieces_.push_back(copyPiece(src_, k, b));
    }

    // Copy as stored where that decodes to the frames asked for; otherwise plan heads or a
    // full re-encode.
    void planCopy() {
        std::vector<std::pair<LONG, LONG>> spans; // edit positions of each span
        if (auto* edit = dynamic_cast<AviEditStream*>(src_)) {
            LONG at = 0;
            for (const auto& s : edit->segments()) {
                spans.push_back({at, at + s.length});
                at += s.length;
            }
        } else {
            spans.push_back({0, len_});
        }
        const FOURCC codec = bih_.biCompression;
        bool sameFormat = true, needHeads = false;
        std::vector<std::uint8_t> f;
        for (const auto& [a, b] : spans) {
            if (src_->readFormat(a, f) != AVIERR_OK || f != format_)
                sameFormat = false;
            if (!src_->isKeyFrame(a))
                needHeads = true;
        }
        // A single untouched stream copies whatever its frame order.
        bool whole = spans.size() == 1 && !needHeads;
        if (whole) {
            if (auto* edit = dynamic_cast<AviEditStream*>(src_)) {
                const auto& seg = edit->segments().front();
                whole = seg.start == seg.stream->start() && seg.length == seg.stream->length();
            }
        }
        const bool intra = codec == BI_RGB ||
                           upperFourcc(codec) == mmioFOURCC('M', 'J', 'P', 'G') ||
                           upperFourcc(codec) == mmioFOURCC('H', 'F', 'Y', 'U');
        if (sameFormat && (intra || whole)) {
            pieces_.push_back(copyPiece(src_, 0, len_));
            return;
        }
        mpeg12_ = isMpeg12(codec);
        if (sameFormat && (isMpeg4Part2(codec) || mpeg12_)) {
            bool ok = true, bFrames = false;
            for (const auto& [a, b] : spans)
                ok = ok && planMpeg4Span(a, b, bFrames);
            const bool encodes = std::any_of(pieces_.begin(), pieces_.end(),
                                             [](const Piece& p) { return p.encode; });
            if (ok && (!encodes || isVideoEncoderAvailable(codec))) {
                // Heads are short: keep them close to the source.
                headSetup_ = sourceSetup(codec, 10000);
                // The same picture delay as the copied frames, so the decoder's output order
                // does not change at a join.
                headSetup_.maxBFrames = bFrames ? 2 : 0;
                // Nothing written is packed: the format loses its packed mark too.
                if (!mpeg12_ && format_.size() > sizeof(BITMAPINFOHEADER)) {
                    const std::vector<std::uint8_t> extra = unpackedMpeg4Extradata(
                        std::vector<std::uint8_t>(format_.begin() + 40, format_.end()));
                    format_.resize(40);
                    format_.insert(format_.end(), extra.begin(), extra.end());
                }
                return;
            }
            pieces_.clear();
        }
        // H.264 in Annex B form (codec extra data in the same form or none).
        const std::vector<std::uint8_t> extradata(format_.begin() + 40, format_.end());
        if (sameFormat && isH264(codec) &&
            (extradata.empty() || !h264NalTypes(extradata.data(), extradata.size()).empty())) {
            bool ok = true;
            for (const auto& [a, b] : spans)
                ok = ok && planH264Span(a, b, extradata);
            const bool encodes = std::any_of(pieces_.begin(), pieces_.end(),
                                             [](const Piece& p) { return p.encode; });
            if (ok && (!encodes || isVideoEncoderAvailable(codec))) {
                headSetup_ = sourceSetup(codec, 7800); // about crf 12
                return;
            }
            pieces_.clear();
        }
        if (sameFormat && showsInStoredOrder(codec) && isVideoEncoderAvailable(codec)) {
            for (const auto& [a, b] : spans)
                planKeyFrameSpan(a, b);
            headSetup_ = sourceSetup(codec, 10000);
            return;
        }
        if (sameFormat && !needHeads && !isH264(codec) && !isMpeg4Part2(codec) && !mpeg12_) {
            pieces_.push_back(copyPiece(src_, 0, len_));
            return;
        }
        // Re-encode everything, in the first compressed span's codec when we have its encoder
        // (a single uncompressed frame pasted into a movie does not make it uncompressed).
        reencodeAll_ = true;
        FOURCC chosen = 0;
        bool compressed = false;
        for (const auto& [a, b] : spans) {
            if (src_->readFormat(a, f) != AVIERR_OK || f.size() < sizeof(BITMAPINFOHEADER))
                continue;
            BITMAPINFOHEADER h;
            std::memcpy(&h, f.data(), sizeof h);
            if (h.biCompression == BI_RGB)
                continue;
            compressed = true;
            if (isVideoEncoderAvailable(h.biCompression)) {
                chosen = h.biCompression;
                break;
            }
        }
        if (!chosen)
            chosen = compressed ? mmioFOURCC('F', 'M', 'P', '4') : kUncompressed;
        reencodeSetup_ = sourceSetup(chosen, 9500);
        pieces_.push_back(encodePiece(0, len_));
    }

    AviStream* src_;
    const AVICOMPRESSOPTIONS* opts_;
    AVISTREAMINFO info_{};
    std::vector<std::uint8_t> format_;
    BITMAPINFOHEADER bih_{};
    LONG width_ = 0, height_ = 0, len_ = 0, pos_ = 0;
    std::vector<Piece> pieces_;
    std::size_t piece_ = 0;
    LONG at_ = 0; // frames done of the current piece
    bool reencodeAll_ = false;
    bool mpeg12_ = false; // MPEG-1/2 picture headers rather than MPEG-4 Part 2 ones
    Mpeg4Unpacker unpacker_;
    AviStream* unpackFrom_ = nullptr; // the stream and chunk the unpacker expects next
    LONG unpackNext_ = -1;
    VideoEncoderSetup headSetup_, reencodeSetup_;
    std::unique_ptr<VideoEncoder> encoder_;
    PGETFRAME decoder_ = nullptr;
    std::vector<std::uint8_t> buffer_;
};

WAVEFORMATEX pcmFormat(WORD channels, DWORD rate, WORD bits) {
    const WORD align = static_cast<WORD>(channels * bits / 8);
    return WAVEFORMATEX{WAVE_FORMAT_PCM, channels, rate, rate * align, align, bits, 0};
}

bool samePcm(const WAVEFORMATEX& a, const WAVEFORMATEX& b) {
    return a.wFormatTag == WAVE_FORMAT_PCM && b.wFormatTag == WAVE_FORMAT_PCM &&
           a.nChannels == b.nChannels && a.nSamplesPerSec == b.nSamplesPerSec &&
           a.wBitsPerSample == b.wBitsPerSample;
}

// A target of the source's own compressed format asks for nothing new unless it names another
// channel count, rate or data rate (0 leaves each as the source has it).
bool asksNothingNew(const WAVEFORMATEX& target, const WAVEFORMATEX& src) {
    return target.wFormatTag == src.wFormatTag &&
           (!target.nChannels || target.nChannels == src.nChannels) &&
           (!target.nSamplesPerSec || target.nSamplesPerSec == src.nSamplesPerSec) &&
           (!target.nAvgBytesPerSec || target.nAvgBytesPerSec == src.nAvgBytesPerSec);
}

// Writes the non-empty packets as sound chunks of samplesOf(bytes) stream samples each.
template <class SamplesOf>
HRESULT writeSound(AviMuxer& mux, unsigned index, const std::vector<EncodedPacket>& packets,
                   SamplesOf samplesOf) {
    for (const EncodedPacket& p : packets) {
        if (p.data.empty())
            continue;
        const auto bytes = static_cast<std::uint32_t>(p.data.size());
        const HRESULT hr = mux.write(index, p.data.data(), bytes, true, samplesOf(bytes));
        if (hr != AVIERR_OK)
            return hr;
    }
    return AVIERR_OK;
}

// Converts bytes of in through the audio converter into out (grown to hold the result);
// used: the bytes written. start: a fresh decode; last: no more input comes.
HRESULT convertSound(HACMSTREAM acm, std::vector<std::uint8_t>& in, LONG bytes, bool start,
                     bool last, std::vector<std::uint8_t>& out, std::size_t& used) {
    DWORD outSize = 0;
    if (acmStreamSize(acm, static_cast<DWORD>(std::max<LONG>(bytes, 1)), &outSize,
                      ACM_STREAMSIZEF_SOURCE) != MMSYSERR_NOERROR)
        return AVIERR_COMPRESSOR;
    out.resize(std::max<DWORD>(outSize, 16) + 65536);
    ACMSTREAMHEADER h{};
    h.cbStruct = sizeof h;
    h.pbSrc = in.data();
    h.cbSrcLength = static_cast<DWORD>(bytes);
    h.pbDst = out.data();
    h.cbDstLength = static_cast<DWORD>(out.size());
    if (acmStreamPrepareHeader(acm, &h, 0) != MMSYSERR_NOERROR)
        return AVIERR_COMPRESSOR;
    DWORD flags = ACM_STREAMCONVERTF_BLOCKALIGN;
    if (start)
        flags |= ACM_STREAMCONVERTF_START;
    if (last)
        flags |= ACM_STREAMCONVERTF_END;
    const MMRESULT r = acmStreamConvert(acm, &h, flags);
    acmStreamUnprepareHeader(acm, &h, 0);
    if (r != MMSYSERR_NOERROR)
        return AVIERR_COMPRESSOR;
    used = h.cbDstLengthUsed;
    return AVIERR_OK;
}

// Compressed sound cut into spans, written so that ffmpeg (and players on it) decode each span
// in step with its first picture. Stored blocks (1152 samples of MP3, 1536 of AC-3, a block of
// MS ADPCM) follow each other on one grid and an MP3 frame's bit reservoir lies in the frames
// before it, so copied blocks put a span's sound up to a block early or late and decode noise
// after a join. Instead every span is decoded from a few blocks before its start (the history
// its first block needs), cut to the sample at its picture's time, and the joined sound is
// encoded again in the source's own format, moved earlier by the encoder's priming so that its
// decode lines up with the picture as the source's decode does.
class SoundAligner {
public:
    // Null when the spans copy as well as they can be placed: PCM, one span from the start of
    // its stream, an audio-only cut of one span (already on block boundaries), formats without
    // an encoder here, or spans whose formats differ. picture: the saved video (borrowed, may
    // be null), whose spans give each sound span its time when both have as many.
    static std::unique_ptr<SoundAligner> plan(AviStream* sound, AviStream* picture,
                                              const std::vector<std::uint8_t>& format,
                                              double period) {
        WAVEFORMATEX f{};
        std::memcpy(&f, format.data(), std::min(format.size(), sizeof f));
        const BlockCodec codec = blockCodec(f);
        const int block = codec.samples;
        if (!block)
            return nullptr;
        const auto parts = AviEditStream::spansOf(sound, 0, sound->length());
        if (parts.empty())
            return nullptr;
        std::vector<AviEditStream::Segment> frames;
        if (picture)
            frames = AviEditStream::spansOf(picture, 0, picture->length());
        const bool byPicture = frames.size() == parts.size();
        auto a = std::make_unique<SoundAligner>();
        a->rate_ = f.nSamplesPerSec;
        a->channels_ = f.nChannels;
        a->block_ = block;
        a->history_ = codec.history;
        a->period_ = period;
        double at = 0;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            std::vector<std::uint8_t> own;
            if (parts[i].stream->readFormat(parts[i].start, own) != AVIERR_OK || own != format)
                return nullptr;
            AVISTREAMINFO si{};
            parts[i].stream->info(si);
            if (!si.dwRate || !si.dwScale)
                return nullptr;
            Span sp;
            sp.base = parts[i].stream.get();
            sp.info = si;
            sp.from = double(parts[i].start) * si.dwScale / si.dwRate;
            double seconds = double(parts[i].length) * si.dwScale / si.dwRate;
            if (byPicture) {
                AVISTREAMINFO vi{};
                frames[i].stream->info(vi);
                if (!vi.dwRate || !vi.dwScale)
                    return nullptr;
                const double from = double(frames[i].start) * vi.dwScale / vi.dwRate;
                // The sound cut for these frames starts in the block holding their time.
                if (std::abs(from - sp.from) > double(block) / f.nSamplesPerSec + 0.002)
                    return plan(sound, nullptr, format, period);
                sp.from = from;
                seconds = double(frames[i].length) * vi.dwScale / vi.dwRate;
            }
            sp.first = std::llround(at * f.nSamplesPerSec);
            at += seconds;
            sp.end = std::llround(at * f.nSamplesPerSec);
            a->spans_.push_back(sp);
        }
        const Span& only = a->spans_.front();
        if (a->spans_.size() == 1 && (!byPicture || (only.from == 0 && parts[0].start == 0)))
            return nullptr;
        HRESULT hr = AVIERR_OK;
        a->encoder_ = createSourceFormatEncoder(format, hr);
        if (!a->encoder_)
            return nullptr;
        a->drop_ = a->encoder_->delay();
        WAVEFORMATEX pcm{WAVE_FORMAT_PCM,
                         f.nChannels,
                         f.nSamplesPerSec,
                         f.nSamplesPerSec * f.nChannels * 2,
                         static_cast<WORD>(f.nChannels * 2),
                         16,
                         0};
        std::vector<std::uint8_t> full = format;
        if (full.size() < sizeof(WAVEFORMATEX))
            full.resize(sizeof(WAVEFORMATEX), 0);
        if (acmStreamOpen(&a->acm_, nullptr, reinterpret_cast<const WAVEFORMATEX*>(full.data()),
                          &pcm, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME) != MMSYSERR_NOERROR) {
            a->acm_ = nullptr;
            return nullptr;
        }
        a->sampleSize_ = only.info.dwSampleSize;
        return a;
    }

    ~SoundAligner() {
        if (acm_)
            acmStreamClose(acm_, 0);
    }

    double nextTime() const {
        if (flushed_)
            return std::numeric_limits<double>::infinity();
        return double(made_) / rate_;
    }

    // About one period of sound: decoded, cut, encoded and written.
    HRESULT step(AviMuxer& mux, unsigned index) {
        const std::int64_t until = made_ + std::max<std::int64_t>(1, std::llround(period_ * rate_));
        std::vector<EncodedPacket> packets;
        HRESULT hr = AVIERR_OK;
        while (hr == AVIERR_OK && span_ < spans_.size() && made_ < until)
            hr = fill(packets);
        if (hr == AVIERR_OK && span_ >= spans_.size() && !flushed_) {
            hr = encoder_->flush(packets);
            flushed_ = true;
        }
        if (hr != AVIERR_OK)
            return hr;
        return writeSound(mux, index, packets, [this](std::uint32_t bytes) {
            return sampleSize_ ? bytes / sampleSize_ : 1;
        });
    }

private:
    struct Span {
        AviStream* base = nullptr; // held by the saved edit stream
        AVISTREAMINFO info{};
        double from = 0;                 // source time of the span's first sound, seconds
        std::int64_t first = 0, end = 0; // output samples
    };

    // Samples per stored block of the formats handled here (0 for the others), and the blocks
    // before a span's first one that its decoding needs: an MP3 frame's reservoir reaches up
    // to 511 bytes back (several frames at low rates), AC-3 overlaps one block with the one
    // before, MS ADPCM blocks stand alone.
    struct BlockCodec {
        int samples = 0, history = 0;
    };
    static BlockCodec blockCodec(const WAVEFORMATEX& f) {
        if (f.nChannels == 0 || f.nSamplesPerSec == 0)
            return {};
        if (f.wFormatTag == WAVE_FORMAT_MPEGLAYER3)
            return {f.nSamplesPerSec < 32000 ? 576 : 1152, 10};
        if (f.wFormatTag == WAVE_FORMAT_DOLBY_AC3)
            return {1536, 2};
        if (f.wFormatTag == WAVE_FORMAT_ADPCM && f.nBlockAlign > 7 * f.nChannels)
            return {(f.nBlockAlign - 7 * f.nChannels) * 2 / f.nChannels + 2, 0};
        return {};
    }

    // Where span_'s decoding starts: a stored position some blocks before its time (MP3
    // frames need the reservoir and the filter history of the frames before), and the
    // samples to skip from there.
    void startSpan() {
        const Span& sp = spans_[span_];
        const LONG first = sp.base->start(), end = first + sp.base->length();
        LONG pos = static_cast<LONG>(std::floor(sp.from * sp.info.dwRate / sp.info.dwScale));
        double units = 1; // stored positions per block
        if (sp.info.dwSampleSize && sampleSize_ > 0) {
            WAVEFORMATEX f{};
            std::vector<std::uint8_t> fmt;
            sp.base->readFormat(first, fmt);
            std::memcpy(&f, fmt.data(), std::min(fmt.size(), sizeof f));
            if (f.nBlockAlign != sp.info.dwSampleSize || f.nBlockAlign <= 1)
                units = double(sp.info.dwRate) / sp.info.dwScale * block_ / rate_; // bytes
        }
        pos = std::clamp<LONG>(pos - static_cast<LONG>(std::ceil(history_ * units)), first,
                               std::max(first, end - 1));
        if (units > 1)
            pos = frameStart(sp.base, pos, end);
        at_ = pos;
        skip_ = std::max<std::int64_t>(
            0, std::llround((sp.from - double(pos) * sp.info.dwScale / sp.info.dwRate) * rate_));
        taken_ = 0;
        startDecoder_ = true;
    }

    // Bytes of the MP3 (layer III) or AC-3 frame whose header starts at b, 0 when none does.
    static int frameBytes(const std::uint8_t* b) {
        if (b[0] == 0xFF && (b[1] & 0xE6) == 0xE2) {
            static const int kbps1[16] = {0,   32,  40,  48,  56,  64,  80,  96,
                                          112, 128, 160, 192, 224, 256, 320, 0};
            static const int kbps2[16] = {0,  8,  16, 24,  32,  40,  48,  56,
                                          64, 80, 96, 112, 128, 144, 160, 0};
            static const int rates[3] = {44100, 48000, 32000};
            const int version = (b[1] >> 3) & 3; // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
            const int bitrate = b[2] >> 4, rate = (b[2] >> 2) & 3, pad = (b[2] >> 1) & 1;
            if (version == 1 || rate == 3)
                return 0;
            const int kbps = version == 3 ? kbps1[bitrate] : kbps2[bitrate];
            const int hz = rates[rate] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
            return kbps ? (version == 3 ? 144000 : 72000) * kbps / hz + pad : 0;
        }
        if (b[0] == 0x0B && b[1] == 0x77) {
            static const int kbps[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                         192, 224, 256, 320, 384, 448, 512, 576, 640};
            const int rate = b[4] >> 6, code = b[4] & 0x3F;
            if (rate == 3 || code >= 38)
                return 0;
            const int k = kbps[code / 2];
            const int words = rate == 0   ? 2 * k
                              : rate == 2 ? 3 * k
                                          : k * 1000 * 1536 / 44100 / 16 + (code & 1);
            return 2 * words;
        }
        return 0;
    }

    // The first MP3 or AC-3 frame at or after byte pos of a byte stream: a header followed by
    // another one where the first frame ends (pos itself when none is found nearby).
    static LONG frameStart(AviStream* s, LONG pos, LONG end) {
        std::vector<std::uint8_t> buf(16384);
        LONG bytes = 0, got = 0;
        const LONG want = std::min<LONG>(static_cast<LONG>(buf.size()), end - pos);
        if (want <= 8 || s->read(pos, want, buf.data(), want, &bytes, &got) != AVIERR_OK)
            return pos;
        for (LONG i = 0; i + 8 <= bytes; ++i) {
            const int n = frameBytes(&buf[std::size_t(i)]);
            if (n > 0 && (i + n + 8 > bytes || frameBytes(&buf[std::size_t(i + n)]) > 0))
                return pos + i;
        }
        return pos;
    }

    // Decodes from the current span until `until` output samples exist or the span is done.
    HRESULT fill(std::vector<EncodedPacket>& packets) {
        if (!started_) {
            startSpan();
            started_ = true;
        }
        const Span& sp = spans_[span_];
        const std::int64_t want = sp.end - sp.first;
        const LONG end = sp.base->start() + sp.base->length();
        HRESULT hr = AVIERR_OK;
        if (taken_ < want && at_ < end) {
            const LONG n =
                sampleSize_ ? std::min<LONG>(end - at_, std::max<LONG>(1, 4096 / LONG(sampleSize_)))
                            : 1;
            LONG bytes = 0, got = 0;
            hr = sp.base->read(at_, n, nullptr, 0, &bytes, &got);
            if (hr != AVIERR_OK)
                return hr;
            input_.resize(std::max<std::size_t>(bytes, 1));
            hr = sp.base->read(at_, n, input_.data(), bytes, &bytes, &got);
            if (hr != AVIERR_OK)
                return hr;
            if (got <= 0)
                return AVIERR_FILEREAD;
            at_ += got;
            hr = decode(bytes, at_ >= end);
            if (hr != AVIERR_OK)
                return hr;
            return take(want, packets);
        }
        if (taken_ < want && span_ + 1 < spans_.size()) {
            // The source ends before the span does: silence up to the next span.
            skip_ = 0;
            pcm_.assign(std::size_t(want - taken_) * channels_, 0);
            hr = take(want, packets);
            if (hr != AVIERR_OK)
                return hr;
        }
        ++span_;
        started_ = false;
        return AVIERR_OK;
    }

    HRESULT decode(LONG bytes, bool last) {
        std::size_t used = 0;
        const HRESULT hr = convertSound(acm_, input_, bytes, startDecoder_, last, output_, used);
        startDecoder_ = false;
        if (hr != AVIERR_OK)
            return hr;
        const auto* samples = reinterpret_cast<const std::int16_t*>(output_.data());
        pcm_.assign(samples, samples + used / 2);
        return AVIERR_OK;
    }

    // Moves the decoded samples in pcm_ that belong to the span to the encoder.
    HRESULT take(std::int64_t want, std::vector<EncodedPacket>& packets) {
        std::size_t frames = pcm_.size() / channels_;
        std::size_t from = 0;
        const auto skipped = static_cast<std::size_t>(std::min<std::int64_t>(skip_, frames));
        skip_ -= static_cast<std::int64_t>(skipped);
        from += skipped;
        std::size_t n = std::min<std::size_t>(frames - from, std::size_t(want - taken_));
        taken_ += static_cast<std::int64_t>(n);
        made_ += static_cast<std::int64_t>(n);
        // The encoder's priming: the first samples are left out, so its decode starts on time.
        const auto dropped = static_cast<std::size_t>(std::min<std::int64_t>(drop_, n));
        drop_ -= static_cast<std::int64_t>(dropped);
        from += dropped;
        n -= dropped;
        if (n == 0)
            return AVIERR_OK;
        return encoder_->encode(
            reinterpret_cast<const std::uint8_t*>(pcm_.data() + from * channels_),
            n * channels_ * 2, packets);
    }

    std::vector<Span> spans_;
    DWORD rate_ = 0;
    WORD channels_ = 0;
    int block_ = 0, history_ = 0;
    double period_ = 1;
    DWORD sampleSize_ = 0;
    std::unique_ptr<AudioEncoder> encoder_;
    HACMSTREAM acm_ = nullptr;
    std::size_t span_ = 0;
    bool started_ = false, startDecoder_ = false, flushed_ = false;
    LONG at_ = 0;            // next stored position of the span's stream to decode
    std::int64_t skip_ = 0;  // decoded samples before the span's time
    std::int64_t taken_ = 0; // samples of the span written
    std::int64_t made_ = 0;  // output samples
    std::int64_t drop_ = 0;  // encoder priming still to leave out
    std::vector<std::uint8_t> input_, output_;
    std::vector<std::int16_t> pcm_;
};

class AudioTrack final : public Track {
public:
    // picture: the video saved beside (borrowed, may be null).
    AudioTrack(AviStream* s, const AVICOMPRESSOPTIONS* o, double period, AviStream* picture)
        : src_(s), opts_(o), period_(period), picture_(picture) {}
    ~AudioTrack() override {
        if (acm_)
            acmStreamClose(acm_, 0);
    }

    HRESULT prepare(MuxStream& out) override {
        src_->info(info_);
        len_ = src_->length();
        if (len_ < 0)
            return AVIERR_NODATA;
        HRESULT hr = src_->readFormat(0, format_);
        if (hr != AVIERR_OK)
            return hr;
        if (format_.size() < 16 || info_.dwRate == 0 || info_.dwScale == 0)
            return AVIERR_BADFORMAT;
        WAVEFORMATEX src{};
        std::memcpy(&src, format_.data(), std::min(format_.size(), sizeof src));
        if (format_.size() < sizeof src)
            src.cbSize = 0;
        bool copy = !opts_ || !opts_->lpFormat || opts_->cbFormat < 16;
        WAVEFORMATEX target{};
        if (!copy) {
            std::memcpy(&target, opts_->lpFormat, std::min<std::size_t>(opts_->cbFormat, 18));
            if (opts_->cbFormat < 18)
                target.cbSize = 0;
            copy = target.wFormatTag == WAVE_FORMAT_PCM ? samePcm(target, src)
                                                        : asksNothingNew(target, src);
        }
        out.info = info_;
        out.info.dwLength = 0;
        out.info.dwSuggestedBufferSize = 0;
        out.info.dwInitialFrames = 0;
        out.info.dwStart = 0;
        // Chunks of about one period of source samples (packets for variable-rate streams).
        chunk_ = std::max<LONG>(
            1, static_cast<LONG>(std::lround(period_ * info_.dwRate / info_.dwScale)));
        if (copy) {
            out.format = format_;
            if (!info_.dwSampleSize)
                chunk_ = 1; // one packet per chunk, as stored
            if (src.wFormatTag != WAVE_FORMAT_PCM)
                aligner_ = SoundAligner::plan(src_, picture_, format_, period_);
            return AVIERR_OK;
        }
        // Decoded to PCM at the target's rate and channels (the source's where it names none;
        // MP3 holds at most two, so more are mixed down).
        const WORD channels = target.nChannels ? target.nChannels
                              : target.wFormatTag == WAVE_FORMAT_MPEGLAYER3
                                  ? std::min<WORD>(src.nChannels, 2)
                                  : src.nChannels;
        const DWORD rate = target.nSamplesPerSec ? target.nSamplesPerSec : src.nSamplesPerSec;
        const WORD bits =
            target.wFormatTag == WAVE_FORMAT_PCM && target.wBitsPerSample == 8 ? 8 : 16;
        pcm_ = pcmFormat(channels, rate, bits);
        if (!samePcm(src, pcm_)) {
            // A 16-byte PCM format gains its (zero) cbSize.
            std::vector<std::uint8_t> full = format_;
            if (full.size() < sizeof(WAVEFORMATEX))
                full.resize(sizeof(WAVEFORMATEX), 0);
            if (acmStreamOpen(&acm_, nullptr, reinterpret_cast<const WAVEFORMATEX*>(full.data()),
                              &pcm_, nullptr, 0, 0,
                              ACM_STREAMOPENF_NONREALTIME) != MMSYSERR_NOERROR) {
                acm_ = nullptr;
                return AVIERR_UNSUPPORTED;
            }
        }
        hr = AVIERR_OK;
        encoder_ = createAudioEncoder(target, pcm_, hr);
        if (!encoder_)
            return hr;
        out.format = encoder_->format();
        out.info.fccHandler = 0;
        out.info.dwScale = encoder_->scale();
        out.info.dwRate = encoder_->rate();
        out.info.dwSampleSize = encoder_->sampleSize();
        return AVIERR_OK;
    }

    double nextTime() const override {
        if (aligner_)
            return aligner_->nextTime();
        if (pos_ >= len_ && (!encoder_ || flushed_))
            return std::numeric_limits<double>::infinity();
        return double(pos_) * info_.dwScale / info_.dwRate;
    }

    double duration() const override { return double(len_) * info_.dwScale / info_.dwRate; }

    HRESULT step(AviMuxer& mux, unsigned index) override {
        if (aligner_)
            return aligner_->step(mux, index);
        const LONG n = std::min(chunk_, len_ - pos_);
        LONG bytes = 0, got = 0;
        HRESULT hr = AVIERR_OK;
        if (n > 0) {
            hr = src_->read(pos_, n, nullptr, 0, &bytes, &got);
            if (hr != AVIERR_OK)
                return hr;
            buffer_.resize(std::max<std::size_t>(bytes, 1));
            hr = src_->read(pos_, n, buffer_.data(), bytes, &bytes, &got);
            if (hr != AVIERR_OK)
                return hr;
            if (got <= 0)
                return AVIERR_FILEREAD;
            pos_ += got;
        }
        if (!encoder_)
            return mux.write(index, buffer_.data(), static_cast<std::uint32_t>(bytes), true,
                             static_cast<std::uint32_t>(got));
        const std::uint8_t* pcm = buffer_.data();
        std::size_t pcmBytes = static_cast<std::size_t>(bytes);
        const bool last = pos_ >= len_;
        if (acm_) {
            hr = convert(bytes, last);
            if (hr != AVIERR_OK)
                return hr;
            pcm = pcmOut_.data();
            pcmBytes = pcmUsed_;
        }
        std::vector<EncodedPacket> packets;
        if (pcmBytes > 0)
            hr = encoder_->encode(pcm, pcmBytes - pcmBytes % pcm_.nBlockAlign, packets);
        if (hr == AVIERR_OK && last) {
            hr = encoder_->flush(packets);
            flushed_ = true;
        }
        if (hr == AVIERR_OK)
            hr = writeSound(mux, index, packets,
                            [this](std::uint32_t bytes) { return encoder_->samplesIn(bytes); });
        return hr;
    }

private:
    HRESULT convert(LONG bytes, bool last) {
        const HRESULT hr = convertSound(acm_, buffer_, bytes, !started_, last, pcmOut_, pcmUsed_);
        started_ = true;
        return hr;
    }

    AviStream* src_;
    const AVICOMPRESSOPTIONS* opts_;
    double period_;
    AviStream* picture_;
    std::unique_ptr<SoundAligner> aligner_;
    AVISTREAMINFO info_{};
    std::vector<std::uint8_t> format_;
    LONG len_ = 0, pos_ = 0, chunk_ = 1;
    bool flushed_ = false, started_ = false;
    WAVEFORMATEX pcm_{};
    HACMSTREAM acm_ = nullptr;
    std::unique_ptr<AudioEncoder> encoder_;
    std::vector<std::uint8_t> buffer_, pcmOut_;
    std::size_t pcmUsed_ = 0;
};

} // namespace

HRESULT saveStreams(const std::string& path, const AVISAVECALLBACK* callback,
                    const std::vector<PAVISTREAM>& streams, AVICOMPRESSOPTIONS** options) {
    double period = 1.0;
    AviStream* picture = nullptr; // the first video stream times the sound's spans
    for (std::size_t i = 0; i < streams.size(); ++i) {
        if (!streams[i])
            return AVIERR_BADPARAM;
        AVISTREAMINFO si{};
        streams[i]->info(si);
        if (si.fccType == streamtypeVIDEO && !picture)
            picture = streams[i];
        const AVICOMPRESSOPTIONS* o = options ? options[i] : nullptr;
        if (si.fccType == streamtypeVIDEO && o && (o->dwFlags & AVICOMPRESSF_INTERLEAVE) &&
            o->dwInterleaveEvery && si.dwRate)
            period = double(o->dwInterleaveEvery) * si.dwScale / si.dwRate;
    }
    std::vector<std::unique_ptr<Track>> tracks;
    std::vector<MuxStream> setups;
    for (std::size_t i = 0; i < streams.size(); ++i) {
        AVISTREAMINFO si{};
        streams[i]->info(si);
        const AVICOMPRESSOPTIONS* o = options ? options[i] : nullptr;
        if (si.fccType == streamtypeVIDEO)
            tracks.push_back(std::make_unique<VideoTrack>(streams[i], o));
        else if (si.fccType == streamtypeAUDIO)
            tracks.push_back(std::make_unique<AudioTrack>(streams[i], o, period, picture));
        else
            return AVIERR_UNSUPPORTED;
        MuxStream ms;
        const HRESULT hr = tracks.back()->prepare(ms);
        if (hr != AVIERR_OK)
            return hr;
        setups.push_back(std::move(ms));
    }

    // Written beside the target under a private name and renamed at the end, so a save over
    // one of its own sources reads intact data, and a failed save leaves an older file alone.
    platform::ReplacingFile out(path, ".avi");
    if (out.path().empty())
        return AVIERR_FILEOPEN;
    AviMuxer mux(std::move(setups));
    HRESULT hr = mux.open(out.path());
    if (hr != AVIERR_OK) {
        mux.close();
        return hr;
    }
    int reported = -1;
    auto report = [&](int percent) {
        percent = std::clamp(percent, 0, 100);
        if (percent == reported || !callback || !*callback)
            return false;
        reported = percent;
        return (*callback)(percent) != 0;
    };
    double longest = 0;
    for (auto& t : tracks)
        longest = std::max(longest, t->duration());
    bool aborted = report(0);
    while (!aborted && hr == AVIERR_OK) {
        Track* next = nullptr;
        unsigned index = 0;
        double best = std::numeric_limits<double>::infinity();
        for (unsigned i = 0; i < tracks.size(); ++i) {
            const double t = tracks[i]->nextTime();
            // Ties go to the earlier stream; audio of a period precedes its video frames.
            const bool audioFirst = t == best && next &&
                                    dynamic_cast<AudioTrack*>(tracks[i].get()) &&
                                    !dynamic_cast<AudioTrack*>(next);
            if (t < best || audioFirst) {
                best = t;
                next = tracks[i].get();
                index = i;
            }
        }
        if (!next)
            break;
        hr = next->step(mux, index);
        // Done up to the earliest stream position; 100 only once everything is on disk.
        double at = std::numeric_limits<double>::infinity();
        for (auto& t : tracks)
            at = std::min(at, t->nextTime());
        const double fraction = longest > 0 ? std::min(1.0, at / longest) : 1.0;
        aborted = report(std::min(99, static_cast<int>(100 * fraction)));
    }
    if (hr != AVIERR_OK || aborted) {
        // A stopped save leaves the target as it was: only the private file goes.
        mux.close();
        return aborted && hr == AVIERR_OK ? AVIERR_USERABORT : hr;
    }
    hr = mux.finish();
    if (hr == AVIERR_OK && out.commit() != 0)
        hr = AVIERR_FILEWRITE;
    if (hr != AVIERR_OK)
        return hr;
    report(100); // the file is complete: a late answer changes nothing
    return AVIERR_OK;
}

} // namespace avi

HRESULT AVISaveV(const char* path, const void* /*handler*/, const AVISAVECALLBACK& callback,
                 int streamCount, PAVISTREAM* streams, AVICOMPRESSOPTIONS** options) {
    if (!path || !*path || streamCount <= 0 || !streams)
        return AVIERR_BADPARAM;
    std::vector<PAVISTREAM> list(streams, streams + streamCount);
    return avi::saveStreams(path, &callback, list, options);
}
