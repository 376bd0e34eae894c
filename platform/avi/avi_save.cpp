// AVISaveV: each stream is either copied as stored, copied with its spans' heads re-encoded
// (smart rendering, when a span starts at a frame that is not a key frame), or decoded and
// re-encoded; audio chunks of about one interleave period sit before the video frames of the
// same period.
#include "platform/avi/avi_mux.h"
#include "platform/avi/avi_save_video.h"
#include "platform/replacefile.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

namespace avi {

namespace {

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
        if (p.data.empty()) {
            continue;
        }
        const auto bytes = static_cast<std::uint32_t>(p.data.size());
        const HRESULT hr = mux.write(index, p.data.data(), bytes, true, samplesOf(bytes));
        if (hr != AVIERR_OK) {
            return hr;
        }
    }
    return AVIERR_OK;
}

// Converts bytes of in through the audio converter into out (grown to hold the result);
// used: the bytes written. start: a fresh decode; last: no more input comes.
HRESULT convertSound(HACMSTREAM acm, std::vector<std::uint8_t>& in, LONG bytes, bool start,
                     bool last, std::vector<std::uint8_t>& out, std::size_t& used) {
    DWORD outSize = 0;
    if (acmStreamSize(acm, static_cast<DWORD>(std::max<LONG>(bytes, 1)), &outSize,
                      ACM_STREAMSIZEF_SOURCE) != MMSYSERR_NOERROR) {
        return AVIERR_COMPRESSOR;
    }
    out.resize(std::max<DWORD>(outSize, 16) + 65536);
    ACMSTREAMHEADER h{};
    h.cbStruct = sizeof h;
    h.pbSrc = in.data();
    h.cbSrcLength = static_cast<DWORD>(bytes);
    h.pbDst = out.data();
    h.cbDstLength = static_cast<DWORD>(out.size());
    if (acmStreamPrepareHeader(acm, &h, 0) != MMSYSERR_NOERROR) {
        return AVIERR_COMPRESSOR;
    }
    DWORD flags = ACM_STREAMCONVERTF_BLOCKALIGN;
    if (start) {
        flags |= ACM_STREAMCONVERTF_START;
    }
    if (last) {
        flags |= ACM_STREAMCONVERTF_END;
    }
    const MMRESULT r = acmStreamConvert(acm, &h, flags);
    acmStreamUnprepareHeader(acm, &h, 0);
    if (r != MMSYSERR_NOERROR) {
        return AVIERR_COMPRESSOR;
    }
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
        if (!block) {
            return nullptr;
        }
        const auto parts = AviEditStream::spansOf(sound, 0, sound->length());
        if (parts.empty()) {
            return nullptr;
        }
        std::vector<AviEditStream::Segment> frames;
        if (picture) {
            frames = AviEditStream::spansOf(picture, 0, picture->length());
        }
        const bool byPicture = frames.size() == parts.size();
        auto a = std::make_unique<SoundAligner>();
        a->m_rate = f.nSamplesPerSec;
        a->m_channels = f.nChannels;
        a->m_block = block;
        a->m_history = codec.history;
        a->m_period = period;
        double at = 0;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            std::vector<std::uint8_t> own;
            if (parts[i].stream->readFormat(parts[i].start, own) != AVIERR_OK || own != format) {
                return nullptr;
            }
            AVISTREAMINFO si{};
            parts[i].stream->info(si);
            if (!si.dwRate || !si.dwScale) {
                return nullptr;
            }
            Span sp;
            sp.base = parts[i].stream.get();
            sp.info = si;
            sp.from = double(parts[i].start) * si.dwScale / si.dwRate;
            double seconds = double(parts[i].length) * si.dwScale / si.dwRate;
            if (byPicture) {
                AVISTREAMINFO vi{};
                frames[i].stream->info(vi);
                if (!vi.dwRate || !vi.dwScale) {
                    return nullptr;
                }
                const double from = double(frames[i].start) * vi.dwScale / vi.dwRate;
                // The sound cut for these frames starts in the block holding their time.
                if (std::abs(from - sp.from) > double(block) / f.nSamplesPerSec + 0.002) {
                    return plan(sound, nullptr, format, period);
                }
                sp.from = from;
                seconds = double(frames[i].length) * vi.dwScale / vi.dwRate;
            }
            sp.first = std::llround(at * f.nSamplesPerSec);
            at += seconds;
            sp.end = std::llround(at * f.nSamplesPerSec);
            a->m_spans.push_back(sp);
        }
        const Span& only = a->m_spans.front();
        if (a->m_spans.size() == 1 && (!byPicture || (only.from == 0 && parts[0].start == 0))) {
            return nullptr;
        }
        HRESULT hr = AVIERR_OK;
        a->m_encoder = createSourceFormatEncoder(format, hr);
        if (!a->m_encoder) {
            return nullptr;
        }
        a->m_drop = a->m_encoder->delay();
        WAVEFORMATEX pcm{WAVE_FORMAT_PCM,
                         f.nChannels,
                         f.nSamplesPerSec,
                         f.nSamplesPerSec * f.nChannels * 2,
                         static_cast<WORD>(f.nChannels * 2),
                         16,
                         0};
        std::vector<std::uint8_t> full = format;
        if (full.size() < sizeof(WAVEFORMATEX)) {
            full.resize(sizeof(WAVEFORMATEX), 0);
        }
        if (acmStreamOpen(&a->m_acm, nullptr, reinterpret_cast<const WAVEFORMATEX*>(full.data()),
                          &pcm, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME) != MMSYSERR_NOERROR) {
            a->m_acm = nullptr;
            return nullptr;
        }
        a->m_sampleSize = only.info.dwSampleSize;
        return a;
    }

    ~SoundAligner() {
        if (m_acm) {
            acmStreamClose(m_acm, 0);
        }
    }

    double nextTime() const {
        if (m_flushed) {
            return std::numeric_limits<double>::infinity();
        }
        return double(m_made) / m_rate;
    }

    // About one period of sound: decoded, cut, encoded and written.
    HRESULT step(AviMuxer& mux, unsigned index) {
        const std::int64_t until =
            m_made + std::max<std::int64_t>(1, std::llround(m_period * m_rate));
        std::vector<EncodedPacket> packets;
        HRESULT hr = AVIERR_OK;
        while (hr == AVIERR_OK && m_span < m_spans.size() && m_made < until) {
            hr = fill(packets);
        }
        if (hr == AVIERR_OK && m_span >= m_spans.size() && !m_flushed) {
            hr = m_encoder->flush(packets);
            m_flushed = true;
        }
        if (hr != AVIERR_OK) {
            return hr;
        }
        return writeSound(mux, index, packets, [this](std::uint32_t bytes) {
            return m_sampleSize ? bytes / m_sampleSize : 1;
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
        if (f.nChannels == 0 || f.nSamplesPerSec == 0) {
            return {};
        }
        if (f.wFormatTag == WAVE_FORMAT_MPEGLAYER3) {
            return {f.nSamplesPerSec < 32000 ? 576 : 1152, 10};
        }
        if (f.wFormatTag == WAVE_FORMAT_DOLBY_AC3) {
            return {1536, 2};
        }
        if (f.wFormatTag == WAVE_FORMAT_ADPCM && f.nBlockAlign > 7 * f.nChannels) {
            return {(f.nBlockAlign - 7 * f.nChannels) * 2 / f.nChannels + 2, 0};
        }
        return {};
    }

    // Where m_span's decoding starts: a stored position some blocks before its time (MP3
    // frames need the reservoir and the filter history of the frames before), and the
    // samples to skip from there.
    void startSpan() {
        const Span& sp = m_spans[m_span];
        const LONG first = sp.base->start(), end = first + sp.base->length();
        LONG pos = static_cast<LONG>(std::floor(sp.from * sp.info.dwRate / sp.info.dwScale));
        double units = 1; // stored positions per block
        if (sp.info.dwSampleSize && m_sampleSize > 0) {
            WAVEFORMATEX f{};
            std::vector<std::uint8_t> fmt;
            sp.base->readFormat(first, fmt);
            std::memcpy(&f, fmt.data(), std::min(fmt.size(), sizeof f));
            if (f.nBlockAlign != sp.info.dwSampleSize || f.nBlockAlign <= 1) {
                units = double(sp.info.dwRate) / sp.info.dwScale * m_block / m_rate; // bytes
            }
        }
        pos = std::clamp<LONG>(pos - static_cast<LONG>(std::ceil(m_history * units)), first,
                               std::max(first, end - 1));
        if (units > 1) {
            pos = frameStart(sp.base, pos, end);
        }
        m_at = pos;
        m_skip = std::max<std::int64_t>(
            0, std::llround((sp.from - double(pos) * sp.info.dwScale / sp.info.dwRate) * m_rate));
        m_taken = 0;
        m_startDecoder = true;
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
            if (version == 1 || rate == 3) {
                return 0;
            }
            const int kbps = version == 3 ? kbps1[bitrate] : kbps2[bitrate];
            const int hz = rates[rate] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
            return kbps ? (version == 3 ? 144000 : 72000) * kbps / hz + pad : 0;
        }
        if (b[0] == 0x0B && b[1] == 0x77) {
            static const int kbps[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                         192, 224, 256, 320, 384, 448, 512, 576, 640};
            const int rate = b[4] >> 6, code = b[4] & 0x3F;
            if (rate == 3 || code >= 38) {
                return 0;
            }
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
        if (want <= 8 || s->read(pos, want, buf.data(), want, &bytes, &got) != AVIERR_OK) {
            return pos;
        }
        for (LONG i = 0; i + 8 <= bytes; ++i) {
            const int n = frameBytes(&buf[std::size_t(i)]);
            if (n > 0 && (i + n + 8 > bytes || frameBytes(&buf[std::size_t(i + n)]) > 0)) {
                return pos + i;
            }
        }
        return pos;
    }

    // Decodes from the current span until `until` output samples exist or the span is done.
    HRESULT fill(std::vector<EncodedPacket>& packets) {
        if (!m_started) {
            startSpan();
            m_started = true;
        }
        const Span& sp = m_spans[m_span];
        const std::int64_t want = sp.end - sp.first;
        const LONG end = sp.base->start() + sp.base->length();
        HRESULT hr = AVIERR_OK;
        if (m_taken < want && m_at < end) {
            const LONG n =
                m_sampleSize
                    ? std::min<LONG>(end - m_at, std::max<LONG>(1, 4096 / LONG(m_sampleSize)))
                    : 1;
            LONG bytes = 0, got = 0;
            hr = sp.base->read(m_at, n, nullptr, 0, &bytes, &got);
            if (hr != AVIERR_OK) {
                return hr;
            }
            m_input.resize(std::max<std::size_t>(bytes, 1));
            hr = sp.base->read(m_at, n, m_input.data(), bytes, &bytes, &got);
            if (hr != AVIERR_OK) {
                return hr;
            }
            if (got <= 0) {
                return AVIERR_FILEREAD;
            }
            m_at += got;
            hr = decode(bytes, m_at >= end);
            if (hr != AVIERR_OK) {
                return hr;
            }
            return take(want, packets);
        }
        if (m_taken < want && m_span + 1 < m_spans.size()) {
            // The source ends before the span does: silence up to the next span.
            m_skip = 0;
            m_pcm.assign(std::size_t(want - m_taken) * m_channels, 0);
            hr = take(want, packets);
            if (hr != AVIERR_OK) {
                return hr;
            }
        }
        ++m_span;
        m_started = false;
        return AVIERR_OK;
    }

    HRESULT decode(LONG bytes, bool last) {
        std::size_t used = 0;
        const HRESULT hr =
            convertSound(m_acm, m_input, bytes, m_startDecoder, last, m_output, used);
        m_startDecoder = false;
        if (hr != AVIERR_OK) {
            return hr;
        }
        const auto* samples = reinterpret_cast<const std::int16_t*>(m_output.data());
        m_pcm.assign(samples, samples + used / 2);
        return AVIERR_OK;
    }

    // Moves the decoded samples in m_pcm that belong to the span to the encoder.
    HRESULT take(std::int64_t want, std::vector<EncodedPacket>& packets) {
        std::size_t frames = m_pcm.size() / m_channels;
        std::size_t from = 0;
        const auto skipped = static_cast<std::size_t>(std::min<std::int64_t>(m_skip, frames));
        m_skip -= static_cast<std::int64_t>(skipped);
        from += skipped;
        std::size_t n = std::min<std::size_t>(frames - from, std::size_t(want - m_taken));
        m_taken += static_cast<std::int64_t>(n);
        m_made += static_cast<std::int64_t>(n);
        // The encoder's priming: the first samples are left out, so its decode starts on time.
        const auto dropped = static_cast<std::size_t>(std::min<std::int64_t>(m_drop, n));
        m_drop -= static_cast<std::int64_t>(dropped);
        from += dropped;
        n -= dropped;
        if (n == 0) {
            return AVIERR_OK;
        }
        return m_encoder->encode(
            reinterpret_cast<const std::uint8_t*>(m_pcm.data() + from * m_channels),
            n * m_channels * 2, packets);
    }

    std::vector<Span> m_spans;
    DWORD m_rate = 0;
    WORD m_channels = 0;
    int m_block = 0, m_history = 0;
    double m_period = 1;
    DWORD m_sampleSize = 0;
    std::unique_ptr<AudioEncoder> m_encoder;
    HACMSTREAM m_acm = nullptr;
    std::size_t m_span = 0;
    bool m_started = false, m_startDecoder = false, m_flushed = false;
    LONG m_at = 0;            // next stored position of the span's stream to decode
    std::int64_t m_skip = 0;  // decoded samples before the span's time
    std::int64_t m_taken = 0; // samples of the span written
    std::int64_t m_made = 0;  // output samples
    std::int64_t m_drop = 0;  // encoder priming still to leave out
    std::vector<std::uint8_t> m_input, m_output;
    std::vector<std::int16_t> m_pcm;
};

class AudioTrack final : public Track {
public:
    // picture: the video saved beside (borrowed, may be null).
    AudioTrack(AviStream* s, const AVICOMPRESSOPTIONS* o, double period, AviStream* picture)
        : m_src(s), m_opts(o), m_period(period), m_picture(picture) {}
    ~AudioTrack() override {
        if (m_acm) {
            acmStreamClose(m_acm, 0);
        }
    }

    HRESULT prepare(MuxStream& out) override {
        m_src->info(m_info);
        m_len = m_src->length();
        if (m_len < 0) {
            return AVIERR_NODATA;
        }
        HRESULT hr = m_src->readFormat(0, m_format);
        if (hr != AVIERR_OK) {
            return hr;
        }
        if (m_format.size() < 16 || m_info.dwRate == 0 || m_info.dwScale == 0) {
            return AVIERR_BADFORMAT;
        }
        WAVEFORMATEX src{};
        std::memcpy(&src, m_format.data(), std::min(m_format.size(), sizeof src));
        if (m_format.size() < sizeof src) {
            src.cbSize = 0;
        }
        bool copy = !m_opts || !m_opts->lpFormat || m_opts->cbFormat < 16;
        WAVEFORMATEX target{};
        if (!copy) {
            std::memcpy(&target, m_opts->lpFormat, std::min<std::size_t>(m_opts->cbFormat, 18));
            if (m_opts->cbFormat < 18) {
                target.cbSize = 0;
            }
            copy = target.wFormatTag == WAVE_FORMAT_PCM ? samePcm(target, src)
                                                        : asksNothingNew(target, src);
        }
        out.info = m_info;
        out.info.dwLength = 0;
        out.info.dwSuggestedBufferSize = 0;
        out.info.dwInitialFrames = 0;
        out.info.dwStart = 0;
        // Chunks of about one period of source samples (packets for variable-rate streams).
        m_chunk = std::max<LONG>(
            1, static_cast<LONG>(std::lround(m_period * m_info.dwRate / m_info.dwScale)));
        if (copy) {
            out.format = m_format;
            if (!m_info.dwSampleSize) {
                m_chunk = 1; // one packet per chunk, as stored
            }
            if (src.wFormatTag != WAVE_FORMAT_PCM) {
                m_aligner = SoundAligner::plan(m_src, m_picture, m_format, m_period);
            }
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
        m_pcm = pcmFormat(channels, rate, bits);
        if (!samePcm(src, m_pcm)) {
            // A 16-byte PCM format gains its (zero) cbSize.
            std::vector<std::uint8_t> full = m_format;
            if (full.size() < sizeof(WAVEFORMATEX)) {
                full.resize(sizeof(WAVEFORMATEX), 0);
            }
            if (acmStreamOpen(&m_acm, nullptr, reinterpret_cast<const WAVEFORMATEX*>(full.data()),
                              &m_pcm, nullptr, 0, 0,
                              ACM_STREAMOPENF_NONREALTIME) != MMSYSERR_NOERROR) {
                m_acm = nullptr;
                return AVIERR_UNSUPPORTED;
            }
        }
        hr = AVIERR_OK;
        m_encoder = createAudioEncoder(target, m_pcm, hr);
        if (!m_encoder) {
            return hr;
        }
        out.format = m_encoder->format();
        out.info.fccHandler = 0;
        out.info.dwScale = m_encoder->scale();
        out.info.dwRate = m_encoder->rate();
        out.info.dwSampleSize = m_encoder->sampleSize();
        return AVIERR_OK;
    }

    double nextTime() const override {
        if (m_aligner) {
            return m_aligner->nextTime();
        }
        if (m_pos >= m_len && (!m_encoder || m_flushed)) {
            return std::numeric_limits<double>::infinity();
        }
        return double(m_pos) * m_info.dwScale / m_info.dwRate;
    }

    double duration() const override { return double(m_len) * m_info.dwScale / m_info.dwRate; }

    HRESULT step(AviMuxer& mux, unsigned index) override {
        if (m_aligner) {
            return m_aligner->step(mux, index);
        }
        const LONG n = std::min(m_chunk, m_len - m_pos);
        LONG bytes = 0, got = 0;
        HRESULT hr = AVIERR_OK;
        if (n > 0) {
            hr = m_src->read(m_pos, n, nullptr, 0, &bytes, &got);
            if (hr != AVIERR_OK) {
                return hr;
            }
            m_buffer.resize(std::max<std::size_t>(bytes, 1));
            hr = m_src->read(m_pos, n, m_buffer.data(), bytes, &bytes, &got);
            if (hr != AVIERR_OK) {
                return hr;
            }
            if (got <= 0) {
                return AVIERR_FILEREAD;
            }
            m_pos += got;
        }
        if (!m_encoder) {
            return mux.write(index, m_buffer.data(), static_cast<std::uint32_t>(bytes), true,
                             static_cast<std::uint32_t>(got));
        }
        const std::uint8_t* pcm = m_buffer.data();
        std::size_t pcmBytes = static_cast<std::size_t>(bytes);
        const bool last = m_pos >= m_len;
        if (m_acm) {
            hr = convert(bytes, last);
            if (hr != AVIERR_OK) {
                return hr;
            }
            pcm = m_pcmOut.data();
            pcmBytes = m_pcmUsed;
        }
        std::vector<EncodedPacket> packets;
        if (pcmBytes > 0) {
            hr = m_encoder->encode(pcm, pcmBytes - pcmBytes % m_pcm.nBlockAlign, packets);
        }
        if (hr == AVIERR_OK && last) {
            hr = m_encoder->flush(packets);
            m_flushed = true;
        }
        if (hr == AVIERR_OK) {
            hr = writeSound(mux, index, packets,
                            [this](std::uint32_t bytes) { return m_encoder->samplesIn(bytes); });
        }
        return hr;
    }

private:
    HRESULT convert(LONG bytes, bool last) {
        const HRESULT hr =
            convertSound(m_acm, m_buffer, bytes, !m_started, last, m_pcmOut, m_pcmUsed);
        m_started = true;
        return hr;
    }

    AviStream* m_src;
    const AVICOMPRESSOPTIONS* m_opts;
    double m_period;
    AviStream* m_picture;
    std::unique_ptr<SoundAligner> m_aligner;
    AVISTREAMINFO m_info{};
    std::vector<std::uint8_t> m_format;
    LONG m_len = 0, m_pos = 0, m_chunk = 1;
    bool m_flushed = false, m_started = false;
    WAVEFORMATEX m_pcm{};
    HACMSTREAM m_acm = nullptr;
    std::unique_ptr<AudioEncoder> m_encoder;
    std::vector<std::uint8_t> m_buffer, m_pcmOut;
    std::size_t m_pcmUsed = 0;
};

} // namespace

HRESULT saveStreams(const std::string& path, const AVISAVECALLBACK* callback,
                    const std::vector<PAVISTREAM>& streams, AVICOMPRESSOPTIONS** options) {
    // Movies of other containers are written by their own muxers when the name asks for one.
    bool muxed = false;
    const HRESULT muxResult = saveToContainer(path, callback, streams, options, muxed);
    if (muxed) {
        return muxResult;
    }
    double period = 1.0;
    AviStream* picture = nullptr; // the first video stream times the sound's spans
    for (std::size_t i = 0; i < streams.size(); ++i) {
        if (!streams[i]) {
            return AVIERR_BADPARAM;
        }
        AVISTREAMINFO si{};
        streams[i]->info(si);
        if (si.fccType == streamtypeVIDEO && !picture) {
            picture = streams[i];
        }
        const AVICOMPRESSOPTIONS* o = options ? options[i] : nullptr;
        if (si.fccType == streamtypeVIDEO && o && (o->dwFlags & AVICOMPRESSF_INTERLEAVE) &&
            o->dwInterleaveEvery && si.dwRate) {
            period = double(o->dwInterleaveEvery) * si.dwScale / si.dwRate;
        }
    }
    std::vector<std::unique_ptr<Track>> tracks;
    std::vector<MuxStream> setups;
    for (std::size_t i = 0; i < streams.size(); ++i) {
        AVISTREAMINFO si{};
        streams[i]->info(si);
        const AVICOMPRESSOPTIONS* o = options ? options[i] : nullptr;
        if (si.fccType == streamtypeVIDEO) {
            tracks.push_back(std::make_unique<VideoTrack>(streams[i], o));
        } else if (si.fccType == streamtypeAUDIO) {
            tracks.push_back(std::make_unique<AudioTrack>(streams[i], o, period, picture));
        } else {
            return AVIERR_UNSUPPORTED;
        }
        MuxStream ms;
        const HRESULT hr = tracks.back()->prepare(ms);
        if (hr != AVIERR_OK) {
            return hr;
        }
        setups.push_back(std::move(ms));
    }

    // Written beside the target under a private name and renamed at the end, so a save over
    // one of its own sources reads intact data, and a failed save leaves an older file alone.
    platform::ReplacingFile out(path, ".avi");
    if (out.path().empty()) {
        return AVIERR_FILEOPEN;
    }
    AviMuxer mux(std::move(setups));
    HRESULT hr = mux.open(out.path());
    if (hr != AVIERR_OK) {
        mux.close();
        return hr;
    }
    SaveProgress progress(callback, tracks);
    bool aborted = progress.report(0);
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
        if (!next) {
            break;
        }
        hr = next->step(mux, index);
        // Done up to the earliest stream position; 100 only once everything is on disk.
        aborted = progress.reportDone(tracks);
    }
    if (hr != AVIERR_OK || aborted) {
        // A stopped save leaves the target as it was: only the private file goes.
        mux.close();
        return aborted && hr == AVIERR_OK ? AVIERR_USERABORT : hr;
    }
    hr = mux.finish();
    if (hr == AVIERR_OK && out.commit() != 0) {
        hr = AVIERR_FILEWRITE;
    }
    if (hr != AVIERR_OK) {
        return hr;
    }
    progress.report(100); // the file is complete: a late answer changes nothing
    return AVIERR_OK;
}

} // namespace avi

HRESULT AVISaveV(const char* path, const void* /*handler*/, const AVISAVECALLBACK& callback,
                 int streamCount, PAVISTREAM* streams, AVICOMPRESSOPTIONS** options) {
    if (!path || !*path || streamCount <= 0 || !streams) {
        return AVIERR_BADPARAM;
    }
    std::vector<PAVISTREAM> list(streams, streams + streamCount);
    return avi::saveStreams(path, &callback, list, options);
}
