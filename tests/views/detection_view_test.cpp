// The detection view on a real scene list: layout and scrolling during and after a run, the
// mouse table, drops on the edit frame, commands, and the painted thumbnails and outlines.
#include "view_test_host.h"
#include "views/CutDetectionView.h"
#include "views/ThumbnailCache.h"

#include <QHelpEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>
#include <gtest/gtest.h>

namespace {

using namespace views_cmd;

class DetectionViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        testApp();
        view = std::make_unique<CCutDetectionView>(&host);
        resizeClient(800, 400);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        view->OnInitialUpdate();
    }
    void resizeClient(int w, int h) {
        view->resize(w + 2 * view->frameWidth(), h + 2 * view->frameWidth());
    }
    // Scenes arriving as during a run: one update per new tail.
    void grow(int n) {
        for (int k = 0; k < n; ++k) {
            host.addScenes(1);
            view->OnUpdate(host.m_scenes.count() - 1);
        }
    }
    QPoint cellCenter(int i) const {
        return view->geometry().cellRect(i).center() - view->scrollPosition();
    }
    void click(int i, Qt::KeyboardModifiers mods = {}) {
        QTest::mouseClick(view->viewport(), Qt::LeftButton, mods, cellCenter(i));
    }
    std::vector<int> selected() const { return view->selection().indices(); }
    int maxScroll() const { return view->verticalScrollBar()->maximum(); }

    TestViewHost host;
    std::unique_ptr<CCutDetectionView> view;
};

TEST_F(DetectionViewTest, FourColumnsOfHalfSizeCifThumbnails) {
    host.addScenes(1);
    view->OnUpdate(-1);
    EXPECT_EQ(view->cellWidth(), 176);
    EXPECT_EQ(view->cellHeight(), 144);
    EXPECT_EQ(view->columns(), 4);
    EXPECT_EQ(view->scrollSize(), QSize(182, 150));
}

TEST_F(DetectionViewTest, ARunKeepsTheNewestRowInSightAndTheEndDoesNotJumpBack) {
    host.m_bRunning = true;
    grow(1);
    grow(23); // 6 rows of 150 in a 400-pixel client
    EXPECT_EQ(view->scrollSize().height(), 900);
    EXPECT_EQ(view->scrollPosition().y(), maxScroll());
    EXPECT_GT(maxScroll(), 0);
    host.m_bRunning = false;
    grow(1); // a scene after the run (an insertion at the tail) keeps the scroll position
    EXPECT_EQ(view->scrollPosition().y(), 900 - view->viewport()->height());
    view->OnUpdate(-1); // a re-layout goes back to the top
    EXPECT_EQ(view->scrollPosition().y(), 0);
}

TEST_F(DetectionViewTest, TheLastRowOfThousandsOfScenesIsReachable) {
    host.addScenes(2000);
    view->OnUpdate(-1);
    EXPECT_EQ(view->scrollSize().height(), 500 * 150); // beyond 32767
    view->verticalScrollBar()->setValue(maxScroll());
    EXPECT_EQ(view->HitTest(view->viewport()->rect().bottomLeft() + QPoint(10, -10) +
                            view->scrollPosition()),
              1996);
}

TEST_F(DetectionViewTest, TheTailGoingAwayShrinksTheScrollHeight) {
    host.m_bRunning = true;
    grow(5); // the fifth starts row 1
    EXPECT_EQ(view->scrollSize().height(), 300);
    host.m_scenes.removeTail();
    view->OnUpdate(host.m_scenes.count()); // told the new count, one past the tail
    EXPECT_EQ(view->scrollSize().height(), 150);
}

TEST_F(DetectionViewTest, AnEmptiedListResetsEverything) {
    host.addScenes(6);
    view->OnUpdate(-1);
    click(2);
    host.m_scenes.clear();
    view->OnUpdate(-1);
    EXPECT_TRUE(selected().empty());
    EXPECT_EQ(view->columns(), -1);
    EXPECT_EQ(view->scrollSize(), QSize(1, 1));
}

