// Grid geometry, the selection operations and the navigation-key rules, without widgets.
#include "views/SceneGrid.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// One row of input and the cell size and column count it must give. A column count of 0 is a legal
// result, for a client narrower than a single cell.
struct GeometryCase {
    const char* name;
    int frameW, frameH;
    float scale;
    int clientW;
    int cellW, cellH, columns;
};

// The suite needs no fixture state, because the geometry functions under test are static and
// depend only on their arguments.
class GridGeometryTest : public ::testing::TestWithParam<GeometryCase> {};

// The column count is taken from the computed width, not from the expected one, so a wrong cell
// size can show up as a wrong column count as well.
TEST_P(GridGeometryTest, CellSizeAndColumns) {
    const auto& c = GetParam();
    const int w = CGridGeometry::cellSize(c.frameW, c.scale);
    const int h = CGridGeometry::cellSize(c.frameH, c.scale);
    EXPECT_EQ(w, c.cellW);
    EXPECT_EQ(h, c.cellH);
    EXPECT_EQ(CGridGeometry::columnsFor(c.clientW, w), c.columns);
}

// A column takes the cell width plus 6 pixels of gap, and only whole columns count: 800 / (176 +
// 6) gives 4, and 800 / (116 + 6) gives 6. The 182 and 181 pixel clients sit on both sides of the
// limit for one column. Fractions of a pixel are cut at 33 %, where 352 * 0.33 = 116.16 becomes
// 116. The lambda turns the row's name into the test name, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Layouts, GridGeometryTest,
    ::testing::Values(GeometryCase{"half_cif_800", 352, 288, 0.5f, 800, 176, 144, 4},
                      GeometryCase{"original_800", 352, 288, 1.0f, 800, 352, 288, 2},
                      GeometryCase{"quarter_800", 352, 288, 0.25f, 800, 88, 72, 8},
                      GeometryCase{"other_33_percent", 352, 288, 0.33f, 800, 116, 95, 6},
                      // 10 % from the Other Size dialog: 192 x 108, not a float's 191 x 107.
                      GeometryCase{"other_10_percent_of_hd", 1920, 1080, 10 * 0.01f, 800, 192, 108,
                                   4},
                      GeometryCase{"exactly_one_cell", 352, 288, 0.5f, 182, 176, 144, 1},
                      GeometryCase{"narrower_than_a_cell", 352, 288, 0.5f, 181, 176, 144, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The candidates run from Original over a half to a quarter, and the 6-pixel gap counts for each
// of the four cells. For 1280 in 1400 a half needs 4 * (640 + 6) = 2584 and fails, while a quarter
// needs 4 * (320 + 6) = 1304 and fits. For 1920 in 1800 even a quarter needs 4 * 486 = 1944, so
// the smallest size is the fallback.
TEST(GridGeometry, StartScaleIsTheLargestWithFourCellsAcross) {
    const struct {
        int frameWidth, clientWidth;
        float scale;
    } cases[] = {
        {352, 800, 0.5f},    // 176-pixel cells: four across; Original gives two
        {160, 800, 1.0f},    // small movies start at Original
        {1280, 1400, 0.25f}, // HD: a quarter, four across
        {1920, 1800, 0.25f}, // none fits four: the smallest size
        {704, 1800, 0.5f},
    };
    // The scales can be compared exactly because 1, 0.5 and 0.25 have exact float representations.
    for (const auto& c : cases)
        EXPECT_EQ(CGridGeometry::startScale(c.frameWidth, c.clientWidth), c.scale)
            << c.frameWidth << " in " << c.clientWidth;
}

// Cells repeat every 182 pixels across and 150 down, starting 3 pixels in. Cell 5 is row 1, column
// 1; its invalid rectangle covers the whole 182 x 150 slot from (182, 150), so the 3-pixel border
// holding the outline is repainted together with the thumbnail.
TEST(GridGeometry, CellRectanglesWrapIntoRows) {
    const CGridGeometry g{176, 144, 4};
    EXPECT_EQ(g.cellRect(0), QRect(3, 3, 176, 144));
    EXPECT_EQ(g.cellRect(1), QRect(3 + 182, 3, 176, 144));
    EXPECT_EQ(g.cellRect(4), QRect(3, 3 + 150, 176, 144));
    // Zero columns must not reach a division or a modulo as it is; the layout treats it as one
    // column, which puts cell 3 at row 3.
    EXPECT_EQ(g.invalidRect(5), QRect(182, 150, 182, 150));
    // With no whole column every cell has a row of its own.
    const CGridGeometry narrow{176, 144, 0};
    EXPECT_EQ(narrow.cellRect(3), QRect(3, 3 + 3 * 150, 176, 144));
}

// Only the thumbnail itself is a hit; margins, gaps and places without a scene give -1. Cell 0
// spans x 3 to 178 and y 3 to 146, both ends included.
TEST(GridGeometry, HitTest) {
    const CGridGeometry g{176, 144, 4};
    // The point at x = 740 lies where a fifth column would be. Without a check against the column
    // count it would be taken for item 4, which is really the first cell of row 1. At (400, 310)
    // the position works out to 2 * 4 + 2 = 10, which is not below the count of 10.
    struct {
        QPoint p;
        int count;
        int expected;
    } cases[] = {
        {{3, 3}, 10, 0},      // first pixel of cell 0
        {{178, 146}, 10, 0},  // last pixel of cell 0
        {{179, 10}, 10, -1},  // the gap right of cell 0
        {{2, 10}, 10, -1},    // the margin
        {{190, 160}, 10, 5},  // row 1, column 1
        {{740, 10}, 10, -1},  // right of the fourth column
        {{190, 310}, 10, 9},  // row 2, column 1
        {{400, 310}, 10, -1}, // row 2, column 2: past the last scene
        {{10, 10}, 0, -1},    // empty list
    };
    for (const auto& c : cases)
        EXPECT_EQ(g.hitTest(c.p, c.count), c.expected) << c.p.x() << "," << c.p.y();
    // With zero columns there is still one column to hit: y = 308 falls into row 2 and gives item
    // 2, while x = 190 is to the right of that only column.
    const CGridGeometry narrow{176, 144, 0};
    EXPECT_EQ(narrow.hitTest({10, 3 + 2 * 150 + 5}, 5), 2);
    EXPECT_EQ(narrow.hitTest({190, 10}, 5), -1);
}

// 2000 scenes in 4 columns make 500 rows of 150 pixels. The last cell starts at 499 * 150 + 3 =
// 74853 and ends at 74996, inside the total of 75000, so scrolling to the end can show it whole.
TEST(GridGeometry, ScrollHeightReachesTheLastRowOfALongMovie) {
    const CGridGeometry g{176, 144, 4};
    const int rows = g.rowsFor(2000);
    EXPECT_EQ(rows, 500);
    EXPECT_EQ(g.totalHeight(rows), 75000); // not cut at 32767
    EXPECT_GT(g.totalHeight(rows), g.cellRect(1999).bottom());
}

// The range covers whole rows and both ends are inclusive. A rectangle of height 300 ends at y =
// 299, so it touches rows 0 and 1 but not row 2, giving cells 0 to 7. Row 10 starts at y = 1500,
// hence 40 to 43.
TEST(GridGeometry, VisibleCellsOfARectangle) {
    const CGridGeometry g{176, 144, 4};
    int first, last;
    g.cellsIn(QRect(0, 0, 800, 300), 100, first, last);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 7);
    g.cellsIn(QRect(0, 1510, 800, 10), 100, first, last); // row 10 only
    EXPECT_EQ(first, 40);
    EXPECT_EQ(last, 43);
    // The last index is limited by the number of scenes: two rows would end at 7, but with 3
    // scenes it is 2.
    g.cellsIn(QRect(0, 0, 800, 300), 3, first, last);
    EXPECT_EQ(last, 2);
}

// ---- selection --------------------------------------------------------------------------

std::vector<int> sel(const CSceneSelection& s) {
    // Indices come back in ascending order, not in the order of selection, so expected lists in
    // these tests are written sorted.
    return s.indices();
}

// Selecting a cell that is already selected works as a switch: the other cells go too and nothing
// stays selected. The last selected index survives this, unlike after clear(), and so remains a
// starting point for later extension.
TEST(SceneSelection, SelectSingleOnASelectedCellEmptiesTheSelection) {
    std::vector<int> repainted;
    CSceneSelection s(true);
    s.setRepaint([&](int i) { repainted.push_back(i); });
    s.selectSingle(3);
    EXPECT_EQ(sel(s), std::vector<int>{3});
    s.addOrToggle(1, false);
    EXPECT_EQ(sel(s), (std::vector<int>{1, 3}));
    s.addOrToggle(1, false); // without toggle it stays
    EXPECT_EQ(sel(s), (std::vector<int>{1, 3}));
    repainted.clear();
    s.selectSingle(3);
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.lastSelected(), 3);
    // The callback runs for each step and repeats are not merged, so cell 3 is reported twice
    // around cell 1. The comparison fixes the order as well as the cells.
    EXPECT_EQ(repainted, (std::vector<int>{3, 1, 3}));
}

