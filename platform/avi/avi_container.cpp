// Movies in containers other than AVI, through libavformat. Opening demuxes the file once and
// keeps, per stream, one entry a packet: where its bytes lie in the file (or, where the container
// splits or transforms them, the bytes themselves), its size, key flag and times. Video is then
// read like an AVI stream, a packet a frame in decoding order, by the same frame decoder; sound
// is decoded here on demand to 16-bit PCM, exact to the sample after the codec's priming.
#include "platform/avi/avi_container.h"

#include "platform/avi/ffmpeg_util.h"
#include "platform/picture_limits.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <strings.h>
#include <vector>

extern "C" {
#include <libavcodec/vorbis_parser.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/intreadwrite.h>
#include <libswresample/swresample.h>
}

namespace {

// Containers opened here; everything else is refused before a demuxer guesses at it.
constexpr const char* kContainers = "mov,matroska,webm,mpegts,mpeg";
// Bytes of packets kept in memory (where the container splits them) at most.
constexpr std::uint64_t kMaxHeldBytes = std::uint64_t(1) << 30;
// Bytes compared at each end of a packet to find it in the file.
constexpr std::size_t kCompared = 64;
// How far past the packet's reported position its bytes may start (Matroska block headers).
constexpr std::size_t kSearchWindow = 48;

struct FormatDeleter {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct IoDeleter {
    void operator()(AVIOContext* io) const {
        if (io) {
            av_freep(&io->buffer);
        }
        avio_context_free(&io);
    }
};
struct ParametersDeleter {
    void operator()(AVCodecParameters* p) const { avcodec_parameters_free(&p); }
};
using ParametersPtr = std::unique_ptr<AVCodecParameters, ParametersDeleter>;

// libavformat reads the byte source through this.
struct IoCursor {
    const AviByteSource* source;
    std::uint64_t pos = 0;

    static int read(void* opaque, std::uint8_t* buf, int size) {
        auto* c = static_cast<IoCursor*>(opaque);
        const std::uint64_t total = c->source->size();
        if (c->pos >= total || size <= 0) {
            return AVERROR_EOF;
        }
        const std::size_t n =
            std::size_t(std::min<std::uint64_t>(std::uint64_t(size), total - c->pos));
        if (!c->source->readAt(c->pos, buf, n)) {
            return AVERROR(EIO);
        }
        c->pos += n;
        return int(n);
    }
    static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
        auto* c = static_cast<IoCursor*>(opaque);
        const auto total = std::int64_t(c->source->size());
        switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            return total;
        case SEEK_SET:
            break;
        case SEEK_CUR:
            offset += std::int64_t(c->pos);
            break;
        case SEEK_END:
            offset += total;
            break;
        default:
            return -1;
        }
        if (offset < 0) {
            return -1;
        }
        c->pos = std::uint64_t(offset);
        return offset;
    }
};

// One packet of a stream, in the order stored.
struct Packet {
    std::uint64_t offset; // in the file, or in the stream's held bytes
    std::uint32_t size;
    bool key;
    bool held;        // its bytes are kept in memory
    bool discard;     // decoded only for what follows (sound before the movie's start)
    std::int64_t pts; // presentation time, stream time base
    std::int64_t duration;
    std::uint32_t skipStart = 0; // sound: decoded samples dropped at the start ...
    std::uint32_t skipEnd = 0;   // ... and at the end
};

// What every stream of one file shares.
struct ContainerShared {
    std::shared_ptr<const AviByteSource> source;
    std::string container; // libavformat's short name of the demuxer
};

class ContainerStreamBase : public AviStream {
public:
    ContainerStreamBase(std::shared_ptr<const ContainerShared> shared, ParametersPtr parameters,
                        std::vector<Packet> packets, std::vector<std::uint8_t> held)
        : m_shared(std::move(shared)), m_parameters(std::move(parameters)),
          m_packets(std::move(packets)), m_held(std::move(held)) {}

    LONG start() const override { return 0; }
    bool locate(LONG pos, AviStream*& base, LONG& basePos) override {
        if (pos < 0 || pos >= length()) {
            return false;
        }
        base = this;
        basePos = pos;
        return true;
    }
    void origin(AVISTREAMORIGIN& out) const override {
        out = {};
        std::snprintf(out.szContainer, sizeof out.szContainer, "%s", m_shared->container.c_str());
        std::snprintf(out.szCodec, sizeof out.szCodec, "%s",
                      avcodec_get_name(m_parameters->codec_id));
        out.fVariableRate = hasOwnTimes() ? 1 : 0;
        out.nRotation = rotation();
    }

protected:
    virtual int rotation() const { return 0; }

    // The checks every read starts with; clears what it reports.
    HRESULT startRead(LONG start, LONG samples, LONG* bytes, LONG* samplesRead) const {
        if (bytes) {
            *bytes = 0;
        }
        if (samplesRead) {
            *samplesRead = 0;
        }
        return start < 0 || samples < 0 || start > length() ? AVIERR_BADPARAM : AVIERR_OK;
    }

    // The bytes of packet i into buffer (which holds its size).
    bool readPacket(std::size_t i, void* buffer) const {
        const Packet& p = m_packets[i];
        if (p.held) {
            std::memcpy(buffer, m_held.data() + p.offset, p.size);
            return true;
        }
        return m_shared->source->readAt(p.offset, buffer, p.size);
    }

