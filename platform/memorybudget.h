// Bounds in bytes on the pictures that decoding holds, so that memory follows the frame size
// instead of the thread count: a 3840x2160 picture takes four times the bytes of a 1920x1080
// one, and each frame thread of a decoder holds about one of them.
#pragma once

#include <cstddef>

namespace platform {

// What the frame threads of one decoder may hold. Each holds the picture it decodes and
// working buffers of the picture's size, about one packed 24-bit frame in all (26 MB a thread
// at 3840x2160 with MPEG-4 Part 2), so this leaves 1080p at any thread count libavcodec takes.
inline constexpr std::size_t kDecoderThreadBytes = std::size_t(256) << 20;

// threads, or fewer so that frame threads of width x height pictures stay within
// kDecoderThreadBytes; at least 1.
int decoderThreadsWithin(int threads, long width, long height) noexcept;

} // namespace platform
