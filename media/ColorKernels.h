// Per-pixel loops of the colour conversions, compiled for speed in their own unit.
#pragma once

#include "media/types.h"

#include <cstddef>

namespace Quadrel::kernels {

// grey[i] = (11 R + 16 G + 5 B) >> 5 for the packed red-green-blue pixels rgb[3i .. 3i+2].
void rgbToGrey(const uchar* rgb, uchar* grey, std::size_t pixels) noexcept;

} // namespace Quadrel::kernels