    std::shared_ptr<const ContainerShared> m_shared;
    ParametersPtr m_parameters;
    std::vector<Packet> m_packets;
    std::vector<std::uint8_t> m_held;
};

// Reduces num/den to fit a stream header's 32-bit rate and scale.
void fitRate(AVRational r, DWORD& rate, DWORD& scale) {
    if (r.num <= 0 || r.den <= 0) {
        r = {25, 1};
    }
    av_reduce(&r.num, &r.den, r.num, r.den, 0x7FFFFFFF);
    rate = DWORD(r.num);
    scale = DWORD(r.den);
}

class ContainerVideoStream final : public ContainerStreamBase {
public:
    ContainerVideoStream(std::shared_ptr<const ContainerShared> shared, ParametersPtr parameters,
                         std::vector<Packet> packets, std::vector<std::uint8_t> held,
                         AVRational timeBase, AVRational rate, int rotation)
        : ContainerStreamBase(std::move(shared), std::move(parameters), std::move(packets),
                              std::move(held)) {
        m_codec = {m_parameters.get(), rotation};
        m_pts.reserve(m_packets.size());
        for (const Packet& p : m_packets) {
            m_pts.push_back(p.pts);
        }
        m_stored = {m_parameters.get(), timeBase.num, timeBase.den, m_pts.data(), rotation};
        fitRate(rate, m_info.dwRate, m_info.dwScale);
        buildTimes(timeBase);
        buildFormat();
        for (std::size_t i = 0; i < m_packets.size(); ++i) {
            if (m_packets[i].key) {
                m_keys.push_back(LONG(i));
            }
            m_info.dwSuggestedBufferSize =
                std::max<DWORD>(m_info.dwSuggestedBufferSize, m_packets[i].size);
        }
        m_info.fccType = streamtypeVIDEO;
        BITMAPINFOHEADER bi;
        std::memcpy(&bi, m_format.data(), sizeof bi);
        m_info.fccHandler = bi.biCompression;
        m_info.dwLength = DWORD(m_packets.size());
        m_info.dwQuality = DWORD(-1);
        m_info.rcFrame = {0, 0, bi.biWidth, bi.biHeight};
        std::snprintf(m_info.szName, sizeof m_info.szName, "%s video",
                      avcodec_get_name(m_parameters->codec_id));
    }

    void info(AVISTREAMINFO& out) const override { out = m_info; }
    HRESULT readFormat(LONG /*pos*/, std::vector<std::uint8_t>& out) const override {
        out = m_format;
        return AVIERR_OK;
    }
    LONG length() const override { return LONG(m_packets.size()); }

    HRESULT read(LONG start, LONG samples, void* buffer, LONG bufferSize, LONG* bytes,
                 LONG* samplesRead) override {
        if (HRESULT hr = startRead(start, samples, bytes, samplesRead); hr != AVIERR_OK) {
            return hr;
        }
        samples = std::min(samples, length() - start);
        // Whole frames, as many as fit.
        std::uint64_t done = 0;
        LONG n = 0;
        for (; n < samples; ++n) {
            const std::size_t i = std::size_t(start + n);
            const std::uint32_t size = m_packets[i].size;
            if (done + size > 0x7FFFFFFF) {
                break;
            }
            if (buffer) {
                if (bufferSize < 0 || done + size > std::uint64_t(bufferSize)) {
                    if (n == 0) {
                        return AVIERR_BUFFERTOOSMALL;
                    }
                    break;
                }
                if (!readPacket(i, static_cast<std::uint8_t*>(buffer) + done)) {
                    return AVIERR_FILEREAD;
                }
            }
            done += size;
        }
        if (bytes) {
            *bytes = LONG(done);
        }
        if (samplesRead) {
            *samplesRead = n;
        }
        return AVIERR_OK;
    }

    bool isKeyFrame(LONG pos) const override {
        return pos >= 0 && pos < length() && m_packets[std::size_t(pos)].key;
    }

    LONG nearestKey(LONG pos, bool next) const override { return nearestInList(m_keys, pos, next); }

    bool sampleTime(LONG pos, std::int64_t& us) const override {
        if (!m_variable) {
            return AviStream::sampleTime(pos, us);
        }
        if (pos < 0 || std::size_t(pos) >= m_times.size()) {
            return false;
        }
        us = m_times[std::size_t(pos)];
        return true;
    }
    bool hasOwnTimes() const override { return m_variable; }
    const AviCodecSource* codecSource() const override { return &m_codec; }
    // Only when every frame has its time: the frames' order is known then.
    const AviStoredPackets* storedPackets() const override {
        return m_timesKnown ? &m_stored : nullptr;
    }

private:
    int rotation() const override { return m_codec.rotation; }

