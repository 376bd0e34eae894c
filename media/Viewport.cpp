#include "media/Viewport.h"

#include "media/exceptionCode.h"

#include <limits>

namespace Quadrel {

ImageViewport::ImageViewport(ulong top, ulong left, ulong width, ulong height) {
    if (width == 0 || height == 0) {
        throw nullValue;
    }
    constexpr ulong maxCoordinate = std::numeric_limits<ulong>::max();
    if (width - 1 > maxCoordinate - left || height - 1 > maxCoordinate - top) {
        throw invalidViewport;
    }
    m_top = top;
    m_left = left;
    m_right = left + (width - 1);
    m_bottom = top + (height - 1);
}

} // namespace Quadrel
