// The largest picture any reader of outside files (AVI headers, JPEG files) accepts: a decoded
// picture stays below 200 MB whatever a header claims.
#pragma once

#include <cstdint>

constexpr std::int64_t kMaxPictureDimension = 16384;
constexpr std::int64_t kMaxPicturePixels = std::int64_t(8192) * 8192;

// True for a picture within both bounds (width and height given as positive values).
constexpr bool pictureSizeAcceptable(std::int64_t width, std::int64_t height) {
    return width > 0 && height > 0 && width <= kMaxPictureDimension &&
           height <= kMaxPictureDimension && width * height <= kMaxPicturePixels;
}
