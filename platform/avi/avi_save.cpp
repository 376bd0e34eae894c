// AVISaveV: each stream is either copied as stored, copied with its spans' heads re-encoded
// (smart rendering, when a span starts at a frame that is not a key frame), or decoded and
// re-encoded; audio chunks of about one interleave period sit before the video frames of the
// same period.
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
