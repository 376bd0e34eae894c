#include "media/ColorMap.h"

#include "media/exceptionCode.h"

#include <cstddef>
#include <new>

namespace Quadrel {

ColorMap::ColorMap(ulong count, ulong components) : m_count(count), m_components(components) {
    if (count == 0 || components == 0) {
        throw nullValue;
    }
    try {
        m_bytes.assign(static_cast<std::size_t>(count) * components * 4, 0);
    } catch (const std::bad_alloc&) {
        throw notEnoughMemory;
    }
}

uchar* ColorMap::entry(ulong i) {
    if (i >= m_count) {
        throw invalidIndex;
    }
    return m_bytes.data() + static_cast<std::size_t>(i) * m_components * 4;
}

const uchar* ColorMap::entry(ulong i) const {
    if (i >= m_count) {
        throw invalidIndex;
    }
    return m_bytes.data() + static_cast<std::size_t>(i) * m_components * 4;
}

} // namespace Quadrel
