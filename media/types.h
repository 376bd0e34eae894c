// Sample and size types of the media library.
#pragma once

#include <cstdint>

namespace Quadrel {

using uchar = std::uint8_t;
using ushort = std::uint16_t;
// Unsigned 32-bit: sizes, indexes and histogram counts are 32 bits wide throughout the library.
// Inside Quadrel this hides glibc's ::ulong; outside, write Quadrel::ulong.
using ulong = std::uint32_t;

// Tag for constructors that build an object over memory it does not own ("borrowed"): the
// object never writes through it (frames built this way are read-only) and never frees it.
struct BorrowedStore {
    explicit BorrowedStore() = default;
};
inline constexpr BorrowedStore borrowedStore{};

} // namespace Quadrel
