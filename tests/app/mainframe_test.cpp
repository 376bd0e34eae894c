#include "AppTestSupport.h"
#include "app/Commands.h"
#include "app/DetectionDocument.h"
#include "app/Dialogs.h"
#include "app/MainFrame.h"
#include "app/MovieFormats.h"
#include "app/ScenoraApp.h"
#include "app/SingleInstance.h"
#include "app/ThreshBar.h"

#include <QAction>
#include <QActionGroup>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QToolBar>
#include <atomic>
#include <chrono>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace app_cmd;

namespace {

// The folder is a string literal set when the tests are built, so it joins the "/" at compile
// time. The name is read as Latin-1.
QString fixture(const char* name) {
    return QStringLiteral(SCENORA_DETECTION_FIXTURES "/") + QString::fromLatin1(name);
}

// GTEST_SKIP returns from the function it stands in, so this belongs in the test body itself. In a
// helper it would leave only the helper, and the test would go on without its movie.
#define REQUIRE_FIXTURE(path)                                                                      \
    if (!QFile::exists(path))                                                                      \
    GTEST_SKIP() << "fixture missing: " << (path).toStdString()

// Each row can be worked out by hand: 4 pixels come off the width and off the height, along with
// the rebar and the status bar. For the first row 600 - 40 - 20 - 4 = 536, halved to 268, and 1000
// - 4 = 996, of which the player takes 300 and the edit window 696.
TEST(ChildLayout, RestoreLocationsArithmetic) {
    const struct {
        // The top value is the height at which the lower windows begin. With -1 they begin at half
        // of the available height.
        int w, h, rebar, status, top;
        QRect detection, edit, player;
    } cases[] = {
        // 1000 x 600 client, 40-pixel rebar, 20-pixel status bar: available 536.
        {1000, 600, 40, 20, -1, {0, 0, 996, 268}, {300, 268, 696, 268}, {0, 268, 300, 268}},
        // The status bar hidden gives its height to the windows.
        {1000, 600, 40, 0, -1, {0, 0, 996, 278}, {300, 278, 696, 278}, {0, 278, 300, 278}},
        // The Detection View kept another height: the lower windows take the rest.
        {1000, 600, 40, 20, 300, {0, 0, 996, 268}, {300, 300, 696, 236}, {0, 300, 300, 236}},
        // An odd available height rounds the top half down.
        {800, 601, 40, 20, -1, {0, 0, 796, 268}, {300, 268, 496, 269}, {0, 268, 300, 269}},
    };
    // In the row with top 300 the detection rectangle still gets the computed half, 268. Only the
    // lower windows move, to y 300 with 536 - 300 = 236 left for them.
    for (const auto& c : cases) {
        const CChildLayout l = ComputeChildLayout(c.w, c.h, c.rebar, c.status, c.top);
        EXPECT_EQ(l.detection, c.detection) << c.w << "x" << c.h << " top " << c.top;
        EXPECT_EQ(l.edit, c.edit) << c.w << "x" << c.h << " top " << c.top;
        EXPECT_EQ(l.player, c.player) << c.w << "x" << c.h << " top " << c.top;
    }
    EXPECT_EQ(ComputeChildLayout(1000, 600, 40, 20).available, 536);
}

// The initial rectangles depend on the screen size alone, before any frame has been measured. The
// lower windows start at y 335, one pixel below the 334-pixel detection window, and the edit
// window starts at x 302, two pixels right of the 300-pixel player.
TEST(ChildLayout, InitialRectanglesFollowTheScreen) {
    const QSize screen(1024, 768);
    EXPECT_EQ(CChildFrame::initialRect(CChildFrame::Kind::Detection, screen),
              QRect(0, 0, 1020, 334));
    EXPECT_EQ(CChildFrame::initialRect(CChildFrame::Kind::Edit, screen), QRect(302, 335, 720, 338));
    EXPECT_EQ(CChildFrame::initialRect(CChildFrame::Kind::Player, screen), QRect(0, 335, 300, 338));
}

// Records a widget's enabled changes.
class EnableRecorder : public QObject {
public:
    // The widget is not owned and must outlive the recorder, because the destructor calls it again
    // to take the filter off.
    explicit EnableRecorder(QWidget* w) : m_pWidget(w) { w->installEventFilter(this); }
    ~EnableRecorder() override { m_pWidget->removeEventFilter(this); }
    QList<bool> changes;

protected:
    // Qt sends EnabledChange after the state has changed, so isEnabled() already gives the new
    // value. A child widget gets this event too when its parent is disabled, which lets a label
    // show what happened to the whole bar.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::EnabledChange)
            changes << m_pWidget->isEnabled();
        // Returning false passes the event on, so the watched widget behaves as it would without
        // the recorder.
        return false;
    }

private:
    QWidget* m_pWidget;
};

// One started application with its settings in a folder of its own.
class AppTest : public GuiTest {
protected:
    // An empty instance name is the default; the test of a second launch passes its own. The
    // function returns once the main window is exposed, so geometry and visibility can be read
    // straight away. A test that starts twice resets app first, because the assignment builds the
    // new application before it destroys the old one.
    void start(const QStringList& arguments = {}, const QString& instance = QString()) {
        CAppOptions options;
        options.settingsFolder = settingsDir.path();
        options.instanceName = instance;
        app = std::make_unique<CScenoraApp>(options, std::make_unique<CStandInFactory>());
        ASSERT_TRUE(app->InitInstance(arguments));
        frame = app->mainFrame();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
    }
    // The application goes while the settings folder and the message box recorder still exist. The
    // frame pointer is not cleared here and has no valid target until the next start().
    void TearDown() override { app.reset(); }
    // Hidden actions are left out, so the unused recent file entries do not appear in the expected
    // lists. Separators are written as "-".
    QStringList menuTexts(QMenu* m) {
        QStringList out;
        for (QAction* a : m->actions()) {
            if (a->isVisible())
                out << (a->isSeparator() ? QStringLiteral("-") : a->text());
        }
        return out;
    }
    // Asks the frame for the state of a command directly, without going through the QAction that
    // shows it.
    CCmdUI state(int id) { return frame->QueryCommand(id); }
    // Gives null when the document does not exist or has another type. The document is looked up
    // on each call, so no pointer is kept across a restart.
    CDetectionDocument* detection() {
        return dynamic_cast<CDetectionDocument*>(app->document(DocTemplateId::Detection));
    }
    // Serves the worker until its run has ended.
    bool waitForRunEnd(int ms = 20000) {
        return waitWhile([this] { return app->IsDetectionRunning(); }, ms);
    }

