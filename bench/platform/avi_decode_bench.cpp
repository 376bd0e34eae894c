// Decodes every frame of an AVI's first video stream to bottom-up BGR24 in order and prints the
// frame count and the time taken. Usage: avi_decode_bench FILE
#include "platform/avi/avi_ref.h"
#include "platform/avi/vfw.h"

#include <chrono>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    auto t0 = std::chrono::steady_clock::now();
    AVIFileInit();
    AviFileRef file;
    if (AVIFileOpen(file.out(), argv[1], OF_READ | OF_SHARE_DENY_WRITE, nullptr) != AVIERR_OK) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    AviStreamRef stream;
    if (AVIFileGetStream(file.get(), stream.out(), streamtypeVIDEO, 0) != AVIERR_OK) {
        std::fprintf(stderr, "no video stream\n");
        return 1;
    }
    BITMAPINFOHEADER own{};
    LONG size = sizeof own;
    AVIStreamReadFormat(stream.get(), 0, &own, &size);
    BITMAPINFOHEADER wanted{};
    wanted.biSize = sizeof wanted;
    wanted.biWidth = own.biWidth;
    wanted.biHeight = own.biHeight < 0 ? -own.biHeight : own.biHeight;
    wanted.biPlanes = 1;
    wanted.biBitCount = 24;
    AviGetFrameRef frames(AVIStreamGetFrameOpen(stream.get(), &wanted));
    if (!frames) {
        std::fprintf(stderr, "no decoder\n");
        return 1;
    }
    LONG length = AVIStreamLength(stream.get());
    unsigned checksum = 0;
    for (LONG i = 0; i < length; ++i) {
        const auto* bits = static_cast<const unsigned char*>(AVIStreamGetFrame(frames.get(), i));
        if (!bits) {
            std::fprintf(stderr, "frame %d failed\n", int(i));
            return 1;
        }
        checksum = checksum * 31 + bits[40 + (i * 977) % (wanted.biWidth * 3)];
    }
    frames.reset();
    stream.reset();
    file.reset();
    AVIFileExit();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%d frames in %.3f s (checksum %08x)\n", int(length), seconds, checksum);
    return 0;
}