TEST_F(DetectionViewTest, MouseSelection) {
    host.addScenes(8);
    view->OnUpdate(-1);
    click(2);
    EXPECT_EQ(selected(), std::vector<int>{2});
    click(5, Qt::ShiftModifier);
    EXPECT_EQ(selected(), (std::vector<int>{2, 3, 4, 5}));
    click(3, Qt::ControlModifier);
    EXPECT_EQ(selected(), (std::vector<int>{2, 4, 5}));
    click(4); // on a selected cell of a multiple selection: kept, so the group can be dragged
    EXPECT_EQ(selected(), (std::vector<int>{2, 4, 5}));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(790, 390)); // empty space
    EXPECT_TRUE(selected().empty());
}

TEST_F(DetectionViewTest, TheViewIgnoresInputDuringARun) {
    host.addScenes(4);
    view->OnUpdate(-1);
    host.m_bRunning = true;
    click(1);
    QTest::keyClick(view.get(), Qt::Key_End);
    EXPECT_TRUE(selected().empty());
    for (int id : {ID_SCENES_PLAY_SELECTION, ID_EDIT_SELECT_ALL, ID_IMAGESIZE_25})
        EXPECT_FALSE(view->commandState(id).enabled) << id;
}

TEST_F(DetectionViewTest, MouseMoveShowsTheSceneUnderThePointer) {
    host.addScenes(3);
    view->OnUpdate(-1);
    QTest::mouseMove(view->viewport(), cellCenter(1));
    ASSERT_FALSE(host.m_info.empty());
    EXPECT_EQ(host.m_info.back(), host.scene(1));
    QTest::mouseMove(view->viewport(), QPoint(790, 390));
    EXPECT_EQ(host.m_info.back(), nullptr); // the empty text
}

TEST_F(DetectionViewTest, DoubleClickPlaysTheScene) {
    host.addScenes(3);
    view->OnUpdate(-1);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, cellCenter(2));
    ASSERT_FALSE(host.m_played.empty());
    EXPECT_EQ(host.m_played.back(), host.scenesAt({2}));
    EXPECT_EQ(selected(), std::vector<int>{2});
}

TEST_F(DetectionViewTest, DropsReachOnlyTheEditFrame) {
    QWidget editFrame;
    editFrame.setGeometry(0, 500, 400, 200);
    editFrame.show();
    host.m_pEditWindow = &editFrame;
    view->move(0, 0);
    host.addScenes(6);
    view->OnUpdate(-1);
    click(1);
    click(3, Qt::ControlModifier);
    struct {
        QPoint global;
        bool sent;
    } cases[] = {{QPoint(900, 900), false}, {editFrame.mapToGlobal(QPoint(50, 50)), true}};
    for (const auto& c : cases) {
        host.m_sentToEdit.clear();
        QTest::mousePress(view->viewport(), Qt::LeftButton, {}, cellCenter(1));
        ASSERT_TRUE(view->isDragging());
        QMouseEvent release(QEvent::MouseButtonRelease, view->viewport()->mapFromGlobal(c.global),
                            c.global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &release);
        EXPECT_FALSE(view->isDragging());
        ASSERT_EQ(host.m_sentToEdit.size(), c.sent ? 1u : 0u);
        if (c.sent) {
            EXPECT_EQ(host.m_sentToEdit[0], host.scenesAt({1, 3}));
            EXPECT_EQ(host.m_sentPoints[0], c.global);
        }
    }
}