    // Frame n shows the n-th picture in presentation order: its time is the n-th smallest
    // presentation time, counted from the first. The frames keep these times (a variable rate)
    // unless every one lies where the nominal rate puts it.
    void buildTimes(AVRational timeBase) {
        std::vector<std::int64_t> pts;
        pts.reserve(m_packets.size());
        std::int64_t lastDuration = 0;
        for (const Packet& p : m_packets) {
            if (p.pts != AV_NOPTS_VALUE) {
                pts.push_back(p.pts);
                lastDuration = std::max(lastDuration, p.duration);
            }
        }
        std::sort(pts.begin(), pts.end());
        if (pts.size() != m_packets.size() || pts.empty()) {
            return; // times missing: the rate decides
        }
        m_timesKnown = std::adjacent_find(pts.begin(), pts.end()) == pts.end();
        const double usPerTick = 1e6 * timeBase.num / timeBase.den;
        m_times.reserve(pts.size() + 1);
        for (std::int64_t t : pts) {
            m_times.push_back(std::int64_t(std::floor(double(t - pts.front()) * usPerTick + 1e-6)));
        }
        const std::int64_t nominal =
            std::int64_t(std::floor(1e6 * m_info.dwScale / m_info.dwRate + 1e-6));
        std::int64_t last =
            lastDuration > 0
                ? std::int64_t(double(lastDuration) * usPerTick)
                : (m_times.size() > 1 ? m_times.back() - m_times[m_times.size() - 2] : nominal);
        m_times.push_back(m_times.back() + std::max<std::int64_t>(last, 1));
        // A constant rate puts frame n at n * scale / rate, within half a millisecond.
        m_variable = false;
        for (std::size_t n = 0; n < m_times.size() && !m_variable; ++n) {
            const double atRate = 1e6 * double(n) * m_info.dwScale / m_info.dwRate;
            m_variable = std::fabs(double(m_times[n]) - atRate) > 500.0;
        }
        // A stream of duplicate times gives no usable timeline.
        for (std::size_t n = 1; n < m_times.size() && m_variable; ++n) {
            if (m_times[n] <= m_times[n - 1]) {
                m_times[n] = m_times[n - 1] + 1;
            }
        }
    }

    void buildFormat() {
        const AVCodecParameters& par = *m_parameters;
        const AVCodecTag* tags[] = {avformat_get_riff_video_tags(), nullptr};
        unsigned tag = av_codec_get_tag(tags, par.codec_id);
        if (tag == 0) {
            tag = par.codec_tag != 0 ? par.codec_tag : mmioFOURCC('F', 'F', 'V', 'D');
        }
        BITMAPINFOHEADER bi{};
        bi.biSize = sizeof bi;
        const bool turned = m_codec.rotation == 90 || m_codec.rotation == 270;
        bi.biWidth = turned ? par.height : par.width;
        bi.biHeight = turned ? par.width : par.height;
        bi.biPlanes = 1;
        bi.biBitCount = 24;
        bi.biCompression = tag;
        bi.biSizeImage = DWORD(std::int64_t(bi.biWidth) * bi.biHeight * 3);
        m_format.resize(sizeof bi + std::size_t(std::max(par.extradata_size, 0)));
        std::memcpy(m_format.data(), &bi, sizeof bi);
        if (par.extradata_size > 0) {
            std::memcpy(m_format.data() + sizeof bi, par.extradata,
                        std::size_t(par.extradata_size));
        }
    }

    AVISTREAMINFO m_info{};
    AviCodecSource m_codec{};
    AviStoredPackets m_stored{};
    std::vector<std::int64_t> m_pts; // of every packet, stream time base
    bool m_timesKnown = false;       // every packet has a time of its own
    std::vector<std::uint8_t> m_format;
    std::vector<LONG> m_keys;
    std::vector<std::int64_t> m_times; // microseconds, one more than frames; set when variable
    bool m_variable = false;
};

// Sound as interleaved 16-bit PCM at the source's rate and channel count. Sample 0 is the first
// sample the codec gives after its priming (encoder delay, skipped samples), as ffmpeg decodes
// it. Each packet's samples have their place on that timeline from the packets' lengths in
// samples; a read decodes from a few packets before its first sample (the codec's pre-roll),
// with a fresh decoder, unless it continues the read before.
class ContainerAudioStream final : public ContainerStreamBase {
public:
    ContainerAudioStream(std::shared_ptr<const ContainerShared> shared, ParametersPtr parameters,
                         std::vector<Packet> packets, std::vector<std::uint8_t> held,
                         AVRational timeBase)
        : ContainerStreamBase(std::move(shared), std::move(parameters), std::move(packets),
                              std::move(held)),
          m_timeBase(timeBase) {
        m_stored = {m_parameters.get(), timeBase.num, timeBase.den, nullptr, 0};
        const AVCodecParameters& par = *m_parameters;
        m_channels = std::clamp(par.ch_layout.nb_channels, 1, 8);
        m_rate = par.sample_rate;
        // Codecs that predict across frames (Opus) give the same samples as a decode from the
        // start only after far more than their nominal pre-roll: half a second of it.
        const std::int64_t typical = par.frame_size > 0 ? par.frame_size : 960;
        const std::int64_t preroll =
            par.seek_preroll > 0 ? std::max<std::int64_t>(par.seek_preroll, m_rate / 2) : typical;
        m_preroll =
            std::size_t(std::clamp<std::int64_t>((preroll + typical - 1) / typical + 1, 2, 64));

        WAVEFORMATEX w{};
        w.wFormatTag = WAVE_FORMAT_PCM;
        w.nChannels = WORD(m_channels);
        w.nSamplesPerSec = DWORD(m_rate);
        w.wBitsPerSample = 16;
        w.nBlockAlign = WORD(2 * m_channels);
        w.nAvgBytesPerSec = w.nSamplesPerSec * w.nBlockAlign;
        m_format.resize(sizeof w);
        std::memcpy(m_format.data(), &w, sizeof w);
        m_info.fccType = streamtypeAUDIO;
        m_info.dwScale = 1;
        m_info.dwRate = DWORD(m_rate);
        m_info.dwSampleSize = w.nBlockAlign;
        m_info.dwQuality = DWORD(-1);
        m_info.dwSuggestedBufferSize = w.nAvgBytesPerSec;
        std::snprintf(m_info.szName, sizeof m_info.szName, "%s audio",
                      avcodec_get_name(par.codec_id));
    }

