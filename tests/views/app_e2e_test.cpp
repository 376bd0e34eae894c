// The whole application on a generated movie of four shots: open it, let the detection run,
// select three scenes, send them to the Edit View, reorder them, make a new movie (checked by
// ffprobe and against the scenes' own thumbnails), then write an HTML index and open its
// preview.
#include "app/AppComposition.h"
#include "app/Commands.h"
#include "app/DetectionDocument.h"
#include "app/Dialogs.h"
#include "app/MainFrame.h"
#include "app/MessageBox.h"
#include "app/ScenoraApp.h"
#include "support/Command.h"
#include "support/QtTestApp.h"
#include "views/CutDetectionView.h"
#include "views/CutEditView.h"
#include "views/MovieDecoder.h"
#include "views/MoviePlayer.h"
#include "views/ThumbnailCache.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMdiArea>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

QApplication* ensureApp() {
    return scenora_test::ensureApp("views_e2e");
}

using scenora_test::run;

// Answers the next modal dialog of type T once it is open.
template <typename T> void answerNextDialog(std::function<void(T*)> answer) {
    QTimer::singleShot(50, [answer] {
        auto* dlg = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!dlg) {
            ADD_FAILURE() << "no dialog of the expected type";
            if (QWidget* w = QApplication::activeModalWidget())
                w->close();
            return;
        }
        answer(dlg);
    });
}

// Mean absolute difference of two pictures of the same size, per channel.
double meanDifference(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.isNull())
        return 1e9;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                   std::abs(qBlue(p) - qBlue(q));
        }
    return sum / (3.0 * a.width() * a.height());
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ensureApp();
        movie = std::string(VIEWS_FIXTURE_DIR) + "/shots.avi";
        if (!std::filesystem::exists(movie))
            GTEST_SKIP() << "fixtures missing: run the views_fixtures test first";
        SetMessageBoxHook([this](QWidget*, const QString& text, unsigned) {
            boxes << text;
            return app_mb::IDOK;
        });
    }
    void TearDown() override {
        app.reset();
        SetMessageBoxHook(nullptr);
        SetCaptionedMessageBoxHook(nullptr);
    }
    // The application with its own settings, on the movie.
    void start() {
        CAppOptions options;
        options.settingsFolder = dir.path();
        app = std::make_unique<CScenoraApp>(options, makeSceneViewsFactory());
        ASSERT_TRUE(app->InitInstance({QString::fromStdString(movie)}));
        frame = app->mainFrame();
    }
    bool waitForRunEnd(int ms = 30000) {
        QElapsedTimer t;
        t.start();
        while (app->IsDetectionRunning() && t.elapsed() < ms)
            QTest::qWait(5);
        return !app->IsDetectionRunning();
    }
    CCutDetectionView* detectionView() {
        return qobject_cast<CCutDetectionView*>(frame->m_pDetectionFrame->widget());
    }
    CCutEditView* editView() { return qobject_cast<CCutEditView*>(frame->m_pEditFrame->widget()); }
    void clickCell(CCutDetectionView* v, int i, Qt::KeyboardModifiers mods = {}) {
        const QPoint p = v->geometry().cellRect(i).center() - v->scrollPosition();
        QTest::mouseClick(v->viewport(), Qt::LeftButton, mods, p);
    }
    void saveAs(const QString& path) {
        answerNextDialog<QFileDialog>([path](QFileDialog* d) {
            const QFileInfo file(path);
            d->setDirectory(file.absolutePath());
            if (auto* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                name->setText(file.fileName());
            static_cast<QDialog*>(d)->accept(); // runs the file dialog's own accept
        });
    }

    std::string movie;
    QTemporaryDir dir;
    QStringList boxes;
    std::unique_ptr<CScenoraApp> app;
    CMainFrame* frame = nullptr;
};

