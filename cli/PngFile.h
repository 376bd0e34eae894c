// PNG pictures of packed bitmaps, for the pictures of scenes that are not JPEG.
#pragma once

#include "platform/wintypes.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace cli {

// Writes the 24-bit bottom-up bitmap (header and bits) as an RGB PNG, under a private name
// that takes the file's place once it is complete. 0 on success, else an errno value.
int writePngFromBitmap(const std::string& path, const BITMAPINFOHEADER& header,
                       const std::uint8_t* bits, std::size_t size);

} // namespace cli
