/*
 * Works out which thumbnail a point or rectangle meets, keeps the sorted selection, and turns
 * navigation keys into changes of it. A key is first converted to a number of cells; navigate then
 * moves the focus, toggles a run of cells, moves a single selection or asks for a scroll. The
 * index touched last decides where the next key continues, which is what lets a selection grow and
 * shrink again. Cells to repaint go out through the selection's hook, cells to show through the
 * returned result.
 */
#include "views/SceneGrid.h"

#include <algorithm>

using namespace views_layout;

int CGridGeometry::hitTest(QPoint p, int count) const {
    if (count <= 0 || cellWidth <= 0 || cellHeight <= 0)
        return -1;
    const int x = p.x() - kMargin;
    const int y = p.y() - kMargin;
    if (x < 0 || y < 0)
        return -1;
    const int c = x / pitchX();
    const int r = y / pitchY();
    // With cells 100 wide the pitch is 106: offsets 0 to 99 hit column 0, 100 to 105 fall in the
    // gap, and 106 starts column 1.
    if (x - c * pitchX() >= cellWidth || y - r * pitchY() >= cellHeight)
        return -1; // in a gap
    int i;
    if (columns > 0) {
        // Without this a point right of the last column would hit a cell of the next row.
        if (c >= columns)
            return -1;
        i = r * columns + c;
    } else {
        if (c != 0)
            return -1;
        i = r;
    }
    return i < count ? i : -1;
}

void CGridGeometry::cellsIn(const QRect& rect, int count, int& first, int& last) const {
    first = 0;
    last = -1;
    if (count <= 0 || pitchY() <= 0)
        return;
    // Rounded out to whole rows, gaps included. With a pitch of 86, 4 columns and 10 cells, a
    // rectangle from 100 to 250 covers rows 1 and 2, giving cells 4 to 9. Below the grid, first is
    // count and last is count - 1, so a loop does nothing.
    const int r0 = std::max(0, (rect.top() - kMargin) / pitchY());
    const int r1 = std::max(0, (rect.bottom() - kMargin) / pitchY());
    const int perRow = columns > 0 ? columns : 1;
    first = std::min(count, r0 * perRow);
    last = std::min(count - 1, (r1 + 1) * perRow - 1);
}

bool CSceneSelection::isSelected(int i) const {
    // Relies on the ascending order that addOrToggle keeps.
    return std::binary_search(m_selection.begin(), m_selection.end(), i);
}

void CSceneSelection::reset() {
    m_selection.clear();
    m_nFocus = -1;
    m_nLastSelected = -1;
}

void CSceneSelection::clear() {
    while (!m_selection.empty()) {
        // The index is removed before the hook runs, so a repaint already finds the cell
        // unselected.
        const int i = m_selection.back();
        m_selection.pop_back();
        repaint(i);
    }
    if (m_bClearResetsFocus)
        m_nFocus = -1;
    m_nLastSelected = -1;
}

void CSceneSelection::addOrToggle(int i, bool toggle) {
    auto it = std::lower_bound(m_selection.begin(), m_selection.end(), i);
    if (it == m_selection.end() || *it != i)
        m_selection.insert(it, i);
    else if (toggle)
        m_selection.erase(it);
    // Set even when i was just removed; nextForward and nextBackward need to know where the
    // toggling stopped.
    m_nLastSelected = i;
    repaint(i);
}

void CSceneSelection::selectSingle(int i) {
    // Has to be asked before clear, which empties the list and so also makes push_back keep the
    // order.
    const bool was = isSelected(i);
    clear();
    if (!was)
        m_selection.push_back(i);
    m_nLastSelected = i;
    repaint(i);
}

void CSceneSelection::selectRange(int a, int b) {
    for (int i = a; i <= b; ++i)
        addOrToggle(i, false);
}

void CSceneSelection::setFocus(int f) {
    const int old = m_nFocus;
    // Changed before either repaint, so both cells are drawn with the new focus. An old or new
    // focus of -1 is skipped by repaint.
    m_nFocus = f;
    repaint(f);
    if (old != f)
        repaint(old);
}

int CSceneSelection::nextForward() const {
    if (m_nLastSelected == -1)
        return 0;
    if (m_selection.empty())
        return m_nLastSelected;
    // With 3 to 5 selected and 5 touched last, the run grows at 6. With 3 touched last it was
    // built backwards, so the answer is 3 and toggling shrinks it from the front.
    return m_nLastSelected == m_selection.back() ? m_nLastSelected + 1 : m_selection.front();
}

int CSceneSelection::nextBackward() const {
    if (m_nLastSelected == -1)
        return 0;
    if (m_selection.empty())
        return m_nLastSelected;
    // The mirror image: grows below the front or shrinks from the back. It gives -1 when cell 0 is
    // the front and was touched last, so callers must bound it.
    return m_nLastSelected == m_selection.front() ? m_nLastSelected - 1 : m_selection.back();
}

int cellsPerKey(NavKey key, int columns, int visibleRows) {
    switch (key) {
    case NavKey::Left:
    case NavKey::Right:
        return 1;
    case NavKey::Up:
    case NavKey::Down:
        return columns > 0 ? columns : 1;
    case NavKey::PageUp:
    case NavKey::PageDown:
        return columns > 0 ? visibleRows * columns : visibleRows;
    case NavKey::Home:
    case NavKey::End:
        return 0;
    }
    return 0;
}

