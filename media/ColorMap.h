// A colour table: count entries, each of components groups of four bytes. The grey value of an
// entry is its first byte. Images refer to a map without owning it.
#pragma once

#include "media/types.h"

#include <vector>

namespace Quadrel {

class ColorMap {
public:
    // count 0 or components 0 raises 4; allocation failure raises 2. Entries start zeroed.
    explicit ColorMap(ulong count, ulong components = 1);
    virtual ~ColorMap() = default;

    virtual ulong components() const { return m_components; }
    ulong count() const noexcept { return m_count; }

    // The components x 4 bytes of entry i; i >= count raises 28.
    uchar* entry(ulong i);
    const uchar* entry(ulong i) const;
    // First byte of entry i; i >= count raises 28.
    uchar greyValue(ulong i) const { return entry(i)[0]; }

private:
    ulong m_count;
    ulong m_components;
    std::vector<uchar> m_bytes;
};

} // namespace Quadrel
