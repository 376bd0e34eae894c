// Fuzzes the decoding side: a file that opens has a few of its frames decoded (the first ones
// in order, the last, some chosen by the input, and a run at a step) and a few of its audio
// blocks converted to PCM, as the detection run and the player read them. Inputs that are no
// RIFF file go through libavformat (MP4 and Matroska seeds), as AVIFileOpen reads them.
#include "platform/avi/avi_reader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Pictures up to this many pixels are decoded, so that a run tries many inputs.
constexpr std::int64_t kMaxPixels = 352 * 288;
constexpr LONG kSamplesPerBlock = 1152;
constexpr LONG kSteppedReads = 48;

// Positions that depend on the input without taking bytes from the file's structure.
std::uint32_t hashOf(const std::uint8_t* data, std::size_t size) {
    std::uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < size; i += 1 + size / 64) {
        h = (h ^ data[i]) * 16777619u;
    }
    return h;
}

void decodeVideo(PAVISTREAM s, std::uint32_t hash) {
    BITMAPINFOHEADER own{};
    LONG size = sizeof own;
    if (AVIStreamReadFormat(s, 0, &own, &size) != AVIERR_OK ||
        std::int64_t(own.biWidth) * std::abs(std::int64_t(own.biHeight)) > kMaxPixels) {
        return;
    }
    const LONG start = AVIStreamStart(s);
    const LONG length = AVIStreamLength(s);
    if (length <= 0) {
        return;
    }
    // The stream's own layout, read in order first (which starts decoding ahead), and 24-bit
    // rows top-down at random frames.
    BITMAPINFOHEADER topDown{};
    topDown.biSize = sizeof topDown;
    topDown.biWidth = own.biWidth;
    topDown.biHeight = -std::abs(own.biHeight);
    topDown.biPlanes = 1;
    topDown.biBitCount = 24;
    for (const BITMAPINFOHEADER* wanted : {static_cast<const BITMAPINFOHEADER*>(nullptr),
                                           static_cast<const BITMAPINFOHEADER*>(&topDown)}) {
        PGETFRAME g = AVIStreamGetFrameOpen(s, wanted);
        if (!g) {
            continue;
        }
        std::vector<LONG> frames;
        if (!wanted) {
            frames = {start, start + 1, start + 2, start + length - 1};
        }
        for (int i = 0; i < 3; ++i) {
            frames.push_back(start + LONG((hash >> (8 * i)) % std::uint32_t(length)));
        }
        for (LONG pos : frames) {
            if (pos < start + length) {
                AVIStreamGetFrame(g, pos);
            }
        }
        if (wanted) {
            // Read at a step for their grey levels, as a run does: pictures no one reads are
            // left out, and runs between key frames far apart are decoded side by side.
            AVIStreamGetFrameWantGrey(g, 1);
            const LONG step = 2 + LONG(hash % 4);
            for (LONG k = 0; k < kSteppedReads && start + k * step < start + length; ++k) {
                AVIStreamGetFrameGreyOnly(g, start + k * step);
            }
        }
        AVIStreamGetFrameClose(g);
        hash = hash * 2654435761u + 1;
    }
}

void decodeAudio(PAVISTREAM s, std::uint32_t hash) {
    std::vector<std::uint8_t> format(sizeof(WAVEFORMATEX));
    LONG size = 0;
    if (AVIStreamReadFormat(s, 0, nullptr, &size) != AVIERR_OK || size < 14 || size > 65536) {
        return;
    }
    format.resize(std::max<std::size_t>(std::size_t(size), sizeof(WAVEFORMATEX)));
    if (AVIStreamReadFormat(s, 0, format.data(), &size) != AVIERR_OK) {
        return;
    }
    const auto* source = reinterpret_cast<const WAVEFORMATEX*>(format.data());
    WAVEFORMATEX pcm{};
    if (source->wFormatTag == WAVE_FORMAT_PCM) {
        std::memcpy(&pcm, source, sizeof pcm);
        pcm.cbSize = 0;
    } else {
        pcm.wFormatTag = WAVE_FORMAT_PCM;
        if (acmFormatSuggest(nullptr, source, &pcm, sizeof pcm, ACM_FORMATSUGGESTF_WFORMATTAG) !=
            MMSYSERR_NOERROR) {
            return;
        }
    }
    HACMSTREAM acm = nullptr;
    if (acmStreamOpen(&acm, nullptr, source, &pcm, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME) !=
        MMSYSERR_NOERROR) {
        return;
    }
    const DWORD destinationSize = DWORD(kSamplesPerBlock) * pcm.nBlockAlign;
    DWORD sourceSize = 0;
    if (destinationSize > 0 && destinationSize <= (1u << 20) &&
        acmStreamSize(acm, destinationSize, &sourceSize, ACM_STREAMSIZEF_DESTINATION) ==
            MMSYSERR_NOERROR &&
        sourceSize > 0 && sourceSize <= (1u << 22)) {
        std::vector<std::uint8_t> src(sourceSize), dst(destinationSize);
        ACMSTREAMHEADER header{};
        header.cbStruct = 84;
        header.pbSrc = src.data();
        header.cbSrcLength = sourceSize;
        header.pbDst = dst.data();
        header.cbDstLength = destinationSize;
        if (acmStreamPrepareHeader(acm, &header, 0) == MMSYSERR_NOERROR) {
            const LONG start = AVIStreamStart(s);
            const LONG length = AVIStreamLength(s);
            for (LONG pos : {start, start + LONG(hash % std::uint32_t(std::max<LONG>(length, 1))),
                             start + length - 1}) {
                LONG bytes = 0, samples = 0;
                if (length > 0 && AVIStreamRead(s, pos, kSamplesPerBlock, src.data(),
                                                LONG(src.size()), &bytes, &samples) == AVIERR_OK) {
                    header.cbSrcLength = DWORD(std::max<LONG>(bytes, 0));
                    acmStreamConvert(acm, &header, ACM_STREAMCONVERTF_BLOCKALIGN);
                    header.cbSrcLength = sourceSize;
                }
            }
            acmStreamUnprepareHeader(acm, &header, 0);
        }
    }
    acmStreamClose(acm, 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    AviFile* file = nullptr;
    if (aviOpenMemoryForReading(std::vector<std::uint8_t>(data, data + size), &file) != AVIERR_OK) {
        return 0;
    }
    const std::uint32_t hash = hashOf(data, size);
    AVIFILEINFO info;
    AVIFileInfo(file, &info, sizeof info);
    for (LONG n = 0; n < LONG(info.dwStreams) && n < 4; ++n) {
        PAVISTREAM s = nullptr;
        if (AVIFileGetStream(file, &s, 0, n) != AVIERR_OK) {
            continue;
        }
        AVISTREAMINFO si;
        AVIStreamInfo(s, &si, sizeof si);
        if (si.fccType == streamtypeVIDEO) {
            decodeVideo(s, hash);
        } else if (si.fccType == streamtypeAUDIO) {
            decodeAudio(s, hash);
        }
        AVIStreamRelease(s);
    }
    AVIFileRelease(file);
    return 0;
}
