// Typed pointer containers. Both own nothing they point to: whoever put a pointer in deletes
// the object, after removing it.
#pragma once

#include "media/exceptionCode.h"
#include "media/types.h"

#include <cstddef>
#include <iterator>
#include <list>
#include <new>
#include <vector>

namespace Quadrel {

// A growable array of T* (the row table of a matrix). Index checks raise 28; growth failure 2.
template <class T> class ArrayOfPtrs {
public:
    using iterator = typename std::vector<T*>::iterator;
    using const_iterator = typename std::vector<T*>::const_iterator;

    ArrayOfPtrs() = default;
    explicit ArrayOfPtrs(ulong size) { setSize(size); }

    ulong size() const noexcept { return static_cast<ulong>(items_.size()); }
    bool isEmpty() const noexcept { return items_.empty(); }

    // Grows with null entries or shrinks from the end.
    void setSize(ulong size) {
        try {
            items_.resize(size, nullptr);
        } catch (const std::bad_alloc&) {
            throw notEnoughMemory;
        }
    }
    ulong add(T* item) {
        try {
            items_.push_back(item);
        } catch (const std::bad_alloc&) {
            throw notEnoughMemory;
        }
        return size() - 1;
    }
    void insertAt(ulong index, T* item) {
        if (index > size()) {
            throw invalidIndex;
        }
        try {
            items_.insert(items_.begin() + index, item);
        } catch (const std::bad_alloc&) {
            throw notEnoughMemory;
        }
    }
    void removeAt(ulong index) {
        checkIndex(index);
        items_.erase(items_.begin() + index);
    }
    void removeAll() noexcept { items_.clear(); }

    T* at(ulong index) const {
        checkIndex(index);
        return items_[index];
    }
    void setAt(ulong index, T* item) {
        checkIndex(index);
        items_[index] = item;
    }
    // Unchecked, for loops that already know the bounds.
    T* operator[](std::size_t index) const noexcept { return items_[index]; }
    T* const* data() const noexcept { return items_.data(); }

    iterator begin() noexcept { return items_.begin(); }
    iterator end() noexcept { return items_.end(); }
    const_iterator begin() const noexcept { return items_.begin(); }
    const_iterator end() const noexcept { return items_.end(); }

private:
    void checkIndex(ulong index) const {
        if (index >= items_.size()) {
            throw invalidIndex;
        }
    }
    std::vector<T*> items_;
};

// A linked list of T* (the streams of a composite stream, the open handles of a file).
// Positions are list iterators and stay valid while their element is in the list.
template <class T> class ListOfPtrs {
public:
    using position = typename std::list<T*>::iterator;
    using const_position = typename std::list<T*>::const_iterator;

    ulong size() const noexcept { return static_cast<ulong>(items_.size()); }
    bool isEmpty() const noexcept { return items_.empty(); }

    position addTail(T* item) { return insertBefore(items_.end(), item); }
    position addHead(T* item) { return insertBefore(items_.begin(), item); }
    position insertBefore(position where, T* item) {
        try {
            return items_.insert(where, item);
        } catch (const std::bad_alloc&) {
            throw notEnoughMemory;
        }
    }
    // Removes the element at a valid position and returns the one after it.
    position removeAt(position where) { return items_.erase(where); }
    // Removes the first entry equal to item; false when there is none.
    bool remove(T* item) {
        for (auto it = items_.begin(); it != items_.end(); ++it) {
            if (*it == item) {
                items_.erase(it);
                return true;
            }
        }
        return false;
    }
    void removeAll() noexcept { items_.clear(); }

    T* head() const {
        if (items_.empty()) {
            throw invalidIndex;
        }
        return items_.front();
    }
    T* tail() const {
        if (items_.empty()) {
            throw invalidIndex;
        }
        return items_.back();
    }
    // The element at a zero-based index, walking the list; out of range raises 28.
    T* at(ulong index) const {
        if (index >= items_.size()) {
            throw invalidIndex;
        }
        return *std::next(items_.begin(), index);
    }
    position find(T* item) {
        for (auto it = items_.begin(); it != items_.end(); ++it) {
            if (*it == item) {
                return it;
            }
        }
        return items_.end();
    }

    position begin() noexcept { return items_.begin(); }
    position end() noexcept { return items_.end(); }
    const_position begin() const noexcept { return items_.begin(); }
    const_position end() const noexcept { return items_.end(); }

private:
    std::list<T*> items_;
};

} // namespace Quadrel
