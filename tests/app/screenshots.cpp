// Saves pictures of the main window and of a few dialogs into the folder given as argument.
#include "app/AppComposition.h"
#include "app/Commands.h"
#include "app/DetectionDocument.h"
#include "app/Dialogs.h"
#include "app/MainFrame.h"
#include "app/ScenoraApp.h"
#include "views/CutDetectionView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

int main(int argc, char* argv[]) {
    QApplication qapp(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(out);
    QTemporaryDir settings;

    CAppOptions options;
    options.settingsFolder = settings.path();
    CScenoraApp app(options, makeSceneViewsFactory());
    if (!app.InitInstance(argc > 2 ? QStringList{QString::fromLocal8Bit(argv[2])} : QStringList{}))
        return 1;
    CMainFrame* frame = app.mainFrame();
    QElapsedTimer clock;
    clock.start();
    while (app.IsDetectionRunning() && clock.elapsed() < 60000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    QTest::qWait(300); // the end of the run reaches the windows
    frame->showNormal();
    frame->resize(1200, 800);
    QApplication::processEvents();
    frame->RestoreLocations();
    QApplication::processEvents();
    bool ok = frame->grab().save(QDir(out).filePath(QStringLiteral("main-window.png")));

    CProcessingIntervalSelectionDlg interval(0, 250, 250, frame);
    interval.show();
    QApplication::processEvents();
    ok &= interval.grab().save(QDir(out).filePath(QStringLiteral("interval-dialog.png")));

    CFilePropertiesDlg::Info info;
    info.title = QStringLiteral("holiday");
    info.path = QStringLiteral("/home/user/Videos/holiday.avi");
    info.fileSize = 15728640;
    info.frameCount = 250;
    info.videoLengthMs = 10000;
    info.frameRate = 25;
    info.width = 320;
    info.height = 240;
    info.videoCompression = QStringLiteral("Motion JPEG (MJPG)");
    CFilePropertiesDlg props(info, frame);
    props.show();
    QApplication::processEvents();
    ok &= props.grab().save(QDir(out).filePath(QStringLiteral("movie-properties.png")));
    props.close();

    // The difference graph of a run at every frame in which scenes shorter than 30 frames are
    // merged, so that dropped cuts show beside the kept ones.
    if (auto* detection = dynamic_cast<CDetectionDocument*>(app.document(DocTemplateId::Detection));
        detection && detection->doc().isOpen()) {
        frame->OnCommand(app_cmd::ID_FPS_MAXIMUM);
        detection->doc().setMinSceneLength(30);
        frame->OnCommand(app_cmd::ID_DETECTION_RESTART);
        clock.restart();
        while (app.IsDetectionRunning() && clock.elapsed() < 60000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        frame->OnCommand(app_cmd::ID_VIEW_DIFFERENCE_GRAPH);
        frame->m_wndGraphBar->resize(1200, 320);
        frame->resizeDocks({frame->m_wndGraphBar}, {320}, Qt::Vertical);
        QApplication::processEvents();
        frame->RestoreLocations();
        QTest::qWait(400); // the graph takes the last records and paints
        ok &= frame->m_wndGraphBar->grab().save(
            QDir(out).filePath(QStringLiteral("difference-graph.png")));
        ok &= frame->grab().save(QDir(out).filePath(QStringLiteral("main-window-graph.png")));
        frame->m_wndGraphBar->hide();
    }

    // An HD movie: thumbnails several across, a context menu, the player during playback of a
    // scene and the HTML index in its preview.
    if (argc > 3) {
        auto* detection = dynamic_cast<CDetectionDocument*>(app.document(DocTemplateId::Detection));
        if (detection)
            detection->doc().setMinSceneLength(0);
        app.OpenDocumentFile(QString::fromLocal8Bit(argv[3]));
        clock.restart();
        while (app.IsDetectionRunning() && clock.elapsed() < 60000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        frame->resize(1600, 1000);
        QApplication::processEvents();
        frame->RestoreLocations();
        QTest::qWait(300);
        auto* view = qobject_cast<CCutDetectionView*>(frame->m_pDetectionFrame->widget());
        if (view) {
            view->SelectSingle(1);
            view->OnUpdate(-1);
        }
        frame->UpdateCommandUI();
        QApplication::processEvents();
        ok &= frame->grab().save(QDir(out).filePath(QStringLiteral("main-window-hd.png")));

        if (QMenu* menu = frame->CreateContextMenu(views_cmd::IDR_DETECTION_SCENE_MENU, frame)) {
            frame->UpdateCommandUI();
            menu->popup(frame->mapToGlobal(QPoint(400, 300)));
            QTest::qWait(100);
            ok &= menu->grab().save(QDir(out).filePath(QStringLiteral("context-menu.png")));
            menu->close();
            menu->deleteLater();
        }

        // Scene 1 plays; the picture is taken half a second into it.
        frame->mdiArea()->setActiveSubWindow(frame->m_pDetectionFrame);
        frame->OnCommand(views_cmd::ID_SCENES_PLAY_SELECTION);
        QTest::qWait(500);
        ok &= frame->m_pPlayerFrame->grab().save(
            QDir(out).filePath(QStringLiteral("player-playing.png")));

        // The HTML index of all scenes: the save dialog gets a name, the preview is taken.
        QTemporaryDir pages;
        const QString index = QDir(pages.path()).filePath(QStringLiteral("hdshots.htm"));
        QTimer poll;
        poll.setInterval(50);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* save = qobject_cast<QFileDialog*>(modal)) {
                save->setDirectory(pages.path());
                save->selectFile(index);
                static_cast<QDialog*>(save)->accept();
            } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                // The note that the pictures go beside the page: OK.
                if (QAbstractButton* okButton = box->button(QMessageBox::Ok))
                    okButton->click();
            } else if (auto* preview = qobject_cast<CWebBrowserDlg*>(modal)) {
                preview->resize(700, 560);
                QTest::qWait(200);
                ok &= preview->grab().save(QDir(out).filePath(QStringLiteral("html-preview.png")));
                preview->accept();
                poll.stop();
            }
        });
        poll.start();
        frame->mdiArea()->setActiveSubWindow(frame->m_pDetectionFrame);
        frame->OnCommand(views_cmd::ID_HTML_INDEX);
    }
    return ok ? 0 : 1;
}
