/*
 * Keeps the whole table in one contiguous byte block, so an entry is found by multiplying its
 * index by the entry size.
 */
#include "media/ColorMap.h"

#include "media/exceptionCode.h"

#include <cstddef>
#include <new>

namespace Quadrel {

ColorMap::ColorMap(ulong count, ulong components) : count_(count), components_(components) {
    if (count == 0 || components == 0) {
        throw nullValue;
    }
    try {
        // The cast comes first so that the product is formed in size_t rather than ulong.
        bytes_.assign(static_cast<std::size_t>(count) * components * 4, 0);
    } catch (const std::bad_alloc&) {
        throw notEnoughMemory;
    }
}

uchar* ColorMap::entry(ulong i) {
    if (i >= count_) {
        throw invalidIndex;
    }
    // With 3 components, entry 2 starts at byte 2 x 3 x 4 = 24.
    return bytes_.data() + static_cast<std::size_t>(i) * components_ * 4;
}

const uchar* ColorMap::entry(ulong i) const {
    if (i >= count_) {
        throw invalidIndex;
    }
    return bytes_.data() + static_cast<std::size_t>(i) * components_ * 4;
}

} // namespace Quadrel
