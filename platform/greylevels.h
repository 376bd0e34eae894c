// The grey level of a packed blue-green-red pixel, (11 R + 16 G + 5 B) >> 5: one definition for
// the frame decoder, which takes it from rows it has just converted, and for the image layer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

void bgrToGrey(const std::uint8_t* bgr, std::uint8_t* grey, std::size_t pixels) noexcept;

// Adds the grey levels of pixels samples to counts[0 .. 255].
void countGreyLevels(const std::uint8_t* grey, std::size_t pixels, std::uint32_t* counts) noexcept;

} // namespace platform
