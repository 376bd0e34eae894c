// The functions of vfw.h: thin checks in front of the AviFile / AviStream objects.
#include "platform/avi/avi_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

void AVIFileInit() {}
void AVIFileExit() {}

// A null path still clears *file, so the caller holds no stale handle after the error.
HRESULT AVIFileOpen(PAVIFILE* file, const char* path, UINT mode, const void* /*handler*/) {
    if (!file) {
        return AVIERR_BADPARAM;
    }
    *file = nullptr;
    if (!path) {
        return AVIERR_BADPARAM;
    }
    // Any one of the three flags selects the writer; reading is what remains.
    if (mode & (OF_CREATE | OF_WRITE | OF_READWRITE)) {
        return aviCreateFileForWriting(path, file);
    }
    return aviOpenFileForReading(path, file);
}

ULONG AVIFileAddRef(PAVIFILE file) {
    return file ? file->addRef() : 0;
}
ULONG AVIFileRelease(PAVIFILE file) {
    return file ? file->release() : 0;
}

HRESULT AVIFileInfo(PAVIFILE file, AVIFILEINFO* info, LONG size) {
    if (!file || !info || size < 0) {
        return AVIERR_BADPARAM;
    }
    AVIFILEINFO full;
    HRESULT hr = file->info(full);
    if (hr == AVIERR_OK) {
        // Copies no more than the caller's structure holds, so a shorter one gets the leading
        // fields and size 0 gets nothing.
        std::memcpy(info, &full, std::min<std::size_t>(std::size_t(size), sizeof full));
    }
    return hr;
}

HRESULT AVIFileGetStream(PAVIFILE file, PAVISTREAM* stream, DWORD fccType, LONG n) {
    if (!stream) {
        return AVIERR_BADPARAM;
    }
    *stream = nullptr;
    if (!file) {
        return AVIERR_BADHANDLE;
    }
    return file->getStream(fccType, n, stream);
}

ULONG AVIStreamAddRef(PAVISTREAM stream) {
    return stream ? stream->addRef() : 0;
}
ULONG AVIStreamRelease(PAVISTREAM stream) {
    return stream ? stream->release() : 0;
}

HRESULT AVIStreamInfo(PAVISTREAM stream, AVISTREAMINFO* info, LONG size) {
    if (!stream || !info || size < 0) {
        return AVIERR_BADPARAM;
    }
    AVISTREAMINFO full;
    stream->info(full);
    std::memcpy(info, &full, std::min<std::size_t>(std::size_t(size), sizeof full));
    return AVIERR_OK;
}

// Supports the usual two calls: with a null format it reports the size, with a buffer it copies as
// much as fits. Either way *size becomes the full length, so a value above the one passed in means
// the copy was cut short.
HRESULT AVIStreamReadFormat(PAVISTREAM stream, LONG pos, void* format, LONG* size) {
    if (!stream || !size) {
        return AVIERR_BADPARAM;
    }
    std::vector<std::uint8_t> f;
    HRESULT hr = stream->readFormat(pos, f);
    if (hr != AVIERR_OK) {
        return hr;
    }
    if (format) {
        if (*size < 0) {
            return AVIERR_BADPARAM;
        }
        std::memcpy(format, f.data(), std::min<std::size_t>(std::size_t(*size), f.size()));
    }
    *size = LONG(f.size());
    return AVIERR_OK;
}

LONG AVIStreamStart(PAVISTREAM stream) {
    return stream ? stream->start() : -1;
}
LONG AVIStreamLength(PAVISTREAM stream) {
    return stream ? stream->length() : -1;
}

namespace {

// Delivers the two factors of the time conversions: ms = sample * msScale / rate. Scale 1 and rate
// 25 give msScale 1000, so sample 10 lies at 400 ms. A zero rate or scale is refused, as both
// directions divide by one of the results.
bool rateOf(PAVISTREAM stream, std::int64_t& rate, std::int64_t& msScale) {
    if (!stream) {
        return false;
    }
    AVISTREAMINFO info;
    stream->info(info);
    if (info.dwRate == 0 || info.dwScale == 0) {
        return false;
    }
    rate = info.dwRate;
    msScale = std::int64_t(info.dwScale) * 1000;
    return true;
}

} // namespace

LONG AVIStreamSampleToTime(PAVISTREAM stream, LONG sample) {
    if (sample < 0 || !stream) {
        return -1;
    }
    if (stream->hasOwnTimes()) {
        std::int64_t us = 0;
        // Samples past the end are clamped to the length and so give the end time; the fixed-rate
        // path below extrapolates instead.
        if (!stream->sampleTime(stream->start() + std::min(sample, stream->length()), us)) {
            return -1;
        }
        return us / 1000 > 0x7FFFFFFF ? -1 : LONG(us / 1000);
    }
    std::int64_t rate, msScale;
    if (!rateOf(stream, rate, msScale)) {
        return -1;
    }
    // The product is formed in 128 bits, since sample, scale and 1000 together can exceed 64.
    __int128 t = __int128(sample) * msScale / rate;
    return t > 0x7FFFFFFF ? -1 : LONG(t);
}