    // Members are destroyed in reverse order, so app must stay below the folder and the recorder
    // that it may use until its end.
    QTemporaryDir settingsDir;
    MessageBoxRecorder boxes;
    std::unique_ptr<CScenoraApp> app;
    CMainFrame* frame = nullptr;
};

TEST_F(AppTest, StartsWithThreeChildWindowsLaidOutAndTheDetectionViewActive) {
    start();
    ASSERT_NE(frame->m_pDetectionFrame, nullptr);
    ASSERT_NE(frame->m_pEditFrame, nullptr);
    ASSERT_NE(frame->m_pPlayerFrame, nullptr);
    // Edit, detection and player windows each count as a subwindow of the MDI area, hidden or not.
    EXPECT_EQ(frame->mdiArea()->subWindowList().size(), 3);
    EXPECT_EQ(frame->activeChild(), frame->m_pDetectionFrame);
    EXPECT_EQ(frame->m_pDetectionFrame->windowTitle(), QStringLiteral("Detection View"));
    EXPECT_EQ(frame->m_pEditFrame->windowTitle(), QStringLiteral("Edit View"));
    EXPECT_EQ(frame->m_pPlayerFrame->windowTitle(), QStringLiteral("Movie Player"));
    EXPECT_NE(frame->m_pDetectionFrame->findChild<QWidget*>(QStringLiteral("Detection View")),
              nullptr);

    // The windows sit where Restore Locations puts them.
    const int H = frame->height() - frame->menuBar()->height();
    // The height passed in is the frame without its menu bar. The detection window's current
    // height goes in as the top value, as in the layout row with a kept height, so the lower
    // windows are expected right below it.
    const CChildLayout want =
        ComputeChildLayout(frame->width(), H, frame->m_wndReBar->height(),
                           frame->m_wndStatusBar->height(), frame->m_pDetectionFrame->height());
    EXPECT_EQ(frame->m_pDetectionFrame->geometry(), want.detection);
    EXPECT_EQ(frame->m_pEditFrame->geometry(), want.edit);
    EXPECT_EQ(frame->m_pPlayerFrame->geometry(), want.player);

    EXPECT_EQ(frame->windowTitle(), QStringLiteral("Scenora 2.1"));
    EXPECT_EQ(frame->GetMessageText(), QStringLiteral("For Help, press F1"));
    EXPECT_TRUE(state(ID_FILE_OPEN).m_bEnabled);
    // With no movie open there is nothing to stop and nothing to start, so both commands are
    // disabled while File Open is enabled.
    EXPECT_FALSE(state(ID_DETECTION_STOP).m_bEnabled);
    EXPECT_FALSE(state(ID_DETECTION_START).m_bEnabled);
    for (int id : {ID_FILE_PRINT, ID_FILE_PRINT_PREVIEW, ID_FILE_PRINT_SETUP, ID_FILE_PAGE_SETUP})
        EXPECT_FALSE(frame->action(id)->isEnabled()) << id;
    for (int id : {ID_VIEW_TOOLBAR, ID_VIEW_STATUS_BAR, ID_VIEW_THRESHOLD_BAR, ID_VIEW_EDIT_VIEW,
                   ID_VIEW_DETECTION_VIEW, ID_VIEW_MOVIE_PLAYER})
        EXPECT_TRUE(frame->action(id)->isChecked()) << id;
    EXPECT_TRUE(frame->action(ID_RESTORE_LOCATIONS)->isEnabled());
    EXPECT_EQ(frame->action(ID_EDIT_UNDO)->text(), QStringLiteral("Can't Undo"));
    EXPECT_EQ(frame->action(ID_EDIT_REDO)->text(), QStringLiteral("Can't Redo"));
    EXPECT_EQ(frame->m_wndThreshBar->position(), 9);
}

