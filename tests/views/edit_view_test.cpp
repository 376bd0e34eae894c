// The edit view on a real scene list: sends and drops, delete, copy, paste, drag moves and the
// undo and redo records with their limits and the clipboard rules.
#include "view_test_host.h"
#include "views/CutEditView.h"

#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class EditViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        testApp();
        host.addScenes(10);
        view = std::make_unique<CCutEditView>(&doc, &host);
        // 176 x 144 cells: 4 columns in 800 pixels (3 + 4 * 182 + 3 <= 800 < 5 columns).
        view->resize(800 + view->frameWidth() * 2, 400);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        view->OnInitialUpdate();
    }

    // Items of the edit as scene indices of the host's list.
    std::vector<int> edit() const {
        std::vector<int> out;
        for (POSITION p : doc.editList())
            out.push_back(host.m_scenes.indexOf(p));
        return out;
    }
    std::vector<int> selected() const { return view->selection().indices(); }
    bool enabled(int id) const { return view->commandState(id).enabled; }
    // Fills the edit with scenes 0 .. n-1 (one insert record) and forgets the records.
    void fill(int n) {
        CPositionList list;
        for (int i = 0; i < n; ++i)
            list.push_back(host.scene(i));
        view->OnAddScenesToEdit(list, nullptr);
    }
    void select(std::initializer_list<int> indices) {
        view->ClearSelection();
        for (int i : indices)
            view->AddOrToggle(i, false);
    }
    QPoint screenPointOfItem(int i) const {
        const QRect r = view->geometry().cellRect(i).translated(-view->scrollPosition());
        return view->viewport()->mapToGlobal(r.center());
    }

    TestViewHost host;
    CCutEditDoc doc;
    std::unique_ptr<CCutEditView> view;
};

using namespace views_cmd;

TEST_F(EditViewTest, SendTwoScenesToAnEmptyEditThenUndoAndRedo) {
    view->OnAddScenesToEdit(host.scenesAt({4, 7}), nullptr);
    EXPECT_EQ(edit(), (std::vector<int>{4, 7}));
    EXPECT_EQ(selected(), (std::vector<int>{0, 1}));
    EXPECT_EQ(view->columns(), 4);
    EXPECT_EQ(view->commandState(ID_EDIT_UNDO).text, views_text::kUndo);

    view->Undo();
    EXPECT_TRUE(edit().empty());
    EXPECT_TRUE(selected().empty());
    EXPECT_EQ(view->commandState(ID_EDIT_UNDO).text, views_text::kCantUndo);
    EXPECT_FALSE(enabled(ID_EDIT_UNDO));
    EXPECT_EQ(view->commandState(ID_EDIT_REDO).text, views_text::kRedo);

    view->Redo();
    EXPECT_EQ(edit(), (std::vector<int>{4, 7}));
    EXPECT_EQ(selected(), (std::vector<int>{0, 1}));
    EXPECT_FALSE(enabled(ID_EDIT_REDO));
}

TEST_F(EditViewTest, DropThreeScenesOnTheThirdItem) {
    fill(5);
    const QPoint drop = screenPointOfItem(2);
    view->OnAddScenesToEdit(host.scenesAt({7, 8, 9}), &drop);
    EXPECT_EQ(edit(), (std::vector<int>{0, 1, 7, 8, 9, 2, 3, 4}));
    EXPECT_EQ(selected(), (std::vector<int>{2, 3, 4}));
}

TEST_F(EditViewTest, DropOnEmptySpaceAppends) {
    fill(5);
    const QPoint drop = view->viewport()->mapToGlobal(QPoint(790, 390));
    view->OnAddScenesToEdit(host.scenesAt({9}), &drop);
    EXPECT_EQ(edit(), (std::vector<int>{0, 1, 2, 3, 4, 9}));
    EXPECT_EQ(selected(), std::vector<int>{5});
}

TEST_F(EditViewTest, DropOnAScrolledViewUsesTheThumbnailUnderTheMouse) {
    fill(10);
    fill(10); // 20 items, 5 rows of 150 pixels in a 400-pixel client
    ASSERT_GT(view->verticalScrollBar()->maximum(), 300);
    view->verticalScrollBar()->setValue(300); // rows 2 .. 4 in view
    // The first visible full row starts with item 8.
    const QPoint drop = screenPointOfItem(9);
    ASSERT_EQ(view->HitTest(view->viewport()->mapFromGlobal(drop) + view->scrollPosition()), 9);
    view->OnAddScenesToEdit(host.scenesAt({5}), &drop);
    EXPECT_EQ(edit()[9], 5);
    EXPECT_EQ(edit()[10], 9); // the old item 9 (scene 9) moved on by one
    EXPECT_EQ(selected(), std::vector<int>{9});
}