namespace {

// timeToSample for streams with times of their own: the first frame whose start (in whole
// milliseconds) is ms, else the one shown at ms; the length at or past the end.
LONG ownTimeToSample(PAVISTREAM stream, LONG ms) {
    const LONG length = stream->length();
    // Cuts to whole milliseconds just as AVIStreamSampleToTime does, so its results can be looked
    // up again. A failed lookup gives -1, which is below every accepted ms and sends the search to
    // the right.
    auto msOf = [&](LONG n) {
        std::int64_t us = 0;
        return stream->sampleTime(stream->start() + n, us) ? us / 1000 : -1;
    };
    LONG lo = 0, hi = length; // first n in [0, length] with msOf(n) >= ms
    // The halving relies on start times that do not decrease. With starts at 0, 40 and 120 ms,
    // looking for 100 ends at index 2.
    while (lo < hi) {
        const LONG mid = lo + (hi - lo) / 2;
        if (msOf(mid) >= ms) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    if (lo > 0 && lo <= length && msOf(lo) != ms) {
        --lo;
    }
    return lo;
}

} // namespace

LONG AVIStreamTimeToSample(PAVISTREAM stream, LONG ms) {
    if (ms < 0 || !stream) {
        return -1;
    }
    if (stream->hasOwnTimes()) {
        return ownTimeToSample(stream, ms);
    }
    std::int64_t rate, msScale;
    if (!rateOf(stream, rate, msScale)) {
        return -1;
    }
    // First sample starting at or after ms; if it starts later, ms lies in the one before.
    __int128 n = (__int128(ms) * rate + msScale - 1) / msScale;
    // The start is compared in whole milliseconds, so times from AVIStreamSampleToTime lead back
    // to their sample. At 30 frames per second, 33 ms rounds up to frame 1, which starts at 33,
    // and stays; 34 ms rounds up to frame 2, which starts at 66, and steps back to 1.
    if (n > 0 && __int128(n) * msScale / rate != ms) {
        --n;
    }
    return n > 0x7FFFFFFF ? -1 : LONG(n);
}

// The fixed-rate version, with us counted from the stream's start. The position just past the last
// sample is valid and gives the end time.
bool AviStream::sampleTime(LONG pos, std::int64_t& us) const {
    AVISTREAMINFO si;
    info(si);
    if (si.dwRate == 0 || si.dwScale == 0 || pos < start() || pos - start() > length()) {
        return false;
    }
    // At 25 frames per second, the tenth position after the start gives 10 * 1000000 / 25 =
    // 400000.
    us = std::int64_t(__int128(pos - start()) * si.dwScale * 1000000 / si.dwRate);
    return true;
}

// Works out the codec name from the stream's format block. If the format cannot be read or is too
// short, id stays AV_CODEC_ID_NONE and libavcodec's name for that is stored.
void AviStream::origin(AVISTREAMORIGIN& out) const {
    out = {};
    std::strcpy(out.szContainer, "avi");
    AVISTREAMINFO si;
    info(si);
    std::vector<std::uint8_t> format;
    AVCodecID id = AV_CODEC_ID_NONE;
    if (readFormat(start(), format) == AVIERR_OK) {
        if (si.fccType == streamtypeVIDEO && format.size() >= sizeof(BITMAPINFOHEADER)) {
            BITMAPINFOHEADER bi;
            std::memcpy(&bi, format.data(), sizeof bi);
            const AVCodecTag* tags[] = {avformat_get_riff_video_tags(), nullptr};
            // BI_RGB is not a four-character code, so uncompressed video is named directly instead
            // of through the tag table.
            id = bi.biCompression == BI_RGB ? AV_CODEC_ID_RAWVIDEO
                                            : av_codec_get_id(tags, bi.biCompression);
        } else if (si.fccType == streamtypeAUDIO && format.size() >= 2) {
            const AVCodecTag* tags[] = {avformat_get_riff_audio_tags(), nullptr};
            // A wave format begins with its tag, low byte first, so two bytes are enough.
            id = av_codec_get_id(tags, unsigned(format[0] | format[1] << 8));
        }
    }
    std::snprintf(out.szCodec, sizeof out.szCodec, "%s", avcodec_get_name(id));
}

HRESULT AVIStreamOrigin(PAVISTREAM stream, AVISTREAMORIGIN* origin) {
    if (!stream || !origin) {
        return AVIERR_BADPARAM;
    }
    stream->origin(*origin);
    return AVIERR_OK;
}

HRESULT AVIStreamRead(PAVISTREAM stream, LONG start, LONG samples, void* buffer, LONG bufferSize,
                      LONG* bytes, LONG* samplesRead) {
    if (!stream) {
        return AVIERR_BADHANDLE;
    }
    return stream->read(start, samples, buffer, bufferSize, bytes, samplesRead);
}

LONG AviStream::findSample(LONG pos, LONG flags) const {
    const LONG first = start();
    const LONG len = length();
    if (len <= 0) {
        return -1;
    }
    const LONG last = LONG(std::int64_t(first) + len - 1);
    if (flags & FIND_FROM_START) {
        pos = first;
    }
    const bool next = (flags & FIND_NEXT) != 0;
    if (next ? pos > last : pos < first) {
        return -1;
    }
    pos = std::clamp(pos, first, last);
    return (flags & FIND_KEY) ? nearestKey(pos, next) : pos;
}

LONG AviStream::nearestKey(LONG pos, bool next) const {
    const LONG first = start();
    const LONG end = LONG(std::int64_t(first) + length());
    for (LONG p = pos; p >= first && p < end; p += next ? 1 : -1) {
        if (isKeyFrame(p)) {
            return p;
        }
    }
    return -1;
}

LONG AviStream::nearestInList(const std::vector<LONG>& keys, LONG pos, bool next) {
    if (next) {
        auto it = std::lower_bound(keys.begin(), keys.end(), pos);
        return it == keys.end() ? -1 : *it;
    }
    auto it = std::upper_bound(keys.begin(), keys.end(), pos);
    return it == keys.begin() ? -1 : *(it - 1);
}

LONG AVIStreamFindSample(PAVISTREAM stream, LONG pos, LONG flags) {
    return stream ? stream->findSample(pos, flags) : -1;
}

BOOL AVIStreamIsKeyFrame(PAVISTREAM stream, LONG pos) {
    return stream && stream->isKeyFrame(pos) ? 1 : 0;
}

const void* AVIStreamGetFrame(PGETFRAME decoder, LONG pos) {
    return decoder ? decoder->getFrame(pos) : nullptr;
}

const BITMAPINFOHEADER* AVIStreamGetFrameGreyOnly(PGETFRAME decoder, LONG pos) {
    return decoder ? decoder->getGreyFrame(pos) : nullptr;
}

// Hands end to the decoder's setReadLimit; a null decoder is ignored.
void AVIStreamGetFrameLimit(PGETFRAME decoder, LONG end) {
    if (decoder) {
        decoder->setReadLimit(end);
    }
}

void AVIStreamGetFrameKeep(PGETFRAME decoder, LONG frames) {
    if (decoder) {
        decoder->setKeep(std::max<LONG>(frames, 0));
    }
}

BOOL AVIStreamGetKeptFrame(PGETFRAME decoder, LONG pos, std::vector<std::uint8_t>& out) {
    return decoder && decoder->keptFrame(pos, out) ? 1 : 0;
}

void AVIStreamGetFrameRelease(PGETFRAME decoder, LONG pos) {
    if (decoder) {
        decoder->releaseKept(pos);
    }
}

void AVIStreamGetFrameWantGrey(PGETFRAME decoder, BOOL want) {
    if (decoder) {
        decoder->setWantGrey(want != 0);
    }
}

const BYTE* AVIStreamGetFrameGrey(PGETFRAME decoder) {
    return decoder ? decoder->grey() : nullptr;
}

const DWORD* AVIStreamGetFrameGreyCounts(PGETFRAME decoder) {
    return decoder ? decoder->greyCounts() : nullptr;
}

void AVIStreamGetFrameBudget(PGETFRAME decoder, std::size_t bytes) {
    if (decoder) {
        decoder->setThreadBytes(bytes);
    }
}

HRESULT AVIStreamGetFrameClose(PGETFRAME decoder) {
    if (!decoder) {
        return AVIERR_BADHANDLE;
    }
    // Gives up the caller's hold on the decoder, so the handle must not be used afterwards.
    decoder->release();
    return AVIERR_OK;
}

// Writing.
HRESULT AVIFileCreateStream(PAVIFILE file, PAVISTREAM* stream, const AVISTREAMINFO* info) {
    if (stream) {
        *stream = nullptr;
    }
    if (!file || !stream || !info) {
        return AVIERR_BADPARAM;
    }
    return file->createStream(*info, stream);
}

HRESULT AVIStreamSetFormat(PAVISTREAM stream, LONG pos, const void* format, LONG size) {
    if (!stream) {
        return AVIERR_BADPARAM;
    }
    return stream->setFormat(pos, format, size);
}

HRESULT AVIStreamWrite(PAVISTREAM stream, LONG start, LONG samples, const void* buffer,
                       LONG bufferSize, DWORD flags, LONG* samplesWritten, LONG* bytesWritten) {
    if (!stream) {
        return AVIERR_BADPARAM;
    }
    return stream->write(start, samples, buffer, bufferSize, flags, samplesWritten, bytesWritten);
}