    // Finds where sample 0 lies by decoding the first packets; false when the sound cannot be
    // decoded.
    bool prepare() {
        if (m_rate <= 0 || m_rate > 1000000 || m_packets.empty() || !openDecoder()) {
            return false;
        }
        // Every packet's place from its length in samples: what the codec's headers say, else
        // the container's duration, else the codec's usual frame.
        const AVCodecParameters& par = *m_parameters;
        const std::int64_t typical = par.frame_size > 0 ? par.frame_size : 1024;
        m_first.reserve(m_packets.size() + 1);
        std::int64_t at = 0;
        std::vector<std::uint8_t> head;
        // Vorbis packets say their length only together with the one before.
        AVVorbisParseContext* vorbis = par.codec_id == AV_CODEC_ID_VORBIS && par.extradata_size > 0
                                           ? av_vorbis_parse_init(par.extradata, par.extradata_size)
                                           : nullptr;
        for (std::size_t i = 0; i < m_packets.size(); ++i) {
            const Packet& p = m_packets[i];
            std::int64_t d = 0;
            const std::size_t headBytes = std::min<std::size_t>(p.size, 64);
            head.assign(headBytes + AV_INPUT_BUFFER_PADDING_SIZE, 0);
            if (p.size > 0 && readHead(i, head.data(), headBytes)) {
                d = vorbis ? av_vorbis_parse_frame(vorbis, head.data(), int(headBytes))
                           : av_get_audio_frame_duration2(m_parameters.get(), int(p.size));
            }
            if (d <= 0 && p.duration > 0) {
                d = av_rescale_q(p.duration, m_timeBase, AVRational{1, m_rate});
            }
            if (d <= 0) {
                d = typical;
            }
            m_first.push_back(at);
            at += std::clamp<std::int64_t>(d, 0, 1 << 20);
        }
        m_first.push_back(at);
        av_vorbis_parse_free(&vorbis);
        // Sample 0 is the first one the decoder gives from the stream's start.
        bool found = false;
        for (std::size_t i = 0; i < m_packets.size() && i < 64 && !found; ++i) {
            sendPacket(i);
            while (!found && avcodec_receive_frame(m_ctx.get(), m_frame.get()) == 0) {
                m_base = placeOf(packetOfFrame(i), m_frame->nb_samples, false);
                found = true;
                av_frame_unref(m_frame.get());
            }
        }
        if (!found) {
            return false;
        }
        const Packet& last = m_packets.back();
        std::int64_t total = at - m_base - last.skipEnd;
        // The container's end, where its times are exact to the sample (MP4 edit lists).
        if (m_timeBase.num == 1 && m_timeBase.den == m_rate && last.pts != AV_NOPTS_VALUE &&
            m_packets.front().pts != AV_NOPTS_VALUE) {
            std::int64_t firstShown = m_packets.front().pts;
            for (const Packet& p : m_packets) {
                if (!p.discard) {
                    firstShown = p.pts + p.skipStart;
                    break;
                }
            }
            total = std::min(total, last.pts + last.duration - firstShown);
        }
        m_total = std::clamp<std::int64_t>(total, 0, 0x7FFFFFFF);
        m_info.dwLength = DWORD(m_total);
        m_running = false;
        return m_total > 0;
    }

    void info(AVISTREAMINFO& out) const override { out = m_info; }
    HRESULT readFormat(LONG /*pos*/, std::vector<std::uint8_t>& out) const override {
        out = m_format;
        return AVIERR_OK;
    }
    LONG length() const override { return LONG(m_total); }
    const AviStoredPackets* storedPackets() const override { return &m_stored; }
    bool isKeyFrame(LONG pos) const override { return pos >= 0 && pos < length(); }

    HRESULT read(LONG start, LONG samples, void* buffer, LONG bufferSize, LONG* bytes,
                 LONG* samplesRead) override {
        if (HRESULT hr = startRead(start, samples, bytes, samplesRead); hr != AVIERR_OK) {
            return hr;
        }
        const LONG align = LONG(2 * m_channels);
        samples = std::min(samples, length() - start);
        if (buffer) {
            if (bufferSize < align && samples > 0) {
                return AVIERR_BUFFERTOOSMALL;
            }
            samples = std::min(samples, bufferSize / align);
            std::lock_guard lock(m_mutex);
            decodeInto(start, samples, static_cast<std::uint8_t*>(buffer));
        }
        if (bytes) {
            *bytes = samples * align;
        }
        if (samplesRead) {
            *samplesRead = samples;
        }
        return AVIERR_OK;
    }

private:
    bool readHead(std::size_t i, std::uint8_t* buffer, std::size_t bytes) const {
        const Packet& p = m_packets[i];
        if (p.held) {
            std::memcpy(buffer, m_held.data() + p.offset, bytes);
            return true;
        }
        return m_shared->source->readAt(p.offset, buffer, bytes);
    }

