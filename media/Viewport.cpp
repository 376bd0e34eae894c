/*
 * Turns a rectangle's origin and size into inclusive bounds, throwing on an empty or overflowing
 * one before anything is stored.
 */
#include "media/Viewport.h"

#include "media/exceptionCode.h"

#include <limits>

namespace Quadrel {

ImageViewport::ImageViewport(ulong top, ulong left, ulong width, ulong height) {
    if (width == 0 || height == 0) {
        throw nullValue;
    }
    constexpr ulong maxCoordinate = std::numeric_limits<ulong>::max();
    // Subtracting on both sides keeps the test itself from wrapping.
    if (width - 1 > maxCoordinate - left || height - 1 > maxCoordinate - top) {
        throw invalidViewport;
    }
    top_ = top;
    left_ = left;
    right_ = left + (width - 1);
    bottom_ = top + (height - 1);
}

} // namespace Quadrel
