// Decodes every frame of an AVI's first video stream to bottom-up BGR24 in order and prints the
// frame count and the time taken. Usage: avi_decode_bench FILE
#include "platform/avi/vfw.h"

#include <chrono>
#include <cstdio>
#include <cstring>

// Asks for a decoder that delivers 24-bit frames at the movie's own size, fetches the frames one
// after another and folds one byte of each into a checksum. The clock starts before the library is
// initialised and stops after it is shut down, so opening and closing count in the time. A frame
// that cannot be decoded ends the run with status 1 and no figures.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    auto t0 = std::chrono::steady_clock::now();
    AVIFileInit();
    PAVIFILE file = nullptr;
    if (AVIFileOpen(&file, argv[1], OF_READ | OF_SHARE_DENY_WRITE, nullptr) != AVIERR_OK) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    PAVISTREAM stream = nullptr;
    if (AVIFileGetStream(file, &stream, streamtypeVIDEO, 0) != AVIERR_OK) {
        std::fprintf(stderr, "no video stream\n");
        return 1;
    }
    BITMAPINFOHEADER own{};
    LONG size = sizeof own;
    AVIStreamReadFormat(stream, 0, &own, &size);
    BITMAPINFOHEADER wanted{};
    wanted.biSize = sizeof wanted;
    wanted.biWidth = own.biWidth;
    // A negative height marks rows stored top-down; its positive value asks for bottom-up rows of
    // the same size.
    wanted.biHeight = own.biHeight < 0 ? -own.biHeight : own.biHeight;
    wanted.biPlanes = 1;
    wanted.biBitCount = 24;
    PGETFRAME frames = AVIStreamGetFrameOpen(stream, &wanted);
    if (!frames) {
        std::fprintf(stderr, "no decoder\n");
        return 1;
    }
    LONG length = AVIStreamLength(stream);
    unsigned checksum = 0;
    for (LONG i = 0; i < length; ++i) {
        const auto* bits = static_cast<const unsigned char*>(AVIStreamGetFrame(frames, i));
        if (!bits) {
            std::fprintf(stderr, "frame %d failed\n", int(i));
            return 1;
        }
        // The frame comes as a packed bitmap, so 40 skips its header. The remainder keeps the
        // index inside the first stored row: at width 640 a row has 1920 bytes, and frame 2 reads
        // 40 + 1954 % 1920 = byte 74.
        checksum = checksum * 31 + bits[40 + (i * 977) % (wanted.biWidth * 3)];
    }
    AVIStreamGetFrameClose(frames);
    AVIStreamRelease(stream);
    AVIFileRelease(file);
    AVIFileExit();
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%d frames in %.3f s (checksum %08x)\n", int(length), seconds, checksum);
    return 0;
}