TEST_F(EditViewTest, DeleteTwoItemsPutsThemOnTheClipboard) {
    fill(5);
    select({1, 3});
    view->onCommand(ID_EDIT_CLEAR);
    EXPECT_EQ(edit(), (std::vector<int>{0, 2, 4}));
    EXPECT_EQ(selected(), std::vector<int>{1}); // 3 - 2
    ASSERT_TRUE(enabled(ID_EDIT_PASTE));
    ASSERT_NE(view->clipboard(), nullptr);
    EXPECT_EQ(*view->clipboard()->m_pScenes, host.scenesAt({1, 3}));

    view->Undo();
    EXPECT_EQ(edit(), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(selected(), (std::vector<int>{1, 3}));
    EXPECT_TRUE(enabled(ID_EDIT_PASTE)); // the record moved to the redo list, still pasteable
}

TEST_F(EditViewTest, CutIsDelete) {
    fill(3);
    select({0});
    view->onCommand(ID_EDIT_CUT);
    EXPECT_EQ(edit(), (std::vector<int>{1, 2}));
    EXPECT_EQ(selected(), std::vector<int>{0});
}

TEST_F(EditViewTest, CopyThenUndoDiscardsOnlyTheCopy) {
    // An edit built without records, as after a cleared history: the copy is the only record.
    doc.InsertScenes(host.scenesAt({1, 2, 3}), -1, true);
    view->OnUpdate(-1);
    select({1});
    view->Copy();
    EXPECT_TRUE(enabled(ID_EDIT_PASTE));
    EXPECT_EQ(view->commandState(ID_EDIT_UNDO).text, views_text::kUndo);
    view->Undo();
    EXPECT_EQ(edit(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(view->commandState(ID_EDIT_UNDO).text, views_text::kCantUndo);
    EXPECT_FALSE(enabled(ID_EDIT_PASTE));
    EXPECT_TRUE(view->redoList().empty());
}

TEST_F(EditViewTest, CopyInsertUndoDropsTheLoneCopyRecord) {
    // Start from an edit built without records, as after a cleared history.
    doc.InsertScenes(host.scenesAt({0, 1, 2}), -1, true);
    view->OnUpdate(-1);
    select({0});
    view->Copy();
    view->OnAddScenesToEdit(host.scenesAt({5}), nullptr);
    ASSERT_EQ(view->undoList().size(), 2u);
    view->Undo();
    EXPECT_EQ(edit(), (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(view->undoList().empty());
    EXPECT_FALSE(enabled(ID_EDIT_PASTE));
    EXPECT_EQ(view->redoList().size(), 1u);
}

TEST_F(EditViewTest, PasteBeforeTheFirstSelectedItem) {
    fill(6);
    select({0, 1});
    view->Copy();
    select({3, 4, 5});
    view->Paste();
    EXPECT_EQ(edit(), (std::vector<int>{0, 1, 2, 0, 1, 3, 4, 5}));
    EXPECT_EQ(selected(), (std::vector<int>{3, 4}));
    EXPECT_TRUE(enabled(ID_EDIT_PASTE)); // the same scenes can be pasted again
    view->Undo();
    EXPECT_EQ(edit(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST_F(EditViewTest, PasteWithoutSelectionAppends) {
    fill(3);
    select({2});
    view->Copy();
    view->ClearSelection();
    view->Paste();
    EXPECT_EQ(edit(), (std::vector<int>{0, 1, 2, 2}));
    EXPECT_EQ(selected(), std::vector<int>{3});
}

TEST_F(EditViewTest, TheThirtyFirstRecordDropsTheOldestAndItsClipboard) {
    fill(3);
    select({0});
    view->Copy(); // record 2, the clipboard
    const CEditOP* copy = view->clipboard();
    for (int k = 0; k < 28; ++k)
        view->OnAddScenesToEdit(host.scenesAt({9}), nullptr);
    ASSERT_EQ(view->undoList().size(), 30u);
    EXPECT_EQ(view->clipboard(), copy);
    view->OnAddScenesToEdit(host.scenesAt({9}), nullptr); // 31st: drops the fill
    EXPECT_EQ(view->undoList().size(), 30u);
    EXPECT_TRUE(enabled(ID_EDIT_PASTE));
    view->OnAddScenesToEdit(host.scenesAt({9}), nullptr); // 32nd: drops the copy
    EXPECT_EQ(view->undoList().size(), 30u);
    EXPECT_EQ(view->clipboard(), nullptr);
    EXPECT_FALSE(enabled(ID_EDIT_PASTE));
}

TEST_F(EditViewTest, RedoListIsCappedToo) {
    for (int k = 0; k < 35; ++k)
        view->OnAddScenesToEdit(host.scenesAt({k % 10}), nullptr);
    for (int k = 0; k < 35; ++k)
        view->Undo();
    EXPECT_TRUE(view->undoList().empty());
    EXPECT_EQ(view->redoList().size(), 30u);
    EXPECT_EQ(doc.count(), 5); // the 5 oldest inserts are beyond the undo limit
}

TEST_F(EditViewTest, DragOverThreeThumbnailsRecordsThreeMoves) {
    fill(6);
    select({0});
    view->MoveSelectionTo(1);
    view->MoveSelectionTo(2);
    view->MoveSelectionTo(3);
    EXPECT_EQ(edit(), (std::vector<int>{1, 2, 3, 0, 4, 5}));
    EXPECT_EQ(selected(), std::vector<int>{3});
    ASSERT_EQ(view->undoList().size(), 4u);
    view->MoveSelectionTo(3); // over itself: nothing
    EXPECT_EQ(view->undoList().size(), 4u);
    for (int k = 0; k < 3; ++k)
        view->Undo();
    EXPECT_EQ(edit(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    for (int k = 0; k < 3; ++k)
        view->Redo();
    EXPECT_EQ(edit(), (std::vector<int>{1, 2, 3, 0, 4, 5}));
}

TEST_F(EditViewTest, MoveTowardsTheStart) {
    fill(6);
    select({3, 5});
    view->MoveSelectionTo(1);
    EXPECT_EQ(edit(), (std::vector<int>{0, 3, 5, 1, 2, 4}));
    EXPECT_EQ(selected(), (std::vector<int>{1, 2}));
    view->Undo();
    EXPECT_EQ(edit(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(selected(), (std::vector<int>{3, 5}));
}

TEST_F(EditViewTest, MouseDragMovesTheSelection) {
    fill(6);
    view->ClearSelection();
    const QPoint from = view->geometry().cellRect(0).center();
    const QPoint to = view->geometry().cellRect(2).center();
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, from);
    EXPECT_TRUE(view->isDragging());
    QMouseEvent move(QEvent::MouseMove, to, view->viewport()->mapToGlobal(to), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &move);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, to);
    EXPECT_FALSE(view->isDragging());
    EXPECT_EQ(edit(), (std::vector<int>{1, 2, 0, 3, 4, 5}));
    EXPECT_EQ(host.m_info.back(), host.scene(2)); // told before the item moved there
}

TEST_F(EditViewTest, RedoOfIndicesThatNoLongerExistIsSafe) {
    fill(6);
    select({4, 5});
    view->Delete(); // record: delete 4, 5
    view->Undo();   // back to six items; the delete record waits on the redo list
    select({0, 1, 2, 3});
    view->Delete(); // two items left
    ASSERT_EQ(doc.count(), 2);
    view->Redo(); // delete at 4, 5: neither exists any more
    EXPECT_EQ(edit(), (std::vector<int>{4, 5}));
    view->Undo(); // re-inserting at 4, 5 appends
    EXPECT_EQ(edit(), (std::vector<int>{4, 5, 4, 5}));
    EXPECT_EQ(selected(), (std::vector<int>{2, 3}));
}

TEST_F(EditViewTest, RedoOfAMoveAfterTheEditShrankIsSafe) {
    fill(6);
    select({0});
    view->MoveSelectionTo(5);
    view->Undo();
    select({1, 2, 3, 4, 5});
    view->Delete();
    ASSERT_EQ(doc.count(), 1);
    view->Redo(); // move from 0 to 5 in a one-item edit
    EXPECT_EQ(doc.count(), 1);
}

TEST_F(EditViewTest, ClearEditDropsEverything) {
    fill(4);
    select({1});
    view->Copy();
    view->OnClearEdit();
    EXPECT_EQ(doc.count(), 0);
    EXPECT_TRUE(view->undoList().empty());
    EXPECT_TRUE(view->redoList().empty());
    EXPECT_EQ(view->clipboard(), nullptr);
    for (int id : {ID_EDIT_UNDO, ID_EDIT_PASTE, ID_EDIT_SELECT_ALL, ID_MAKE_MOVIE, ID_SCENES_PLAY})
        EXPECT_FALSE(enabled(id)) << id;
    EXPECT_EQ(view->scrollSize(), QSize(1, 1));
}

TEST_F(EditViewTest, ImageSizeQuarterScrollsToTheTop) {
    fill(10);
    fill(10);
    view->verticalScrollBar()->setValue(200);
    view->onCommand(ID_IMAGESIZE_25);
    EXPECT_EQ(view->scale(), 0.25f);
    EXPECT_EQ(view->cellWidth(), 88);
    EXPECT_EQ(view->cellHeight(), 72);
    EXPECT_TRUE(view->commandState(ID_IMAGESIZE_25).checked);
    EXPECT_FALSE(view->commandState(ID_IMAGESIZE_50).checked);
    EXPECT_EQ(view->scrollPosition().y(), 0);

    host.m_sizeAnswer = 40;
    view->onCommand(ID_IMAGESIZE_OTHER);
    EXPECT_EQ(host.m_dialogPercent, 25);
    EXPECT_EQ(view->cellWidth(), 140);
    EXPECT_TRUE(view->commandState(ID_IMAGESIZE_OTHER).checked);
}

TEST_F(EditViewTest, DocumentCommandsPassTheEdit) {
    fill(3);
    view->onCommand(ID_MAKE_MOVIE);
    EXPECT_EQ(host.m_madeMovie, host.scenesAt({0, 1, 2}));
    view->onCommand(ID_SCENES_PROPERTIES);
    EXPECT_EQ(host.m_propertiesTitle, views_text::kEditScenesProperties);
    select({2});
    view->onCommand(ID_SCENES_SAVE_AS);
    EXPECT_EQ(host.m_saved.back(), host.scene(2));
    select({0, 2});
    EXPECT_FALSE(enabled(ID_SCENES_SAVE_AS));
    view->onCommand(ID_SCENES_PLAY_SELECTION);
    EXPECT_EQ(host.m_played.back(), host.scenesAt({0, 2}));
    host.m_bPlayer = false; // frame not registered: nothing is sent
    view->onCommand(ID_SCENES_PLAY);
    EXPECT_EQ(host.m_played.size(), 1u);
}

TEST_F(EditViewTest, KeysAreIgnoredOnAnEmptyEdit) {
    QTest::keyClick(view.get(), Qt::Key_Right);
    EXPECT_TRUE(selected().empty());
    fill(3);
    select({0});
    QTest::keyClick(view.get(), Qt::Key_Right);
    EXPECT_EQ(selected(), std::vector<int>{1});
}

TEST_F(EditViewTest, PaintsThumbnailsAndOutlines) {
    fill(3);
    select({1});
    const QImage shot = view->viewport()->grab().toImage();
    const CGridGeometry g = view->geometry();
    const QRect c0 = g.cellRect(0), c1 = g.cellRect(1);
    // The top row of a thumbnail is red (the bitmap is stored bottom-up); scaling blends it.
    const QColor top(shot.pixel(c0.center().x(), c0.top()));
    const QColor bottom(shot.pixel(c0.center().x(), c0.bottom()));
    EXPECT_GT(top.red(), top.green() + 60);
    EXPECT_EQ(bottom.red(), bottom.green());
    const QColor highlight = view->palette().color(QPalette::Highlight);
    const QColor window = view->palette().color(QPalette::Window);
    EXPECT_EQ(QColor(shot.pixel(c1.left() - 1, c1.center().y())).rgb(), highlight.rgb());
    EXPECT_EQ(QColor(shot.pixel(c1.left() - 2, c1.center().y())).rgb(), highlight.rgb());
    EXPECT_EQ(QColor(shot.pixel(c0.left() - 1, c0.center().y())).rgb(), window.rgb());
}

// What the window really shows: the backing store as last painted, not a fresh rendering, so
// a cell that was never repainted keeps its old outline here.
QImage onScreen(QWidget* window) {
    QTest::qWait(30);
    return window->screen()->grabWindow(window->winId()).toImage();
}

TEST_F(EditViewTest, TheScreenShowsExactlyTheSelectionAfterRedo) {
    fill(5);
    // A scene dropped on item 1, one more sent, both undone and redone.
    view->ClearSelection();
    const QPoint drop = screenPointOfItem(1);
    view->OnAddScenesToEdit(host.scenesAt({8}), &drop);
    view->OnAddScenesToEdit(host.scenesAt({9}), nullptr);
    view->Undo();
    view->Undo();
    view->Redo();
    onScreen(view.get()); // item 1 is painted selected here
    view->Redo();
    ASSERT_EQ(selected(), std::vector<int>{6});

    const QImage shot = onScreen(view.get());
    const QColor highlight = view->palette().color(QPalette::Highlight);
    const CGridGeometry g = view->geometry();
    const QPoint offset = view->viewport()->mapTo(view.get(), QPoint(0, 0));
    for (int i = 0; i < doc.count(); ++i) {
        const QRect r = g.cellRect(i).translated(offset - view->scrollPosition());
        const bool outlined = shot.pixel(r.left() - 2, r.center().y()) == highlight.rgb();
        EXPECT_EQ(outlined, view->selection().isSelected(i)) << "item " << i;
    }
    // Delete removes what the screen shows as selected.
    view->Delete();
    EXPECT_EQ(edit(), (std::vector<int>{0, 8, 1, 2, 3, 4}));
}

} // namespace
