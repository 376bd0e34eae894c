#include "platform/memorybudget.h"

#include <algorithm>
#include <cstdint>

namespace platform {

int decoderThreadsWithin(int threads, long width, long height, std::size_t bytes) noexcept {
    const std::uint64_t frame =
        std::uint64_t(std::max(width, 1L)) * std::uint64_t(std::max(height, 1L)) * 3;
    const std::uint64_t fit = std::max<std::uint64_t>(bytes / frame, 1);
    return int(std::clamp<std::uint64_t>(fit, 1, std::uint64_t(std::max(threads, 1))));
}

} // namespace platform