TEST_F(AppTest, MenusFollowTheCommandTable) {
    start();
    QStringList bar;
    for (QAction* a : frame->menuBar()->actions())
        bar << a->text();
    EXPECT_EQ(bar, (QStringList{"&File", "&Edit", "&View", "&Detect", "&Scenes", "&Options",
                                "&Tools", "&Window", "&Help"}));
    EXPECT_EQ(menuTexts(frame->menu(QStringLiteral("&File"))),
              (QStringList{"&Open...\tCtrl+O", "-", "&Print...\tCtrl+P", "Print Pre&view", "-",
                           "P&rint Setup...", "Page Set&up...", "-", "Play &Movie\tF7",
                           "Prope&rties...", "-", "Recent File", "-", "E&xit"}));
    EXPECT_EQ(menuTexts(frame->menu(QStringLiteral("&Edit"))),
              (QStringList{"Can't Undo", "Can't Redo", "-", "Cu&t\tCtrl+X", "&Copy\tCtrl+C",
                           "&Paste\tCtrl+V", "&Delete\tDel", "-", "Select A&ll\tCtrl+A"}));
    EXPECT_EQ(menuTexts(frame->menu(QStringLiteral("&Detect"))),
              (QStringList{"&Stop\tEsc", "Start\tRet", "&Restart\tCtrl+F5"}));
    // Unlike menuTexts, this loop takes hidden actions as well, so the list is the whole menu
    // whatever its visibility.
    QStringList options;
    for (QAction* a : frame->menu(QStringLiteral("&Options"))->actions())
        options << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(options, (QStringList{"Image &Size", "Processing FPS", "Processing &Interval", "-",
                                    "&Streams To Save", "&Compression Options...", "-",
                                    "Locate Cuts &Exactly", "Cut &Guards"}));
    EXPECT_EQ(menuTexts(frame->menu(QStringLiteral("&Window"))),
              (QStringList{"&Cascade", "-", "&Tile Horizontally", "&Tile Vertically", "-",
                           "&Restore Locations"}));
    EXPECT_EQ(menuTexts(frame->menu(QStringLiteral("&Help"))),
              (QStringList{"&Help Topics", "-", "&About Scenora..."}));

    // Shortcuts are checked apart from the menu texts, because the two can differ: Start shows Ret
    // after its tab, while the key bound to its action is F5.
    const struct {
        int id;
        const char* key;
    } keys[] = {{ID_FILE_OPEN, "Ctrl+O"},
                {ID_PLAY_MOVIE, "F7"},
                {ID_DETECTION_START, "F5"},
                {ID_DETECTION_RESTART, "Ctrl+F5"},
                {ID_DETECTION_STOP, "Esc"},
                {ID_VIEW_EDIT_VIEW, "Ctrl+E"},
                {ID_SCENES_PLAY_SELECTION, "Ctrl+F7"},
                {ID_EDIT_CLEAR, "Del"},
                {ID_HELP, "F1"},
                {ID_CONTEXT_HELP, "Shift+F1"}};
    for (const auto& k : keys)
        EXPECT_EQ(frame->action(k.id)->shortcut(), QKeySequence(QString::fromLatin1(k.key)))
            << k.id;
    EXPECT_EQ(frame->action(ID_DETECTION_START)->statusTip(),
              QStringLiteral("Starts or continues the scene detection"));
    EXPECT_EQ(frame->action(ID_DETECTION_START)->toolTip(),
              QStringLiteral("Start or Continue Detection"));

    // Toolbar: buttons in order, separators between the groups.
    QList<int> buttons;
    // Each button carries its command id in the action's data. A separator is recorded as 0, the
    // value that must stand for it in toolbarButtons() too, or the two lists would not match.
    for (QAction* a : frame->m_wndToolBar->actions())
        buttons << (a->isSeparator() ? 0 : a->data().toInt());
    QList<int> want;
    for (int id : toolbarButtons())
        want << id;
    EXPECT_EQ(buttons, want);
    for (QAction* a : frame->m_wndToolBar->actions()) {
        if (!a->isSeparator()) {
            EXPECT_FALSE(a->icon().isNull()) << a->data().toInt();
        }
    }

    // The texts are compared exactly, including the blank before the tab and the one after the key
    // in Play Selection.
    QMenu* context = frame->CreateContextMenu(147, frame);
    EXPECT_EQ(menuTexts(context),
              (QStringList{"&Play Selection \tCtrl+F7 ", "-", "&Save Scene As...\tCtrl+S",
                           "Send &To Edit View", "-", "Selection Prope&rties..."}));
    // The count of 10 includes separators, since actions() lists them like other entries.
    EXPECT_EQ(frame->CreateContextMenu(150, frame)->actions().size(), 10);
}

TEST_F(AppTest, FileOpenTakesTheChosenMovieAndHelpShowsTheGuide) {
    const QString movie = fixture("cuts-noaudio.avi");
    REQUIRE_FIXTURE(movie);
    start();
    int asked = 0;
    // Replacing the chooser keeps a file dialog from opening, and the counter shows how often the
    // command got as far as asking for a file.
    app->m_chooseOpenFile = [&] {
        ++asked;
        return movie;
    };
    // trigger() runs the command before it returns, so the path and the running state can be
    // checked on the next lines.
    frame->action(ID_FILE_OPEN)->trigger();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(detection()->GetPathName(), movie);
    ASSERT_TRUE(app->IsDetectionRunning());
    frame->action(ID_FILE_OPEN)->trigger(); // grayed: the key does nothing either
    EXPECT_EQ(asked, 1);
    ASSERT_TRUE(waitForRunEnd());

    // The guide has to be modeless and a descendant of the frame: trigger() returns while it is
    // still visible, and findChild looks only below the frame.
    frame->action(ID_HELP)->trigger();
    auto* help = frame->findChild<CHelpDlg*>();
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->isVisible());
    EXPECT_TRUE(help->browser()->toPlainText().contains(QStringLiteral("Restore Locations")));
}

