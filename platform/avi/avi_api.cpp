// The reading functions of vfw.h: thin checks in front of the AviFile / AviStream objects.
#include "platform/avi/avi_internal.h"

#include <algorithm>
#include <cstring>

void AVIFileInit() {}
void AVIFileExit() {}

HRESULT AVIFileOpen(PAVIFILE* file, const char* path, UINT mode, const void* /*handler*/) {
    if (!file) {
        return AVIERR_BADPARAM;
    }
    *file = nullptr;
    if (!path) {
        return AVIERR_BADPARAM;
    }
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
    std::int64_t rate, msScale;
    if (sample < 0 || !rateOf(stream, rate, msScale)) {
        return -1;
    }
    __int128 t = __int128(sample) * msScale / rate;
    return t > 0x7FFFFFFF ? -1 : LONG(t);
}

LONG AVIStreamTimeToSample(PAVISTREAM stream, LONG ms) {
    std::int64_t rate, msScale;
    if (ms < 0 || !rateOf(stream, rate, msScale)) {
        return -1;
    }
    // First sample starting at or after ms; if it starts later, ms lies in the one before.
    __int128 n = (__int128(ms) * rate + msScale - 1) / msScale;
    if (n > 0 && __int128(n) * msScale / rate != ms) {
        --n;
    }
    return n > 0x7FFFFFFF ? -1 : LONG(n);
}

HRESULT AVIStreamRead(PAVISTREAM stream, LONG start, LONG samples, void* buffer, LONG bufferSize,
                      LONG* bytes, LONG* samplesRead) {
    if (!stream) {
        return AVIERR_BADHANDLE;
    }
    return stream->read(start, samples, buffer, bufferSize, bytes, samplesRead);
}

LONG AviStream::findSample(LONG pos, LONG flags) const {
    LONG first = start();
    LONG end = first + length();
    if (flags & FIND_FROM_START) {
        pos = first;
    }
    bool next = (flags & FIND_NEXT) != 0;
    pos = std::clamp(pos, first - 1, end);
    if (!(flags & FIND_KEY)) {
        if (next) {
            return pos < first ? first : (pos < end ? pos : -1);
        }
        return pos >= end ? end - 1 : (pos >= first ? pos : -1);
    }
    if (next) {
        for (LONG p = std::max(pos, first); p < end; ++p) {
            if (isKeyFrame(p)) {
                return p;
            }
        }
        return -1;
    }
    for (LONG p = std::min(pos, end - 1); p >= first; --p) {
        if (isKeyFrame(p)) {
            return p;
        }
    }
    return -1;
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

HRESULT AVIStreamGetFrameReadAhead(PGETFRAME decoder, BOOL on) {
    if (!decoder) {
        return AVIERR_BADHANDLE;
    }
    decoder->setReadAhead(on != 0);
    return AVIERR_OK;
}

HRESULT AVIStreamGetFrameClose(PGETFRAME decoder) {
    if (!decoder) {
        return AVIERR_BADHANDLE;
    }
    decoder->release();
    return AVIERR_OK;
}
