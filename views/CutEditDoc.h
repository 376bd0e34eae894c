// The edit document: the edit as an ordered list of scene positions of the detection
// document's scene list. The same scene may appear any number of times. It holds references
// only; the detection document empties it (WM_CLEAR_EDIT) before its scenes go away.
#pragma once

#include "detection/Scene.h"

#include <cstdint>
#include <vector>

class CCutEditDoc {
public:
    int count() const { return static_cast<int>(m_editList.size()); }
    bool isEmpty() const { return m_editList.empty(); }
    const std::vector<POSITION>& editList() const { return m_editList; }
    POSITION at(int index) const { return m_editList[static_cast<std::size_t>(index)]; }

    // Inserts the list after (or before) the item at index; appends when index is not an item.
    void InsertScenes(const std::vector<POSITION>& list, int index, bool after);
    void InsertScene(POSITION scene, int index, bool after);
    // Removes the items at ascending indices and returns their positions in that order.
    // Indices that are not items are skipped.
    std::vector<POSITION> RemoveScenes(const std::vector<std::int32_t>& indices);
    // The positions at the given indices, without removing them; indices outside are skipped.
    std::vector<POSITION> PositionsAt(const std::vector<std::int32_t>& indices) const;

    // Empties the edit without telling the view; an opened movie starts a new edit.
    void DeleteContents() { m_editList.clear(); }
    bool OnOpenDocument() {
        DeleteContents();
        return true;
    }

private:
    std::vector<POSITION> m_editList;
};