TEST_F(DetectionViewTest, SelectionCommands) {
    host.addScenes(5);
    view->OnUpdate(-1);
    EXPECT_FALSE(view->commandState(ID_SCENES_SEND_TO_EDIT).enabled);
    click(0);
    view->onCommand(ID_EDIT_SELECT_ALL); // scene 0 already selected
    EXPECT_EQ(selected(), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_FALSE(view->commandState(ID_SCENES_SAVE_AS).enabled);
    view->onCommand(ID_SCENES_SEND_TO_EDIT);
    ASSERT_EQ(host.m_sentToEdit.size(), 1u);
    EXPECT_EQ(host.m_sentPoints[0], QPoint(-1, -1)); // appended, no drop point
    view->onCommand(ID_SCENES_PLAY_SELECTION);
    EXPECT_EQ(host.m_played.back().size(), 5u);
    view->onCommand(ID_SCENES_SELECTION_PROPERTIES);
    EXPECT_EQ(host.m_propertiesTitle, views_text::kDetectionSelectionProperties);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(790, 390)); // clears
    click(3);
    ASSERT_EQ(selected(), std::vector<int>{3});
    view->onCommand(ID_SCENES_SAVE_AS);
    EXPECT_EQ(host.m_saved, std::vector<POSITION>{host.scene(3)});
}

TEST_F(DetectionViewTest, ContextMenus) {
    host.addScenes(3);
    view->OnUpdate(-1);
    QContextMenuEvent onCell(QContextMenuEvent::Mouse, cellCenter(1),
                             view->viewport()->mapToGlobal(cellCenter(1)));
    QApplication::sendEvent(view->viewport(), &onCell);
    QContextMenuEvent onSpace(QContextMenuEvent::Mouse, QPoint(790, 390),
                              view->viewport()->mapToGlobal(QPoint(790, 390)));
    QApplication::sendEvent(view->viewport(), &onSpace);
    EXPECT_EQ(host.m_menus, (std::vector<int>{IDR_DETECTION_SCENE_MENU, IDR_DETECTION_SPACE_MENU}));
    EXPECT_EQ(selected(), std::vector<int>{1});
}

