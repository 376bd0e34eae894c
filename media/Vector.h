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
            owned_.reset(new T[length]());
        } catch (const std::bad_alloc&) {
            throw notEnoughMemory;
        }
        data_ = owned_.get();
        length_ = length;
    }
    // Over a borrowed block of length elements, never freed here. Null raises 1.
    Vector(ulong length, T* borrowedData, BorrowedStore) {
        if (length == 0) {
            throw nullValue;
        }
        if (borrowedData == nullptr) {
            throw nullPointer;
        }
        data_ = borrowedData;
        length_ = length;
    }
    virtual ~Vector() = default;
    Vector(const Vector&) = delete;
    Vector& operator=(const Vector&) = delete;

    ulong length() const noexcept { return length_; }
    bool ownsData() const noexcept { return owned_ != nullptr; }
    T* data() noexcept { return data_; }
    const T* data() const noexcept { return data_; }

    // Checked access: i >= length raises 28.
    T& at(ulong i) {
        checkIndex(i);
        return data_[i];
    }
    const T& at(ulong i) const {
        checkIndex(i);
        return data_[i];
    }
    // Unchecked, for loops that already know the bounds.
    T& operator[](std::size_t i) noexcept { return data_[i]; }
    const T& operator[](std::size_t i) const noexcept { return data_[i]; }

    void fill(T value) noexcept { std::fill(data_, data_ + length_, value); }

    // Borrowed colour map; its number of colours must equal length, else 33. Null clears it.
    void setColorMap(const ColorMap* map) {
        if (map != nullptr && map->count() != length_) {
            throw invalidColorMap;
        }
        colorMap_ = map;
    }
    const ColorMap* colorMap() const noexcept { return colorMap_; }

private:
    void checkIndex(ulong i) const {
        if (i >= length_) {
            throw invalidIndex;
        }
    }

    ulong length_ = 0;
    T* data_ = nullptr;
    std::unique_ptr<T[]> owned_;
    const ColorMap* colorMap_ = nullptr;
};

// Interleaved samples: channel c of sample position s is element s x channels + c.
template <class T> class MatrixVector : public Vector<T> {
public:
    // sampleCount x channels of 0 raises 4; too large for 32 bits or allocation failure, 2.
    MatrixVector(ulong sampleCount, ulong channels)
        : Vector<T>(lengthOf(sampleCount, channels)), channels_(channels),
          sampleCount_(sampleCount) {}
    // Over a borrowed block of sampleCount x channels elements, never freed here.
    MatrixVector(ulong sampleCount, ulong channels, T* borrowedData, BorrowedStore tag)
        : Vector<T>(lengthOf(sampleCount, channels), borrowedData, tag), channels_(channels),
          sampleCount_(sampleCount) {}

    ulong channels() const noexcept { return channels_; }
    ulong sampleCount() const noexcept { return sampleCount_; }

    // Position and channel checks raise 28.
    T& at(ulong position, ulong channel) {
        checkPosition(position, channel);
        return (*this)[static_cast<std::size_t>(position) * channels_ + channel];
    }
    const T& at(ulong position, ulong channel) const {
        checkPosition(position, channel);
        return (*this)[static_cast<std::size_t>(position) * channels_ + channel];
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
        if (position >= sampleCount_ || channel >= channels_) {
            throw invalidIndex;
        }
    }

    ulong channels_;
    ulong sampleCount_;
};

} // namespace Quadrel
