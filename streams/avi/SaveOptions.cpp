/*
 * Keeps save options records together with private copies of their variable-size blocks, and lists
 * of such records. Replacement blocks are copied before the old ones are freed, so a failed
 * allocation leaves a record unchanged.
 */
#include "streams/avi/SaveOptions.h"

#include "media/exceptionCode.h"

#include <cstring>
#include <new>

namespace Quadrel {

namespace {

// Returns null for a null or empty block, and callers then store a size of 0, so pointer and size
// always agree.
void* copyBlock(const void* block, DWORD size) {
    if (block == nullptr || size == 0) {
        return nullptr;
    }
    auto* copy = new (std::nothrow) unsigned char[size];
    if (copy == nullptr) {
        throw notEnoughMemory;
    }
    std::memcpy(copy, block, size);
    return copy;
}

} // namespace

SaveOptions::SaveOptions() : m_record{} {}

SaveOptions::SaveOptions(const AVICOMPRESSOPTIONS& from) : m_record{} {
    assign(from);
}

SaveOptions::SaveOptions(const SaveOptions& other) : m_record{} {
    assign(other.m_record);
}

SaveOptions& SaveOptions::operator=(const SaveOptions& other) {
    if (this != &other) {
        assign(other.m_record);
    }
    return *this;
}

SaveOptions::~SaveOptions() {
    freeBlocks();
}

void SaveOptions::assign(const AVICOMPRESSOPTIONS& from) {
    // Copy both blocks before touching this record, so a failure leaves it as it was.
    void* format = copyBlock(from.lpFormat, from.cbFormat);
    void* parms = nullptr;
    try {
        parms = copyBlock(from.lpParms, from.cbParms);
    } catch (...) {
        delete[] static_cast<unsigned char*>(format);
        throw;
    }
    freeBlocks();
    // This also copies the source's block pointers, which the next four lines replace; otherwise
    // two records would free the same blocks.
    m_record = from;
    m_record.lpFormat = format;
    m_record.cbFormat = format ? from.cbFormat : 0;
    m_record.lpParms = parms;
    m_record.cbParms = parms ? from.cbParms : 0;
}

void SaveOptions::freeBlocks() {
    delete[] static_cast<unsigned char*>(m_record.lpFormat);
    delete[] static_cast<unsigned char*>(m_record.lpParms);
    m_record.lpFormat = nullptr;
    m_record.lpParms = nullptr;
}

void SaveOptions::setFormat(const void* format, DWORD size) {
    // Copying first also lets format point into the block this record already holds.
    void* copy = copyBlock(format, size);
    delete[] static_cast<unsigned char*>(m_record.lpFormat);
    m_record.lpFormat = copy;
    m_record.cbFormat = copy ? size : 0;
}

void SaveOptions::setParms(const void* parms, DWORD size) {
    void* copy = copyBlock(parms, size);
    delete[] static_cast<unsigned char*>(m_record.lpParms);
    m_record.lpParms = copy;
    m_record.cbParms = copy ? size : 0;
}

SaveOptionsList::SaveOptionsList(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        add(SaveOptions());
    }
}

void SaveOptionsList::add(const SaveOptions& record) {
    try {
        // With both vectors reserved, the final push_back cannot throw, so records and pointers
        // stay equal in number. The pointers refer to heap objects and survive growth of
        // m_records.
        m_records.reserve(m_records.size() + 1);
        m_pointers.reserve(m_pointers.size() + 1);
        m_records.push_back(std::make_unique<SaveOptions>(record));
    } catch (const std::bad_alloc&) {
        throw notEnoughMemory;
    }
    m_pointers.push_back(m_records.back()->get());
}

} // namespace Quadrel