    // The packet the frame just received came from (its position carries the packet's number).
    std::size_t packetOfFrame(std::size_t sent) const {
        const std::int64_t n = m_frame->pkt_pos;
        return n >= 0 && std::size_t(n) < m_packets.size() ? std::size_t(n) : sent;
    }

    // Where on the decoder's timeline (before sample 0 is fixed) a frame of n samples from
    // packet i starts: a short frame lost its first samples (priming), except at the very end.
    std::int64_t placeOf(std::size_t i, int n, bool fromBase = true) const {
        const std::int64_t length = m_first[i + 1] - m_first[i];
        std::int64_t at = m_first[i];
        if (n < length && i + 1 < m_packets.size()) {
            at += length - n;
        }
        return fromBase ? at - m_base : at;
    }

    bool openDecoder() {
        quietFfmpegLogs();
        const AVCodec* codec = avcodec_find_decoder(m_parameters->codec_id);
        if (!codec) {
            return false;
        }
        m_ctx.reset(avcodec_alloc_context3(codec));
        m_frame.reset(av_frame_alloc());
        m_pkt.reset(av_packet_alloc());
        if (!m_ctx || !m_frame || !m_pkt ||
            avcodec_parameters_to_context(m_ctx.get(), m_parameters.get()) < 0) {
            return false;
        }
        m_ctx->pkt_timebase = m_timeBase;
        m_swr.reset();
        return avcodec_open2(m_ctx.get(), codec, nullptr) >= 0;
    }

    // Sends packet i with its time and the samples the container drops from it.
    bool sendPacket(std::size_t i) {
        const Packet& p = m_packets[i];
        av_packet_unref(m_pkt.get());
        if (p.size == 0 || av_new_packet(m_pkt.get(), int(p.size)) < 0 ||
            !readPacket(i, m_pkt->data)) {
            return false;
        }
        m_pkt->pts = m_pkt->dts = p.pts;
        m_pkt->duration = p.duration;
        m_pkt->pos = std::int64_t(i);
        if (p.discard) {
            m_pkt->flags |= AV_PKT_FLAG_DISCARD;
        }
        if (p.skipStart > 0 || p.skipEnd > 0) {
            if (std::uint8_t* side =
                    av_packet_new_side_data(m_pkt.get(), AV_PKT_DATA_SKIP_SAMPLES, 10)) {
                AV_WL32(side, p.skipStart);
                AV_WL32(side + 4, p.skipEnd);
                side[8] = side[9] = 0;
            }
        }
        const int r = avcodec_send_packet(m_ctx.get(), m_pkt.get());
        return r >= 0 || r == AVERROR_INVALIDDATA;
    }

    // The packet whose samples hold sample s (counted from the first packet's).
    std::size_t packetOf(std::int64_t s) const {
        auto it = std::upper_bound(m_first.begin(), m_first.end() - 1, s);
        return std::size_t(std::max<std::ptrdiff_t>(0, (it - m_first.begin()) - 1));
    }

    // Fills out with samples [start, start + count); silence where the codec gives nothing.
    void decodeInto(LONG start, LONG count, std::uint8_t* out) {
        const std::size_t align = std::size_t(2 * m_channels);
        std::memset(out, 0, std::size_t(count) * align);
        std::int64_t want = start;
        const std::int64_t end = std::int64_t(start) + count;
        take(want, end, start, out);
        if (want >= end) {
            return;
        }
        if (!m_running || want != m_cursor) {
            // A fresh decoder: one flushed may keep what it skips at a stream's start.
            if (!openDecoder()) {
                m_running = false;
                return;
            }
            const std::size_t target = packetOf(want + m_base);
            m_next = target > m_preroll ? target - m_preroll : 0;
            m_running = true;
            m_pending.clear();
        }
        int errors = 0;
        while (want < end && m_next <= m_packets.size()) {
            const std::size_t i = m_next++;
            if (i == m_packets.size()) {
                avcodec_send_packet(m_ctx.get(), nullptr); // the last frames out
            } else if (!sendPacket(i) && m_packets[i].size > 0 && ++errors > 8) {
                break; // leaves silence for the rest
            }
            while (avcodec_receive_frame(m_ctx.get(), m_frame.get()) == 0) {
                convertFrame(
                    placeOf(packetOfFrame(std::min(i, m_packets.size() - 1)), m_frame->nb_samples));
                av_frame_unref(m_frame.get());
                take(want, end, start, out);
            }
        }
        if (m_next > m_packets.size()) {
            m_running = false; // drained: the next read starts afresh
        }
    }