TEST_F(DetectionViewTest, KeysMoveAndExtend) {
    host.addScenes(10);
    view->OnUpdate(-1);
    click(1);
    QTest::keyClick(view.get(), Qt::Key_Right);
    EXPECT_EQ(selected(), std::vector<int>{2});
    QTest::keyClick(view.get(), Qt::Key_Down);
    EXPECT_EQ(selected(), std::vector<int>{6});
    QTest::keyClick(view.get(), Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(selected(), (std::vector<int>{6, 7}));
    QTest::keyClick(view.get(), Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(selected(), std::vector<int>{6});
    QTest::keyClick(view.get(), Qt::Key_End);
    EXPECT_EQ(selected(), std::vector<int>{9});
    // Ctrl moves the focus; releasing Ctrl drops it again.
    QTest::keyPress(view.get(), Qt::Key_Control);
    QTest::keyPress(view.get(), Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(view->selection().focus(), 0);
    QTest::keyPress(view.get(), Qt::Key_Space, Qt::ControlModifier);
    EXPECT_EQ(selected(), (std::vector<int>{0, 9}));
    QTest::keyRelease(view.get(), Qt::Key_Control);
    EXPECT_EQ(view->selection().focus(), -1);
}

TEST_F(DetectionViewTest, ScaleCommands) {
    host.addScenes(3);
    view->OnUpdate(-1);
    struct {
        int id;
        float scale;
        int cellWidth;
    } cases[] = {{ID_IMAGESIZE_ORIGINAL, 1.0f, 352},
                 {ID_IMAGESIZE_25, 0.25f, 88},
                 {ID_IMAGESIZE_50, 0.5f, 176}};
    for (const auto& c : cases) {
        view->onCommand(c.id);
        EXPECT_EQ(view->scale(), c.scale);
        EXPECT_EQ(view->cellWidth(), c.cellWidth);
        for (int id : {ID_IMAGESIZE_ORIGINAL, ID_IMAGESIZE_25, ID_IMAGESIZE_50, ID_IMAGESIZE_OTHER})
            EXPECT_EQ(view->commandState(id).checked, id == c.id);
    }
    host.m_sizeAnswer = std::nullopt; // Cancel
    view->onCommand(ID_IMAGESIZE_OTHER);
    EXPECT_EQ(host.m_dialogPercent, 50);
    EXPECT_EQ(view->scale(), 0.5f);
}

TEST_F(DetectionViewTest, OriginalSizeIsDrawnUnstretchedTopRowFirst) {
    host.addScenes(2);
    view->onCommand(ID_IMAGESIZE_ORIGINAL);
    click(1);
    QTest::keyPress(view.get(), Qt::Key_Control);
    QTest::keyPress(view.get(), Qt::Key_Home, Qt::ControlModifier); // focus on 0
    const QImage shot = view->viewport()->grab().toImage();
    const QRect c0 = view->geometry().cellRect(0), c1 = view->geometry().cellRect(1);
    EXPECT_EQ(QColor(shot.pixel(c0.left() + 5, c0.top())), QColor(255, 0, 0));
    EXPECT_EQ(QColor(shot.pixel(c0.left() + 5, c0.top() + 1)), QColor(20, 20, 20));
    const QPalette& pal = view->palette();
    struct {
        QPoint p;
        QColor colour;
    } rings[] = {
        {{c0.left() - 1, c0.center().y()}, pal.color(QPalette::Dark)},      // focus
        {{c0.left() - 2, c0.center().y()}, pal.color(QPalette::Window)},    // not selected
        {{c1.left() - 1, c1.center().y()}, pal.color(QPalette::Highlight)}, // selected
        {{c1.left() - 2, c1.center().y()}, pal.color(QPalette::Highlight)},
        // The selection is three pixels wide in the highlight colour.
        {{c1.left() - 3, c1.center().y()}, pal.color(QPalette::Highlight)},
        {{c1.right() + 3, c1.center().y()}, pal.color(QPalette::Highlight)},
        {{c1.center().x(), c1.bottom() + 3}, pal.color(QPalette::Highlight)},
        {{c0.left() - 3, c0.center().y()}, pal.color(QPalette::Window)},
    };
    for (const auto& r : rings)
        EXPECT_EQ(QColor(shot.pixel(r.p)).rgb(), r.colour.rgb()) << r.p.x();
    QTest::keyRelease(view.get(), Qt::Key_Control);
}

// Each cell says what it is: scene number, first and last frame, start and length.
TEST_F(DetectionViewTest, CellsCarryTheirSceneAsTooltip) {
    host.m_nFrameCount = 1000;
    host.m_nDurationMs = 40000;
    host.addScenes(3); // frames 0, 100, 200 at 0, 4 and 8 seconds
    view->OnUpdate(-1);
    EXPECT_EQ(view->cellToolTip(1),
              QStringLiteral("Scene 1\nFrames 100 to 199 (100 frames)\nStarts at 0:04.000\n"
                             "Lasts 0:04.000"));
    EXPECT_EQ(view->cellToolTip(2), // the tail runs to the end of the movie
              QStringLiteral("Scene 2\nFrames 200 to 999 (800 frames)\nStarts at 0:08.000\n"
                             "Lasts 0:32.000"));
    EXPECT_EQ(view->cellToolTip(3), QString());

    // The help event on a cell shows it; on empty space nothing.
    QHelpEvent onCell(QEvent::ToolTip, cellCenter(1), view->viewport()->mapToGlobal(cellCenter(1)));
    QApplication::sendEvent(view->viewport(), &onCell);
    EXPECT_EQ(QToolTip::text(), view->cellToolTip(1));
    QHelpEvent onSpace(QEvent::ToolTip, QPoint(790, 390),
                       view->viewport()->mapToGlobal(QPoint(790, 390)));
    QApplication::sendEvent(view->viewport(), &onSpace);
    EXPECT_FALSE(onSpace.isAccepted());

    // One frame is "1 frame".
    host.setSceneFrames({0, 1});
    host.m_nFrameCount = 2;
    host.m_nDurationMs = 80;
    EXPECT_EQ(
        view->cellToolTip(0),
        QStringLiteral("Scene 0\nFrames 0 to 0 (1 frame)\nStarts at 0:00.000\nLasts 0:00.040"));
}

// A movie starts at the largest image size that puts four cells across; the user's choice,
// once made, stays for the movies after.
TEST_F(DetectionViewTest, ImageSizeStartsWithFourCellsAcross) {
    // A new movie: the list empties (a fresh run), then fills with scenes of the new size.
    auto newMovie = [&](int w, int h) {
        host.m_scenes.clear();
        view->OnUpdate(-1);
        host.m_frame = QSize(w, h);
        host.m_header = thumbHeader(w, h);
        host.addScenes(5);
        view->OnUpdate(-1);
    };
    resizeClient(1400, 400);
    newMovie(1280, 720);
    EXPECT_EQ(view->scale(), 0.25f);
    EXPECT_EQ(view->cellWidth(), 320);
    EXPECT_EQ(view->columns(), 4);
    EXPECT_TRUE(view->commandState(ID_IMAGESIZE_25).radio);

    newMovie(320, 240); // a small one: Original size fits four across
    EXPECT_EQ(view->scale(), 1.0f);
    EXPECT_EQ(view->cellWidth(), 320);
    resizeClient(800, 400); // until the user picks a size, it follows the view's width
    QApplication::processEvents();
    EXPECT_EQ(view->scale(), 0.5f);
    EXPECT_EQ(view->cellWidth(), 160);
    EXPECT_EQ(view->columns(), 4);
    resizeClient(1400, 400);
    QApplication::processEvents();

    view->onCommand(ID_IMAGESIZE_50);
    newMovie(1280, 720);
    EXPECT_EQ(view->scale(), 0.5f) << "the user's choice stays";
    EXPECT_EQ(view->cellWidth(), 640);
    resizeClient(800, 400);
    QApplication::processEvents();
    EXPECT_EQ(view->scale(), 0.5f);
}

// Other Size 10 % of a 1920-pixel movie: 192-pixel cells, and the dialog shows 10 again.
TEST_F(DetectionViewTest, OtherSizeComputesInWholePercents) {
    host.m_frame = QSize(1920, 1080);
    host.m_header = thumbHeader(1920, 1080);
    host.addScenes(2);
    view->OnUpdate(-1);
    host.m_sizeAnswer = 10;
    view->onCommand(ID_IMAGESIZE_OTHER);
    EXPECT_EQ(view->cellWidth(), 192);
    EXPECT_EQ(view->cellHeight(), 108);
    EXPECT_TRUE(view->commandState(ID_IMAGESIZE_OTHER).radio);
    host.m_sizeAnswer = std::nullopt;
    view->onCommand(ID_IMAGESIZE_OTHER);
    EXPECT_EQ(host.m_dialogPercent, 10);
}

// On a HiDPI screen thumbnails are scaled to the device pixels, not blown up from the cell size.
TEST_F(DetectionViewTest, ThumbnailsAreSharpAtTwiceThePixelRatio) {
    host.addScenes(2);
    view->OnUpdate(-1);
    const QSize client = view->clientSize();
    QImage hidpi(client * 2, QImage::Format_RGB32);
    hidpi.setDevicePixelRatio(2.0);
    {
        QPainter p(&hidpi);
        view->paintCells(p, QRect(QPoint(0, 0), client));
    }
    const QRect cell = view->geometry().cellRect(1);
    const QImage want =
        scaledThumbnail(host.m_header, host.scene(1)->m_pBits.get(), cell.size() * 2);
    // The red top row of the bitmap is one device pixel high, as in the picture scaled to the
    // device pixels; a thumbnail scaled to the cell and stretched would smear it over two.
    const QImage got = hidpi.copy(QRect(cell.topLeft() * 2, cell.size() * 2));
    ASSERT_EQ(got.size(), want.size());
    for (int y : {0, 1, 2, got.height() / 2})
        EXPECT_NEAR(qRed(got.pixel(got.width() / 2, y)), qRed(want.pixel(want.width() / 2, y)), 8)
            << "row " << y;
}

} // namespace