TEST_F(EndToEnd, DetectSendReorderMakeMovieAndPublishAnIndex) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
    ASSERT_NE(detectionView(), nullptr);
    ASSERT_NE(editView(), nullptr);
    ASSERT_TRUE(waitForRunEnd());

    // Four shots, cut at the examined frames 0, 25, 50, 75.
    auto* detection = dynamic_cast<CDetectionDocument*>(app->document(DocTemplateId::Detection));
    ASSERT_NE(detection, nullptr);
    const CSceneList& scenes = detection->doc().scenes();
    ASSERT_EQ(scenes.count(), 4);
    for (int i = 0; i < 4; ++i) {
        SceneInfo info;
        ASSERT_TRUE(scenes.info(scenes.at(i), info));
        EXPECT_EQ(info.frame, 25 * i);
    }

    // Select scenes 0, 1 and 3 and send them to the Edit View.
    frame->mdiArea()->setActiveSubWindow(frame->m_pDetectionFrame);
    CCutDetectionView* dv = detectionView();
    clickCell(dv, 0);
    clickCell(dv, 1, Qt::ControlModifier);
    clickCell(dv, 3, Qt::ControlModifier);
    ASSERT_EQ(dv->selection().indices(), (std::vector<int>{0, 1, 3}));
    ASSERT_TRUE(frame->OnCommand(views_cmd::ID_SCENES_SEND_TO_EDIT));
    CCutEditView* ev = editView();
    ASSERT_EQ(ev->GetDocument()->count(), 3);
    EXPECT_TRUE(frame->m_pEditFrame->isVisible());

    // Reorder: the first item goes to the end (scenes 1, 3, 0).
    ev->ClearSelection();
    ev->SelectSingle(0);
    ev->MoveSelectionTo(2);
    const CPositionList order = ev->GetDocument()->editList();
    ASSERT_EQ(order, (CPositionList{scenes.at(1), scenes.at(3), scenes.at(0)}));

    // Make Movie from the edit.
    frame->mdiArea()->setActiveSubWindow(frame->m_pEditFrame);
    const QString out = dir.filePath(QStringLiteral("edit.avi"));
    saveAs(out);
    ASSERT_EQ(frame->activeChild(), frame->m_pEditFrame);
    ASSERT_TRUE(frame->QueryCommand(views_cmd::ID_MAKE_MOVIE).m_bEnabled);
    ASSERT_TRUE(frame->OnCommand(views_cmd::ID_MAKE_MOVIE));
    ASSERT_TRUE(QFile::exists(out)) << boxes.join(QLatin1Char('|')).toStdString();
    // The status bar tells that the save is over.
    EXPECT_EQ(frame->GetMessageText(), QStringLiteral("Saving Completed !"));
    const std::string path = out.toStdString();
    EXPECT_EQ(run("ffmpeg -v error -i '" + path + "' -f null - 2>&1"), "");
    EXPECT_EQ(run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                  "stream=nb_read_frames -of csv=p=0 '" +
                  path + "'"),
              "75\n");
    // Each 25-frame part starts with the thumbnail of its scene.
    QString error;
    auto decoder = CMovieDecoder::open(path, error);
    ASSERT_TRUE(decoder) << error.toStdString();
    const BITMAPINFOHEADER& header = detection->doc().thumbHeader();
    for (int part = 0; part < 3; ++part) {
        decoder->request(part * 25, part * 25);
        ASSERT_TRUE(decoder->waitReady(5000));
        CMovieDecoder::Frame f;
        ASSERT_TRUE(decoder->pop(f));
        BITMAPINFOHEADER pictureHeader{};
        std::vector<std::uint8_t> picture;
        ASSERT_TRUE(detection->doc().scenePicture(order[part], pictureHeader, picture));
        const QImage thumb = scaledThumbnail(header, picture.data(), QSize(160, 120));
        EXPECT_LT(meanDifference(f.image, thumb), 4.0) << "part " << part;
    }

    // An HTML index of the edit, then its preview.
    const QString index = dir.filePath(QStringLiteral("edit.htm"));
    saveAs(index);
    QString previewText;
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* dlg = qobject_cast<CWebBrowserDlg*>(QApplication::activeModalWidget())) {
            previewText = dlg->browser()->toPlainText();
            poll.stop();
            dlg->accept();
        }
    });
    poll.start();
    ASSERT_TRUE(frame->OnCommand(views_cmd::ID_HTML_INDEX));
    ASSERT_TRUE(QFile::exists(index));
    QFile html(index);
    ASSERT_TRUE(html.open(QIODevice::ReadOnly));
    const QByteArray text = html.readAll();
    EXPECT_TRUE(text.contains("<html") || text.contains("<HTML")) << text.left(200).toStdString();
    EXPECT_FALSE(previewText.isEmpty());
}

