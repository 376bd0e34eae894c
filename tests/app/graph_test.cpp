// The Difference Graph window and the cut options of the Options menu, in the whole application
// on the generated movie with cuts at frames 0, 23, 54, 81 and 121 of 150, detected at every
// frame.
#include "AppTestSupport.h"
#include "app/AppComposition.h"
#include "app/Commands.h"
#include "app/DetectionDocument.h"
#include "app/MainFrame.h"
#include "app/ScenoraApp.h"
#include "app/ThreshBar.h"
#include "views/DifferenceGraph.h"
#include "views/MoviePlayer.h"

#include <QDockWidget>
#include <QElapsedTimer>
#include <QFile>
#include <QHelpEvent>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>
#include <QWheelEvent>
#include <functional>
#include <qcustomplot.h>

using namespace app_cmd;

namespace {

QString fixture(const char* name) {
    return QStringLiteral(SCENORA_DETECTION_FIXTURES "/") + QString::fromLatin1(name);
}

class GraphTest : public GuiTest {
protected:
    void start() {
        CAppOptions options;
        options.settingsFolder = settingsDir.path();
        app = std::make_unique<CScenoraApp>(options, makeSceneViewsFactory());
        ASSERT_TRUE(app->InitInstance({}));
        frame = app->mainFrame();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
        graph = qobject_cast<CDifferenceGraphView*>(frame->m_wndGraphBar->widget());
        ASSERT_NE(graph, nullptr);
    }
    void TearDown() override { app.reset(); }

    CCutDetectionDoc& doc() {
        return dynamic_cast<CDetectionDocument*>(app->document(DocTemplateId::Detection))->doc();
    }
    CMoviePlayerView* player() {
        return qobject_cast<CMoviePlayerView*>(frame->m_pPlayerFrame->widget());
    }
    bool waitForRunEnd(int ms = 20000) {
        return waitWhile([this] { return app->IsDetectionRunning(); }, ms);
    }
    // Opens the movie and detects at every frame; scenes shorter than minLength merge.
    void detectEveryFrame(int minLength) {
        doc().setProcessingFps(25); // the movie's rate: a step of one frame
        doc().setMinSceneLength(minLength);
        app->OpenDocumentFile(fixture("cuts.avi"));
        ASSERT_TRUE(waitForRunEnd());
    }
    void showGraph() {
        frame->OnCommand(ID_VIEW_DIFFERENCE_GRAPH);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(graph));
        graph->Drain();
    }
    std::vector<int> markers(bool dropped) const {
        std::vector<int> out;
        for (const CCutMarker& c : graph->cuts())
            if (c.droppedBy.empty() != dropped)
                out.push_back(c.frame);
        return out;
    }
    std::vector<int> sceneFirstFrames() {
        std::vector<int> out;
        doc().scenes().read([&](const CSceneList::Items& items) {
            for (const auto& s : items)
                out.push_back(s->m_nFrame);
        });
        return out;
    }
    QPoint plotPoint(double frameNumber) const {
        return QPoint(graph->xOfFrame(frameNumber), graph->plot()->axisRect()->rect().center().y());
    }
    // The tooltip the plot shows for the mouse resting over a frame; empty for none.
    QString toolTipAt(double frameNumber) {
        // A tooltip fades out a moment after it is told to hide.
        QToolTip::hideText();
        EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 2000));
        const QPoint p = plotPoint(frameNumber);
        QHelpEvent help(QEvent::ToolTip, p, graph->plot()->mapToGlobal(p));
        QApplication::sendEvent(graph->plot(), &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    }

    QTemporaryDir settingsDir;
    MessageBoxRecorder boxes;
    std::unique_ptr<CScenoraApp> app;
    CMainFrame* frame = nullptr;
    CDifferenceGraphView* graph = nullptr;
};