TEST_F(AppTest, ClosingAChildHidesItAndTheViewMenuBringsItBack) {
    start();
    CChildFrame* edit = frame->m_pEditFrame;
    // The edit window is made active first, so that closing it also has to hand the activation to
    // another child.
    frame->mdiArea()->setActiveSubWindow(edit);
    const QRect place = edit->geometry();
    edit->close();
    EXPECT_TRUE(edit->isHidden());
    EXPECT_EQ(frame->mdiArea()->subWindowList().size(), 3) << "never destroyed";
    EXPECT_NE(frame->activeChild(), edit);
    EXPECT_NE(frame->activeChild(), nullptr) << "the next child becomes active";
    EXPECT_FALSE(state(ID_VIEW_EDIT_VIEW).m_bChecked);

    // The view commands toggle. A hidden child is shown and made active at its old place, and a
    // visible one is hidden whether it is active or not, as the following steps show with the
    // player and then the edit window.
    frame->action(ID_VIEW_EDIT_VIEW)->trigger(); // Ctrl+E
    EXPECT_FALSE(edit->isHidden());
    EXPECT_EQ(frame->activeChild(), edit);
    EXPECT_EQ(edit->geometry(), place);
    EXPECT_TRUE(frame->action(ID_VIEW_EDIT_VIEW)->isChecked());

    // Hiding a child that is not active leaves the active one.
    frame->action(ID_VIEW_MOVIE_PLAYER)->trigger();
    EXPECT_TRUE(frame->m_pPlayerFrame->isHidden());
    EXPECT_EQ(frame->activeChild(), edit);
    // Hiding the active one activates another.
    frame->action(ID_VIEW_EDIT_VIEW)->trigger();
    EXPECT_EQ(frame->activeChild(), frame->m_pDetectionFrame);
    // The movie player is shown for a new movie without taking the focus.
    EXPECT_EQ(frame->OnShowMoviePlayer(), 0);
    EXPECT_FALSE(frame->m_pPlayerFrame->isHidden());
    EXPECT_EQ(frame->activeChild(), frame->m_pDetectionFrame);
    // A minimized player is not hidden, so showing it for a new movie also has to undo the
    // minimized state.
    frame->m_pPlayerFrame->showMinimized();
    frame->OnShowMoviePlayer();
    EXPECT_FALSE(frame->m_pPlayerFrame->isMinimized());
    // Restore Locations shows them all again.
    frame->action(ID_RESTORE_LOCATIONS)->trigger();
    EXPECT_FALSE(edit->isHidden());
    EXPECT_FALSE(frame->m_pPlayerFrame->isHidden());
}

TEST_F(AppTest, RestoreLocationsCountsOnlyTheVisibleStatusBar) {
    start();
    // The bottom edge of the lower windows depends on the available height and not on where the
    // halves meet. It is therefore a good measure of what the status bar gives up.
    const int before = frame->m_pEditFrame->geometry().bottom();
    frame->action(ID_VIEW_STATUS_BAR)->trigger();
    // Pending layout events are handled first, so that the bars have their new sizes when Restore
    // Locations reads them.
    QApplication::processEvents();
    frame->RestoreLocations();
    // With the numbers of the layout table, the edit window ends at y 535 with a 20-pixel status
    // bar and at 555 without it, a gain of exactly the bar's height. The hidden bar still reports
    // its height, which is why it can be used here.
    EXPECT_EQ(frame->m_pEditFrame->geometry().bottom() + frame->m_pDetectionFrame->y(),
              before + frame->m_wndStatusBar->height());

    // Both bands hidden: the rebar's remaining height is still taken off.
    frame->action(ID_VIEW_TOOLBAR)->trigger();
    frame->action(ID_VIEW_THRESHOLD_BAR)->trigger();
    QApplication::processEvents();
    EXPECT_FALSE(frame->action(ID_VIEW_TOOLBAR)->isChecked());
    EXPECT_FALSE(frame->action(ID_VIEW_THRESHOLD_BAR)->isChecked());
    EXPECT_GT(frame->m_wndReBar->height(), 0);
    frame->RestoreLocations();
    const int H = frame->height() - frame->menuBar()->height();
    // The status bar's height is passed as 0 because the bar is hidden; its own height() would
    // still give the old value.
    const CChildLayout want = ComputeChildLayout(frame->width(), H, frame->m_wndReBar->height(), 0,
                                                 frame->m_pDetectionFrame->height());
    EXPECT_EQ(frame->m_pEditFrame->geometry(), want.edit);
}

TEST_F(AppTest, HidingTheThresholdBarKeepsItsValue) {
    start();
    // 17 differs from the starting position 9, so a bar that fell back to its default on hiding
    // would be noticed.
    frame->m_wndThreshBar->slider()->setValue(17);
    frame->action(ID_VIEW_THRESHOLD_BAR)->trigger();
    EXPECT_TRUE(frame->m_wndThreshBar->isHidden());
    int value = 0;
    // The value comes back through the pointer and the return value tells success: 0 when it was
    // written, -1 for a null pointer.
    EXPECT_EQ(frame->OnGetThreshold(&value), 0);
    EXPECT_EQ(value, 17);
    EXPECT_EQ(frame->OnGetThreshold(nullptr), -1);
}

