// The video track of a save: its frames copied as stored, re-encoded, or (smart rendering)
// copied with the heads of their spans re-encoded. Shared by the save (avi_save.cpp) and the
// smart-render planner (avi_smartrender.cpp).
#pragma once

#include "platform/avi/avi_save.h"

#include "platform/avi/avi_bitstream.h"
#include "platform/avi/avi_edit.h"
#include "platform/avi/avi_encoder.h"
#include "platform/avi/avi_muxer.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <memory>

namespace avi {

inline bool isMpeg4Part2(FOURCC f) {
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

inline bool isMpeg12(FOURCC f) {
    const AVCodecTag* tags[] = {avformat_get_riff_video_tags(), nullptr};
    const AVCodecID id = av_codec_get_id(tags, f);
    return id == AV_CODEC_ID_MPEG1VIDEO || id == AV_CODEC_ID_MPEG2VIDEO;
}

// Predicted codecs without B-frames whose encoder we have: a key frame restarts them.
inline bool showsInStoredOrder(FOURCC f) {
    const AVCodecTag* tags[] = {avformat_get_riff_video_tags(), nullptr};
    const AVCodecID id = av_codec_get_id(tags, f);
    return id == AV_CODEC_ID_MSMPEG4V2 || id == AV_CODEC_ID_MSMPEG4V3;
}

inline bool isH264(FOURCC f) {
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
inline bool asksForEncoderSettings(const AVICOMPRESSOPTIONS& o) {
    return o.dwQuality <= 10000 || o.dwKeyFrameEvery > 0 ||
           ((o.dwFlags & AVICOMPRESSF_DATARATE) && o.dwBytesPerSecond > 0 &&
            o.dwBytesPerSecond != kOpeningBytesPerSecond);
}

inline HRESULT readSample(AviStream* s, LONG pos, std::vector<std::uint8_t>& buf, LONG& bytes) {
    LONG n = 0;
    HRESULT hr = s->read(pos, 1, nullptr, 0, &bytes, &n);
    if (hr != AVIERR_OK)
        return hr;
    if (buf.size() < static_cast<std::size_t>(bytes) || buf.empty())
        buf.resize(std::max<std::size_t>(bytes, 1));
    return s->read(pos, 1, buf.data(), static_cast<LONG>(buf.size()), &bytes, &n);
}

inline bool hasNal(const std::vector<int>& types, int type) {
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

    // The smart-render planner (avi_smartrender.cpp): which chunks of each span are copied as
    // stored and which frames are re-encoded.
    char vopType(AviStream* base, LONG c, bool unpack, std::vector<std::uint8_t>& buf);
    bool startsSequence(AviStream* base, LONG c, std::vector<std::uint8_t>& buf);
    bool planMpeg4Span(LONG a, LONG b, bool& bFrames);
    bool planH264Span(LONG a, LONG b, const std::vector<std::uint8_t>& extradata);
    void planKeyFrameSpan(LONG a, LONG b);
    void planCopy();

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

} // namespace avi
