// The thumbnail grid shared by the detection view and the edit view: cell geometry, the sorted
// selection with its focus cell, and the navigation-key rules. No widgets here, so the rules are
// testable on their own; the views turn the results into repaints and scrolls.
#pragma once

#include <QPoint>
#include <QRect>
#include <cmath>
#include <functional>
#include <vector>

namespace views_layout {
constexpr int kMargin = 3;   // left and top of the grid
constexpr int kGap = 6;      // between cells, both ways
constexpr int kLineStep = 8; // one scroll line
} // namespace views_layout

// Cells of W x H pixels, filled row by row from (3, 3) with gaps of 6. A cell whose right edge
// plus the margin would pass the client's right edge starts a new row, which gives
// columnsFor(); with 0 columns (client narrower than one cell) every cell has a row of its own.
struct CGridGeometry {
    int cellWidth = 0;
    int cellHeight = 0;
    int columns = 0;

    // Frame size times the scale, truncated toward zero. Scales are whole percentages; the
    // product is taken in integers, since a float 0.1 times 1920 truncates to 191.
    static int cellSize(int frameSize, float scale) {
        return static_cast<int>(static_cast<long long>(frameSize) * percentOf(scale) / 100);
    }
    static int percentOf(float scale) { return static_cast<int>(std::lround(scale * 100.0f)); }
    // The image size a movie starts at: the largest of Original, 50 % and 25 % that puts at
    // least four cells across the client, else 25 %.
    static float startScale(int frameWidth, int clientWidth) {
        for (float scale : {1.0f, 0.5f, 0.25f})
            if (columnsFor(clientWidth, cellSize(frameWidth, scale)) >= 4)
                return scale;
        return 0.25f;
    }
    static int columnsFor(int clientWidth, int cellWidth) {
        return (clientWidth - 2 * views_layout::kMargin + views_layout::kGap) /
               (cellWidth + views_layout::kGap);
    }

    int pitchX() const { return cellWidth + views_layout::kGap; }
    int pitchY() const { return cellHeight + views_layout::kGap; }
    int row(int i) const { return columns > 0 ? i / columns : i; }
    int column(int i) const { return columns > 0 ? i % columns : 0; }
    // Rows that count cells take (0 for none).
    int rowsFor(int count) const {
        if (count <= 0)
            return 0;
        return columns > 0 ? (count - 1) / columns + 1 : count;
    }
    int rowTop(int r) const { return views_layout::kMargin + r * pitchY(); }
    // The rectangle a thumbnail is drawn in and hit in, in document coordinates.
    QRect cellRect(int i) const {
        return QRect(views_layout::kMargin + column(i) * pitchX(), rowTop(row(i)), cellWidth,
                     cellHeight);
    }
    // The cell with its share of the gaps, repainted when the cell changes.
    QRect invalidRect(int i) const {
        return QRect(column(i) * pitchX(), row(i) * pitchY(), pitchX(), pitchY());
    }
    // Scroll extent of count cells. The height is not capped: a capped extent would leave the
    // last rows of a long movie out of reach.
    int totalWidth() const { return pitchX(); }
    int totalHeight(int rows) const { return rows * pitchY(); }
    // Whole rows in a client area of that height.
    int visibleRows(int clientHeight) const {
        return (clientHeight - 2 * views_layout::kMargin + views_layout::kGap) / pitchY();
    }
    // The cell containing a document point, or -1.
    int hitTest(QPoint p, int count) const;
    // First and last cell that may intersect a document rectangle (first > last: none).
    void cellsIn(const QRect& r, int count, int& first, int& last) const;
};

// Selected indices in ascending order, the focus cell (moved with Ctrl) and the index last given
// to a selection operation. Every visible change reports the index through the repaint hook.
class CSceneSelection {
public:
    using Repaint = std::function<void(int index)>;

    // clearResetsFocus: whether ClearSelection also drops the focus cell (the detection view's
    // rule; the edit view keeps it).
    explicit CSceneSelection(bool clearResetsFocus) : m_bClearResetsFocus(clearResetsFocus) {}

    void setRepaint(Repaint repaint) { m_repaint = std::move(repaint); }

    const std::vector<int>& indices() const { return m_selection; }
    bool empty() const { return m_selection.empty(); }
    int size() const { return static_cast<int>(m_selection.size()); }
    bool isSelected(int i) const;
    int focus() const { return m_nFocus; }
    int lastSelected() const { return m_nLastSelected; }

    // Empties everything without repainting.
    void reset();
    // Removes every index, repainting each.
    void clear();
    // Selects i in sorted place; a selected i is removed with toggle, kept without.
    void addOrToggle(int i, bool toggle);
    // Selects only i; when i was selected already the selection ends empty.
    void selectSingle(int i);
    void selectRange(int a, int b);
    // Moves the focus cell, repainting the old and the new one.
    void setFocus(int f);

    // Where forward and backward keys continue from.
    int nextForward() const;
    int nextBackward() const;

private:
    void repaint(int i) const {
        if (m_repaint && i >= 0)
            m_repaint(i);
    }

    bool m_bClearResetsFocus;
    std::vector<int> m_selection;
    int m_nFocus = -1;
    int m_nLastSelected = -1;
    Repaint m_repaint;
};

enum class NavKey { Left, Right, Up, Down, PageUp, PageDown, Home, End };

// What a key asks of the view after the selection changed.
enum class KeyScroll { None, LineUp, LineDown, PageUp, PageDown, Top, Bottom };
struct CKeyResult {
    KeyScroll scroll = KeyScroll::None;
    int ensureVisible = -1; // a cell to bring into view, -1 for none
};

// Cells one key moves by: Left/Right 1, Up/Down a row, Page Up/Down the whole visible rows,
// Home/End 0.
int cellsPerKey(NavKey key, int columns, int visibleRows);

// One navigation key on a grid of count cells: with Ctrl the focus moves, with Shift the
// selection extends (toggling, so going back over selected cells shrinks it), with a selection
// it moves, otherwise the view scrolls.
CKeyResult navigate(CSceneSelection& sel, NavKey key, bool ctrl, bool shift, int count, int columns,
                    int visibleRows);
// Ctrl+Space: toggles the focus cell (cell 0 when there is none).
CKeyResult toggleFocus(CSceneSelection& sel, int count);
// Shift+click on cell i: toggles from where the keys would continue up to i, then selects i.
void extendTo(CSceneSelection& sel, int i);
// Select All of the detection view: cell 0 alone, then Shift+End.
void selectAllByExtension(CSceneSelection& sel, int count);

// Outline colours of a cell: the inner ring one pixel outside the cell, the outer ring the
// two pixels beyond it (3 pixels in all, the margin and half the gap between cells).
enum class OutlineRole { Selected, Background, Focus };
struct COutline {
    OutlineRole inner;
    OutlineRole outer;
};
COutline outlineFor(bool selected, bool focus);