TEST_F(AppTest, RecentFilesAreWrittenToTheSettingsMostRecentFirst) {
    const QString movie = fixture("cuts-noaudio.avi");
    REQUIRE_FIXTURE(movie);
    start();
    QTemporaryDir dir;
    QStringList paths;
    // Five copies under different names are needed because the list goes by path and holds four
    // entries, so the first copy has to drop out.
    for (int i = 0; i < 5; ++i) {
        paths << dir.filePath(QStringLiteral("m%1.avi").arg(i));
        ASSERT_TRUE(QFile::copy(movie, paths.last()));
    }
    for (const QString& p : paths)
        app->OpenDocumentFile(p);
    // After the loop the list reads m4, m3, m2, m1. Opening m2 again moves it up without adding an
    // entry, which gives m2, m4, m3, m1.
    app->OpenDocumentFile(paths[2]); // an entry opened again moves to the top
    // A file that does not open is no recent file.
    const QString junk = dir.filePath(QStringLiteral("junk.avi"));
    {
        // The inner block closes the file before it is opened as a movie. It stays empty, so the
        // open fails with one message box and leaves the list as it was.
        QFile f(junk);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    app->OpenDocumentFile(junk);
    EXPECT_EQ(boxes.texts.size(), 1);
    // Leaving the instance writes the list, so the settings file is read only after this call.
    app->ExitInstance();
    QSettings s(settingsDir.filePath(QStringLiteral("Scenora 2.1.ini")), QSettings::IniFormat);
    s.beginGroup(QStringLiteral("Recent File List"));
    EXPECT_EQ(s.value(QStringLiteral("File1")).toString(), paths[2]);
    EXPECT_EQ(s.value(QStringLiteral("File2")).toString(), paths[4]);
    EXPECT_EQ(s.value(QStringLiteral("File3")).toString(), paths[3]);
    EXPECT_EQ(s.value(QStringLiteral("File4")).toString(), paths[1]);
    EXPECT_FALSE(s.contains(QStringLiteral("File5")));
    s.endGroup();

    // The next start reads them into the File menu.
    app.reset();
    start();
    frame->UpdateCommandUI();
    // The entries' command ids follow one another, so the first id plus 3 is the fourth entry.
    // Only the start and the end of the text are compared, not the folder part between them.
    QAction* first = frame->action(ID_FILE_MRU_FILE1);
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(first->text().startsWith(QStringLiteral("&1 ")));
    EXPECT_TRUE(first->text().endsWith(QStringLiteral("m2.avi"))) << first->text().toStdString();
    EXPECT_TRUE(frame->action(ID_FILE_MRU_FILE1 + 3)->isVisible());
}

TEST_F(AppTest, NoRecentFilesShowsTheGrayedPlaceholder) {
    start();
    // The first entry's action doubles as the placeholder, so it stays visible but disabled, while
    // the second one is hidden.
    QAction* first = frame->action(ID_FILE_MRU_FILE1);
    EXPECT_EQ(first->text(), QStringLiteral("Recent File"));
    EXPECT_FALSE(first->isEnabled());
    EXPECT_FALSE(frame->action(ID_FILE_MRU_FILE1 + 1)->isVisible());
}

TEST_F(AppTest, MovieOnTheCommandLineReachesEveryDocumentAndStartsDetection) {
    const QString movie = fixture("cuts.avi");
    REQUIRE_FIXTURE(movie);
    start({movie});
    EXPECT_EQ(app->recentFiles().files().value(0), movie);
    // The factory given to the application in start() supplies these documents, and they count
    // their opens. A count of 1 shows that the command line movie reached the edit document just
    // once.
    auto* edit = dynamic_cast<CStandInDocument*>(app->document(DocTemplateId::Edit));
    auto* player = dynamic_cast<CStandInDocument*>(app->document(DocTemplateId::Player));
    ASSERT_NE(edit, nullptr);
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(edit->m_nOpenCount, 1);
    EXPECT_EQ(player->GetPathName(), movie);
    ASSERT_NE(detection(), nullptr);
    EXPECT_EQ(detection()->GetTitle(), QStringLiteral("cuts"));
    EXPECT_NE(frame->m_pDetectionFrame, nullptr) << "frames registered after the open";
    // The title, the message and the number of scenes are checked after the run has ended, since
    // the run is what changes them.
    ASSERT_TRUE(waitForRunEnd());
    EXPECT_EQ(frame->windowTitle(), QStringLiteral("Scenora - cuts"));
    EXPECT_EQ(frame->GetMessageText(), QStringLiteral("Detection Stopped !"));
    EXPECT_GT(detection()->doc().scenes().count(), 1);
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(QLatin1Char('|')).toStdString();
}

TEST_F(AppTest, DroppingAMovieOpensIt) {
    const QString movie = fixture("cuts-noaudio.avi");
    REQUIRE_FIXTURE(movie);
    start();
    // The events hold only a pointer to this object, so it has to outlive all four of them.
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(movie)});
    const QPoint at = frame->rect().center();
    // A file manager offers copy and move and proposes the move (Shift held): the movie is
    // taken as a copy, so that its file stays where it is.
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent enter(at, offered, &mime, Qt::LeftButton, Qt::ShiftModifier);
    // Makes sure that the event really proposes a move. Otherwise the copy found afterwards would
    // prove nothing about the frame's own choice.
    ASSERT_EQ(enter.proposedAction(), Qt::MoveAction);
    QApplication::sendEvent(frame, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
    QDragMoveEvent move(at, offered, &mime, Qt::LeftButton, Qt::ShiftModifier);
    QApplication::sendEvent(frame, &move);
    EXPECT_EQ(move.dropAction(), Qt::CopyAction);
    QDropEvent drop(QPointF(at), offered, &mime, Qt::LeftButton, Qt::ShiftModifier);
    QApplication::sendEvent(frame, &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(drop.dropAction(), Qt::CopyAction);
    EXPECT_TRUE(QFile::exists(movie));
    EXPECT_EQ(detection()->GetPathName(), movie);
    EXPECT_TRUE(app->IsDetectionRunning());
    // While it runs, another drop is refused like File Open.
    QDragEnterEvent again(at, Qt::CopyAction, &mime, Qt::LeftButton, {});
    // Cleared first, so that an accepted state after sendEvent could only come from the frame.
    again.setAccepted(false);
    QApplication::sendEvent(frame, &again);
    EXPECT_FALSE(again.isAccepted());
    ASSERT_TRUE(waitForRunEnd());
}

TEST_F(AppTest, ASecondLaunchOpensItsMovieInTheRunningInstance) {
    const QString movie = fixture("cuts-noaudio.avi");
    REQUIRE_FIXTURE(movie);
    // The process id in the name keeps test programs running at the same time from reaching each
    // other's sockets.
    const QString name =
        QStringLiteral("scenora-apptest-%1").arg(QCoreApplication::applicationPid());
    start({}, name);
    ASSERT_TRUE(CSingleInstance::forward(name, movie));
    QElapsedTimer t;
    t.start();
    // The request is handled in this thread's event loop, so the loop has to turn while waiting.
    // It gives up after five seconds and leaves the failure to the check below.
    while (detection()->GetPathName() != movie && t.elapsed() < 5000)
        QTest::qWait(10);
    EXPECT_EQ(detection()->GetPathName(), movie);
    EXPECT_EQ(app->recentFiles().files().value(0), movie);
    ASSERT_TRUE(waitForRunEnd());
}

TEST_F(AppTest, UpdateRulesFollowTheRun) {
    const QString movie = fixture("cuts.avi");
    REQUIRE_FIXTURE(movie);
    start();
    app->OpenDocumentFile(movie);
    // The worker waits for this thread, so the run is still active here.
    ASSERT_TRUE(app->IsDetectionRunning());
    // With the edit window active, the detection commands have to find the detection document
    // although it is not the active one.
    frame->mdiArea()->setActiveSubWindow(frame->m_pEditFrame);
    frame->UpdateCommandUI();
    EXPECT_TRUE(frame->action(ID_DETECTION_STOP)->isEnabled()) << "from the Edit View too";
    EXPECT_FALSE(frame->action(ID_DETECTION_START)->isEnabled());
    EXPECT_FALSE(frame->action(ID_FILE_OPEN)->isEnabled());
    EXPECT_FALSE(frame->action(ID_FILE_MRU_FILE1)->isEnabled());
    EXPECT_FALSE(frame->action(ID_FPS_MAXIMUM)->isEnabled());
    EXPECT_FALSE(frame->action(ID_INTERVAL_OTHER)->isEnabled());
    // The bar is disabled from the worker's start message to its end message; record the
    // changes, since a short run may pass both in one turn of the event loop.
    EnableRecorder bar(frame->m_wndThreshBar->slider()->label());
    // The run's start message has disabled the bar (however slowly the worker got going).
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bar.changes.isEmpty(); }, 10000));

    frame->action(ID_DETECTION_STOP)->trigger(); // Esc
    EXPECT_EQ(frame->activeChild(), frame->m_pDetectionFrame) << "Stop shows the Detection View";
    ASSERT_TRUE(waitForRunEnd());
    frame->mdiArea()->setActiveSubWindow(frame->m_pEditFrame);
    frame->UpdateCommandUI();
    // Exactly one change to disabled and one back to enabled are expected; a further pair would
    // mean that the bar flickered during the run.
    EXPECT_EQ(bar.changes, (QList<bool>{false, true})) << "disabled during the run, label too";
    EXPECT_TRUE(frame->m_wndThreshBar->isEnabled());
    EXPECT_TRUE(frame->action(ID_FILE_OPEN)->isEnabled());
    EXPECT_TRUE(frame->action(ID_FILE_MRU_FILE1)->isEnabled());
    EXPECT_FALSE(frame->action(ID_DETECTION_STOP)->isEnabled());
    // The run may reach its last frame before the stop takes effect. Start is checked as Continue
    // only when frames remain.
    if (detection()->doc().currentFrame() < detection()->doc().frameCount()) {
        EXPECT_EQ(frame->action(ID_DETECTION_START)->text(), QStringLiteral("Continue\tRet"));
        EXPECT_TRUE(frame->action(ID_DETECTION_START)->isEnabled());
    }
    EXPECT_TRUE(frame->action(ID_DETECTION_RESTART)->isEnabled());

    // Radio marks of the processing rate: 25 fps movie processed at 5.
    EXPECT_TRUE(frame->action(ID_FPS_5)->isChecked());
    EXPECT_FALSE(frame->action(ID_FPS_MAXIMUM)->isChecked());
    EXPECT_FALSE(frame->action(ID_FPS_OTHER)->isChecked());
    EXPECT_TRUE(frame->action(ID_FPS_5)->actionGroup()->isExclusive());
    frame->action(ID_FPS_MAXIMUM)->trigger(); // routed from the Edit View
    // The maximum is the movie's own rate, 25. At 25 of 25 frames a second none is skipped, so the
    // interval command for all frames carries its mark as well.
    EXPECT_EQ(detection()->doc().processingFps(), 25);
    EXPECT_TRUE(frame->action(ID_FPS_MAXIMUM)->isChecked());
    EXPECT_FALSE(frame->action(ID_FPS_5)->isChecked());
    EXPECT_TRUE(frame->action(ID_INTERVAL_ALL)->isChecked());
    EXPECT_TRUE(frame->action(ID_SAVE_VIDEO)->isChecked());
    EXPECT_TRUE(frame->action(ID_SAVE_AUDIO)->isEnabled());
    // Extract Audio only answers in the Detection View.
    EXPECT_FALSE(frame->action(ID_EXTRACT_AUDIO)->isEnabled());
    frame->mdiArea()->setActiveSubWindow(frame->m_pDetectionFrame);
    frame->UpdateCommandUI();
    EXPECT_TRUE(frame->action(ID_EXTRACT_AUDIO)->isEnabled());
}

