#include "platform/avi/avi_encoder.h"

#include "platform/avi/ffmpeg_util.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>

namespace avi {

namespace {

// One selectable video format. Several rows may name the same libavcodec encoder and differ in the
// FOURCC they write.
struct VideoCodec {
    FOURCC fcc;   // written as biCompression and fccHandler
    // 0 means there is no alias, and findVideoCodec() then skips the comparison.
    FOURCC alias; // also accepted in options
    const char* encoder;
    const char* label;
    // AV_PIX_FMT_NONE ends the list early.
    AVPixelFormat pixFmts[3]; // preferred input formats, first supported wins
    bool offered = true;      // false: only to keep a source in its own codec
    unsigned settings = kSettingQuality | kSettingKeyFrames | kSettingDataRate;
};

// Order matters where rows share an encoder: a lookup by codec id takes the first match, so an
// unlisted MPEG-4 Part 2 tag gets the FMP4 row rather than the XVID one.
const VideoCodec kVideoCodecs[] = {
    {mmioFOURCC('M', 'J', 'P', 'G'),
     0,
     "mjpeg",
     "Motion JPEG",
     {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE},
     true,
     kSettingQuality | kSettingDataRate},
    {mmioFOURCC('F', 'M', 'P', '4'),
     mmioFOURCC('D', 'I', 'V', 'X'),
     "mpeg4",
     "MPEG-4 Part 2",
     {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE, AV_PIX_FMT_NONE}},
    {mmioFOURCC('X', 'V', 'I', 'D'),
     mmioFOURCC('D', 'X', '5', '0'),
     "mpeg4",
     "MPEG-4 Part 2 (XVID tag)",
     {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE, AV_PIX_FMT_NONE}},
    {mmioFOURCC('H', '2', '6', '4'),
     mmioFOURCC('X', '2', '6', '4'),
     "libx264",
     "H.264",
     {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE, AV_PIX_FMT_NONE}},
    {mmioFOURCC('F', 'F', 'V', '1'),
     0,
     "ffv1",
     "FFV1 (lossless)",
     {AV_PIX_FMT_0RGB32, AV_PIX_FMT_RGB32, AV_PIX_FMT_NONE},
     true,
     kSettingKeyFrames},
    {mmioFOURCC('H', 'F', 'Y', 'U'),
     0,
     "huffyuv",
     "HuffYUV (lossless)",
     {AV_PIX_FMT_RGB24, AV_PIX_FMT_RGB32, AV_PIX_FMT_NONE},
     true,
     0},
    // Re-encoded heads of MPEG-1 and MPEG-2 sources, so that their cuts keep their codec.
    {mmioFOURCC('m', 'p', 'g', '2'),
     0,
     "mpeg2video",
     "MPEG-2",
     {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE, AV_PIX_FMT_NONE},
     false},
    {mmioFOURCC('m', 'p', 'g', '1'),
     0,
     "mpeg1video",
     "MPEG-1",
     {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE, AV_PIX_FMT_NONE},
     false},
    // And of Microsoft's MPEG-4 variants.
    {mmioFOURCC('M', 'P', '4', '2'),
     0,
     "msmpeg4v2",
     "MS MPEG-4 v2",
     {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE, AV_PIX_FMT_NONE},
     false},
    {mmioFOURCC('D', 'I', 'V', '3'),
     mmioFOURCC('M', 'P', '4', '3'),
     "msmpeg4",
     "MS MPEG-4 v3",
     {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE, AV_PIX_FMT_NONE},
     false},
};

const VideoCodec* findVideoCodec(FOURCC fcc) {
    const FOURCC u = upperFourcc(fcc);
    for (const VideoCodec& c : kVideoCodecs) {
        if (upperFourcc(c.fcc) == u || (c.alias && upperFourcc(c.alias) == u)) {
            return &c;
        }
    }
    // Other FOURCCs of the same codecs (MMES, mp2v, AVC1 …), as ffmpeg's table knows them.
    const AVCodecTag* tags[] = {avformat_get_riff_video_tags(), nullptr};
    const AVCodecID id = av_codec_get_id(tags, fcc);
    if (id == AV_CODEC_ID_NONE) {
        return nullptr;
    }
    for (const VideoCodec& c : kVideoCodecs) {
        const AVCodec* enc = avcodec_find_encoder_by_name(c.encoder);
        if (enc && enc->id == id) {
            return &c;
        }
    }
    return nullptr;
}

class RawVideoEncoder final : public VideoEncoder {
public:
    RawVideoEncoder(LONG w, LONG h) : m_size(std::size_t(dibRowBytes(w)) * h) {
        const BITMAPINFOHEADER bih = bgr24Header(w, h);
        m_format.resize(40);
        std::memcpy(m_format.data(), &bih, 40);
    }
    HRESULT encode(const std::uint8_t* bits, std::vector<EncodedPacket>& out) override {
        out.push_back({std::vector<std::uint8_t>(bits, bits + m_size), true});
        return AVIERR_OK;
    }
    HRESULT flush(std::vector<EncodedPacket>&) override { return AVIERR_OK; }
    const std::vector<std::uint8_t>& format() const override { return m_format; }
    FOURCC handler() const override { return kUncompressed; }

private:
    std::size_t m_size;
    std::vector<std::uint8_t> m_format;
};

class LavcVideoEncoder final : public VideoEncoder {
public:
    HRESULT open(const VideoCodec& codec, const VideoEncoderSetup& s) {
        quietFfmpegLogs();
        const AVCodec* enc = avcodec_find_encoder_by_name(codec.encoder);
        if (!enc) {
            return AVIERR_NOCOMPRESSOR;
        }
        m_ctx.reset(avcodec_alloc_context3(enc));
        m_frame.reset(av_frame_alloc());
        m_pkt.reset(av_packet_alloc());
        if (!m_ctx || !m_frame || !m_pkt) {
            return AVIERR_MEMORY;
        }
        AVPixelFormat fmt = AV_PIX_FMT_NONE;
        for (AVPixelFormat want : codec.pixFmts) {
            if (want == AV_PIX_FMT_NONE) {
                break;
            }
            for (const AVPixelFormat* p = enc->pix_fmts; p && *p != AV_PIX_FMT_NONE; ++p) {
                if (*p == want && fmt == AV_PIX_FMT_NONE) {
                    fmt = want;
                }
            }
        }
        if (fmt == AV_PIX_FMT_NONE) {
            return AVIERR_COMPRESSOR;
        }
        m_width = s.width;
        m_height = s.height;
        m_ctx->width = s.width;
        m_ctx->height = s.height;
        m_ctx->pix_fmt = fmt;
        // MPEG-4 allows time bases up to 65535 ticks a second: the nearest such rate.
        int num = 1, den = 25;
        av_reduce(&num, &den, s.scale, s.rate, 65535);
        m_ctx->time_base = AVRational{num, den};
        m_ctx->framerate = AVRational{den, num};
        m_ctx->codec_tag = codec.fcc;
        m_ctx->thread_count = 1;
        const double fps = s.scale ? double(s.rate) / s.scale : 25;
        // Ten seconds of frames, bounded before the conversion whatever rate the source claims.
        m_ctx->gop_size = s.keyFrameEvery
                              ? static_cast<int>(std::min<DWORD>(s.keyFrameEvery, INT_MAX))
                              : static_cast<int>(std::clamp(fps * 10, 1.0, 100000.0));
        m_ctx->max_b_frames = s.maxBFrames;
        const bool lossless =
            std::strcmp(codec.encoder, "ffv1") == 0 || std::strcmp(codec.encoder, "huffyuv") == 0;
        const DWORD quality = s.quality > 10000 ? 7500 : s.quality;
        const bool mjpeg = std::strcmp(codec.encoder, "mjpeg") == 0;
        if (mjpeg && s.bytesPerSecond) {
            // libavcodec's rate control overshoots on intra-only pictures (it stops at the
            // quantiser MPEG allows, far above the rate); each picture's quantiser is set here
            // from the bytes the pictures so far took instead.
            m_ctx->flags |= AV_CODEC_FLAG_QSCALE;
            m_ctx->qmin = 1;
            m_ctx->qmax = kMaxMjpegQuantiser;
            m_bytesPerFrame = double(s.bytesPerSecond) / std::max(fps, 1.0);
            m_rateQuantiser = 31.0 - quality * 30.0 / 10000;
            m_ctx->global_quality = int(m_rateQuantiser * FF_QP2LAMBDA);
        } else if (!lossless) {
            if (s.bytesPerSecond) {
                m_ctx->bit_rate = std::int64_t(s.bytesPerSecond) * 8;
                m_ctx->rc_max_rate = m_ctx->bit_rate;
                // One second of buffer, a quarter of it full at the start: a fuller buffer
                // lets the first seconds (a whole short clip) take far more than the rate.
                m_ctx->rc_buffer_size =
                    static_cast<int>(std::min<std::int64_t>(INT32_MAX, m_ctx->bit_rate));
                m_ctx->rc_initial_buffer_occupancy = m_ctx->rc_buffer_size / 4;
            }
            if (std::strcmp(codec.encoder, "libx264") == 0) {
                // crf 51 (worst) .. 0 (lossless)
                const int crf = 51 - static_cast<int>(quality * 51 / 10000);
                if (!s.bytesPerSecond) {
                    av_opt_set_int(m_ctx->priv_data, "crf", crf, 0);
                }
                av_opt_set(m_ctx->priv_data, "preset", "veryfast", 0);
                av_opt_set(m_ctx->priv_data, "tune", "zerolatency", 0);
                m_ctx->max_b_frames = 0; // AVI keeps no timestamps to reorder by
            } else if (!s.bytesPerSecond) {
                // qscale 31 (worst) .. 1 (best)
                const int q = 31 - static_cast<int>(quality * 30 / 10000);
                m_ctx->flags |= AV_CODEC_FLAG_QSCALE;
                m_ctx->global_quality = q * FF_QP2LAMBDA;
                if (std::strcmp(codec.encoder, "mjpeg") == 0) {
                    m_ctx->qmin = m_ctx->qmax = q;
                }
            }
        }
        if (std::strcmp(codec.encoder, "mjpeg") == 0) {
            m_ctx->color_range = AVCOL_RANGE_JPEG;
        }
        // MPEG-1/2 know a few frame rates only; others are written as near as the format
        // allows, as the sources of other rates have them.
        if (std::strcmp(codec.encoder, "mpeg1video") == 0 ||
            std::strcmp(codec.encoder, "mpeg2video") == 0) {
            m_ctx->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
        }
        if (avcodec_open2(m_ctx.get(), enc, nullptr) < 0) {
            return AVIERR_COMPRESSOR;
        }
        m_frame->format = fmt;
        m_frame->width = s.width;
        m_frame->height = s.height;
        if (av_frame_get_buffer(m_frame.get(), 0) < 0) {
            return AVIERR_MEMORY;
        }
        m_sws.reset(sws_getContext(s.width, s.height, AV_PIX_FMT_BGR24, s.width, s.height, fmt,
                                   SWS_AREA | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
        if (!m_sws) {
            return AVIERR_MEMORY;
        }
        m_fcc = codec.fcc;
        BITMAPINFOHEADER bih{};
        bih.biSize = 40 + static_cast<DWORD>(m_ctx->extradata_size);
        bih.biWidth = s.width;
        bih.biHeight = s.height;
        bih.biPlanes = 1;
        bih.biBitCount = m_ctx->bits_per_coded_sample ? m_ctx->bits_per_coded_sample : 24;
        bih.biCompression = codec.fcc;
        bih.biSizeImage = static_cast<DWORD>(s.width * s.height * 3);
        m_format.resize(40);
        std::memcpy(m_format.data(), &bih, 40);
        if (m_ctx->extradata_size > 0) {
            m_format.insert(m_format.end(), m_ctx->extradata,
                            m_ctx->extradata + m_ctx->extradata_size);
        }
        return AVIERR_OK;
    }

    HRESULT encode(const std::uint8_t* bits, std::vector<EncodedPacket>& out) override {
        if (av_frame_make_writable(m_frame.get()) < 0) {
            return AVIERR_MEMORY;
        }
        const int stride = dibRowBytes(m_width);
        // Bottom-up rows: start at the last row and walk backwards.
        const std::uint8_t* src[1] = {bits + std::size_t(stride) * (m_height - 1)};
        const int srcStride[1] = {-stride};
        sws_scale(m_sws.get(), src, srcStride, 0, m_height, m_frame->data, m_frame->linesize);
        m_frame->pts = m_pts++;
        m_frame->pict_type = AV_PICTURE_TYPE_NONE;
        // A fixed quantiser is taken from each frame, not from the context.
        m_frame->quality = (m_ctx->flags & AV_CODEC_FLAG_QSCALE) ? m_ctx->global_quality : 0;
        if (m_bytesPerFrame > 0) {
            m_frame->quality = static_cast<int>(std::lround(m_rateQuantiser * FF_QP2LAMBDA));
        }
        if (avcodec_send_frame(m_ctx.get(), m_frame.get()) < 0) {
            return AVIERR_COMPRESSOR;
        }
        const std::size_t before = out.size();
        const HRESULT hr = drain(out);
        if (m_bytesPerFrame > 0) {
            for (std::size_t i = before; i < out.size(); ++i) {
                followRate(out[i].data.size());
            }
        }
        return hr;
    }

    HRESULT flush(std::vector<EncodedPacket>& out) override {
        if (avcodec_send_frame(m_ctx.get(), nullptr) < 0) {
            return AVIERR_COMPRESSOR;
        }
        return drain(out);
    }

    const std::vector<std::uint8_t>& format() const override { return m_format; }
    FOURCC handler() const override { return m_fcc; }

private:
    static constexpr double kMaxMjpegQuantiser = 200;

    // After each picture: the next one's quantiser, so that the pictures so far and the next
    // one together take what the rate gives them. A picture's size falls about as its
    // quantiser rises.
    void followRate(std::size_t bytes) {
        m_spentBytes += double(bytes);
        ++m_ratedFrames;
        const double budget = m_bytesPerFrame * (m_ratedFrames + 1) - m_spentBytes;
        const double target = std::clamp(budget, m_bytesPerFrame * 0.5, m_bytesPerFrame * 1.5);
        const double ratio = std::clamp(double(std::max<std::size_t>(bytes, 1)) / target, 0.5, 2.0);
        m_rateQuantiser = std::clamp(m_rateQuantiser * ratio, 1.0, kMaxMjpegQuantiser);
    }

    HRESULT drain(std::vector<EncodedPacket>& out) {
        for (;;) {
            const int r = avcodec_receive_packet(m_ctx.get(), m_pkt.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) {
                return AVIERR_OK;
            }
            if (r < 0) {
                return AVIERR_COMPRESSOR;
            }
            out.push_back({std::vector<std::uint8_t>(m_pkt->data, m_pkt->data + m_pkt->size),
                           (m_pkt->flags & AV_PKT_FLAG_KEY) != 0});
            av_packet_unref(m_pkt.get());
        }
    }

    CodecContextPtr m_ctx;
    FramePtr m_frame;
    PacketPtr m_pkt;
    SwsPtr m_sws;
    LONG m_width = 0, m_height = 0;
    std::int64_t m_pts = 0;
    FOURCC m_fcc = 0;
    std::vector<std::uint8_t> m_format;
    double m_bytesPerFrame = 0; // MJPEG with a data rate: the share of one picture
    double m_rateQuantiser = 0;
    double m_spentBytes = 0;
    long m_ratedFrames = 0;
};

// PCM passes through; the format is the input's.
class PcmEncoder final : public AudioEncoder {
public:
    explicit PcmEncoder(const WAVEFORMATEX& in) : m_in(in) {
        m_in.cbSize = 0;
        m_format.resize(16);
        std::memcpy(m_format.data(), &m_in, 16);
    }
    HRESULT encode(const std::uint8_t* pcm, std::size_t bytes,
                   std::vector<EncodedPacket>& out) override {
        out.push_back({std::vector<std::uint8_t>(pcm, pcm + bytes), true});
        return AVIERR_OK;
    }
    HRESULT flush(std::vector<EncodedPacket>&) override { return AVIERR_OK; }
    const std::vector<std::uint8_t>& format() const override { return m_format; }
    DWORD scale() const override { return m_in.nBlockAlign; }
    DWORD rate() const override { return m_in.nAvgBytesPerSec; }
    DWORD sampleSize() const override { return m_in.nBlockAlign; }
    DWORD samplesIn(std::size_t bytes) const override {
        return static_cast<DWORD>(bytes / m_in.nBlockAlign);
    }

private:
    WAVEFORMATEX m_in;
    std::vector<std::uint8_t> m_format;
};

// MP3 in AVI as a variable-rate stream: one frame of 1152 samples per chunk.
// Interleaved 16-bit PCM into a libavcodec audio encoder, frame by frame, in the sample layout
// the encoder takes. Subclasses open the codec and fill in the frame and the stream format.
class LavcAudioEncoder : public AudioEncoder {
public:
    HRESULT encode(const std::uint8_t* bytes, std::size_t size,
                   std::vector<EncodedPacket>& out) override {
        const std::size_t n = size / 2;
        const std::size_t at = m_pending.size();
        m_pending.resize(at + n);
        std::memcpy(m_pending.data() + at, bytes, n * 2);
        while (m_pending.size() >= std::size_t(m_frameSize) * m_channels) {
            const HRESULT hr = sendFrame(m_frameSize, out);
            if (hr != AVIERR_OK) {
                return hr;
            }
        }
        return AVIERR_OK;
    }
    HRESULT flush(std::vector<EncodedPacket>& out) override {
        if (!m_pending.empty()) {
            const int n = static_cast<int>(m_pending.size() / m_channels);
            const bool small = (m_ctx->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) != 0;
            if (!small) { // the last frame is filled up with silence
                m_pending.resize(std::size_t(m_frameSize) * m_channels, 0);
            }
            const HRESULT hr = sendFrame(small ? n : m_frameSize, out);
            if (hr != AVIERR_OK) {
                return hr;
            }
        }
        if (avcodec_send_frame(m_ctx.get(), nullptr) < 0) {
            return AVIERR_COMPRESSOR;
        }
        return drain(out);
    }
    const std::vector<std::uint8_t>& format() const override { return m_format; }

protected:
    // Allocates the codec context for channels at rate in the encoder's first sample format.
    HRESULT create(const AVCodec* enc, int channels, int rate) {
        quietFfmpegLogs();
        m_ctx.reset(avcodec_alloc_context3(enc));
        m_frame.reset(av_frame_alloc());
        m_pkt.reset(av_packet_alloc());
        if (!m_ctx || !m_frame || !m_pkt) {
            return AVIERR_MEMORY;
        }
        m_channels = channels;
        m_ctx->sample_rate = rate;
        av_channel_layout_default(&m_ctx->ch_layout, channels);
        m_ctx->sample_fmt = enc->sample_fmts ? enc->sample_fmts[0] : AV_SAMPLE_FMT_S16;
        m_ctx->time_base = AVRational{1, rate};
        return AVIERR_OK;
    }
    // After avcodec_open2: the frame that carries the samples to the encoder.
    HRESULT allocateFrame() {
        m_frameSize = m_ctx->frame_size > 0 ? m_ctx->frame_size : 1152;
        m_frame->format = m_ctx->sample_fmt;
        m_frame->nb_samples = m_frameSize;
        av_channel_layout_copy(&m_frame->ch_layout, &m_ctx->ch_layout);
        m_frame->sample_rate = m_ctx->sample_rate;
        return av_frame_get_buffer(m_frame.get(), 0) < 0 ? AVIERR_MEMORY : AVIERR_OK;
    }

    CodecContextPtr m_ctx;
    int m_channels = 0, m_frameSize = 1152;
    std::vector<std::uint8_t> m_format;

private:
    HRESULT sendFrame(int n, std::vector<EncodedPacket>& out) {
        if (av_frame_make_writable(m_frame.get()) < 0) {
            return AVIERR_MEMORY;
        }
        m_frame->nb_samples = n;
        const auto fmt = static_cast<AVSampleFormat>(m_frame->format);
        for (int c = 0; c < m_channels; ++c) {
            for (int i = 0; i < n; ++i) {
                const std::int16_t v = m_pending[std::size_t(i) * m_channels + c];
                switch (fmt) {
                case AV_SAMPLE_FMT_S16:
                    reinterpret_cast<std::int16_t*>(m_frame->data[0])[i * m_channels + c] = v;
                    break;
                case AV_SAMPLE_FMT_S16P:
                    reinterpret_cast<std::int16_t*>(m_frame->data[c])[i] = v;
                    break;
                case AV_SAMPLE_FMT_S32P:
                    reinterpret_cast<std::int32_t*>(m_frame->data[c])[i] = std::int32_t(v) * 65536;
                    break;
                case AV_SAMPLE_FMT_FLTP:
                    reinterpret_cast<float*>(m_frame->data[c])[i] = v / 32768.0f;
                    break;
                default:
                    return AVIERR_COMPRESSOR;
                }
            }
        }
        m_pending.erase(m_pending.begin(), m_pending.begin() + std::size_t(n) * m_channels);
        m_frame->pts = m_pts;
        m_pts += n;
        if (avcodec_send_frame(m_ctx.get(), m_frame.get()) < 0) {
            return AVIERR_COMPRESSOR;
        }
        return drain(out);
    }
    HRESULT drain(std::vector<EncodedPacket>& out) {
        for (;;) {
            const int r = avcodec_receive_packet(m_ctx.get(), m_pkt.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) {
                return AVIERR_OK;
            }
            if (r < 0) {
                return AVIERR_COMPRESSOR;
            }
            out.push_back(
                {std::vector<std::uint8_t>(m_pkt->data, m_pkt->data + m_pkt->size), true});
            av_packet_unref(m_pkt.get());
        }
    }

    FramePtr m_frame;
    PacketPtr m_pkt;
    std::int64_t m_pts = 0;
    std::vector<std::int16_t> m_pending;
};

class Mp3Encoder final : public LavcAudioEncoder {
public:
    HRESULT open(int channels, int rate, int bitRate) {
        const AVCodec* enc = avcodec_find_encoder_by_name("libmp3lame");
        if (!enc) {
            return AVIERR_NOCOMPRESSOR;
        }
        HRESULT hr = create(enc, channels, rate);
        if (hr != AVIERR_OK) {
            return hr;
        }
        m_ctx->sample_fmt = AV_SAMPLE_FMT_S16P;
        m_ctx->bit_rate = bitRate;
        if (avcodec_open2(m_ctx.get(), enc, nullptr) < 0) {
            return AVIERR_COMPRESSOR;
        }
        m_rate = rate;
        if ((hr = allocateFrame()) != AVIERR_OK) {
            return hr;
        }
        std::vector<std::uint8_t> wf(30, 0);
        WAVEFORMATEX h{WAVE_FORMAT_MPEGLAYER3,
                       static_cast<WORD>(channels),
                       static_cast<DWORD>(rate),
                       static_cast<DWORD>(bitRate / 8),
                       static_cast<WORD>(m_frameSize),
                       0,
                       12};
        std::memcpy(wf.data(), &h, sizeof h);
        const WORD id = 1, blockSize = static_cast<WORD>(144 * bitRate / rate), frames = 1,
                   delay = 1393;
        const DWORD flags = 2;
        std::memcpy(wf.data() + 18, &id, 2);
        std::memcpy(wf.data() + 20, &flags, 4);
        std::memcpy(wf.data() + 24, &blockSize, 2);
        std::memcpy(wf.data() + 26, &frames, 2);
        std::memcpy(wf.data() + 28, &delay, 2);
        m_format = wf;
        return AVIERR_OK;
    }
    DWORD scale() const override { return static_cast<DWORD>(m_frameSize); }
    DWORD rate() const override { return static_cast<DWORD>(m_rate); }
    DWORD sampleSize() const override { return 0; }
    DWORD samplesIn(std::size_t) const override { return 1; }

private:
    int m_rate = 0;
};

// Sound in the format of a compressed source, through the libavcodec encoder of its codec.
class SourceFormatEncoder final : public LavcAudioEncoder {
public:
    HRESULT open(const std::vector<std::uint8_t>& format) {
        WAVEFORMATEX f{};
        std::memcpy(&f, format.data(), std::min(format.size(), sizeof f));
        const char* name = f.wFormatTag == WAVE_FORMAT_MPEGLAYER3  ? "libmp3lame"
                           : f.wFormatTag == WAVE_FORMAT_DOLBY_AC3 ? "ac3_fixed"
                           : f.wFormatTag == WAVE_FORMAT_ADPCM     ? "adpcm_ms"
                                                                   : nullptr;
        const AVCodec* enc = name ? avcodec_find_encoder_by_name(name) : nullptr;
        if (!enc || f.nChannels == 0 || f.nSamplesPerSec == 0) {
            return AVIERR_NOCOMPRESSOR;
        }
        HRESULT hr = create(enc, f.nChannels, static_cast<int>(f.nSamplesPerSec));
        if (hr != AVIERR_OK) {
            return hr;
        }
        if (f.wFormatTag == WAVE_FORMAT_ADPCM) {
            av_opt_set_int(m_ctx->priv_data, "block_size", f.nBlockAlign, 0);
        } else if (f.nAvgBytesPerSec) {
            m_ctx->bit_rate = std::int64_t(f.nAvgBytesPerSec) * 8;
        } else { // variable-rate MP3: LAME's quality 4
            m_ctx->flags |= AV_CODEC_FLAG_QSCALE;
            m_ctx->global_quality = 4 * FF_QP2LAMBDA;
        }
        if (avcodec_open2(m_ctx.get(), enc, nullptr) < 0) {
            return AVIERR_COMPRESSOR;
        }
        if (f.wFormatTag == WAVE_FORMAT_ADPCM && m_ctx->block_align != f.nBlockAlign) {
            return AVIERR_COMPRESSOR;
        }
        m_format = format;
        return allocateFrame();
    }
    DWORD scale() const override { return 0; } // the source's header applies
    DWORD rate() const override { return 0; }
    DWORD sampleSize() const override { return 0; }
    DWORD samplesIn(std::size_t) const override { return 1; }
    int delay() const override { return m_ctx ? m_ctx->initial_padding : 0; }
};

// Opens a small 64 by 48 encoder and discards it. This also catches encoders that are present in
// libavcodec but fail to open.
bool probeVideo(const VideoCodec& c) {
    VideoEncoderSetup s;
    s.fccHandler = c.fcc;
    s.width = 64;
    s.height = 48;
    auto enc = std::make_unique<LavcVideoEncoder>();
    return enc->open(c, s) == AVIERR_OK;
}

} // namespace

VideoEncoderSetup videoSetupFromOptions(const AVICOMPRESSOPTIONS& o, LONG width, LONG height,
                                        DWORD rate, DWORD scale) {
    VideoEncoderSetup s;
    s.fccHandler = o.fccHandler;
    s.width = width;
    s.height = height;
    // A missing rate or scale falls back to 25 frames a second and a scale of 1, which also keeps
    // later divisions away from zero.
    s.rate = rate ? rate : 25;
    s.scale = scale ? scale : 1;
    s.quality = o.dwQuality;
    // 0 leaves the key frame distance to the encoder's default of about ten seconds.
    s.keyFrameEvery =
        (o.dwFlags & AVICOMPRESSF_KEYFRAMES) || o.dwKeyFrameEvery ? o.dwKeyFrameEvery : 0;
    // The data rate counts only when its flag is set. Otherwise 0 selects encoding by quality.
    s.bytesPerSecond = (o.dwFlags & AVICOMPRESSF_DATARATE) ? o.dwBytesPerSecond : 0;
    return s;
}

std::unique_ptr<VideoEncoder> createVideoEncoder(const VideoEncoderSetup& s, HRESULT& hr) {
    hr = AVIERR_OK;
    if (s.width <= 0 || s.height <= 0) {
        hr = AVIERR_BADFORMAT;
        return nullptr;
    }
    const FOURCC u = upperFourcc(s.fccHandler);
    if (u == upperFourcc(kUncompressed) || u == mmioFOURCC('R', 'G', 'B', ' ') ||
        u == mmioFOURCC('R', 'A', 'W', ' ')) {
        return std::make_unique<RawVideoEncoder>(s.width, s.height);
    }
    const VideoCodec* codec = findVideoCodec(s.fccHandler);
    if (!codec) {
        hr = AVIERR_NOCOMPRESSOR;
        return nullptr;
    }
    auto enc = std::make_unique<LavcVideoEncoder>();
    hr = enc->open(*codec, s);
    if (hr != AVIERR_OK) {
        return nullptr;
    }
    return enc;
}

std::unique_ptr<AudioEncoder> createAudioEncoder(const WAVEFORMATEX& target, const WAVEFORMATEX& in,
                                                 HRESULT& hr) {
    hr = AVIERR_OK;
    if (in.wFormatTag != WAVE_FORMAT_PCM || in.nChannels == 0 || in.nChannels > 8 ||
        in.nSamplesPerSec == 0 || in.nBlockAlign == 0 ||
        (in.wBitsPerSample != 8 && in.wBitsPerSample != 16)) {
        hr = AVIERR_BADFORMAT;
        return nullptr;
    }
    if (target.wFormatTag == WAVE_FORMAT_PCM) {
        return std::make_unique<PcmEncoder>(in);
    }
    if (target.wFormatTag == WAVE_FORMAT_MPEGLAYER3) {
        if (in.wBitsPerSample != 16) {
            hr = AVIERR_BADFORMAT;
            return nullptr;
        }
        auto enc = std::make_unique<Mp3Encoder>();
        const int bitRate =
            target.nAvgBytesPerSec ? static_cast<int>(target.nAvgBytesPerSec * 8) : 128000;
        hr = enc->open(in.nChannels, static_cast<int>(in.nSamplesPerSec), bitRate);
        if (hr != AVIERR_OK) {
            return nullptr;
        }
        return enc;
    }
    hr = AVIERR_NOCOMPRESSOR;
    return nullptr;
}

std::unique_ptr<AudioEncoder> createSourceFormatEncoder(const std::vector<std::uint8_t>& format,
                                                        HRESULT& hr) {
    hr = AVIERR_NOCOMPRESSOR;
    if (format.size() < 16) {
        return nullptr;
    }
    auto enc = std::make_unique<SourceFormatEncoder>();
    hr = enc->open(format);
    if (hr != AVIERR_OK) {
        return nullptr;
    }
    return enc;
}

const std::vector<EncoderChoice>& availableEncoders() {
    static std::vector<EncoderChoice> list;
    static std::once_flag once;
    std::call_once(once, [] {
        list.push_back({streamtypeVIDEO, kDirectStreamCopy, 0, "Direct stream copy"});
        list.push_back({streamtypeVIDEO, kUncompressed, 0, "Uncompressed (24-bit RGB)"});
        for (const VideoCodec& c : kVideoCodecs) {
            if (c.offered && isVideoEncoderAvailable(c.fcc)) {
                list.push_back({streamtypeVIDEO, c.fcc, 0, c.label, c.settings});
            }
        }
        list.push_back({streamtypeAUDIO, kDirectStreamCopy, 0, "Direct stream copy"});
        list.push_back({streamtypeAUDIO, 0, WAVE_FORMAT_PCM, "PCM (uncompressed)"});
        if (avcodec_find_encoder_by_name("libmp3lame")) {
            list.push_back({streamtypeAUDIO, 0, WAVE_FORMAT_MPEGLAYER3, "MP3"});
        }
    });
    return list;
}

bool isVideoEncoderAvailable(FOURCC fccHandler) {
    const FOURCC u = upperFourcc(fccHandler);
    if (u == upperFourcc(kUncompressed)) {
        return true;
    }
    const VideoCodec* codec = findVideoCodec(fccHandler);
    if (!codec) {
        return false;
    }
    // One trial opening per codec, remembered.
    static std::mutex lock;
    static std::vector<std::pair<const VideoCodec*, bool>> known;
    std::lock_guard<std::mutex> guard(lock);
    for (const auto& [c, ok] : known) {
        if (c == codec) {
            return ok;
        }
    }
    const bool ok = probeVideo(*codec);
    known.push_back({codec, ok});
    return ok;
}

} // namespace avi
