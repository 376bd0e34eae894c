// Save options records that own their format and parameter blocks, and the lists of them that
// the options dialog returns and the composite I/O uses.
#pragma once

#include "platform/avi/vfw.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace Quadrel {

// An AVICOMPRESSOPTIONS record whose lpFormat and lpParms blocks belong to it. Copies copy the
// blocks. Allocation failures raise 2.
class SaveOptions {
public:
    SaveOptions(); // all fields zero, no blocks
    explicit SaveOptions(const AVICOMPRESSOPTIONS& from);
    SaveOptions(const SaveOptions& other);
    SaveOptions& operator=(const SaveOptions& other);
    ~SaveOptions();

    const AVICOMPRESSOPTIONS& record() const { return m_record; }
    // The record as the save functions take it; its blocks stay owned by this object.
    AVICOMPRESSOPTIONS* get() { return &m_record; }

    // Plain fields may be set through fields(); blocks only through setFormat/setParms.
    AVICOMPRESSOPTIONS& fields() { return m_record; }
    void setFormat(const void* format, DWORD size);
    void setParms(const void* parms, DWORD size);

private:
    void assign(const AVICOMPRESSOPTIONS& from);
    void freeBlocks();

    AVICOMPRESSOPTIONS m_record;
};

// One record per member stream, in member order. data() is the pointer array the save
// functions take; it stays valid while the list lives and is not resized.
class SaveOptionsList {
public:
    SaveOptionsList() = default;
    explicit SaveOptionsList(std::size_t count);
    SaveOptionsList(const SaveOptionsList&) = delete;
    SaveOptionsList& operator=(const SaveOptionsList&) = delete;

    void add(const SaveOptions& record);
    std::size_t size() const { return m_records.size(); }
    SaveOptions& operator[](std::size_t i) { return *m_records[i]; }
    const SaveOptions& operator[](std::size_t i) const { return *m_records[i]; }
    AVICOMPRESSOPTIONS** data() { return m_pointers.data(); }

private:
    std::vector<std::unique_ptr<SaveOptions>> m_records;
    std::vector<AVICOMPRESSOPTIONS*> m_pointers;
};

} // namespace Quadrel