// Tools, Export Timeline: the edit in its order (repeats too), every scene when the edit is
// empty; the type chosen in the dialog makes the format and is offered again next time.
TEST_F(EndToEnd, ExportTimelineWritesTheEditInTheChosenFormat) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(waitForRunEnd());
    auto* detection = dynamic_cast<CDetectionDocument*>(app->document(DocTemplateId::Detection));
    ASSERT_NE(detection, nullptr);
    const CSceneList& scenes = detection->doc().scenes();
    ASSERT_EQ(scenes.count(), 4);
    editView()->GetDocument()->InsertScenes({scenes.at(2), scenes.at(0), scenes.at(2)}, -1, true);

    auto exportAs = [&](const QString& name, int filter, QString* offered = nullptr) {
        answerNextDialog<QFileDialog>([=, this](QFileDialog* d) {
            if (offered)
                *offered = d->selectedNameFilter();
            d->setDirectory(dir.path());
            d->selectNameFilter(d->nameFilters().at(filter));
            if (auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                edit->setText(name);
            static_cast<QDialog*>(d)->accept();
        });
        ASSERT_TRUE(frame->QueryCommand(detection_cmd::ID_EXPORT_TIMELINE).m_bEnabled);
        ASSERT_TRUE(frame->OnCommand(detection_cmd::ID_EXPORT_TIMELINE));
    };
    auto clips = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll().count("\"OTIO_SCHEMA\": \"Clip.2\"") : -1;
    };
    exportAs(QStringLiteral("cut"), 1);
    EXPECT_EQ(clips(dir.filePath(QStringLiteral("cut.otio"))), 3)
        << boxes.join(QLatin1Char('|')).toStdString();
    const QString otio = QString::fromUtf8([&] {
        QFile f(dir.filePath(QStringLiteral("cut.otio")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }());
    EXPECT_LT(otio.indexOf(QStringLiteral("Scene 2")), otio.indexOf(QStringLiteral("Scene 0")));

    editView()->GetDocument()->DeleteContents();
    QString offered;
    exportAs(QStringLiteral("all"), 1, &offered);
    EXPECT_EQ(offered, QStringLiteral("OpenTimelineIO (*.otio)")) << "the last choice";
    EXPECT_EQ(clips(dir.filePath(QStringLiteral("all.otio"))), 4);
    exportAs(QStringLiteral("all"), 2);
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("all.fcpxml"))));
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QLatin1Char('|')).toStdString();
}