TEST_F(AppTest, RestartFromTheEditViewBringsTheDetectionViewForward) {
    const QString movie = fixture("cuts-noaudio.avi");
    REQUIRE_FIXTURE(movie);
    start();
    app->OpenDocumentFile(movie);
    ASSERT_TRUE(waitForRunEnd());
    frame->UpdateCommandUI();
    // A run that has reached the end leaves nothing to continue, so Start is disabled and only
    // Restart can run the movie again.
    EXPECT_FALSE(frame->action(ID_DETECTION_START)->isEnabled()) << "finished";
    frame->mdiArea()->setActiveSubWindow(frame->m_pEditFrame);
    // The detection window is hidden as well as inactive, so Restart has to show it before it can
    // become active.
    frame->m_pDetectionFrame->hide();
    frame->action(ID_DETECTION_RESTART)->trigger(); // Ctrl+F5
    EXPECT_TRUE(app->IsDetectionRunning());
    EXPECT_FALSE(frame->m_pDetectionFrame->isHidden());
    EXPECT_EQ(frame->activeChild(), frame->m_pDetectionFrame);
    frame->action(ID_DETECTION_STOP)->trigger();
    ASSERT_TRUE(waitForRunEnd());

    // F5 continues from the Edit View and brings the Detection View forward again.
    frame->mdiArea()->setActiveSubWindow(frame->m_pEditFrame);
    frame->UpdateCommandUI();
    // After the stop, Start is enabled only if the run had frames left, so the part about
    // continuing depends on it.
    if (frame->action(ID_DETECTION_START)->isEnabled()) {
        frame->action(ID_DETECTION_START)->trigger();
        EXPECT_EQ(frame->activeChild(), frame->m_pDetectionFrame);
        EXPECT_TRUE(app->IsDetectionRunning());
        ASSERT_TRUE(waitForRunEnd());
    }
}

