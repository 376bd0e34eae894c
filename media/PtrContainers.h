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

    ulong size() const noexcept { return static_cast<ulong>(m_items.size()); }
    bool isEmpty() const noexcept { return m_items.empty(); }

    // Grows with null entries or shrinks from the end.
    void setSize(ulong size) {
        try {
            m_items.resize(size, nullptr);
        } catch (const std::bad_alloc&) {
            throw notEnoughMemory;
        }
    }
    ulong add(T* item) {
        try {
            m_items.push_back(item);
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
            m_items.insert(m_items.begin() + index, item);
        } catch (const std::bad_alloc&) {
            throw notEnoughMemory;
        }
    }
    void removeAt(ulong index) {
        checkIndex(index);
        m_items.erase(m_items.begin() + index);
    }
    void removeAll() noexcept { m_items.clear(); }

    T* at(ulong index) const {
        checkIndex(index);
        return m_items[index];
    }
    void setAt(ulong index, T* item) {
        checkIndex(index);
        m_items[index] = item;
    }
    // Unchecked, for loops that already know the bounds.
    T* operator[](std::size_t index) const noexcept { return m_items[index]; }
    T* const* data() const noexcept { return m_items.data(); }

    iterator begin() noexcept { return m_items.begin(); }
    iterator end() noexcept { return m_items.end(); }
    const_iterator begin() const noexcept { return m_items.begin(); }
    const_iterator end() const noexcept { return m_items.end(); }

private:
    void checkIndex(ulong index) const {
        if (index >= m_items.size()) {
            throw invalidIndex;
        }
    }
    std::vector<T*> m_items;
};

// A linked list of T* (the streams of a composite stream, the open handles of a file).
// Positions are list iterators and stay valid while their element is in the list.
template <class T> class ListOfPtrs {
public:
    using position = typename std::list<T*>::iterator;
    using const_position = typename std::list<T*>::const_iterator;

    ulong size() const noexcept { return static_cast<ulong>(m_items.size()); }
    bool isEmpty() const noexcept { return m_items.empty(); }

    position addTail(T* item) { return insertBefore(m_items.end(), item); }
    position addHead(T* item) { return insertBefore(m_items.begin(), item); }
    position insertBefore(position where, T* item) {
        try {
            return m_items.insert(where, item);
        } catch (const std::bad_alloc&) {
            throw notEnoughMemory;
        }
    }
    // Removes the element at a valid position and returns the one after it.
    position removeAt(position where) { return m_items.erase(where); }
    // Removes the first entry equal to item; false when there is none.
    bool remove(T* item) {
        for (auto it = m_items.begin(); it != m_items.end(); ++it) {
            if (*it == item) {
                m_items.erase(it);
                return true;
            }
        }
        return false;
    }
    void removeAll() noexcept { m_items.clear(); }

    T* head() const {
        if (m_items.empty()) {
            throw invalidIndex;
        }
        return m_items.front();
    }
    T* tail() const {
        if (m_items.empty()) {
            throw invalidIndex;
        }
        return m_items.back();
    }
    // The element at a zero-based index, walking the list; out of range raises 28.
    T* at(ulong index) const {
        if (index >= m_items.size()) {
            throw invalidIndex;
        }
        return *std::next(m_items.begin(), index);
    }
    position find(T* item) {
        for (auto it = m_items.begin(); it != m_items.end(); ++it) {
            if (*it == item) {
                return it;
            }
        }
        return m_items.end();
    }

    position begin() noexcept { return m_items.begin(); }
    position end() noexcept { return m_items.end(); }
    const_position begin() const noexcept { return m_items.begin(); }
    const_position end() const noexcept { return m_items.end(); }

private:
    std::list<T*> m_items;
};

} // namespace Quadrel
