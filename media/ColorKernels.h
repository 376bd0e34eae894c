// Per-pixel loops of the colour conversions, compiled for speed in their own unit.
#pragma once

#include "media/types.h"

#include <cstddef>

namespace Quadrel::kernels {

// grey[i] = (11 R + 16 G + 5 B) >> 5 for the packed red-green-blue pixels rgb[3i .. 3i+2].
void rgbToGrey(const uchar* rgb, uchar* grey, std::size_t pixels) noexcept;
// The same grey for packed blue-green-red pixels: a bitmap row straight to grey.
void bgrToGrey(const uchar* bgr, uchar* grey, std::size_t pixels) noexcept;

// Copies packed three-byte pixels with the first and third byte swapped (blue-green-red to
// red-green-blue and back); in and out must not overlap.
void swapRedBlue(const uchar* in, uchar* out, std::size_t pixels) noexcept;

} // namespace Quadrel::kernels
