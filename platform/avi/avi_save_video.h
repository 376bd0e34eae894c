// The video track of a save: its frames copied as stored, re-encoded, or (smart rendering)
// copied with the heads of their spans re-encoded. Shared by the save (avi_save.cpp) and the
// smart-render planner (avi_smartrender.cpp).
#pragma once

#include "platform/avi/avi_bitstream.h"
#include "platform/avi/avi_edit.h"
#include "platform/avi/avi_encoder.h"
#include "platform/avi/avi_muxer.h"
#include "platform/avi/avi_ref.h"
#include "platform/avi/avi_save.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <memory>

namespace avi {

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
    if (hr != AVIERR_OK) {
        return hr;
    }
    if (buf.size() < static_cast<std::size_t>(bytes) || buf.empty()) {
        buf.resize(std::max<std::size_t>(bytes, 1));
    }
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
    VideoTrack(AviStream* s, const AVICOMPRESSOPTIONS* o) : m_src(s), m_opts(o) {}

    HRESULT prepare(MuxStream& out) override {
        m_src->info(m_info);
        m_len = m_src->length();
        if (m_len <= 0) {
            return AVIERR_NODATA;
        }
        HRESULT hr = m_src->readFormat(0, m_format);
        if (hr != AVIERR_OK) {
            return hr;
        }
        if (m_format.size() < sizeof(BITMAPINFOHEADER)) {
            return AVIERR_BADFORMAT;
        }
        std::memcpy(&m_bih, m_format.data(), sizeof m_bih);
        if (m_bih.biWidth <= 0 || m_bih.biHeight == 0) {
            return AVIERR_BADFORMAT;
        }
        m_width = m_bih.biWidth;
        m_height = std::abs(m_bih.biHeight);

        const FOURCC want = m_opts ? m_opts->fccHandler : kDirectStreamCopy;
        const FOURCC codec = m_bih.biCompression;
        const bool sourceCodec =
            upperFourcc(want) == upperFourcc(m_info.fccHandler) ||
            (codec != BI_RGB && upperFourcc(want) == upperFourcc(codec)) ||
            (codec == BI_RGB && upperFourcc(want) == upperFourcc(kUncompressed));
        // The source's codec with settings of its own is a re-encode with them.
        const bool copy =
            want == kDirectStreamCopy || (sourceCodec && !asksForEncoderSettings(*m_opts));
        out.info = m_info;
        out.info.dwLength = 0;
        out.info.dwSuggestedBufferSize = 0;
        out.info.dwInitialFrames = 0;
        out.info.dwStart = 0;
        out.info.rcFrame = RECT{0, 0, m_width, m_height};
        if (copy) {
            planCopy();
        } else {
            VideoEncoderSetup setup =
                videoSetupFromOptions(*m_opts, m_width, m_height, m_info.dwRate, m_info.dwScale);
            m_pieces.push_back(encodePiece(0, m_len));
            m_reencodeSetup = setup;
        }
        if (m_reencodeAll || !copy) {
            hr = AVIERR_OK;
            m_encoder = createVideoEncoder(m_reencodeSetup, hr);
            if (!m_encoder) {
                return hr;
            }
            out.format = m_encoder->format();
            out.info.fccHandler = m_encoder->handler();
            if (m_opts && m_opts->dwQuality <= 10000) {
                out.info.dwQuality = m_opts->dwQuality;
            }
        } else {
            out.format = m_format;
        }
        return AVIERR_OK;
    }

    double nextTime() const override {
        if (m_pos >= m_len) {
            return std::numeric_limits<double>::infinity();
        }
        return double(m_pos) * m_info.dwScale / m_info.dwRate;
    }

    double duration() const override { return double(m_len) * m_info.dwScale / m_info.dwRate; }

