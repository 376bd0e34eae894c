// The Movie Player on generated movies decoded by the platform layer: control layout, play-list
// sequencing on the player's own (here hand-driven) clock, errors, and the Insert New Scene
// drag with its confirmation.
#include "view_test_host.h"
#include "views/MovieDecoder.h"
#include "views/MoviePlayer.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

// How long a wait for a decoded frame or a notice may take at most; each wait ends as soon as
// its condition holds, so only a fault ever waits this long (a loaded machine, sanitizers).
constexpr int kPatienceMs = 60000;

// The folder is a macro set by the build, and joining it through std::string lets the macro stay a
// plain string literal.
QString fixture(const char* name) {
    return QString::fromStdString(std::string(VIEWS_FIXTURE_DIR) + "/" + name);
}

// Player, document and host wired together without real time: the clock reads clockUs and the
// timer is off, so the player moves when a test calls advanceFrames. Decoding still runs on its
// own time, so pictures need waitForFrame.
class PlayerTest : public ::testing::Test {
protected:
    // The application object has to exist before the first widget is made. Without the movies the
    // test skips before view is created, so a derived SetUp must look at IsSkipped() before it
    // uses view.
    void SetUp() override {
        testApp();
        if (!std::filesystem::exists(fixture("player.avi").toStdString()))
            GTEST_SKIP() << "fixtures missing: run the views_fixtures test first";
        // Three scenes by their first frames. With the 400 frames of player.avi they are 0 .. 119,
        // 120 .. 299 and 300 to the end.
        host.setSceneFrames({0, 120, 300});
        view = std::make_unique<CMoviePlayerView>(&doc, &host);
        view->resize(500, 400);
        view->show();
        // With the player's own ticks on, a span could end between two checks of a test. The clock
        // is read through this fixture, so changing clockUs is enough to move time.
        view->movie().setAutoTick(false);
        view->movie().setClock([this] { return clockUs; });
    }

    // Opens a movie in the player document and waits for the open-complete notice.
    void open(const char* name) {
        // The spy must be connected before the open starts, or a notice that comes early would be
        // missed and the wait would run into its time limit.
        QSignalSpy complete(&view->movie(), &CActiveMovie::OpenComplete);
        ASSERT_TRUE(doc.OnOpenDocument(fixture(name)));
        ASSERT_TRUE(complete.wait(kPatienceMs));
    }
    // Lets the player's clock run on by that many frames (25 per second) and ticks once.
    void advanceFrames(int frames) {
        // One frame at 25 per second lasts 40000 µs. However many frames pass, there is a single
        // tick, so a long step also tests that the player catches up: 121 frames are 4.84 s seen
        // at once.
        clockUs += std::int64_t(frames) * 40000;
        view->movie().tick();
    }
    // The position is counted in frames and comes as a floating-point number; the cast drops any
    // fraction, giving the frame being shown.
    int position() { return static_cast<int>(view->movie().CurrentPosition()); }
    // In these tests 0 is stopped, 1 paused and 2 running.
    int state() { return view->movie().CurrentState(); }

    // The order of the members matters: the document holds a pointer to the host and the view
    // pointers to both, so they are built in this order and destroyed in reverse.
    TestViewHost host;
    CMoviePlayerDoc doc{&host};
    std::unique_ptr<CMoviePlayerView> view;
    std::int64_t clockUs = 1000000;
};

TEST_F(PlayerTest, OpeningLoadsWithoutPlayingAndShowsTheFirstFrame) {
    open("player.avi");
    CActiveMovie& m = view->movie();
    EXPECT_EQ(m.ImageSourceWidth(), 160);
    EXPECT_EQ(m.ImageSourceHeight(), 120);
    EXPECT_EQ(m.DisplayMode(), 1);
    EXPECT_EQ(m.Duration(), 400.0);
    EXPECT_EQ(state(), 0);
    // With no scene chosen the span's end is the duration, 400, one past the last frame 399. A
    // scene followed by another ends at its own last frame instead.
    EXPECT_EQ(view->spanEnd(), 400);
    // The open-complete notice does not promise a decoded picture, so the frame is waited for
    // before it is looked at.
    ASSERT_TRUE(m.waitForFrame(kPatienceMs));
    EXPECT_EQ(m.displayedFrame(), 0);
    EXPECT_EQ(m.currentImage().size(), QSize(160, 120));
    EXPECT_TRUE(doc.commandState(views_cmd::ID_PLAY_MOVIE).enabled);
}