// The constructor flag decides whether clear() also drops the focus: true resets it to -1, false
// keeps it at 4. The last selected index is reset in both cases.
TEST(SceneSelection, ClearKeepsOrDropsTheFocusByView) {
    CSceneSelection detection(true), edit(false);
    for (auto* s : {&detection, &edit}) {
        s->setFocus(4);
        s->addOrToggle(2, false);
        s->clear();
        EXPECT_EQ(s->lastSelected(), -1);
    }
    EXPECT_EQ(detection.focus(), -1);
    EXPECT_EQ(edit.focus(), 4);
}

// Forward gives the cell after the largest if that was selected last, otherwise the smallest;
// backward mirrors this. Starting at the opposite end lets a toggling extension shrink the
// selection: after 7, 4, 2 forward gives 2, which is then switched off. Results are not limited by
// a scene count, so callers must check the range.
TEST(SceneSelection, NextForwardAndBackward) {
    struct {
        std::vector<int> selected; // added in this order
        bool clearAfter;
        int forward, backward;
    } cases[] = {
        {{}, false, 0, 0},        // nothing selected yet
        {{5}, true, 5, 5},        // emptied: continue at the last selected
        {{2, 4, 7}, false, 8, 7}, // last selected is the largest
        {{7, 4, 2}, false, 2, 1}, // last selected is the smallest
        {{2, 7, 4}, false, 2, 7}, // in the middle
    };
    for (const auto& c : cases) {
        CSceneSelection s(true);
        for (int i : c.selected)
            s.addOrToggle(i, false);
        // Toggling the last added cell off leaves an empty selection that still remembers its
        // index, a different state from never having selected anything.
        if (c.clearAfter)
            s.addOrToggle(c.selected.back(), true);
        EXPECT_EQ(s.nextForward(), c.forward);
        EXPECT_EQ(s.nextBackward(), c.backward);
    }
}