// An HD movie as a user sees it: thumbnails several across with a tooltip each, the Insert New
// Scene question under its own caption, then a file that is no movie: one message, and nothing
// of the movie before stays on screen or in the recent files.
TEST_F(EndToEnd, AnHdMovieThenAFailedOpen) {
    const QString hd = QStringLiteral(VIEWS_FIXTURE_DIR "/hdshots.avi");
    if (!QFile::exists(hd))
        GTEST_SKIP() << "fixtures missing: run the views_fixtures test first";
    QStringList captions;
    SetCaptionedMessageBoxHook(
        [&](QWidget*, const QString& text, const QString& caption, unsigned) {
            boxes << text;
            captions << caption;
            return app_mb::IDNO;
        });
    CAppOptions options;
    options.settingsFolder = dir.path();
    app = std::make_unique<CScenoraApp>(options, makeSceneViewsFactory());
    ASSERT_TRUE(app->InitInstance({hd}));
    frame = app->mainFrame();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
    ASSERT_TRUE(waitForRunEnd());
    auto* detection = dynamic_cast<CDetectionDocument*>(app->document(DocTemplateId::Detection));
    ASSERT_NE(detection, nullptr);
    ASSERT_EQ(detection->doc().scenes().count(), 4);

    // A quarter of 1280 x 720: the largest size that puts the most cells across.
    CCutDetectionView* dv = detectionView();
    EXPECT_EQ(dv->scale(), 0.25f);
    EXPECT_EQ(dv->cellWidth(), 320);
    EXPECT_GE(dv->columns(), 2);
    EXPECT_TRUE(
        dv->cellToolTip(1).startsWith(QStringLiteral("Scene 1\nFrames 25 to 49 (25 frames)")))
        << dv->cellToolTip(1).toStdString();

    // Dragging from the stopped player onto the Detection View asks under its own caption.
    auto* player = qobject_cast<CMoviePlayerView*>(frame->m_pPlayerFrame->widget());
    ASSERT_NE(player, nullptr);
    QWidget* pane = player->viewport();
    const QPoint onDetection = pane->mapFromGlobal(
        frame->m_pDetectionFrame->mapToGlobal(frame->m_pDetectionFrame->rect().center()));
    QTest::mousePress(pane, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseRelease(pane, Qt::LeftButton, {}, onDetection);
    ASSERT_EQ(captions.size(), 1) << boxes.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(captions[0], QStringLiteral("Insert New Scene"));
    EXPECT_EQ(detection->doc().scenes().count(), 4) << "answered No";

    // Some scenes in the edit, then a text file named like a movie.
    clickCell(dv, 0);
    ASSERT_TRUE(frame->OnCommand(views_cmd::ID_SCENES_SEND_TO_EDIT));
    ASSERT_EQ(editView()->GetDocument()->count(), 1);
    const QString text = dir.filePath(QStringLiteral("x.avi"));
    {
        QFile f(text);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("hi\n");
    }
    boxes.clear();
    captions.clear();
    app->OpenDocumentFile(text);
    QTest::qWait(100); // a player error would arrive from the event loop
    ASSERT_EQ(boxes.size(), 1) << boxes.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(boxes[0], QStringLiteral("An invalid file format was detected while opening it."));
    EXPECT_TRUE(detection->doc().scenes().isEmpty());
    EXPECT_TRUE(detection->GetPathName().isEmpty());
    EXPECT_EQ(editView()->GetDocument()->count(), 0);
    EXPECT_TRUE(editView()->undoList().empty());
    EXPECT_EQ(frame->windowTitle(), QString::fromUtf8(app_text::kAppTitle));
    EXPECT_TRUE(player->movie().FileName().isEmpty());
    EXPECT_FALSE(frame->QueryCommand(views_cmd::ID_PLAY_MOVIE).m_bEnabled);
    EXPECT_FALSE(frame->QueryCommand(views_cmd::ID_SCENES_PLAY).m_bEnabled);
    EXPECT_FALSE(app->recentFiles().files().contains(text));
    EXPECT_EQ(app->recentFiles().files().value(0), hd);
    // The detection view paints no thumbnail of the old movie.
    const QImage shot = dv->viewport()->grab().toImage();
    const QRect c0 = CGridGeometry{320, 180, 2}.cellRect(0);
    EXPECT_EQ(shot.pixel(c0.center()), dv->palette().color(QPalette::Window).rgb());
    SetCaptionedMessageBoxHook(nullptr);
}

} // namespace
