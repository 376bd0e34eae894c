// Helpers of the AVI tests: fixture paths, owned handles, ffmpeg as the reference decoder.
#pragma once

#include "platform/avi/avi_ref.h"
#include "platform/avi/vfw.h"
#include "support/Command.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace avitest {

inline std::string fixture(const std::string& name) {
    return std::string(SCENORA_AVI_FIXTURES) + "/" + name;
}
// The real-AVI folder; the environment variable of the same name overrides the built-in path.
inline std::string realAviDir() {
    const char* env = std::getenv("SCENORA_REAL_AVI_DIR");
    return env && *env ? env : SCENORA_REAL_AVI_DIR;
}
inline std::string realAvi(const std::string& name) {
    return realAviDir() + "/" + name;
}
inline bool haveRealAvi() {
    return std::filesystem::is_directory(realAviDir());
}

using FilePtr = AviFileRef;
using StreamPtr = AviStreamRef;
using GetFramePtr = AviGetFrameRef;

inline FilePtr openFile(const std::string& path, HRESULT* result = nullptr) {
    PAVIFILE f = nullptr;
    HRESULT hr = AVIFileOpen(&f, path.c_str(), OF_READ | OF_SHARE_DENY_WRITE, nullptr);
    if (result) {
        *result = hr;
    }
    return FilePtr(hr == AVIERR_OK ? f : nullptr);
}

inline StreamPtr getStream(AviFile* f, DWORD type, LONG n) {
    PAVISTREAM s = nullptr;
    if (!f || AVIFileGetStream(f, &s, type, n) != AVIERR_OK) {
        return nullptr;
    }
    return StreamPtr(s);
}

inline std::vector<std::uint8_t> runCommand(const std::string& cmd) {
    return scenora_test::runBytes(cmd);
}

// Every frame of video stream n as ffmpeg decodes it: packed top-down BGR24 rows.
inline std::vector<std::uint8_t> ffmpegFrames(const std::string& path, int n = 0) {
    return runCommand("ffmpeg -nostdin -v fatal -i '" + path + "' -map 0:v:" + std::to_string(n) +
                      " -fps_mode passthrough -f rawvideo -pix_fmt bgr24 -");
}

// Audio stream n as ffmpeg decodes it to interleaved PCM (s16le or u8).
// channels: mixed to that many by ffmpeg's resampler, 0 keeps the source's.
inline std::vector<std::uint8_t> ffmpegAudio(const std::string& path, bool eightBit, int n = 0,
                                             int channels = 0) {
    return runCommand("ffmpeg -nostdin -v fatal -i '" + path + "' -map 0:a:" + std::to_string(n) +
                      (channels ? " -ac " + std::to_string(channels) : std::string()) +
                      (eightBit ? " -f u8 -" : " -f s16le -"));
}

// A 24-bit request of the stream's own size, bottom-up unless asked otherwise.
inline BITMAPINFOHEADER want24(AviStream* s, bool topDown = false) {
    BITMAPINFOHEADER own{};
    LONG size = sizeof own;
    AVIStreamReadFormat(s, 0, &own, &size);
    BITMAPINFOHEADER w{};
    w.biSize = sizeof w;
    w.biWidth = own.biWidth;
    w.biHeight = topDown ? -std::abs(own.biHeight) : std::abs(own.biHeight);
    w.biPlanes = 1;
    w.biBitCount = 24;
    return w;
}

// The rows of a packed 24-bit bitmap as top-down BGR bytes without padding.
inline std::vector<std::uint8_t> topDownRows(const void* bitmap) {
    BITMAPINFOHEADER h;
    std::memcpy(&h, bitmap, sizeof h);
    LONG w = h.biWidth;
    LONG rows = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    std::size_t stride = (std::size_t(w) * 3 + 3) & ~std::size_t(3);
    const auto* bits = static_cast<const std::uint8_t*>(bitmap) + h.biSize;
    std::vector<std::uint8_t> out(std::size_t(w) * 3 * std::size_t(rows));
    for (LONG y = 0; y < rows; ++y) {
        LONG src = h.biHeight > 0 ? rows - 1 - y : y;
        std::memcpy(out.data() + std::size_t(y) * w * 3, bits + std::size_t(src) * stride,
                    std::size_t(w) * 3);
    }
    return out;
}

// All frames decoded in order, as top-down rows.
inline std::vector<std::vector<std::uint8_t>> decodeAll(AviStream* s, const BITMAPINFOHEADER& w) {
    std::vector<std::vector<std::uint8_t>> frames;
    GetFramePtr g(AVIStreamGetFrameOpen(s, &w));
    if (!g) {
        return frames;
    }
    for (LONG i = 0; i < AVIStreamLength(s); ++i) {
        const void* bits = AVIStreamGetFrame(g.get(), i);
        if (!bits) {
            break;
        }
        frames.push_back(topDownRows(bits));
    }
    return frames;
}

inline double psnr(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
    double se = 0;
    for (std::size_t i = 0; i < n; ++i) {
        double d = double(a[i]) - double(b[i]);
        se += d * d;
    }
    if (se == 0) {
        return INFINITY;
    }
    return 10 * std::log10(255.0 * 255.0 * double(n) / se);
}

inline std::vector<std::uint8_t> readAll(const std::string& path) {
    std::vector<std::uint8_t> d;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        return d;
    }
    std::uint8_t buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        d.insert(d.end(), buf, buf + n);
    }
    std::fclose(f);
    return d;
}

} // namespace avitest