// A page is columns times visible rows, 4 * 3 = 12, and zero columns count as one so that the keys
// still move. End has no fixed step and returns 0.
TEST(SceneSelection, CellsPerKey) {
    EXPECT_EQ(cellsPerKey(NavKey::Left, 4, 3), 1);
    EXPECT_EQ(cellsPerKey(NavKey::Down, 4, 3), 4);
    EXPECT_EQ(cellsPerKey(NavKey::Down, 0, 3), 1);
    EXPECT_EQ(cellsPerKey(NavKey::PageDown, 4, 3), 12);
    EXPECT_EQ(cellsPerKey(NavKey::PageUp, 0, 3), 3);
    EXPECT_EQ(cellsPerKey(NavKey::End, 4, 3), 0);
}

// ---- keys: one table of starting selections, keys and outcomes -------------------------

struct KeyCase {
    const char* name;
    // Total scenes, cells per row and the rows that make up one page.
    int count, columns, rows;
    std::vector<int> start; // added in order (the last is m_nLastSelected)
    int focus;              // -1: none
    NavKey key;
    bool ctrl, shift;
    std::vector<int> selection;
    int expectFocus;
    // The cell the view must scroll to, or -1 if no cell is to be brought into view.
    int ensureVisible;
    // The scroll request for keys pressed with nothing selected; None otherwise.
    KeyScroll scroll;
};

class NavigateTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(NavigateTest, Outcome) {
    const auto& c = GetParam();
    CSceneSelection s(true);
    for (int i : c.start)
        s.addOrToggle(i, false);
    // A case with -1 keeps the state of a new selection, which has no focus cell.
    if (c.focus >= 0)
        s.setFocus(c.focus);
    const CKeyResult r = navigate(s, c.key, c.ctrl, c.shift, c.count, c.columns, c.rows);
    EXPECT_EQ(sel(s), c.selection);
    EXPECT_EQ(s.focus(), c.expectFocus);
    EXPECT_EQ(r.ensureVisible, c.ensureVisible);
    EXPECT_EQ(r.scroll, c.scroll);
}