namespace {

bool isForward(NavKey key) {
    return key == NavKey::Right || key == NavKey::Down || key == NavKey::PageDown ||
           key == NavKey::End;
}

// Target of a focus or selection move; false when a single step would leave the grid.
bool moveTarget(NavKey key, int from, int k, int count, int columns, int& target) {
    if (key == NavKey::Home) {
        target = 0;
        return true;
    }
    if (key == NavKey::End) {
        target = count - 1;
        return true;
    }
    const int step = columns > 0 ? columns : 1;
    int f = from;
    if (isForward(key)) {
        if (f >= count) {
            if (k == 1)
                return false;
            // Goes back by whole rows to keep the column: with 10 cells in 4 columns, a target of
            // 11 becomes 7.
            while (f >= count)
                f -= step;
        }
    } else if (f < 0) {
        if (k == 1)
            return false;
        while (f < 0)
            f += step;
    }
    // A stale start (the last selected index of a list that has since shrunk) must not leave
    // the grid either.
    target = std::clamp(f, 0, count - 1);
    return true;
}

} // namespace

CKeyResult navigate(CSceneSelection& sel, NavKey key, bool ctrl, bool shift, int count, int columns,
                    int visibleRows) {
    CKeyResult result;
    if (count <= 0)
        return result;
    const int k = cellsPerKey(key, columns, visibleRows);
    const bool forward = isForward(key);
    if (ctrl) {
        int from;
        // nextForward is already one step past the last cell, hence k - 1: after cell 5 a move of
        // 4 starts from 6 and reaches 9. Going backward, 4 + 1 - 4 gives 1.
        if (sel.focus() >= 0)
            from = forward ? sel.focus() + k : sel.focus() - k;
        else
            from = forward ? sel.nextForward() + k - 1 : sel.nextBackward() + 1 - k;
        int f;
        if (!moveTarget(key, from, k, count, columns, f))
            return result;
        sel.setFocus(f);
        result.ensureVisible = f;
        return result;
    }
    if (shift) {
        int last;
        if (forward) {
            // With 4 columns and cell 5 selected, Shift+Down toggles 6 to 9 on; Shift+Up then
            // continues from 9 and toggles 9 to 6 off, leaving 5.
            const int s = sel.nextForward();
            const int e = key == NavKey::End ? count - 1 : s + k - 1;
            for (int i = s; i <= e && i < count; ++i)
                sel.addOrToggle(i, true);
            last = e;
        } else {
            const int s = sel.nextBackward();
            const int e = key == NavKey::Home ? 0 : s - k + 1;
            for (int i = s; i >= e && i >= 0; --i)
                sel.addOrToggle(i, true);
            last = e;
        }
        // The loops stop at the grid's edge but the computed end may lie beyond it, so it is
        // bounded here.
        result.ensureVisible = std::clamp(last, 0, count - 1);
        return result;
    }
    if (!sel.empty()) {
        const int from = forward ? sel.nextForward() + k - 1 : sel.nextBackward() + 1 - k;
        int d;
        if (!moveTarget(key, from, k, count, columns, d))
            return result;
        sel.selectSingle(d);
        result.ensureVisible = d;
        return result;
    }
    switch (key) {
    case NavKey::Up:
        result.scroll = KeyScroll::LineUp;
        break;
    case NavKey::Down:
        result.scroll = KeyScroll::LineDown;
        break;
    case NavKey::PageUp:
        result.scroll = KeyScroll::PageUp;
        break;
    case NavKey::PageDown:
        result.scroll = KeyScroll::PageDown;
        break;
    case NavKey::Home:
        result.scroll = KeyScroll::Top;
        break;
    case NavKey::End:
        result.scroll = KeyScroll::Bottom;
        break;
    // Left and Right ask for nothing when no cell is selected.
    default:
        break;
    }
    return result;
}

CKeyResult toggleFocus(CSceneSelection& sel, int count) {
    CKeyResult result;
    if (count <= 0)
        return result;
    // A focus left over from a longer list is taken as the last cell: focus 12 with 10 cells
    // toggles 9.
    const int i = sel.focus() >= 0 ? std::min(sel.focus(), count - 1) : 0;
    sel.addOrToggle(i, true);
    result.ensureVisible = i;
    return result;
}

void extendTo(CSceneSelection& sel, int i) {
    // With 2 to 6 selected and 6 touched last, a click on 4 toggles 6 and 5 off and keeps 4,
    // leaving 2 to 4. With nothing touched yet the run starts at cell 0.
    const bool forward = sel.lastSelected() == -1 || i >= sel.lastSelected();
    if (forward) {
        for (int j = sel.nextForward(); j < i; ++j)
            sel.addOrToggle(j, true);
    } else {
        for (int j = sel.nextBackward(); j > i; --j)
            sel.addOrToggle(j, true);
    }
    sel.addOrToggle(i, false);
}

void selectAllByExtension(CSceneSelection& sel, int count) {
    if (count <= 0)
        return;
    // Works even if cell 0 was selected before: selectSingle then leaves nothing, and the
    // extension starts at 0 instead of 1. End uses neither the columns nor the visible rows, so 1
    // and 0 serve as fillers.
    sel.selectSingle(0);
    navigate(sel, NavKey::End, false, true, count, 1, 0);
}

COutline outlineFor(bool selected, bool focus) {
    using R = OutlineRole;
    // A selected focus cell keeps its outer ring and gives up the inner one, so all four states
    // look different.
    if (selected)
        return focus ? COutline{R::Background, R::Selected} : COutline{R::Selected, R::Selected};
    return focus ? COutline{R::Focus, R::Background} : COutline{R::Background, R::Background};
}
