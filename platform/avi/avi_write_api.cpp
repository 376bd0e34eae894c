// The writing functions of vfw.h: thin checks in front of the AviFile / AviStream objects.
#include "platform/avi/avi_internal.h"

HRESULT AVIFileCreateStream(PAVIFILE file, PAVISTREAM* stream, const AVISTREAMINFO* info) {
    // Cleared before the checks, so a call rejected for a null file or info still leaves null in
    // the caller's pointer.
    if (stream)
        *stream = nullptr;
    if (!file || !stream || !info)
        return AVIERR_BADPARAM;
    return file->createStream(*info, stream);
}

HRESULT AVIStreamSetFormat(PAVISTREAM stream, LONG pos, const void* format, LONG size) {
    if (!stream)
        return AVIERR_BADPARAM;
    // Only the handle is checked here; the stream's own override judges the other arguments.
    return stream->setFormat(pos, format, size);
}

HRESULT AVIStreamWrite(PAVISTREAM stream, LONG start, LONG samples, const void* buffer,
                       LONG bufferSize, DWORD flags, LONG* samplesWritten, LONG* bytesWritten) {
    // This early return leaves samplesWritten and bytesWritten untouched, so callers must check
    // the result before reading them.
    if (!stream)
        return AVIERR_BADPARAM;
    return stream->write(start, samples, buffer, bufferSize, flags, samplesWritten, bytesWritten);
}