using K = NavKey;
using S = KeyScroll;
// A step past the end goes back by whole rows: Ctrl+Down from 7 reaches 11 of 10 cells and returns
// to 7, and Page Down from 5 reaches 13 and returns to 9. Left with 2, 4, 6 selected aims at 6,
// the largest; as 6 is already selected, selecting it alone empties the selection. Shift+Left on
// 2, 3 switches off 3 for the same reason, and the cell to show is the one switched off.
INSTANTIATE_TEST_SUITE_P(
    Keys, NavigateTest,
    ::testing::Values(
        // Ctrl moves the focus only.
        KeyCase{"ctrl_right_at_last_cell_one_column_stays",
                5,
                1,
                3,
                {},
                4,
                K::Right,
                true,
                false,
                {},
                4,
                -1,
                S::None},
        KeyCase{"ctrl_down_moves_a_row", 10, 4, 2, {}, 1, K::Down, true, false, {}, 5, 5, S::None},
        KeyCase{"ctrl_down_past_end_steps_back_a_row",
                10,
                4,
                2,
                {},
                7,
                K::Down,
                true,
                false,
                {},
                7,
                7,
                S::None},
        KeyCase{"ctrl_right_without_focus_starts_at_next",
                10,
                4,
                2,
                {3},
                -1,
                K::Right,
                true,
                false,
                {3},
                4,
                4,
                S::None},
        KeyCase{"ctrl_pagedown_zero_columns_stops_at_last",
                5,
                0,
                3,
                {},
                3,
                K::PageDown,
                true,
                false,
                {},
                4,
                4,
                S::None},
        KeyCase{"ctrl_pageup_zero_columns_stops_at_first",
                5,
                0,
                3,
                {},
                1,
                K::PageUp,
                true,
                false,
                {},
                0,
                0,
                S::None},
        KeyCase{
            "ctrl_end_focus_to_last", 9, 4, 2, {2}, -1, K::End, true, false, {2}, 8, 8, S::None},
        KeyCase{
            "ctrl_left_at_first_stays", 9, 4, 2, {}, 0, K::Left, true, false, {}, 0, -1, S::None},
        // Shift extends, toggling.
        KeyCase{
            "shift_right_extends", 9, 4, 2, {2}, -1, K::Right, false, true, {2, 3}, -1, 3, S::None},
        KeyCase{"shift_left_after_right_extension_shrinks",
                9,
                4,
                2,
                {2, 3},
                -1,
                K::Left,
                false,
                true,
                {2},
                -1,
                3,
                S::None},
        KeyCase{"shift_end_to_last",
                6,
                4,
                2,
                {1},
                -1,
                K::End,
                false,
                true,
                {1, 2, 3, 4, 5},
                -1,
                5,
                S::None},
        KeyCase{"shift_home_back_to_first",
                6,
                4,
                2,
                {3},
                -1,
                K::Home,
                false,
                true,
                {0, 1, 2, 3},
                -1,
                0,
                S::None},
        KeyCase{"shift_down_stops_below_count",
                6,
                4,
                2,
                {4},
                -1,
                K::Down,
                false,
                true,
                {4, 5},
                -1,
                5,
                S::None},
        // A selection moves.
        KeyCase{
            "right_moves_selection", 9, 4, 2, {2}, -1, K::Right, false, false, {3}, -1, 3, S::None},
        KeyCase{
            "right_at_last_stays", 9, 4, 2, {8}, -1, K::Right, false, false, {8}, -1, -1, S::None},
        KeyCase{"pagedown_past_end_moves_into_last_row",
                10,
                4,
                2,
                {5},
                -1,
                K::PageDown,
                false,
                false,
                {9},
                -1,
                9,
                S::None},
        KeyCase{"left_on_largest_of_several_empties",
                9,
                4,
                2,
                {2, 4, 6},
                -1,
                K::Left,
                false,
                false,
                {},
                -1,
                6,
                S::None},
        KeyCase{"home_selects_only_first",
                9,
                4,
                2,
                {2, 4},
                -1,
                K::Home,
                false,
                false,
                {0},
                -1,
                0,
                S::None},
        KeyCase{
            "end_selects_only_last", 9, 4, 2, {2}, -1, K::End, false, false, {8}, -1, 8, S::None},
        // No selection: the view scrolls.
        KeyCase{
            "down_scrolls_a_line", 9, 4, 2, {}, -1, K::Down, false, false, {}, -1, -1, S::LineDown},
        KeyCase{"pageup_scrolls_a_page",
                9,
                4,
                2,
                {},
                -1,
                K::PageUp,
                false,
                false,
                {},
                -1,
                -1,
                S::PageUp},
        KeyCase{
            "end_scrolls_to_bottom", 9, 4, 2, {}, -1, K::End, false, false, {}, -1, -1, S::Bottom},
        KeyCase{"left_does_nothing", 9, 4, 2, {}, -1, K::Left, false, false, {}, -1, -1, S::None}),
    [](const auto& info) { return std::string(info.param.name); });