TEST_F(PlayerTest, PositionsShowTheirOwnFrames) {
    open("player.avi");
    CActiveMovie& m = view->movie();
    m.SetCurrentPosition(37);
    ASSERT_TRUE(m.waitForFrame(kPatienceMs));
    EXPECT_EQ(m.displayedFrame(), 37);
    // A copy of the image, which keeps frame 37 while the control goes on to show others.
    const QImage a = m.currentImage();
    m.SetCurrentPosition(38);
    ASSERT_TRUE(m.waitForFrame(kPatienceMs));
    EXPECT_NE(a, m.currentImage()); // the test picture moves every frame
    // Going back by one frame is the hard case for a decoder, which may have to start again from
    // an earlier key frame.
    m.SetCurrentPosition(37);
    ASSERT_TRUE(m.waitForFrame(kPatienceMs));
    EXPECT_EQ(a, m.currentImage()); // and comes back the same: frame-accurate seeking
}

TEST_F(PlayerTest, PlayMovieRunsTheWholeMovieAndReturnsToTheStart) {
    open("player.avi");
    doc.onCommand(views_cmd::ID_PLAY_MOVIE);
    EXPECT_EQ(state(), 2);
    EXPECT_EQ(position(), 0);
    EXPECT_EQ(view->spanEnd(), 400);
    advanceFrames(200);
    EXPECT_EQ(position(), 200);
    EXPECT_EQ(state(), 2);
    // 200 + 201 = 401 frames, past the duration of 400, so this tick ends the play and rewinds.
    advanceFrames(201);
    EXPECT_EQ(state(), 0);
    EXPECT_EQ(position(), 0);
}

TEST_F(PlayerTest, OneScenePlaysItsSpanThenStandsAtItsStart) {
    open("player.avi");
    // Connected after the open, so the changes counted are those of the play: at least one to
    // running and one to stopped.
    QSignalSpy states(&view->movie(), &CActiveMovie::StateChange);
    doc.SetPlayScene(host.scene(1)); // frames 120 .. 299
    EXPECT_EQ(state(), 2);
    EXPECT_EQ(position(), 120);
    EXPECT_EQ(view->spanEnd(), 299);
    advanceFrames(100);
    EXPECT_EQ(position(), 220);
    // 220 + 81 = 301. The player must not stay there or at 299 but go back to the scene's start,
    // 120.
    advanceFrames(81); // past frame 299
    EXPECT_EQ(state(), 0);
    EXPECT_EQ(position(), 120);
    ASSERT_GE(states.count(), 2);
    // The second argument of the signal is the new state.
    EXPECT_EQ(states.last().at(1).toInt(), 0);
}

TEST_F(PlayerTest, ThreeScenesPlayBackToBackAndAStopReturnsToTheFirst) {
    open("player.avi");
    const CPositionList list = host.scenesAt({0, 1, 2});
    doc.SetPlayList(&list);
    EXPECT_EQ(view->currentIndex(), 0);
    EXPECT_EQ(view->spanEnd(), 119);
    // The time beyond the first span is carried into the second: 121 - 120 leaves one frame, so
    // the position is 120 + 1 = 121. Starting the second span at the time of the tick would give
    // 120.
    advanceFrames(121); // the first span's 120 frames, then one of the second: no time lost
    EXPECT_EQ(state(), 2);
    EXPECT_EQ(view->currentIndex(), 1);
    EXPECT_EQ(position(), 121);
    EXPECT_EQ(view->spanEnd(), 299);
    advanceFrames(50);
    EXPECT_EQ(position(), 171);
    // A stop by hand takes the same way back as a finished list: index 0 and the first scene's
    // start, not the start of the scene that was playing.
    view->movie().Stop(); // the user stops during the second scene
    EXPECT_EQ(state(), 0);
    EXPECT_EQ(view->currentIndex(), 0);
    EXPECT_EQ(position(), 0);
    EXPECT_EQ(view->spanEnd(), 119);
}

