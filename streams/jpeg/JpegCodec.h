// The two library runs behind ImgJPEGIO: compress rows from a pixel store into an open file, and
// decompress an open file into a target store or a newly allocated buffer. Failures come back as
// results; nothing here throws.
#pragma once

#include "streams/jpeg/JpegContextPool.h"

#include <cstdint>
#include <cstdio>

namespace Quadrel::jpeg {

struct WriteJob {
    const std::uint8_t* pixels; // borrowed; rows top to bottom, back to back
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t components; // 3: red, green, blue; 1: grey
    int quality;
    int smoothing;
    const std::uint8_t* comment; // borrowed
    std::size_t commentLength;
};

// False when the library failed; its memory is released either way.
bool compressImage(JpegContext& context, std::FILE* file, const WriteJob& job);

enum class ReadOutcome {
    ok,
    libraryFailed, // damaged, truncated or foreign data
    mismatch,      // the file's size or colour differs from the target's
    tooLarge,      // the declared size cannot be held by an image
    noMemory,
};

struct ReadResult {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t components = 0;
};

// With context.expectedComponents 0 the rows go to a new buffer left in context.buffer (owned by
// the caller, also after a failure); otherwise to context.cursor, which must hold exactly
// expectedWidth x expectedHeight x expectedComponents bytes.
ReadOutcome decompressImage(JpegContext& context, std::FILE* file, ReadResult& result);

// Largest sample count an image may hold.
constexpr std::uint64_t kMaxSamples = 0xFFFFFFFFull;

} // namespace Quadrel::jpeg