    HRESULT step(AviMuxer& mux, unsigned index) override {
        while (m_piece < m_pieces.size() && m_at >= m_pieces[m_piece].count()) {
            ++m_piece, m_at = 0;
        }
        if (m_piece >= m_pieces.size()) {
            return AVIERR_INTERNAL;
        }
        const Piece& pc = m_pieces[m_piece];
        HRESULT hr;
        if (!pc.encode) {
            const LONG c = pc.chunks[static_cast<std::size_t>(m_at)];
            LONG bytes = 0;
            hr = readChunk(pc.from, c, pc.unpack, m_buffer, bytes);
            if (hr != AVIERR_OK) {
                return hr;
            }
            if (m_at == 0 && !pc.prefix.empty()) {
                m_buffer.insert(m_buffer.begin(), pc.prefix.begin(), pc.prefix.end());
                bytes += static_cast<LONG>(pc.prefix.size());
            }
            hr = mux.write(index, m_buffer.data(), static_cast<std::uint32_t>(bytes),
                           pc.from->isKeyFrame(c), 1);
            ++m_pos;
            ++m_at;
            return hr;
        }
        if (!m_encoder) { // a head or tail: a fresh encoder of the source's codec
            hr = AVIERR_OK;
            m_encoder = createVideoEncoder(m_headSetup, hr);
            if (!m_encoder) {
                return hr;
            }
        }
        if (!m_decoder) {
            const BITMAPINFOHEADER wanted = bgr24Header(m_width, m_height);
            m_decoder.reset(AVIStreamGetFrameOpen(m_src, &wanted));
            if (!m_decoder) {
                return AVIERR_BADFORMAT;
            }
        }
        const auto* dib =
            static_cast<const std::uint8_t*>(AVIStreamGetFrame(m_decoder.get(), pc.start + m_at));
        if (!dib) {
            return AVIERR_FILEREAD;
        }
        BITMAPINFOHEADER got;
        std::memcpy(&got, dib, sizeof got);
        if (got.biWidth != m_width || std::abs(got.biHeight) != m_height || got.biBitCount != 24) {
            return AVIERR_BADFORMAT;
        }
        std::vector<EncodedPacket> packets;
        hr = m_encoder->encode(dib + got.biSize + got.biClrUsed * 4, packets);
        ++m_pos;
        ++m_at;
        if (hr == AVIERR_OK && m_at == pc.count()) {
            hr = m_encoder->flush(packets);
            if (!m_reencodeAll) {
                m_encoder.reset();
            }
        }
        for (const EncodedPacket& p : packets) {
            if (hr != AVIERR_OK) {
                break;
            }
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
        setup.width = m_width;
        setup.height = m_height;
        setup.rate = m_info.dwRate;
        setup.scale = m_info.dwScale;
        setup.quality = quality;
        return setup;
    }

    static Piece encodePiece(LONG a, LONG b) { return Piece{true, a, b, nullptr, {}, false, {}}; }
    static Piece copyPiece(AviStream* from, LONG a, LONG b) {
        Piece p{false, 0, 0, from, {}, false, {}};
        for (LONG c = a; c < b; ++c) {
            p.chunks.push_back(c);
        }
        return p;
    }

    // A stored chunk, or with unpack the chunk as it reads once packed B-frames are unpacked.
    // Chunks read in order go through the unpacker one by one; after a jump it replays from the
    // latest chunk holding two pictures, as nothing before that one reaches the chunk asked.
    HRESULT readChunk(AviStream* s, LONG pos, bool unpack, std::vector<std::uint8_t>& buf,
                      LONG& bytes) {
        if (!unpack) {
            return readSample(s, pos, buf, bytes);
        }
        HRESULT hr = AVIERR_OK;
        std::vector<std::uint8_t> out;
        if (s != m_unpackFrom || pos != m_unpackNext) {
            m_unpackFrom = nullptr;
            LONG from = pos;
            for (LONG j = pos; j >= std::max(s->start(), pos - 64); --j) {
                if ((hr = readSample(s, j, buf, bytes)) != AVIERR_OK) {
                    return hr;
                }
                if (countVops(buf.data(), static_cast<std::size_t>(bytes)) > 1) {
                    from = j;
                    break;
                }
            }
            m_unpacker.reset();
            for (LONG j = from; j < pos; ++j) {
                if ((hr = readSample(s, j, buf, bytes)) != AVIERR_OK) {
                    return hr;
                }
                if (!m_unpacker.push(buf.data(), static_cast<std::size_t>(bytes), out)) {
                    return AVIERR_BADFORMAT;
                }
            }
        }
        if ((hr = readSample(s, pos, buf, bytes)) != AVIERR_OK) {
            return hr;
        }
        if (!m_unpacker.push(buf.data(), static_cast<std::size_t>(bytes), out)) {
            return AVIERR_BADFORMAT;
        }
        m_unpackFrom = s;
        m_unpackNext = pos + 1;
        bytes = static_cast<LONG>(out.size());
        out.resize(std::max<std::size_t>(out.size(), 1));
        buf.swap(out);
        return AVIERR_OK;
    }

    // The smart-render planner (avi_smartrender.cpp): which chunks of each span are copied as
    // stored and which frames are re-encoded.
    char vopType(AviStream* base, LONG c, bool unpack, std::vector<std::uint8_t>& buf);
    bool startsSequence(AviStream* base, LONG c, std::vector<std::uint8_t>& buf);
    // Appends the pieces planned for the span from a to b; an empty plan re-encodes it whole.
    void takePlan(std::vector<Piece>& plan, LONG a, LONG b);
    bool planMpeg4Span(LONG a, LONG b, bool& bFrames);
    bool planH264Span(LONG a, LONG b, const std::vector<std::uint8_t>& extradata);
    void planKeyFrameSpan(LONG a, LONG b);
    void planCopy();

    AviStream* m_src;
    const AVICOMPRESSOPTIONS* m_opts;
    AVISTREAMINFO m_info{};
    std::vector<std::uint8_t> m_format;
    BITMAPINFOHEADER m_bih{};
    LONG m_width = 0, m_height = 0, m_len = 0, m_pos = 0;
    std::vector<Piece> m_pieces;
    std::size_t m_piece = 0;
    LONG m_at = 0; // frames done of the current piece
    bool m_reencodeAll = false;
    bool m_mpeg12 = false; // MPEG-1/2 picture headers rather than MPEG-4 Part 2 ones
    Mpeg4Unpacker m_unpacker;
    AviStream* m_unpackFrom = nullptr; // the stream and chunk the unpacker expects next
    LONG m_unpackNext = -1;
    VideoEncoderSetup m_headSetup, m_reencodeSetup;
    std::unique_ptr<VideoEncoder> m_encoder;
    AviGetFrameRef m_decoder;
    std::vector<std::uint8_t> m_buffer;
};

} // namespace avi
