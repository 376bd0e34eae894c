// Bounds in bytes on the pictures that decoding holds, so that memory follows the frame size
// instead of the thread count: a 3840x2160 picture takes four times the bytes of a 1920x1080
// one, and each frame thread of a decoder holds about one of them.
#pragma once

#include <cstddef>

namespace platform {

// What the frame threads of one decoder may hold. Each holds the picture it decodes and
// working buffers of the picture's size, about one packed 24-bit frame in all (26 MB a thread
// at 3840x2160 with MPEG-4 Part 2). A run reading a movie in order is as fast as its decoder:
// this leaves 4K every thread libavcodec takes and bounds larger pictures.
inline constexpr std::size_t kDecoderThreadBytes = std::size_t(512) << 20;
// The same for decoders that show frames to a person (the player, the views' cells), for
// whom a few threads are fast enough: HD keeps every thread, 4K gets five.
inline constexpr std::size_t kBrowsingThreadBytes = std::size_t(128) << 20;

// threads, or fewer so that frame threads of width x height pictures stay within bytes; at
// least 2 (or threads, when fewer are asked for).
int decoderThreadsWithin(int threads, long width, long height,
                         std::size_t bytes = kDecoderThreadBytes) noexcept;

} // namespace platform