TEST_F(GraphTest, FillsFromARunAndClearsForARestartAndForAnotherMovie) {
    start();
    EXPECT_TRUE(frame->m_wndGraphBar->isHidden());
    EXPECT_FALSE(frame->QueryCommand(ID_VIEW_DIFFERENCE_GRAPH).m_bChecked);
    frame->OnCommand(ID_VIEW_DIFFERENCE_GRAPH);
    EXPECT_TRUE(frame->QueryCommand(ID_VIEW_DIFFERENCE_GRAPH).m_bChecked);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(graph));

    // The graph fills while the run goes on.
    doc().setProcessingFps(25);
    doc().setMinSceneLength(30);
    app->OpenDocumentFile(fixture("cuts.avi"));
    ASSERT_TRUE(waitWhile(
        [this] {
            graph->Drain();
            return graph->pointCount() == 0;
        },
        20000));
    EXPECT_TRUE(app->IsDetectionRunning());
    EXPECT_LT(graph->pointCount(), 150);
    ASSERT_TRUE(waitForRunEnd());
    graph->Drain();

    // One point per frame; the kept markers are the scenes the Detection View shows, the cuts
    // at 23 and 81 came too soon after the scene before and were dropped.
    EXPECT_EQ(graph->pointCount(), 150);
    EXPECT_EQ(graph->frameCount(), 150);
    EXPECT_EQ(markers(false), sceneFirstFrames());
    EXPECT_EQ(markers(true), (std::vector<int>{23, 81}));
    for (const CCutMarker& c : graph->cuts()) {
        if (!c.droppedBy.empty()) {
            EXPECT_EQ(c.droppedBy, "min-length");
        }
    }

    // A restart starts the graph again rather than adding to it.
    doc().setMinSceneLength(0);
    frame->OnCommand(ID_DETECTION_RESTART);
    ASSERT_TRUE(waitForRunEnd());
    graph->Drain();
    EXPECT_EQ(graph->pointCount(), 150);
    EXPECT_EQ(markers(false), (std::vector<int>{0, 23, 54, 81, 121}));
    EXPECT_TRUE(markers(true).empty());

    // A file that is not a movie leaves nothing of the last one.
    const QString notMovie = settingsDir.filePath(QStringLiteral("notes.avi"));
    QFile f(notMovie);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a movie\n");
    f.close();
    app->OpenDocumentFile(notMovie);
    graph->Drain();
    EXPECT_EQ(boxes.texts.size(), 1);
    EXPECT_EQ(graph->pointCount(), 0);
    EXPECT_TRUE(graph->cuts().empty());

    frame->OnCommand(ID_VIEW_DIFFERENCE_GRAPH);
    EXPECT_TRUE(frame->m_wndGraphBar->isHidden());
}