TEST_F(PlayerTest, ASpanEndsWithItsLastFrameAndTheNextFollowsAtOnce) {
    open("player.avi");
    const CPositionList list = host.scenesAt({1, 2});
    doc.SetPlayList(&list);
    // 120 + 179 = 299. A scene's end is inclusive, so the span lasts 180 frames and the player
    // must still be in it here; the next frame's time moves it on to 300.
    advanceFrames(179); // frame 299, the span's last, has its whole time
    EXPECT_EQ(view->currentIndex(), 0);
    EXPECT_EQ(position(), 299);
    EXPECT_EQ(view->spanEnd(), 299);
    advanceFrames(1);
    EXPECT_EQ(view->currentIndex(), 1);
    EXPECT_EQ(position(), 300);
    EXPECT_EQ(view->spanEnd(), 400); // the last scene runs to the movie's duration
    // 300 + 100 = 400 reaches the duration, which ends the list and returns to the start of its
    // first scene, 120, not to frame 0.
    advanceFrames(100);
    EXPECT_EQ(state(), 0);
    EXPECT_EQ(view->currentIndex(), 0);
    EXPECT_EQ(position(), 120);
}

TEST_F(PlayerTest, APlayRequestForAnotherFileOnlyLoadsIt) {
    open("player.avi");
    view->movie().SetFileName(QString()); // the control holds another (here: no) file
    // The request has to load the document's file again first, so this spy waits for a second
    // open-complete notice.
    QSignalSpy complete(&view->movie(), &CActiveMovie::OpenComplete);
    doc.SetPlayScene(host.scene(1));
    ASSERT_TRUE(complete.wait(kPatienceMs));
    EXPECT_EQ(state(), 0);
    EXPECT_EQ(position(), 120); // the first span is prepared, not run
    EXPECT_EQ(view->spanEnd(), 299);
}

TEST_F(PlayerTest, PlayScenesWithANullListChangesNothing) {
    open("player.avi");
    const CPositionList list = host.scenesAt({1});
    doc.SetPlayList(&list);
    // A null list is refused with -1 before anything is changed, so the list set earlier is still
    // there to be played.
    EXPECT_EQ(doc.OnPlayScenes(nullptr), -1);
    EXPECT_EQ(doc.playList(), list);
}

TEST_F(PlayerTest, WithoutADetectionFrameThereIsNoSpan) {
    host.m_bDetection = false;
    int first = 5, last = 5;
    // Values that no result below has, so the later checks show that GetSpan wrote both.
    EXPECT_FALSE(doc.GetSpan(0, first, last));
    host.m_bDetection = true;
    EXPECT_TRUE(doc.GetSpan(0, first, last));
    // No movie is open and no play list set, yet span 0 exists: it starts at 0 and its last frame
    // is -1, as no duration is known. Span 1 does not exist.
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, -1);
    EXPECT_FALSE(doc.GetSpan(1, first, last));
}

TEST_F(PlayerTest, ASceneThatLeftTheListEndsThePlayList) {
    open("player.avi");
    const CPositionList list = host.scenesAt({0, 1});
    doc.SetPlayList(&list);
    // The second scene goes while the first is playing. The play list still names it, so the
    // player finds out when the first span ends and it asks for the next one.
    host.m_scenes.modify([](CSceneList::Items& items) { items.erase(items.begin() + 1); });
    advanceFrames(121);
    EXPECT_EQ(state(), 0);
    EXPECT_EQ(view->currentIndex(), 0);
}

// A pane size and window size (0 normal, 1 double) with the place and size the control should get.
struct LayoutCase {
    QSize client;
    int windowSize;
    QPoint pos;
    QSize size;
};

// The movie is 352 x 288; the control adds 2 to the width and 80 to the height, giving 354 x 368,
// or 706 x 656 when doubled. It is centred, (500 - 354) / 2 = 73 and (400 - 368) / 2 = 16, but
// keeps a margin of 12 where the pane is too small, as in the second case.
TEST_F(PlayerTest, LayoutControlExamples) {
    open("cif.avi");
    const LayoutCase cases[] = {
        {{500, 400}, 0, {73, 16}, {354, 368}},
        {{300, 300}, 0, {12, 12}, {354, 368}},
        {{900, 800}, 1, {97, 72}, {706, 656}},
    };
    for (const auto& c : cases) {
        view->movie().SetMovieWindowSize(c.windowSize);
        // Scroll bars would take room from the viewport, and the sizes in the table are those of
        // the viewport itself.
        view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The frame lies on both sides, so twice its width is added to get the wanted client size.
        view->resize(c.client + QSize(2, 2) * view->frameWidth());
        ASSERT_EQ(view->viewport()->size(), c.client);
        view->LayoutControl();
        EXPECT_EQ(view->movie().pos(), c.pos) << c.client.width();
        EXPECT_EQ(view->movie().size(), c.size) << c.client.width();
    }
}

