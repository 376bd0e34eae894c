// Fuzzes the RIFF/AVI parser: any input opens or fails, and an opened file's sample tables read
// within bounds. Small pictures are decoded too, which reaches the codec bridge.
#include "platform/avi/avi_reader.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    AviFile* file = nullptr;
    if (aviOpenMemoryForReading(std::vector<std::uint8_t>(data, data + size), &file) !=
        AVIERR_OK) {
        // An input that does not open is a normal outcome, so it returns 0 like the others.
        return 0;
    }
    AVIFILEINFO info;
    AVIFileInfo(file, &info, sizeof info);
    std::vector<std::uint8_t> buffer(1 << 16);
    for (LONG n = 0; n < LONG(info.dwStreams); ++n) {
        PAVISTREAM s = nullptr;
        if (AVIFileGetStream(file, &s, 0, n) != AVIERR_OK) {
            // No stream was handed out, so there is none to release.
            continue;
        }
        AVISTREAMINFO si;
        AVIStreamInfo(s, &si, sizeof si);
        LONG start = AVIStreamStart(s);
        LONG length = AVIStreamLength(s);
        // At most 64 samples per stream, so that a header claiming a huge length cannot stall a
        // run.
        for (LONG i = start; i < start + length && i < start + 64; ++i) {
            LONG bytes = 0, got = 0;
            AVIStreamRead(s, i, 1, buffer.data(), LONG(buffer.size()), &bytes, &got);
            // With a null buffer the read reports sizes without copying, which exercises the
            // sample tables over a long range.
            AVIStreamRead(s, i, 1000, nullptr, 0, &bytes, &got);
            AVIStreamFindSample(s, i, FIND_PREV | FIND_KEY);
            AVIStreamTimeToSample(s, AVIStreamSampleToTime(s, i));
        }
        BITMAPINFOHEADER bi{};
        LONG fsize = sizeof bi;
        // A negative height means top-down rows, so it is bounded on both sides to keep decoding
        // quick.
        if (si.fccType == streamtypeVIDEO && AVIStreamReadFormat(s, 0, &bi, &fsize) == AVIERR_OK &&
            bi.biWidth <= 256 && bi.biHeight <= 256 && bi.biHeight >= -256) {
            if (PGETFRAME g = AVIStreamGetFrameOpen(s, nullptr)) {
                // The last frame comes first, so the second request has to seek backwards.
                AVIStreamGetFrame(g, start + length - 1);
                AVIStreamGetFrame(g, start);
                AVIStreamGetFrameClose(g);
            }
        }
        AVIStreamRelease(s);
    }
    AVIFileRelease(file);
    return 0;
}
