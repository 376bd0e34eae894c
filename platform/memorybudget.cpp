#include "platform/memorybudget.h"

#include <algorithm>
#include <cstdint>

namespace platform {

int decoderThreadsWithin(int threads, long width, long height, std::size_t bytes) noexcept {
    const std::uint64_t frame =
        std::uint64_t(std::max(width, 1L)) * std::uint64_t(std::max(height, 1L)) * 3;
    // Never fewer than the thread budget's two: a single frame thread reads the last frame of
    // some MPEG-4 Part 2 movies with B-frames at random as no picture.
    const std::uint64_t fit = std::max<std::uint64_t>(bytes / frame, 2);
    return int(std::min<std::uint64_t>(fit, std::uint64_t(std::max(threads, 1))));
}

} // namespace platform
