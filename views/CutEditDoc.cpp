/*
 * Inserts, removes and looks up items of the edit by index; an index that names no item appends on
 * insertion and is skipped otherwise.
 */
#include "views/CutEditDoc.h"

void CCutEditDoc::InsertScenes(const std::vector<POSITION>& list, int index, bool after) {
    auto where = m_editList.end();
    if (index >= 0 && index < count())
        where = m_editList.begin() + index + (after ? 1 : 0);
    m_editList.insert(where, list.begin(), list.end());
}

void CCutEditDoc::InsertScene(POSITION scene, int index, bool after) {
    InsertScenes({scene}, index, after);
}

std::vector<POSITION> CCutEditDoc::RemoveScenes(const std::vector<std::int32_t>& indices) {
    std::vector<POSITION> removed;
    removed.reserve(indices.size());
    // Erasing from the back keeps the smaller indices still to come valid: {1, 3} of A B C D takes
    // D, then B, and inserting each at the front of removed returns {B, D}.
    for (auto it = indices.rbegin(); it != indices.rend(); ++it) {
        const int i = *it;
        if (i < 0 || i >= count())
            continue;
        removed.insert(removed.begin(), m_editList[static_cast<std::size_t>(i)]);
        m_editList.erase(m_editList.begin() + i);
    }
    return removed;
}

std::vector<POSITION> CCutEditDoc::PositionsAt(const std::vector<std::int32_t>& indices) const {
    std::vector<POSITION> result;
    result.reserve(indices.size());
    for (int i : indices)
        if (i >= 0 && i < count())
            result.push_back(m_editList[static_cast<std::size_t>(i)]);
    return result;
}
