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
            owned_.reset(new T[elementCount(rowBytes, rowCount)]());
        } catch (const std::bad_alloc&) {
            throw notEnoughMemory;
        }
        setUp(rowBytes, rowCount, owned_.get());
    }
    // Adopts a block of rowBytes x rowCount elements allocated with new T[]; it is freed with the
    // matrix. A null block raises 1.
    Matrix(ulong rowBytes, ulong rowCount, std::unique_ptr<T[]> data) {
        checkSize(rowBytes, rowCount);
        if (!data) {
            throw nullPointer;
        }
        setUp(rowBytes, rowCount, data.get());
        owned_ = std::move(data);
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

    ulong rowBytes() const noexcept { return rowBytes_; }
    ulong rowCount() const noexcept { return rowCount_; }
    std::size_t elementCount() const noexcept { return elementCount(rowBytes_, rowCount_); }
    bool ownsData() const noexcept { return owned_ != nullptr; }

    T* data() noexcept { return data_; }
    const T* data() const noexcept { return data_; }

    // Row i starts at element i x rowBytes of the block. Row index checks raise 28.
    T* row(ulong i) { return rowPointers_.at(i); }
    const T* row(ulong i) const { return rowPointers_.at(i); }
    T& at(ulong rowIndex, ulong element) {
        checkElement(rowIndex, element);
        return data_[static_cast<std::size_t>(rowIndex) * rowBytes_ + element];
    }
    const T& at(ulong rowIndex, ulong element) const {
        checkElement(rowIndex, element);
        return data_[static_cast<std::size_t>(rowIndex) * rowBytes_ + element];
    }
    const ArrayOfPtrs<T>& rowPointers() const noexcept { return rowPointers_; }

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
        if (rowIndex >= rowCount_ || element >= rowBytes_) {
            throw invalidIndex;
        }
    }
    void setUp(ulong rowBytes, ulong rowCount, T* data) {
        rowPointers_.setSize(rowCount);
        for (ulong i = 0; i < rowCount; ++i) {
            rowPointers_.setAt(i, data + static_cast<std::size_t>(i) * rowBytes);
        }
        rowBytes_ = rowBytes;
        rowCount_ = rowCount;
        data_ = data;
    }

    ulong rowBytes_ = 0;
    ulong rowCount_ = 0;
    T* data_ = nullptr;
    std::unique_ptr<T[]> owned_;
    ArrayOfPtrs<T> rowPointers_;
};

// The pixel store of an image: rowBytes = channels x width, rowCount = height. Sample c of pixel
// (row, column) is element column x channels + c of that row.
template <class T> class CubicMatrix : public Matrix<T> {
public:
    // channels x width too large for 32 bits raises 2 (no such store can be allocated).
    CubicMatrix(ulong width, ulong height, ulong channels)
        : Matrix<T>(rowBytesOf(width, channels), height), channels_(channels), width_(width) {}
    CubicMatrix(ulong width, ulong height, ulong channels, std::unique_ptr<T[]> data)
        : Matrix<T>(rowBytesOf(width, channels), height, std::move(data)), channels_(channels),
          width_(width) {}
    // Over a borrowed block of channels x width x height elements, never freed here.
    CubicMatrix(ulong width, ulong height, ulong channels, T* borrowedData, BorrowedStore tag)
        : Matrix<T>(rowBytesOf(width, channels), height, borrowedData, tag), channels_(channels),
          width_(width) {}

    ulong channels() const noexcept { return channels_; }
    ulong width() const noexcept { return width_; }
    ulong height() const noexcept { return this->rowCount(); }

    T& at(ulong rowIndex, ulong column, ulong channel) {
        checkPixel(column, channel);
        return Matrix<T>::at(rowIndex, column * channels_ + channel);
    }
    const T& at(ulong rowIndex, ulong column, ulong channel) const {
        checkPixel(column, channel);
        return Matrix<T>::at(rowIndex, column * channels_ + channel);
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
        if (column >= width_ || channel >= channels_) {
            throw invalidIndex;
        }
    }

    ulong channels_;
    ulong width_;
};

} // namespace Quadrel