    // The frame just decoded, as PCM placed at timeline sample at, into m_pending.
    void convertFrame(std::int64_t at) {
        const int channels = m_frame->ch_layout.nb_channels;
        if (!m_swr || m_swrFormat != m_frame->format || m_swrRate != m_frame->sample_rate ||
            m_swrChannels != channels) {
            SwrContext* s = nullptr;
            // Zeroed: copying into a layout first frees what it holds.
            AVChannelLayout outLayout{}, inLayout{};
            av_channel_layout_default(&outLayout, m_channels);
            if (m_frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
                av_channel_layout_default(&inLayout, channels);
            } else {
                av_channel_layout_copy(&inLayout, &m_frame->ch_layout);
            }
            const int ok = swr_alloc_set_opts2(&s, &outLayout, AV_SAMPLE_FMT_S16, m_rate, &inLayout,
                                               AVSampleFormat(m_frame->format),
                                               m_frame->sample_rate, 0, nullptr);
            av_channel_layout_uninit(&inLayout);
            av_channel_layout_uninit(&outLayout);
            if (ok < 0 || swr_init(s) < 0) {
                swr_free(&s);
                m_swr.reset();
                m_pending.clear();
                return;
            }
            m_swr.reset(s);
            m_swrFormat = m_frame->format;
            m_swrRate = m_frame->sample_rate;
            m_swrChannels = channels;
        }
        const std::size_t align = std::size_t(2 * m_channels);
        const int room = std::max(swr_get_out_samples(m_swr.get(), m_frame->nb_samples), 0);
        m_pending.resize(std::size_t(room) * align);
        std::uint8_t* planes[1] = {m_pending.data()};
        const int got = swr_convert(m_swr.get(), planes, room,
                                    const_cast<const std::uint8_t**>(m_frame->extended_data),
                                    m_frame->nb_samples);
        m_pending.resize(std::size_t(std::max(got, 0)) * align);
        m_pendingStart = at;
        m_cursor = at + std::max(got, 0);
    }

    // Copies what m_pending holds of [want, end) into out (which starts at sample start).
    void take(std::int64_t& want, std::int64_t end, LONG start, std::uint8_t* out) {
        const std::size_t align = std::size_t(2 * m_channels);
        const std::int64_t have = std::int64_t(m_pending.size() / align);
        const std::int64_t from = std::max(want, m_pendingStart);
        const std::int64_t to = std::min(end, m_pendingStart + have);
        if (from >= to) {
            return;
        }
        std::memcpy(out + std::size_t(from - start) * align,
                    m_pending.data() + std::size_t(from - m_pendingStart) * align,
                    std::size_t(to - from) * align);
        want = to;
    }

    AVRational m_timeBase;
    AviStoredPackets m_stored{};
    AVISTREAMINFO m_info{};
    std::vector<std::uint8_t> m_format;
    int m_channels = 2;
    int m_rate = 0;
    std::int64_t m_base = 0;           // where sample 0 lies among the packets' samples
    std::vector<std::int64_t> m_first; // where each packet's samples start, from the first's
    std::int64_t m_total = 0;
    std::size_t m_preroll = 2;

    // Decoding, under m_mutex.
    std::mutex m_mutex;
    CodecContextPtr m_ctx;
    FramePtr m_frame;
    PacketPtr m_pkt;
    std::unique_ptr<SwrContext, SwrDeleter> m_swr;
    int m_swrFormat = -1, m_swrRate = 0, m_swrChannels = 0;
    bool m_running = false;              // the decoder goes on from m_next
    std::size_t m_next = 0;              // next packet to send; the end: drain
    std::int64_t m_cursor = 0;           // timeline sample the next frame out starts at
    std::vector<std::uint8_t> m_pending; // PCM of the frame decoded last
    std::int64_t m_pendingStart = 0;     // its first timeline sample
};

class ContainerFile final : public AviFile {
public:
    ContainerFile(std::string container, std::vector<AviRef<AviStream>> streams)
        : m_container(std::move(container)), m_streams(std::move(streams)) {}

    HRESULT info(AVIFILEINFO& out) const override {
        out = {};
        out.dwStreams = DWORD(m_streams.size());
        out.dwScale = 1000;
        out.dwRate = 1000000; // lengths in milliseconds
        for (const auto& s : m_streams) {
            AVISTREAMINFO si;
            s->info(si);
            if (si.fccType == streamtypeVIDEO && out.dwWidth == 0) {
                out.dwWidth = DWORD(si.rcFrame.right);
                out.dwHeight = DWORD(si.rcFrame.bottom);
                out.dwSuggestedBufferSize = si.dwSuggestedBufferSize;
            }
            std::int64_t us = 0;
            if (s->sampleTime(s->length(), us)) {
                out.dwLength =
                    std::max(out.dwLength, DWORD(std::min<std::int64_t>(us / 1000, 0x7FFFFFFF)));
            }
        }
        std::snprintf(out.szFileType, sizeof out.szFileType, "%s", m_container.c_str());
        return AVIERR_OK;
    }

    HRESULT getStream(DWORD fccType, LONG n, AviStream** out) override {
        return pickStream(m_streams, fccType, n, out);
    }

private:
    std::string m_container;
    std::vector<AviRef<AviStream>> m_streams;
};