TEST_F(AppTest, QuittingDuringARunEndsIt) {
    const QString movie = fixture("cuts.avi");
    REQUIRE_FIXTURE(movie);
    // The close box and File, Exit take the same way out.
    for (bool menu : {false, true}) {
        start();
        app->OpenDocumentFile(movie);
        // The worker now waits for this thread to take its first message.
        ASSERT_TRUE(app->IsDetectionRunning());
        // The spy is connected before the exit is asked for, so the signal is caught whenever it
        // comes. Leaving is not immediate: the event loop has to turn until the worker has ended.
        QSignalSpy exited(app.get(), &CScenoraApp::exited);
        if (menu)
            frame->action(ID_APP_EXIT)->trigger();
        else
            frame->close();
        ASSERT_TRUE(exited.wait(20000)) << (menu ? "Exit" : "close box");
        EXPECT_EQ(app->mainFrame(), nullptr);
        // The old application is destroyed before the second round starts another one.
        app.reset();
    }
}

TEST_F(AppTest, ASaveStopsOnEscOrOnClosingTheMainWindow) {
    start();
    CGuiDetectionHost host(frame);
    // With nothing posted the poll reports no abort. The last check, after two aborts, shows that
    // an earlier abort is not remembered by the next poll.
    EXPECT_FALSE(host.pollSaveAbort());
    // postEvent takes ownership of the event, which must therefore come from new. It stays in the
    // queue until the poll looks there.
    QApplication::postEvent(frame, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, {}));
    EXPECT_TRUE(host.pollSaveAbort());
    QApplication::postEvent(frame, new QCloseEvent);
    EXPECT_TRUE(host.pollSaveAbort());
    EXPECT_TRUE(frame->isVisible()) << "the close request only stops the save";
    // Other keys wait until the save is over.
    QApplication::postEvent(frame, new QKeyEvent(QEvent::KeyPress, Qt::Key_F5, {}));
    EXPECT_FALSE(host.pollSaveAbort());
}

TEST(MovieFormats, PropertiesNameTheStreamsCodecs) {
    ensureApp();
    const QString movie = fixture("cuts.avi");
    REQUIRE_FIXTURE(movie);
    const CStreamFormats f = ReadStreamFormats(movie);
    EXPECT_EQ(f.video, QStringLiteral("Motion JPEG (MJPG)"));
    EXPECT_EQ(f.audio, QStringLiteral("PCM, 16 bit, mono"));
    EXPECT_TRUE(ReadStreamFormats(fixture("cuts-noaudio.avi")).audio.isEmpty());
    EXPECT_TRUE(ReadStreamFormats(QStringLiteral("/nonexistent.avi")).video.isEmpty());
    EXPECT_EQ(DescribeVideoCodec(BI_RGB, 24), QStringLiteral("Uncompressed RGB, 24 bit"));
    EXPECT_EQ(DescribeVideoCodec(mmioFOURCC('i', 'v', '5', '0'), 24),
              QStringLiteral("Indeo 5 (iv50)"));
    EXPECT_EQ(DescribeVideoCodec(mmioFOURCC('x', 'v', 'i', 'd'), 24),
              QStringLiteral("MPEG-4 Part 2 (xvid)"));
    EXPECT_EQ(DescribeVideoCodec(mmioFOURCC('a', 'v', 'c', '1'), 24),
              QStringLiteral("H.264 (avc1)"));
    EXPECT_EQ(DescribeVideoCodec(mmioFOURCC('Z', 'Z', 'Z', 'Z'), 24), QStringLiteral("ZZZZ"));
    WAVEFORMATEX mp3{};
    mp3.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
    mp3.nChannels = 2;
    EXPECT_EQ(DescribeAudioFormat(mp3), QStringLiteral("MP3, stereo"));
}

TEST(SingleInstance, ALaterLaunchHandsItsPathToTheRunningOne) {
    ensureApp();
    const QString name = QStringLiteral("scenora-test-%1").arg(QCoreApplication::applicationPid());
    // Nothing listens under this name yet, so the call has to fail, within the 200 ms it is given.
    // A launch that gets false here knows that it is the first.
    EXPECT_FALSE(CSingleInstance::forward(name, QStringLiteral("/tmp/x.avi"), 200));
    CSingleInstance server(name);
    ASSERT_TRUE(server.listen());
    QSignalSpy opened(&server, &CSingleInstance::openRequested);
    // The blank, the line break and the percent sign must arrive unchanged, so the transfer may
    // neither split the path at a line end nor use it as a format string.
    const QString odd = QStringLiteral("/tmp/a b\nc%d.avi");
    EXPECT_TRUE(CSingleInstance::forward(name, odd));
    ASSERT_TRUE(opened.wait(5000));
    EXPECT_EQ(opened.first().first().toString(), odd);
}