// After the first Left the last selected index is still 6, but an empty selection makes plain keys
// scroll instead of select, and Left has no scroll action. Without that check the second press
// would select 6 again.
TEST(Navigate, FurtherLeftAfterEmptyingDoesNothing) {
    CSceneSelection s(true);
    for (int i : {2, 4, 6})
        s.addOrToggle(i, false);
    navigate(s, NavKey::Left, false, false, 9, 4, 2);
    const CKeyResult r = navigate(s, NavKey::Left, false, false, 9, 4, 2);
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(r.scroll, KeyScroll::None);
    EXPECT_EQ(r.ensureVisible, -1);
}

// Extension toggles cells, so ones selected beforehand could end up switched off. The starts with
// cell 0, cell 3, both or neither show that the result does not depend on them.
TEST(Navigate, SelectAllWithSceneZeroSelectedSelectsEverything) {
    for (std::vector<int> start :
         {std::vector<int>{0}, std::vector<int>{0, 3}, std::vector<int>{3}, std::vector<int>{}}) {
        CSceneSelection s(true);
        for (int i : start)
            s.addOrToggle(i, false);
        selectAllByExtension(s, 6);
        EXPECT_EQ(sel(s), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    }
}

// Without a focus the first cell is used. Three toggles at focus 3 go on, off, on, and cell 0
// stays selected throughout because only the focus cell changes.
TEST(Navigate, CtrlSpaceTogglesTheFocusCellOrTheFirst) {
    CSceneSelection s(true);
    EXPECT_EQ(toggleFocus(s, 5).ensureVisible, 0);
    EXPECT_EQ(sel(s), std::vector<int>{0});
    s.setFocus(3);
    toggleFocus(s, 5);
    toggleFocus(s, 5);
    toggleFocus(s, 5);
    EXPECT_EQ(sel(s), (std::vector<int>{0, 3}));
}

TEST(Navigate, ShiftClickExtendsBothWays) {
    CSceneSelection s(true);
    s.selectSingle(2);
    extendTo(s, 5);
    EXPECT_EQ(sel(s), (std::vector<int>{2, 3, 4, 5}));
    // Backwards from the largest: toggles from the largest down, so the far end shrinks.
    extendTo(s, 3);
    // The last selected cell is 5, the largest, so toggling starts there and switches off 5 and 4.
    // The clicked cell 3 is left selected; toggling it too would leave only 2.
    EXPECT_EQ(sel(s), (std::vector<int>{2, 3}));
}

// The two rings keep all four states distinct. Focus on a selected cell clears the inner ring and
// leaves the outer one, while focus alone colours just the inner ring.
TEST(Outline, StatesAndRoles) {
    using R = OutlineRole;
    struct {
        bool selected, focus;
        R inner, outer;
    } cases[] = {{true, false, R::Selected, R::Selected},
                 {true, true, R::Background, R::Selected},
                 {false, true, R::Focus, R::Background},
                 {false, false, R::Background, R::Background}};
    for (const auto& c : cases) {
        const COutline o = outlineFor(c.selected, c.focus);
        EXPECT_EQ(o.inner, c.inner);
        EXPECT_EQ(o.outer, c.outer);
    }
}

} // namespace