// Degrees clockwise that the stream's display matrix turns its pictures, in quarter turns.
int rotationOf(const AVStream* st) {
    std::size_t size = 0;
    const auto* matrix = reinterpret_cast<const std::int32_t*>(
        av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size));
    if (!matrix || size < 9 * sizeof(std::int32_t)) {
        return 0;
    }
    const double ccw = av_display_rotation_get(matrix);
    if (std::isnan(ccw)) {
        return 0;
    }
    long turns = std::lround(-ccw / 90.0);
    return int(((turns % 4) + 4) % 4) * 90;
}

// Collects one stream's packets during the demux pass.
struct Collected {
    int index;
    bool video;
    std::vector<Packet> packets;
    std::vector<std::uint8_t> held;
    std::uint64_t lastEnd = 0; // where the last packet found in the file ends
};

// Where the packet's bytes lie contiguous in the file, if they do: at its position, a little
// after it (behind a block header), or right after the packet before (laced frames).
bool findInFile(const AviByteSource& source, const AVPacket& pkt, std::uint64_t after,
                std::uint64_t& offset, std::vector<std::uint8_t>& scratch) {
    const std::size_t size = std::size_t(pkt.size);
    const std::uint64_t total = source.size();
    const std::size_t head = std::min(size, kCompared);
    auto matchesAt = [&](std::uint64_t at) {
        if (at > total || size > total - at) {
            return false;
        }
        scratch.resize(head);
        if (!source.readAt(at, scratch.data(), head) ||
            std::memcmp(scratch.data(), pkt.data, head) != 0) {
            return false;
        }
        if (size > head) {
            const std::size_t tail = std::min(size - head, kCompared);
            scratch.resize(tail);
            if (!source.readAt(at + size - tail, scratch.data(), tail) ||
                std::memcmp(scratch.data(), pkt.data + size - tail, tail) != 0) {
                return false;
            }
        }
        offset = at;
        return true;
    };
    if (pkt.pos >= 0) {
        const auto pos = std::uint64_t(pkt.pos);
        if (matchesAt(pos)) {
            return true;
        }
        // A block header before the bytes: find where they start.
        std::vector<std::uint8_t> window(kSearchWindow + head);
        const std::size_t have =
            pos < total ? std::size_t(std::min<std::uint64_t>(window.size(), total - pos)) : 0;
        if (have >= head && source.readAt(pos, window.data(), have)) {
            for (std::size_t i = 1; i + head <= have; ++i) {
                if (std::memcmp(window.data() + i, pkt.data, head) == 0 && matchesAt(pos + i)) {
                    return true;
                }
            }
        }
    }
    return after > 0 && matchesAt(after);
}

} // namespace

const char* const kAviMovieExtensions[] = {".avi", ".mp4",  ".m4v", ".mov", ".mkv",  ".webm",
                                           ".ts",  ".m2ts", ".mts", ".mpg", ".mpeg", nullptr};

bool AVIIsMovieName(const char* name) {
    if (!name) {
        return false;
    }
    const char* dot = std::strrchr(name, '.');
    if (!dot || std::strchr(dot, '/')) {
        return false;
    }
    for (const char* const* e = kAviMovieExtensions; *e; ++e) {
        if (strcasecmp(dot, *e) == 0) {
            return true;
        }
    }
    return false;
}

bool aviLooksLikeRiff(const AviByteSource& source) {
    char head[4] = {};
    if (source.size() < 12) {
        return true; // too short for any container: the AVI reader names the fault
    }
    return source.readAt(0, head, 4) && std::memcmp(head, "RIFF", 4) == 0;
}

