// Sample stores beneath frames: a matrix of rows stored back to back in one block, with a table
// of row start addresses, and its image form with channels and width.
#pragma once

#include "media/PtrContainers.h"
#include "media/exceptionCode.h"
#include "media/types.h"

#include <cstddef>
#include <memory>
#include <new>

namespace Quadrel {

template <class T> class Matrix {
public:
    // Allocates rowBytes x rowCount elements, zero-filled. Either value 0 raises 4; allocation
    // failure raises 2.
    Matrix(ulong rowBytes, ulong rowCount) {
        checkSize(rowBytes, rowCount);
        try {
            m_owned.reset(new T[elementCount(rowBytes, rowCount)]());
        } catch (const std::bad_alloc&) {
            throw notEnoughMemory;
        }
        setUp(rowBytes, rowCount, m_owned.get());
    }
    // Adopts a block of rowBytes x rowCount elements allocated with new T[]; it is freed with the
    // matrix. A null block raises 1.
    Matrix(ulong rowBytes, ulong rowCount, std::unique_ptr<T[]> data) {
        checkSize(rowBytes, rowCount);
        if (!data) {
            throw nullPointer;
        }
        setUp(rowBytes, rowCount, data.get());
        m_owned = std::move(data);
    }
    // Refers to a borrowed block of rowBytes x rowCount elements, which it never frees. The
    // block must outlive the matrix. A null block raises 1.
    Matrix(ulong rowBytes, ulong rowCount, T* borrowedData, BorrowedStore) {
        checkSize(rowBytes, rowCount);
        if (borrowedData == nullptr) {
            throw nullPointer;
        }
        setUp(rowBytes, rowCount, borrowedData);
    }
    virtual ~Matrix() = default;
    Matrix(const Matrix&) = delete;
    Matrix& operator=(const Matrix&) = delete;

    ulong rowBytes() const noexcept { return m_rowBytes; }
    ulong rowCount() const noexcept { return m_rowCount; }
    std::size_t elementCount() const noexcept { return elementCount(m_rowBytes, m_rowCount); }
    bool ownsData() const noexcept { return m_owned != nullptr; }

    T* data() noexcept { return m_data; }
    const T* data() const noexcept { return m_data; }

    // Row i starts at element i x rowBytes of the block. Row index checks raise 28.
    T* row(ulong i) { return m_rowPointers.at(i); }
    const T* row(ulong i) const { return m_rowPointers.at(i); }
    T& at(ulong rowIndex, ulong element) {
        checkElement(rowIndex, element);
        return m_data[static_cast<std::size_t>(rowIndex) * m_rowBytes + element];
    }
    const T& at(ulong rowIndex, ulong element) const {
        checkElement(rowIndex, element);
        return m_data[static_cast<std::size_t>(rowIndex) * m_rowBytes + element];
    }
    const ArrayOfPtrs<T>& rowPointers() const noexcept { return m_rowPointers; }

private:
    static std::size_t elementCount(ulong rowBytes, ulong rowCount) noexcept {
        return static_cast<std::size_t>(rowBytes) * rowCount;
    }
    static void checkSize(ulong rowBytes, ulong rowCount) {
        if (rowBytes == 0 || rowCount == 0) {
            throw nullValue;
        }
    }
    void checkElement(ulong rowIndex, ulong element) const {
        if (rowIndex >= m_rowCount || element >= m_rowBytes) {
            throw invalidIndex;
        }
    }
    void setUp(ulong rowBytes, ulong rowCount, T* data) {
        m_rowPointers.setSize(rowCount);
        for (ulong i = 0; i < rowCount; ++i) {
            m_rowPointers.setAt(i, data + static_cast<std::size_t>(i) * rowBytes);
        }
        m_rowBytes = rowBytes;
        m_rowCount = rowCount;
        m_data = data;
    }

    ulong m_rowBytes = 0;
    ulong m_rowCount = 0;
    T* m_data = nullptr;
    std::unique_ptr<T[]> m_owned;
    ArrayOfPtrs<T> m_rowPointers;
};

// The pixel store of an image: rowBytes = channels x width, rowCount = height. Sample c of pixel
// (row, column) is element column x channels + c of that row.
template <class T> class CubicMatrix : public Matrix<T> {
public:
    // channels x width too large for 32 bits raises 2 (no such store can be allocated).
    CubicMatrix(ulong width, ulong height, ulong channels)
        : Matrix<T>(rowBytesOf(width, channels), height), m_channels(channels), m_width(width) {}
    CubicMatrix(ulong width, ulong height, ulong channels, std::unique_ptr<T[]> data)
        : Matrix<T>(rowBytesOf(width, channels), height, std::move(data)), m_channels(channels),
          m_width(width) {}
    // Over a borrowed block of channels x width x height elements, never freed here.
    CubicMatrix(ulong width, ulong height, ulong channels, T* borrowedData, BorrowedStore tag)
        : Matrix<T>(rowBytesOf(width, channels), height, borrowedData, tag), m_channels(channels),
          m_width(width) {}

    ulong channels() const noexcept { return m_channels; }
    ulong width() const noexcept { return m_width; }
    ulong height() const noexcept { return this->rowCount(); }

    T& at(ulong rowIndex, ulong column, ulong channel) {
        checkPixel(column, channel);
        return Matrix<T>::at(rowIndex, column * m_channels + channel);
    }
    const T& at(ulong rowIndex, ulong column, ulong channel) const {
        checkPixel(column, channel);
        return Matrix<T>::at(rowIndex, column * m_channels + channel);
    }

private:
    static ulong rowBytesOf(ulong width, ulong channels) {
        if (width == 0 || channels == 0) {
            throw nullValue;
        }
        const std::uint64_t rowBytes = static_cast<std::uint64_t>(width) * channels;
        if (rowBytes > 0xFFFFFFFFu) {
            throw notEnoughMemory;
        }
        return static_cast<ulong>(rowBytes);
    }
    void checkPixel(ulong column, ulong channel) const {
        if (column >= m_width || channel >= m_channels) {
            throw invalidIndex;
        }
    }

    ulong m_channels;
    ulong m_width;
};

} // namespace Quadrel
