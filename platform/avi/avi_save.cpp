// AVISaveV: each stream is either copied as stored, copied with its spans' heads re-encoded
// (smart rendering, when a span starts at a frame that is not a key frame), or decoded and
// re-encoded; audio chunks of about one interleave period sit before the video frames of the
// same period.
#include "platform/avi/avi_save.h"

#include "platform/avi/avi_edit.h"
#include "platform/avi/avi_encoder.h"
#include "platform/avi/avi_muxer.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

namespace avi {

namespace {

FOURCC upperFcc(FOURCC f) {
    FOURCC out = 0;
    for (int i = 0; i < 4; ++i)
        out |= FOURCC(std::toupper((f >> (8 * i)) & 0xFF)) << (8 * i);
    return out;
}

bool isMpeg4Part2(FOURCC f) {
    switch (upperFcc(f)) {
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

bool isH264(FOURCC f) {
    switch (upperFcc(f)) {
    case mmioFOURCC('H', '2', '6', '4'):
    case mmioFOURCC('X', '2', '6', '4'):
    case mmioFOURCC('A', 'V', 'C', '1'):
        return true;
    default:
        return false;
    }
}

// True when an MPEG-4 Part 2 sample holds a B-VOP (frames stored out of display order).
bool hasBVop(const std::vector<std::uint8_t>& data) {
    for (std::size_t i = 0; i + 4 < data.size(); ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xB6 &&
            (data[i + 4] >> 6) == 2)
            return true;
    return false;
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
        const bool copy = want == kDirectStreamCopy ||
                          upperFcc(want) == upperFcc(info_.fccHandler) ||
                          (codec != BI_RGB && upperFcc(want) == upperFcc(codec)) ||
                          (codec == BI_RGB && upperFcc(want) == upperFcc(kUncompressed));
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
            pieces_.push_back({0, len_, true});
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
        while (piece_ < pieces_.size() && pos_ >= pieces_[piece_].end)
            ++piece_;
        if (piece_ >= pieces_.size())
            return AVIERR_INTERNAL;
        const Piece& pc = pieces_[piece_];
        HRESULT hr;
        if (!pc.encode) {
            LONG bytes = 0;
            hr = readSample(src_, pos_, buffer_, bytes);
            if (hr != AVIERR_OK)
                return hr;
            hr = mux.write(index, buffer_.data(), static_cast<std::uint32_t>(bytes),
                           src_->isKeyFrame(pos_), 1);
            ++pos_;
            return hr;
        }
        if (!encoder_) { // a head: a fresh encoder of the source's codec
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
        const auto* dib = static_cast<const std::uint8_t*>(AVIStreamGetFrame(decoder_, pos_));
        if (!dib)
            return AVIERR_FILEREAD;
        BITMAPINFOHEADER got;
        std::memcpy(&got, dib, sizeof got);
        if (got.biWidth != width_ || std::abs(got.biHeight) != height_ || got.biBitCount != 24)
            return AVIERR_BADFORMAT;
        std::vector<EncodedPacket> packets;
        hr = encoder_->encode(dib + got.biSize + got.biClrUsed * 4, packets);
        ++pos_;
        if (hr == AVIERR_OK && pos_ == pc.end) {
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
    struct Piece {
        LONG start, end;
        bool encode;
    };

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
        bool sameFormat = true, needHeads = false, reorders = isH264(bih_.biCompression);
        std::vector<std::uint8_t> f, sample;
        for (const auto& [a, b] : spans) {
            if (src_->readFormat(a, f) != AVIERR_OK || f != format_)
                sameFormat = false;
            if (!src_->isKeyFrame(a))
                needHeads = true;
            if (isMpeg4Part2(bih_.biCompression) && !reorders)
                for (LONG p = a; p < std::min(b, a + 48) && !reorders; ++p) {
                    LONG bytes = 0;
                    if (readSample(src_, p, sample, bytes) == AVIERR_OK) {
                        sample.resize(static_cast<std::size_t>(bytes));
                        reorders = hasBVop(sample);
                    }
                }
        }
        // A single untouched stream copies whatever its frame order.
        bool whole = spans.size() == 1 && !needHeads;
        if (whole) {
            if (auto* edit = dynamic_cast<AviEditStream*>(src_)) {
                const auto& seg = edit->segments().front();
                whole = seg.start == seg.stream->start() && seg.length == seg.stream->length();
            }
        }
        const FOURCC codec = bih_.biCompression;
        const bool intra = codec == BI_RGB ||
                           upperFcc(codec) == mmioFOURCC('M', 'J', 'P', 'G') ||
                           upperFcc(codec) == mmioFOURCC('H', 'F', 'Y', 'U');
        if (sameFormat && (intra || whole || (!needHeads && !reorders))) {
            pieces_.push_back({0, len_, false});
            return;
        }
        const bool headCodec = isMpeg4Part2(codec) && isVideoEncoderAvailable(codec);
        if (sameFormat && !reorders && headCodec) {
            headSetup_.fccHandler = codec;
            headSetup_.width = width_;
            headSetup_.height = height_;
            headSetup_.rate = info_.dwRate;
            headSetup_.scale = info_.dwScale;
            headSetup_.quality = 10000; // heads are short: keep them close to the source
            for (const auto& [a, b] : spans) {
                LONG k = a;
                while (k < b && !src_->isKeyFrame(k))
                    ++k;
                if (k > a)
                    pieces_.push_back({a, k, true});
                if (k < b)
                    pieces_.push_back({k, b, false});
            }
            return;
        }
        // Re-encode everything, in the source's codec when we have its encoder.
        reencodeAll_ = true;
        reencodeSetup_.fccHandler = isVideoEncoderAvailable(codec) && codec != BI_RGB
                                        ? codec
                                        : mmioFOURCC('F', 'M', 'P', '4');
        if (codec == BI_RGB)
            reencodeSetup_.fccHandler = kUncompressed;
        reencodeSetup_.width = width_;
        reencodeSetup_.height = height_;
        reencodeSetup_.rate = info_.dwRate;
        reencodeSetup_.scale = info_.dwScale;
        reencodeSetup_.quality = 9500;
        pieces_.push_back({0, len_, true});
    }

    AviStream* src_;
    const AVICOMPRESSOPTIONS* opts_;
    AVISTREAMINFO info_{};
    std::vector<std::uint8_t> format_;
    BITMAPINFOHEADER bih_{};
    LONG width_ = 0, height_ = 0, len_ = 0, pos_ = 0;
    std::vector<Piece> pieces_;
    std::size_t piece_ = 0;
    bool reencodeAll_ = false;
    VideoEncoderSetup headSetup_, reencodeSetup_;
    std::unique_ptr<VideoEncoder> encoder_;
    PGETFRAME decoder_ = nullptr;
    std::vector<std::uint8_t> buffer_;
};

class AudioTrack final : public Track {
public:
    AudioTrack(AviStream* s, const AVICOMPRESSOPTIONS* o, double period)
        : src_(s), opts_(o), period_(period) {}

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
        bool copy = !opts_ || !opts_->lpFormat || opts_->cbFormat < 16;
        WAVEFORMATEX target{};
        if (!copy) {
            std::memcpy(&target, opts_->lpFormat, std::min<std::size_t>(opts_->cbFormat, 18));
            if (opts_->cbFormat < 18)
                target.cbSize = 0;
            copy = target.wFormatTag == src.wFormatTag &&
                   (target.wFormatTag != WAVE_FORMAT_PCM ||
                    (target.wBitsPerSample == src.wBitsPerSample &&
                     target.nChannels == src.nChannels &&
                     target.nSamplesPerSec == src.nSamplesPerSec));
        }
        out.info = info_;
        out.info.dwLength = 0;
        out.info.dwSuggestedBufferSize = 0;
        out.info.dwInitialFrames = 0;
        out.info.dwStart = 0;
        if (copy) {
            out.format = format_;
            // Chunks of about one period; variable-rate streams keep one packet per chunk.
            chunk_ = info_.dwSampleSize
                         ? std::max<LONG>(1, static_cast<LONG>(std::lround(
                                                 period_ * info_.dwRate / info_.dwScale)))
                         : 1;
            return AVIERR_OK;
        }
        // Re-encoding needs PCM input: 16-bit PCM sources are read directly.
        if (src.wFormatTag != WAVE_FORMAT_PCM || src.wBitsPerSample != 16)
            return AVIERR_UNSUPPORTED;
        if (target.nChannels != src.nChannels || target.nSamplesPerSec != src.nSamplesPerSec)
            return AVIERR_UNSUPPORTED;
        hr = AVIERR_OK;
        encoder_ = createAudioEncoder(target, src.nChannels, static_cast<int>(src.nSamplesPerSec),
                                      hr);
        if (!encoder_)
            return hr;
        channels_ = src.nChannels;
        out.format = encoder_->format();
        out.info.fccHandler = 0;
        out.info.dwScale = encoder_->scale();
        out.info.dwRate = encoder_->rate();
        out.info.dwSampleSize = encoder_->sampleSize();
        chunk_ = std::max<LONG>(1, static_cast<LONG>(std::lround(period_ * src.nSamplesPerSec)));
        return AVIERR_OK;
    }

    double nextTime() const override {
        if (pos_ >= len_ && (!encoder_ || flushed_))
            return std::numeric_limits<double>::infinity();
        return double(pos_) * info_.dwScale / info_.dwRate;
    }

    double duration() const override { return double(len_) * info_.dwScale / info_.dwRate; }

    HRESULT step(AviMuxer& mux, unsigned index) override {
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
        std::vector<EncodedPacket> packets;
        if (n > 0)
            hr = encoder_->encode(reinterpret_cast<const std::int16_t*>(buffer_.data()),
                                  static_cast<std::size_t>(bytes) / (2 * channels_), packets);
        if (hr == AVIERR_OK && pos_ >= len_) {
            hr = encoder_->flush(packets);
            flushed_ = true;
        }
        for (const EncodedPacket& p : packets) {
            if (hr != AVIERR_OK)
                break;
            hr = mux.write(index, p.data.data(), static_cast<std::uint32_t>(p.data.size()), true,
                           encoder_->samplesIn(p.data.size()));
        }
        return hr;
    }

private:
    AviStream* src_;
    const AVICOMPRESSOPTIONS* opts_;
    double period_;
    AVISTREAMINFO info_{};
    std::vector<std::uint8_t> format_;
    LONG len_ = 0, pos_ = 0, chunk_ = 1;
    int channels_ = 1;
    bool flushed_ = false;
    std::unique_ptr<AudioEncoder> encoder_;
    std::vector<std::uint8_t> buffer_;
};

} // namespace

HRESULT saveStreams(const std::string& path, const AVISAVECALLBACK* callback,
                    const std::vector<PAVISTREAM>& streams, AVICOMPRESSOPTIONS** options) {
    double period = 1.0;
    for (std::size_t i = 0; i < streams.size(); ++i) {
        if (!streams[i])
            return AVIERR_BADPARAM;
        AVISTREAMINFO si{};
        streams[i]->info(si);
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
            tracks.push_back(std::make_unique<AudioTrack>(streams[i], o, period));
        else
            return AVIERR_UNSUPPORTED;
        MuxStream ms;
        const HRESULT hr = tracks.back()->prepare(ms);
        if (hr != AVIERR_OK)
            return hr;
        setups.push_back(std::move(ms));
    }

    AviMuxer mux(std::move(setups));
    HRESULT hr = mux.open(path);
    if (hr != AVIERR_OK) {
        mux.close();
        std::remove(path.c_str());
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
            const bool audioFirst = t == best && next && dynamic_cast<AudioTrack*>(tracks[i].get()) &&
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
    if (hr != AVIERR_OK) {
        mux.close();
        std::remove(path.c_str());
        return hr;
    }
    hr = mux.finish();
    if (hr != AVIERR_OK) {
        std::remove(path.c_str());
        return hr;
    }
    if (aborted)
        return AVIERR_USERABORT;
    if (report(100))
        return AVIERR_USERABORT;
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