// The socket lives in a folder only this user can enter, never under a name in a shared one.
TEST(SingleInstance, TheSocketIsPrivateAndAnotherUsersIsIgnored) {
    ensureApp();
    const QString name = QStringLiteral("scenora-test-%1").arg(QCoreApplication::applicationPid());
    const QString path = CSingleInstance::socketPath(name);
    ASSERT_FALSE(path.isEmpty());
    struct stat st {};
    // lstat does not follow a link, so a link in place of the folder would fail the directory
    // check that follows.
    ASSERT_EQ(::lstat(QFile::encodeName(QFileInfo(path).path()).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    // The mask 077 covers the rights of the group and of others. A mode of 0700 gives 0, while
    // 0750 would give 050 and fail.
    EXPECT_EQ(st.st_mode & 077, 0u) << QFileInfo(path).path().toStdString();
    EXPECT_FALSE(CSingleInstance::defaultName().contains(QStringLiteral("/")));

    // A fallback folder open to others, or another user's, is not used.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray tmp = qgetenv("TMPDIR");
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    // Without the runtime folder the socket path falls back to a folder named after the user id
    // below TMPDIR, here inside the scratch folder.
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", QFile::encodeName(scratch.path()));
    const QByteArray shared =
        QFile::encodeName(scratch.path() + QStringLiteral("/scenora-%1").arg(::geteuid()));
    ASSERT_EQ(::mkdir(shared.constData(), 0700), 0);
    EXPECT_FALSE(CSingleInstance::socketPath(name).isEmpty());
    ::chmod(shared.constData(), 0777);
    EXPECT_TRUE(CSingleInstance::socketPath(name).isEmpty()) << "open to others";
    ::chmod(shared.constData(), 0700);
    // Giving a file to another user takes root's rights, so these checks run only as root.
    if (::geteuid() == 0) {
        // Another user's socket in our folder, with a server behind it: never handed a path.
        QLocalServer squatter;
        squatter.setSocketOptions(QLocalServer::WorldAccessOption);
        const QString at = CSingleInstance::socketPath(name);
        ASSERT_TRUE(squatter.listen(at));
        ASSERT_EQ(::chown(QFile::encodeName(at).constData(), 65534, 65534), 0);
        EXPECT_FALSE(CSingleInstance::forward(name, QStringLiteral("/tmp/x.avi"), 500));
        // Pending socket events are handled first. Without this turn, a connection that had been
        // made might not show yet, and the check would pass for the wrong reason.
        QCoreApplication::processEvents();
        EXPECT_FALSE(squatter.hasPendingConnections());
        squatter.close();
        // The folder's mode is 0700 again, so its owner is the only reason left for an empty path.
        ASSERT_EQ(::chown(shared.constData(), 65534, 65534), 0);
        EXPECT_TRUE(CSingleInstance::socketPath(name).isEmpty()) << "another user's folder";
    }
    if (runtime.isNull())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", runtime);
    if (tmp.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", tmp);
}

// Launches keep being taken while the running instance shows a modal dialog; their requests are
// handled once the event loop is free.
TEST(SingleInstance, LaunchesAreTakenWhileAModalDialogIsOpen) {
    ensureApp();
    const QString name = QStringLiteral("scenora-modal-%1").arg(QCoreApplication::applicationPid());
    CSingleInstance server(name);
    ASSERT_TRUE(server.listen());
    QSignalSpy opened(&server, &CSingleInstance::openRequested);
    constexpr int kLaunches = 150;
    std::atomic<int> taken{0};
    std::atomic<bool> done{false};
    QDialog dialog;
    QTimer poll;
    // The launching thread must not touch the dialog, since widgets belong to the GUI thread. It
    // only sets a flag, and this timer closes the dialog from the GUI thread within about 20 ms.
    QObject::connect(&poll, &QTimer::timeout, &dialog, [&] {
        if (done)
            dialog.accept();
    });
    poll.start(20);
    std::thread launches([&] {
        // Each successful forward adds 1, so the sum equals the number of launches only if none
        // was turned away or ran out of time.
        for (int i = 0; i < kLaunches; ++i)
            taken += CSingleInstance::forward(name, QStringLiteral("/tmp/m%1.avi").arg(i), 5000);
        done = true;
    });
    // exec() runs an event loop of its own and returns after the last launch has been answered, so
    // the thread can then be joined without a long wait.
    dialog.exec();
    launches.join();
    EXPECT_EQ(taken, kLaunches);
    // A launch that was taken has not necessarily been handled yet. The wait turns the loop until
    // each request has come out as a signal.
    EXPECT_TRUE(QTest::qWaitFor([&] { return opened.count() == kLaunches; }, 10000))
        << opened.count();
}

TEST(CommandLine, FirstArgumentThatIsNotAnOptionIsTheMovie) {
    EXPECT_EQ(CScenoraApp::CommandLinePath({}), QString());
    // The option is skipped by its leading dash, and the next argument counts as the movie even
    // though it follows an option.
    EXPECT_EQ(CScenoraApp::CommandLinePath({QStringLiteral("-style"), QStringLiteral("/m/a.avi")}),
              QStringLiteral("/m/a.avi"));
    // A file URL is turned into a local path with its escapes decoded, so %20 becomes a blank.
    EXPECT_EQ(CScenoraApp::CommandLinePath({QStringLiteral("file:///m/b%20c.avi")}),
              QStringLiteral("/m/b c.avi"));
    // A relative name comes back as an absolute path, so it means the same file in a process with
    // another working directory.
    EXPECT_TRUE(CScenoraApp::CommandLinePath({QStringLiteral("rel.avi")}).startsWith('/'));
}

} // namespace
