// One-dimensional sample stores: Vector (histograms use Vector<ulong> of length 256) and its
// interleaved multi-channel form MatrixVector (audio samples).
#pragma once

#include "media/ColorMap.h"
#include "media/exceptionCode.h"
#include "media/types.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace Quadrel {

template <class T> class Vector {
public:
    // Allocates length elements, zero-filled. Length 0 raises 4; allocation failure raises 2.
    explicit Vector(ulong length) {
        if (length == 0) {
            throw nullValue;
        }
        try {
            m_owned.reset(new T[length]());
        } catch (const std::bad_alloc&) {
            throw notEnoughMemory;
        }
        m_data = m_owned.get();
        m_length = length;
    }
    // Over a borrowed block of length elements, never freed here. Null raises 1.
    Vector(ulong length, T* borrowedData, BorrowedStore) {
        if (length == 0) {
            throw nullValue;
        }
        if (borrowedData == nullptr) {
            throw nullPointer;
        }
        m_data = borrowedData;
        m_length = length;
    }
    virtual ~Vector() = default;
    Vector(const Vector&) = delete;
    Vector& operator=(const Vector&) = delete;

    ulong length() const noexcept { return m_length; }
    bool ownsData() const noexcept { return m_owned != nullptr; }
    T* data() noexcept { return m_data; }
    const T* data() const noexcept { return m_data; }

    // Checked access: i >= length raises 28.
    T& at(ulong i) {
        checkIndex(i);
        return m_data[i];
    }
    const T& at(ulong i) const {
        checkIndex(i);
        return m_data[i];
    }
    // Unchecked, for loops that already know the bounds.
    T& operator[](std::size_t i) noexcept { return m_data[i]; }
    const T& operator[](std::size_t i) const noexcept { return m_data[i]; }

    void fill(T value) noexcept { std::fill(m_data, m_data + m_length, value); }

    // Borrowed colour map; its number of colours must equal length, else 33. Null clears it.
    void setColorMap(const ColorMap* map) {
        if (map != nullptr && map->count() != m_length) {
            throw invalidColorMap;
        }
        m_colorMap = map;
    }
    const ColorMap* colorMap() const noexcept { return m_colorMap; }

private:
    void checkIndex(ulong i) const {
        if (i >= m_length) {
            throw invalidIndex;
        }
    }

    ulong m_length = 0;
    T* m_data = nullptr;
    std::unique_ptr<T[]> m_owned;
    const ColorMap* m_colorMap = nullptr;
};

// Interleaved samples: channel c of sample position s is element s x channels + c.
template <class T> class MatrixVector : public Vector<T> {
public:
    // sampleCount x channels of 0 raises 4; too large for 32 bits or allocation failure, 2.
    MatrixVector(ulong sampleCount, ulong channels)
        : Vector<T>(lengthOf(sampleCount, channels)), m_channels(channels),
          m_sampleCount(sampleCount) {}
    // Over a borrowed block of sampleCount x channels elements, never freed here.
    MatrixVector(ulong sampleCount, ulong channels, T* borrowedData, BorrowedStore tag)
        : Vector<T>(lengthOf(sampleCount, channels), borrowedData, tag), m_channels(channels),
          m_sampleCount(sampleCount) {}

    ulong channels() const noexcept { return m_channels; }
    ulong sampleCount() const noexcept { return m_sampleCount; }

    // Position and channel checks raise 28.
    T& at(ulong position, ulong channel) {
        checkPosition(position, channel);
        return (*this)[static_cast<std::size_t>(position) * m_channels + channel];
    }
    const T& at(ulong position, ulong channel) const {
        checkPosition(position, channel);
        return (*this)[static_cast<std::size_t>(position) * m_channels + channel];
    }

private:
    static ulong lengthOf(ulong sampleCount, ulong channels) {
        const std::uint64_t length = static_cast<std::uint64_t>(sampleCount) * channels;
        if (length == 0) {
            throw nullValue;
        }
        if (length > 0xFFFFFFFFu) {
            throw notEnoughMemory;
        }
        return static_cast<ulong>(length);
    }
    void checkPosition(ulong position, ulong channel) const {
        if (position >= m_sampleCount || channel >= m_channels) {
            throw invalidIndex;
        }
    }

    ulong m_channels;
    ulong m_sampleCount;
};

} // namespace Quadrel