TEST_F(PlayerTest, ThePanelSwitchesBetweenFitNormalAndDoubleSize) {
    open("player.avi");
    auto button = [&](const char* text) {
        for (auto* b : view->movie().findChildren<QToolButton*>())
            if (b->text() == QLatin1String(text))
                return b;
        // The cast gives both returns of the lambda the same type, which its deduced return type
        // requires.
        return static_cast<QToolButton*>(nullptr);
    };
    ASSERT_NE(button("2x"), nullptr);
    ASSERT_NE(button("Fit"), nullptr);
    CActiveMovie& m = view->movie();
    EXPECT_TRUE(m.FitsToPane()); // at first the picture fills the pane
    EXPECT_EQ(m.size(), view->viewport()->size());
    button("2x")->click();
    EXPECT_EQ(m.MovieWindowSize(), 1);
    EXPECT_FALSE(m.FitsToPane());
    // 2 x 160 + 2 = 322 and 2 x 120 + 80 = 320.
    EXPECT_EQ(m.size(), QSize(322, 320));
    EXPECT_EQ(m.pictureRect().size(), QSize(320, 240));
    button("2x")->click(); // normal size; the panel keeps the width it needs
    EXPECT_EQ(m.size(), QSize(std::max(162, m.panelMinimumWidth()), 200));
    EXPECT_EQ(m.pictureRect().size(), QSize(160, 120));
    button("Fit")->click();
    EXPECT_TRUE(m.FitsToPane());
    EXPECT_EQ(m.size(), view->viewport()->size());
}

TEST_F(PlayerTest, TheWholePictureFitsThePaneKeepingItsShapeSmoothly) {
    open("cif.avi"); // 352 x 288
    CActiveMovie& m = view->movie();
    ASSERT_TRUE(m.waitForFrame(kPatienceMs));
    // The tall pane is bound by its width and the low, wide one by its height, so both ways of
    // fitting are tried.
    for (const QSize client : {QSize(800, 600), QSize(300, 500), QSize(1000, 300)}) {
        view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view->resize(client + QSize(2, 2) * view->frameWidth());
        view->LayoutControl();
        // The room left for the picture: one column is kept free at each side and the panel takes
        // the bottom.
        const QRect area(1, 0, m.width() - 2, m.height() - CActiveMovie::kPanelHeight);
        const QRect picture = m.pictureRect();
        EXPECT_TRUE(area.contains(picture)) << client.width();
        // One side fills the pane, and the shape is the movie's.
        EXPECT_TRUE(picture.width() == area.width() || picture.height() == area.height());
        // The sides are whole pixels, so the ratio can be slightly off 352 / 288 = 1.222.
        EXPECT_NEAR(double(picture.width()) / picture.height(), 352.0 / 288, 0.01);
        // Drawn smoothly: the screen is the smoothly scaled frame, not the nearest pixels.
        const QImage screen =
            m.grab().toImage().copy(picture).convertToFormat(QImage::Format_RGB32);
        const QImage smooth = m.currentImage().scaled(picture.size(), Qt::IgnoreAspectRatio,
                                                      Qt::SmoothTransformation);
        const QImage nearest =
            m.currentImage().scaled(picture.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
        // Mean difference per pixel in the green channel, which is enough to tell the two scalings
        // apart. Both are compared with the screen because an exact match with the smooth one
        // would depend on details of the drawing.
        auto distance = [&](const QImage& other) {
            double sum = 0;
            for (int y = 0; y < screen.height(); ++y)
                for (int x = 0; x < screen.width(); ++x) {
                    const QRgb a = screen.pixel(x, y), b = other.pixel(x, y);
                    sum += std::abs(qGreen(a) - qGreen(b));
                }
            return sum / (screen.width() * screen.height());
        };
        EXPECT_LT(distance(smooth), distance(nearest)) << client.width();
    }
}

TEST_F(PlayerTest, NothingOnThePanelIsClipped) {
    open("player.avi"); // 160 pixels wide: narrower than the panel
    CActiveMovie& m = view->movie();
    // The last frame gives the label its widest number for this movie.
    m.SetCurrentPosition(399);
    struct {
        bool fit;
        QSize client;
    } cases[] = {{false, {500, 400}}, {true, {500, 400}}, {true, {120, 90}}};
    for (const auto& c : cases) {
        // The cases share one control, so each sets its own mode; choosing a window size also ends
        // fitting to the pane.
        if (c.fit)
            m.SetFitToPane(true);
        else
            m.SetMovieWindowSize(0);
        view->resize(c.client);
        view->LayoutControl();
        for (QWidget* w : m.findChildren<QWidget*>())
            EXPECT_TRUE(m.rect().contains(w->geometry())) << c.client.width();
        for (QLabel* label : m.findChildren<QLabel*>()) {
            EXPECT_TRUE(label->text().startsWith(QStringLiteral("Frame 399/400")));
            // A label inside the control can still cut off its own text, so the width of the text
            // is measured too.
            EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width());
        }
    }
}