TEST_F(GraphTest, ZoomsAndScrollsAlongTheMovieAndAClickShowsTheFrameInThePlayer) {
    start();
    detectEveryFrame(0);
    showGraph();
    EXPECT_DOUBLE_EQ(graph->visibleFirst(), 0.0);
    EXPECT_DOUBLE_EQ(graph->visibleLast(), 149.0);
    EXPECT_EQ(graph->scrollBar()->maximum(), 0);

    // Three wheel steps forward over frame 100 zoom in around it.
    const QPoint over100 = plotPoint(100);
    for (int i = 0; i < 3; ++i) {
        QWheelEvent wheel(over100, graph->plot()->mapToGlobal(over100), QPoint(), QPoint(0, 120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(graph->plot(), &wheel);
    }
    const double span = graph->visibleLast() - graph->visibleFirst();
    EXPECT_LT(span, 100.0);
    EXPECT_LT(graph->visibleFirst(), 100.0);
    EXPECT_GT(graph->visibleLast(), 100.0);

    // The scroll bar reaches the end of the movie, and no further.
    QScrollBar* bar = graph->scrollBar();
    EXPECT_GT(bar->maximum(), 0);
    bar->setValue(bar->maximum());
    EXPECT_NEAR(graph->visibleLast(), 149.0, 1.0);
    EXPECT_NEAR(graph->visibleLast() - graph->visibleFirst(), span, 1.0);
    // Zooming out past the whole movie shows the whole movie.
    graph->ZoomBy(50.0, 75.0);
    EXPECT_DOUBLE_EQ(graph->visibleFirst(), 0.0);
    EXPECT_DOUBLE_EQ(graph->visibleLast(), 149.0);

    // A click stands the player at that frame, paused, whatever it was playing.
    frame->m_pPlayerFrame->hide();
    CMoviePlayerView* view = player();
    ASSERT_NE(view, nullptr);
    QTest::mouseClick(graph->plot(), Qt::LeftButton, {}, plotPoint(100));
    EXPECT_TRUE(frame->m_pPlayerFrame->isVisible());
    EXPECT_EQ(static_cast<int>(view->movie().CurrentPosition()), 100);
    EXPECT_NE(view->movie().CurrentState(), CActiveMovie::Running);
    ASSERT_TRUE(view->movie().waitForFrame(5000));
    EXPECT_EQ(view->movie().displayedFrame(), 100);
    EXPECT_TRUE(view->GetDocument()->playList().empty());

    // A drag moves along the movie and shows nothing.
    graph->ZoomBy(0.3, 75.0);
    const double firstBefore = graph->visibleFirst();
    QTest::mousePress(graph->plot(), Qt::LeftButton, {}, plotPoint(75));
    QTest::mouseMove(graph->plot(), plotPoint(75) + QPoint(120, 0));
    QTest::mouseRelease(graph->plot(), Qt::LeftButton, {}, plotPoint(75) + QPoint(120, 0));
    EXPECT_LT(graph->visibleFirst(), firstBefore);
    EXPECT_EQ(static_cast<int>(view->movie().CurrentPosition()), 100);
}

TEST_F(GraphTest, TheSettingLineFollowsTheThresholdBar) {
    start();
    QCPGraph* setting = graph->plot()->graph(2);
    ASSERT_EQ(setting->name(), QStringLiteral("Threshold setting"));
    EXPECT_EQ(graph->thresholdSetting(), 9);
    frame->m_wndThreshBar->slider()->setValue(15);
    EXPECT_EQ(graph->thresholdSetting(), 15);
    ASSERT_EQ(setting->dataCount(), 2);
    EXPECT_DOUBLE_EQ(setting->data()->at(0)->value, 15.0);
    EXPECT_DOUBLE_EQ(setting->data()->at(1)->value, 15.0);
    EXPECT_GE(graph->plot()->yAxis->range().upper, 15.0);
    // The line spans the movie once one is open.
    detectEveryFrame(0);
    EXPECT_DOUBLE_EQ(setting->data()->at(1)->key, 149.0);
}

TEST_F(GraphTest, TooltipsNameTheGuardOfADroppedCutAndWhereAMovedCutWasFound) {
    start();
    detectEveryFrame(30);
    showGraph();
    EXPECT_EQ(toolTipAt(23), QStringLiteral("Frame 23: cut dropped by the min-length guard"));
    EXPECT_EQ(toolTipAt(54), QStringLiteral("Frame 54: cut"));
    EXPECT_EQ(toolTipAt(40), QString());

    // With exact cuts the marker stands where the cut moved to.
    FrameRecord moved;
    moved.frame = 149;
    moved.exam.cut = true;
    moved.exam.difference = 40.0f;
    moved.exam.threshold = 12.0f;
    moved.movedTo = 146;
    graph->queue()->push(moved);
    graph->Drain();
    ASSERT_FALSE(graph->cuts().empty());
    EXPECT_EQ(graph->cuts().back().frame, 146);
    EXPECT_EQ(toolTipAt(146), QStringLiteral("Frame 146: cut (found at frame 149)"));
}

TEST_F(GraphTest, CutOptionsAreKeptInTheSettingsAndGivenToTheDocument) {
    const struct {
        int id;
        std::function<bool(CCutDetectionDoc&)> inDocument;
        std::function<bool(const CAppSettings&)> inSettings;
    } cases[] = {
        {ID_EXACT_CUTS, [](CCutDetectionDoc& d) { return d.exactCuts(); },
         [](const CAppSettings& s) { return s.exactCuts(); }},
        {ID_CUT_GUARDS, [](CCutDetectionDoc& d) { return d.cutGuards(); },
         [](const CAppSettings& s) { return s.cutGuards(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        start();
        CCmdUI ui = frame->QueryCommand(c.id);
        EXPECT_TRUE(ui.m_bEnabled);
        EXPECT_TRUE(ui.m_bCheckSet);
        EXPECT_FALSE(ui.m_bChecked);
        EXPECT_FALSE(c.inDocument(doc()));

        frame->OnCommand(c.id);
        EXPECT_TRUE(c.inDocument(doc()));
        EXPECT_TRUE(frame->QueryCommand(c.id).m_bChecked);
        EXPECT_TRUE(frame->action(c.id)->isChecked());
        EXPECT_TRUE(c.inSettings(app->settings()));

        // The next start reads it back.
        app.reset();
        start();
        EXPECT_TRUE(c.inDocument(doc()));
        EXPECT_TRUE(frame->QueryCommand(c.id).m_bChecked);

        // Not while a run is under way.
        app->OpenDocumentFile(fixture("cuts.avi"));
        ASSERT_TRUE(app->IsDetectionRunning());
        EXPECT_FALSE(frame->QueryCommand(c.id).m_bEnabled);
        frame->OnCommand(c.id);
        EXPECT_TRUE(c.inDocument(doc()));
        ASSERT_TRUE(waitForRunEnd());
        frame->OnCommand(c.id);
        EXPECT_FALSE(c.inDocument(doc()));
        EXPECT_FALSE(c.inSettings(app->settings()));
        app.reset();
    }
}

} // namespace