HRESULT containerOpenSource(std::shared_ptr<const AviByteSource> source, AviFile** out) {
    *out = nullptr;
    quietFfmpegLogs();
    IoCursor cursor{source.get()};
    constexpr int kBuffer = 1 << 16;
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kBuffer));
    if (!buffer) {
        return AVIERR_MEMORY;
    }
    std::unique_ptr<AVIOContext, IoDeleter> io(
        avio_alloc_context(buffer, kBuffer, 0, &cursor, &IoCursor::read, nullptr, &IoCursor::seek));
    if (!io) {
        av_free(buffer);
        return AVIERR_MEMORY;
    }
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) {
        return AVIERR_MEMORY;
    }
    raw->pb = io.get();
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    raw->format_whitelist = av_strdup(kContainers);
    raw->codec_whitelist = nullptr;
    if (avformat_open_input(&raw, nullptr, nullptr, nullptr) < 0) {
        return AVIERR_BADFORMAT; // raw is freed on failure
    }
    std::unique_ptr<AVFormatContext, FormatDeleter> fmt(raw);
    // The decoders that probe the streams are held to the picture-size bound as ours are: a
    // damaged stream coding a huge picture must not make them allocate gigabytes.
    std::vector<AVDictionary*> probeOptions(fmt->nb_streams, nullptr);
    for (AVDictionary*& o : probeOptions) {
        av_dict_set_int(&o, "max_pixels", kMaxPicturePixels, 0);
    }
    const int probed = avformat_find_stream_info(fmt.get(), probeOptions.data());
    for (AVDictionary*& o : probeOptions) {
        av_dict_free(&o);
    }
    if (probed < 0) {
        return AVIERR_BADFORMAT;
    }
    std::vector<Collected> kept;
    std::vector<int> slot(fmt->nb_streams, -1);
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        AVStream* st = fmt->streams[i];
        const AVCodecParameters* par = st->codecpar;
        const bool video = par->codec_type == AVMEDIA_TYPE_VIDEO &&
                           !(st->disposition & AV_DISPOSITION_ATTACHED_PIC) && par->width > 0 &&
                           par->height > 0 && par->width <= 16384 && par->height <= 16384 &&
                           std::int64_t(par->width) * par->height <= std::int64_t(8192) * 8192;
        const bool audio = par->codec_type == AVMEDIA_TYPE_AUDIO && par->sample_rate > 0 &&
                           par->ch_layout.nb_channels > 0;
        if (!video && !audio) {
            st->discard = AVDISCARD_ALL;
            continue;
        }
        slot[i] = int(kept.size());
        kept.push_back({int(i), video, {}, {}, 0});
    }
    if (kept.empty()) {
        return AVIERR_BADFORMAT;
    }
    PacketPtr pkt(av_packet_alloc());
    if (!pkt) {
        return AVIERR_MEMORY;
    }
    std::vector<std::uint8_t> scratch;
    std::uint64_t heldBytes = 0;
    for (;;) {
        const int r = av_read_frame(fmt.get(), pkt.get());
        if (r < 0) {
            break; // the end, or damage: the packets before it are kept
        }
        const int s = pkt->stream_index >= 0 && unsigned(pkt->stream_index) < fmt->nb_streams
                          ? slot[std::size_t(pkt->stream_index)]
                          : -1;
        if (s < 0 || pkt->size < 0) {
            av_packet_unref(pkt.get());
            continue;
        }
        Collected& c = kept[std::size_t(s)];
        if (c.packets.size() >= 0x7FFFFFF0u) {
            av_packet_unref(pkt.get());
            return AVIERR_MEMORY;
        }
        Packet p{};
        p.size = std::uint32_t(pkt->size);
        p.key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
        p.discard = (pkt->flags & AV_PKT_FLAG_DISCARD) != 0;
        p.pts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
        p.duration = pkt->duration;
        if (p.pts == AV_NOPTS_VALUE && !c.packets.empty() &&
            c.packets.back().pts != AV_NOPTS_VALUE) {
            p.pts = c.packets.back().pts + std::max<std::int64_t>(c.packets.back().duration, 0);
        } else if (p.pts == AV_NOPTS_VALUE && !c.video) {
            p.pts = 0;
        }
        std::size_t sideSize = 0;
        if (const std::uint8_t* side =
                av_packet_get_side_data(pkt.get(), AV_PKT_DATA_SKIP_SAMPLES, &sideSize);
            side && sideSize >= 8) {
            p.skipStart = AV_RL32(side);
            p.skipEnd = AV_RL32(side + 4);
        }
        std::uint64_t offset = 0;
        if (pkt->size == 0) {
            p.offset = 0;
        } else if (findInFile(*source, *pkt, c.lastEnd, offset, scratch)) {
            p.offset = offset;
            c.lastEnd = offset + p.size;
        } else {
            heldBytes += p.size;
            if (heldBytes > kMaxHeldBytes) {
                av_packet_unref(pkt.get());
                return AVIERR_MEMORY;
            }
            p.held = true;
            p.offset = c.held.size();
            c.held.insert(c.held.end(), pkt->data, pkt->data + pkt->size);
        }
        c.packets.push_back(p);
        av_packet_unref(pkt.get());
    }
    auto shared = std::make_shared<ContainerShared>();
    shared->source = source;
    shared->container = fmt->iformat->name;
    if (shared->container.rfind("mov", 0) == 0) {
        // One demuxer reads both: the brand tells MP4 from QuickTime.
        const AVDictionaryEntry* brand = av_dict_get(fmt->metadata, "major_brand", nullptr, 0);
        shared->container = brand && std::strncmp(brand->value, "qt", 2) == 0 ? "mov" : "mp4";
    } else if (shared->container.rfind("matroska", 0) == 0) {
        shared->container = "matroska";
    }
    std::vector<AviRef<AviStream>> streams;
    // Video streams first, as AVI movies usually have them.
    for (int pass = 0; pass < 2; ++pass) {
        for (Collected& c : kept) {
            if (c.video != (pass == 0) || c.packets.empty()) {
                continue;
            }
            AVStream* st = fmt->streams[c.index];
            ParametersPtr par(avcodec_parameters_alloc());
            if (!par || avcodec_parameters_copy(par.get(), st->codecpar) < 0) {
                return AVIERR_MEMORY;
            }
            if (c.video) {
                if (!avcodec_find_decoder(par->codec_id)) {
                    continue;
                }
                AVRational rate =
                    st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
                streams.push_back(AviRef<AviStream>::adopt(new ContainerVideoStream(
                    shared, std::move(par), std::move(c.packets), std::move(c.held), st->time_base,
                    rate, rotationOf(st))));
            } else {
                auto* a = new ContainerAudioStream(shared, std::move(par), std::move(c.packets),
                                                   std::move(c.held), st->time_base);
                auto ref = AviRef<AviStream>::adopt(a);
                if (a->prepare()) {
                    streams.push_back(std::move(ref));
                }
            }
        }
    }
    if (streams.empty()) {
        return AVIERR_BADFORMAT;
    }
    *out = new ContainerFile(shared->container, std::move(streams));
    return AVIERR_OK;
}