TEST_F(PlayerTest, TheSliderMarksTheSpansBeingPlayed) {
    open("player.avi");
    using Spans = std::vector<std::pair<int, int>>;
    doc.SetPlayScene(host.scene(1));
    EXPECT_EQ(view->movie().markedSpans(), (Spans{{120, 299}}));
    const CPositionList list = host.scenesAt({0, 2});
    doc.SetPlayList(&list);
    // Marks name the last frame itself: the final scene is marked to 399 although its span end is
    // given as 400. The gap between the two scenes stays unmarked.
    EXPECT_EQ(view->movie().markedSpans(), (Spans{{0, 119}, {300, 399}}));
    doc.onCommand(views_cmd::ID_PLAY_MOVIE);
    EXPECT_EQ(view->movie().markedSpans(), (Spans{{0, 399}}));
}

TEST_F(PlayerTest, AnUnreadableFileShowsTheErrorAndKeepsTheLayout) {
    open("cif.avi");
    view->movie().SetMovieWindowSize(0);
    view->LayoutControl();
    const QSize before = view->movie().size();
    QSignalSpy complete(&view->movie(), &CActiveMovie::OpenComplete);
    doc.OnOpenDocument(fixture("notavi.avi"));
    // The notice also comes when the open fails, so the wait ends here without a usable movie.
    ASSERT_TRUE(complete.wait(kPatienceMs));
    ASSERT_EQ(host.m_boxes.size(), 1u);
    EXPECT_FALSE(host.m_boxes[0].text.isEmpty());
    EXPECT_EQ(host.m_boxes[0].style, views_mb::MB_ICONSTOP);
    EXPECT_EQ(view->movie().size(), before);
    // The next good open is not ignored.
    view->movie().SetFitToPane(true);
    open("player.avi");
    EXPECT_EQ(view->movie().size(), view->viewport()->size());
}

// ---- the decoder thread -----------------------------------------------------------------------

// With nothing to decode the frame decoder closes, so that a still picture holds no decoder's
// pictures; the next requests open it again and give the same frames, in order as before.
TEST(MovieDecoderTest, AnIdleDecoderClosesAndOpensAgainForTheSameFrames) {
    testApp();
    const std::string path = fixture("player.avi").toStdString();
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << "fixtures missing: run the views_fixtures test first";
    QString error;
    auto decoder = CMovieDecoder::open(path, error, 20);
    ASSERT_TRUE(decoder) << error.toStdString();
    EXPECT_EQ(decoder->ahead(), CMovieDecoder::kAhead); // 160x120 frames: all of them fit
    auto frames = [&](int from, int to) {
        decoder->request(from, to);
        std::vector<QImage> out;
        for (int n = from; n <= to; ++n) {
            CMovieDecoder::Frame f;
            while (!decoder->pop(f))
                if (!decoder->waitReady(kPatienceMs))
                    return out;
            EXPECT_EQ(f.number, n);
            out.push_back(f.image);
        }
        return out;
    };
    const std::vector<QImage> before = frames(37, 40);
    ASSERT_EQ(before.size(), 4u);
    EXPECT_FALSE(before[0].isNull());
    QElapsedTimer waited;
    waited.start();
    while (decoder->decoderOpen() && waited.elapsed() < kPatienceMs)
        QTest::qWait(10);
    EXPECT_FALSE(decoder->decoderOpen());
    EXPECT_EQ(frames(37, 37), std::vector<QImage>{before[0]});
    EXPECT_TRUE(decoder->decoderOpen());
    EXPECT_EQ(frames(38, 40), std::vector<QImage>(before.begin() + 1, before.end()));
}

// ---- Insert New Scene -----------------------------------------------------------------------

class InsertSceneTest : public PlayerTest {
protected:
    void SetUp() override {
        PlayerTest::SetUp();
        // A skip in the base SetUp returns from that function alone. Without this check the code
        // below would go on with a null view.
        if (IsSkipped())
            return;
        detectionWindow = std::make_unique<QWidget>();
        detectionWindow->setGeometry(0, 0, 400, 200);
        detectionWindow->show();
        host.m_pDetectionWindow = detectionWindow.get();
        // Below the detection window, which ends at 200, so a point over one is not over the
        // other.
        view->move(0, 300);
        open("player.avi");
    }
    QPoint aroundTheControl() const { return QPoint(3, 3); }
    // Ends a drag at a screen position outside the view. The event goes to the viewport, where the
    // press went, as it would while the mouse is held, and it is handled before this returns, so
    // the results can be checked at once.
    void release(QPoint global) {
        QWidget* vp = view->viewport();
        QMouseEvent e(QEvent::MouseButtonRelease, vp->mapFromGlobal(global), global, Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(vp, &e);
    }
    QPoint overDetection() const { return detectionWindow->mapToGlobal(QPoint(200, 100)); }

    std::unique_ptr<QWidget> detectionWindow;
};

TEST_F(InsertSceneTest, NoDragWhileRunning) {
    doc.onCommand(views_cmd::ID_PLAY_MOVIE);
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, aroundTheControl());
    EXPECT_FALSE(view->isDragging());
}

TEST_F(InsertSceneTest, AnswersDecideTheInsertion) {
    struct {
        int answer;
        bool inserted;
    } cases[] = {{views_mb::IDNO, false}, {views_mb::IDYES, true}};
    for (const auto& c : cases) {
        // The host collects boxes and insertions, so those of the previous case must go before the
        // counts below mean anything.
        host.m_inserted.clear();
        host.m_boxes.clear();
        doc.onCommand(views_cmd::ID_PLAY_MOVIE);
        advanceFrames(57);
        // A drag is refused while the movie runs; pausing keeps position 57, which is the frame to
        // be inserted.
        view->movie().Pause();
        ASSERT_EQ(state(), 1);
        QTest::mousePress(view->viewport(), Qt::LeftButton, {}, aroundTheControl());
        ASSERT_TRUE(view->isDragging());
        // Set before the release, because the question is asked and answered while the release is
        // handled.
        host.m_nAnswer = c.answer;
        release(overDetection());
        EXPECT_FALSE(view->isDragging());
        ASSERT_EQ(host.m_boxes.size(), 1u);
        EXPECT_EQ(host.m_boxes[0].text, views_text::kInsertSceneAsk);
        EXPECT_EQ(host.m_boxes[0].caption, views_text::kInsertSceneTitle);
        EXPECT_EQ(host.m_boxes[0].style, views_mb::MB_YESNO | views_mb::MB_ICONQUESTION);
        if (c.inserted)
            EXPECT_EQ(host.m_inserted, std::vector<int>{57});
        else
            EXPECT_TRUE(host.m_inserted.empty());
        // Leaves the paused state, so the next case starts from a stopped player and its 57 frames
        // count from 0 again.
        view->movie().Stop();
    }
}

TEST_F(InsertSceneTest, ReleasingElsewhereAsksNothing) {
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, aroundTheControl());
    // The window is 200 high, so 250 is 50 pixels under it and still above the view at 300.
    release(detectionWindow->mapToGlobal(QPoint(200, 250))); // below the detection frame
    EXPECT_TRUE(host.m_boxes.empty());
    // The window is still on the screen and the release is over it; the missing detection alone
    // must prevent the question.
    host.m_bDetection = false;
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, aroundTheControl());
    release(overDetection());
    EXPECT_TRUE(host.m_boxes.empty());
}

} // namespace
