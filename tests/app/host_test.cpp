// The window side of the detection document's host interface: its dialogs answer with what
// the user chose, and the records they fill belong to the caller.
#include "AppTestSupport.h"
#include "app/CompressionDlg.h"
#include "app/DetectionDocument.h"
#include "app/Dialogs.h"
#include "app/MainFrame.h"
#include "app/ThreshBar.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>

namespace {

// Runs `answer` on the next modal dialog of type T once it is open, then closes it with OK.
template <typename T> void answerNextDialog(std::function<void(T*)> answer, bool ok = true) {
    // A zero timer fires only once an event loop runs, here the one the modal dialog starts, so
    // this helper must be called before the call that opens the dialog. The lambda holds its own
    // copy of answer because the helper has returned by then, but whatever answer itself captures
    // by reference must live until the dialog closes.
    QTimer::singleShot(0, [answer, ok] {
        // The cast gives null both when no modal widget is open and when one of another type is,
        // so both cases end in the failure below.
        auto* dlg = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!dlg) {
            ADD_FAILURE() << "no dialog of the expected type";
            // Closing the unexpected dialog lets its blocking call return, so the test fails
            // instead of hanging.
            if (QWidget* w = QApplication::activeModalWidget())
                w->close();
            return;
        }
        answer(dlg);
        // Through QDialog: a file dialog's own accept is protected, and runs as well.
        if (ok)
            static_cast<QDialog*>(dlg)->accept();
        else
            static_cast<QDialog*>(dlg)->reject();
    });
}

// Puts a real main frame behind the host, while message boxes are recorded and answered with
// Cancel instead of waiting for a user.
class HostTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        frame = std::make_unique<CMainFrame>();
        ASSERT_TRUE(frame->LoadFrame());
        host = std::make_unique<CGuiDetectionHost>(frame.get());
    }
    std::unique_ptr<CMainFrame> frame;
    // Declared after the frame whose raw pointer it was given, so it is destroyed first.
    std::unique_ptr<CGuiDetectionHost> host;
    MessageBoxRecorder boxes{app_mb::IDCANCEL};
};

TEST_F(HostTest, SettingsDialogsReturnTheChoiceOrNothingOnCancel) {
    answerNextDialog<CProcessingFPSSelectionDlg>(
        [](CProcessingFPSSelectionDlg* d) { d->edit()->setText(QStringLiteral("12")); });
    EXPECT_EQ(host->processingFpsDialog(5), 12);
    answerNextDialog<CProcessingFPSSelectionDlg>([](CProcessingFPSSelectionDlg*) {}, false);
    EXPECT_EQ(host->processingFpsDialog(5), std::nullopt);

    // The count alone is changed, and its handler is run by hand. The start passed in, 20, has to
    // come back untouched, with 10 as the length.
    answerNextDialog<CProcessingIntervalSelectionDlg>([](CProcessingIntervalSelectionDlg* d) {
        d->countEdit()->setText(QStringLiteral("10"));
        d->OnChangeCount();
    });
    const auto iv = host->intervalDialog(20, 100, 1000);
    ASSERT_TRUE(iv.has_value());
    EXPECT_EQ(iv->start, 20);
    EXPECT_EQ(iv->length, 10);
}

// The host takes detection_mb values and the window side uses app_mb ones. The style has to arrive
// with both its button and icon parts, and the recorder's Cancel has to come back as the detection
// side's IDCANCEL.
TEST_F(HostTest, MessageBoxesKeepTheirStyleAndAnswer) {
    EXPECT_EQ(host->messageBox("Error opening video stream !",
                               detection_mb::MB_OKCANCEL | detection_mb::MB_ICONSTOP),
              detection_mb::IDCANCEL);
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_EQ(boxes.texts.first(), QStringLiteral("Error opening video stream !"));
    EXPECT_EQ(boxes.styles.front(), app_mb::MB_OKCANCEL | app_mb::MB_ICONSTOP);
}

TEST_F(HostTest, StatusTitleThresholdAndBarStateReachTheMainFrame) {
    host->setMessageText("Detecting Cuts: 10% Complete");
    EXPECT_EQ(frame->GetMessageText(), QStringLiteral("Detecting Cuts: 10% Complete"));
    host->setMainWindowText("Scenora - 50% Complete");
    EXPECT_EQ(frame->windowTitle(), QStringLiteral("Scenora - 50% Complete"));
    frame->m_wndThreshBar->slider()->setValue(21);
    EXPECT_EQ(host->getThreshold(), 21);
    // The threshold bar is locked from the start of a detection until its end.
    host->detectionStarted();
    EXPECT_FALSE(frame->m_wndThreshBar->isEnabled());
    host->detectionEnded();
    EXPECT_TRUE(frame->m_wndThreshBar->isEnabled());
    // Qt keeps override cursors on a stack, so one begin and one end must leave it empty. The
    // extra end further down must find nothing to undo.
    host->beginWaitCursor();
    EXPECT_NE(QApplication::overrideCursor(), nullptr);
    host->endWaitCursor();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    host->endWaitCursor(); // unbalanced ends are ignored
    // The frame still exists here, with its slider at 21. An answer of -1 therefore shows that the
    // host has let go of the frame, and the text set in between must simply be accepted.
    host->detach();
    host->setMessageText("after the windows are gone");
    EXPECT_EQ(host->getThreshold(), -1);
}

TEST_F(HostTest, CompressionChoicesLandInTheLibrarysRecords) {
    Quadrel::SaveOptionsList records(2);
    // The stream types are filled in beforehand, one video and one audio record, and the dialog is
    // expected to show one set of controls for each, in the same order.
    records[0].fields().fccType = kStreamTypeVideo;
    records[1].fields().fccType = kStreamTypeAudio;
    answerNextDialog<CCompressionOptionsDlg>([](CCompressionOptionsDlg* d) {
        const auto& c = d->controls();
        // A failed ASSERT leaves only this lambda, not the test. The helper still accepts the
        // dialog afterwards, so choose returns and the checks below it run.
        ASSERT_EQ(c.size(), 2u);
        // When the encoder is not in the list the selection stays as it was, and the fccHandler
        // check after the dialog reports it.
        for (std::size_t k = 0; k < c[0].choices.size(); ++k) // an encoder with a data rate
            if (c[0].choices[k].fccHandler == mmioFOURCC('F', 'M', 'P', '4'))
                c[0].encoder->setCurrentIndex(static_cast<int>(k));
        c[0].dataRate->setChecked(true);
        c[0].kiloBytesPerSecond->setValue(100);
        for (std::size_t k = 0; k < c[1].choices.size(); ++k) {
            if (c[1].choices[k].formatTag == WAVE_FORMAT_PCM)
                c[1].encoder->setCurrentIndex(static_cast<int>(k));
        }
    });
    ASSERT_TRUE(host->saveOptionsDialog()->choose(0, 2, nullptr, records));
    EXPECT_EQ(records[0].record().fccHandler, mmioFOURCC('F', 'M', 'P', '4'));
    // Tested as a bit, since dwFlags may carry other flags as well.
    EXPECT_TRUE(records[0].record().dwFlags & AVICOMPRESSF_DATARATE);
    // The dialog takes kilobytes of 1024 bytes: 100 * 1024 = 102400.
    EXPECT_EQ(records[0].record().dwBytesPerSecond, 102400u);
    ASSERT_NE(records[1].record().lpFormat, nullptr);
    EXPECT_EQ(static_cast<const WAVEFORMATEX*>(records[1].record().lpFormat)->wFormatTag,
              WAVE_FORMAT_PCM);

    // Copy again: the record's own format block goes.
    answerNextDialog<CCompressionOptionsDlg>(
        [](CCompressionOptionsDlg* d) { d->controls()[1].encoder->setCurrentIndex(0); });
    // The same records go in again, still holding the PCM format from the first round, so a null
    // lpFormat shows that the old choice was cleared and not just never set.
    ASSERT_TRUE(host->saveOptionsDialog()->choose(0, 2, nullptr, records));
    EXPECT_EQ(records[1].record().lpFormat, nullptr);

    answerNextDialog<CCompressionOptionsDlg>([](CCompressionOptionsDlg*) {}, false);
    EXPECT_FALSE(host->saveOptionsDialog()->choose(0, 2, nullptr, records));
}

TEST_F(HostTest, TheCompressionListOffersOnlyWorkingEncoders) {
    const std::vector<CEncoderChoice> list = CPlatformEncoderCatalog().encoders();
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.front().fccHandler, kDirectStreamCopy);
    bool audioCopy = false;
    // The audio copy entry is the one whose format tag is 0. It is searched for over the whole
    // list, as only the video copy has a fixed place, the front.
    for (const CEncoderChoice& e : list)
        audioCopy |= e.fccType == kStreamTypeAudio && e.formatTag == 0;
    EXPECT_TRUE(audioCopy);
}

TEST_F(HostTest, MoviePropertiesShowTheFilesCodecs) {
    // The numbers agree with each other: 150 frames at 25 per second last 6000 ms, and so do 48000
    // samples at 8 kHz. No codec is given here, so the codec texts expected below cannot come from
    // this record.
    MovieProperties p;
    p.title = "cuts";
    p.path = SCENORA_DETECTION_FIXTURES "/cuts.avi";
    p.frameCount = 150;
    p.durationMs = 6000;
    p.fps = 25;
    p.hasAudio = true;
    p.audioSamples = 48000;
    p.audioDurationMs = 6000;
    p.audioKHz = 8.0f;
    if (!QFile::exists(QString::fromStdString(p.path)))
        GTEST_SKIP() << "fixture missing";
    QString video, audio, length;
    // The texts are copied out while the dialog is open. Capturing the locals by reference works
    // because showMovieProperties does not return before the dialog is closed.
    answerNextDialog<CFilePropertiesDlg>([&](CFilePropertiesDlg* d) {
        video = d->text(1);
        audio = d->text(2);
        length = d->text(1019);
    });
    host->showMovieProperties(p);
    EXPECT_EQ(video, QStringLiteral("Compression:\tMotion JPEG (MJPG)"));
    EXPECT_EQ(audio, QStringLiteral("Compression:\tPCM, 16 bit, mono"));
    EXPECT_EQ(length, QStringLiteral("Length:\t\t150 frames  (00:00:06,000)"));
}

// Save dialogs start in the folder of the last save of their kind, else in the movie's folder.
TEST_F(HostTest, SaveDialogsStartWhereTheirKindWasLastSaved) {
    QTemporaryDir root;
    QDir(root.path()).mkdir(QStringLiteral("movies"));
    QDir(root.path()).mkdir(QStringLiteral("clips"));
    const QString movies = root.filePath(QStringLiteral("movies"));
    const QString clips = root.filePath(QStringLiteral("clips"));
    // Only the folder of this path matters. The file itself is never created.
    host->m_moviePath = [movies] { return movies + QStringLiteral("/holiday.avi"); };

    // Opens a dialog of that kind, notes where it starts and saves into `into`.
    auto save = [](const QString& into, QString& startedIn) {
        // into is copied, but startedIn refers to the caller's variable, which each later dialog
        // overwrites.
        answerNextDialog<QFileDialog>([into, &startedIn](QFileDialog* d) {
            startedIn = d->directory().absolutePath();
            d->setDirectory(into);
        });
    };
    const FileDialogRequest movie{"Save New Movie As", "holiday_clip.avi",
                                  "AVI File (*.avi)|*.avi||", "avi"};
    // This request has the same filter and extension as the movie one and differs in title and
    // proposed name, yet it must not share the movie's remembered folder.
    const FileDialogRequest audio{"Save Audio As", "aholiday.avi", "AVI File (*.avi)|*.avi||",
                                  "avi"};
    QString started;
    save(clips, started);
    EXPECT_EQ(host->saveFileDialog(movie),
              (clips + QStringLiteral("/holiday_clip.avi")).toStdString());
    EXPECT_EQ(started, movies);
    save(clips, started);
    ASSERT_TRUE(host->saveFileDialog(movie));
    EXPECT_EQ(started, clips);
    // Saving goes to clips twice before this, so starting in movies shows that the audio save has
    // a memory of its own.
    save(movies, started);
    ASSERT_TRUE(host->saveFileDialog(audio));
    EXPECT_EQ(started, movies) << "another kind of save starts in the movie's folder";

    // The scene save dialog, whatever scene it is for.
    answerNextDialog<CSceneSaveDlg>([&](CSceneSaveDlg* d) {
        started = d->directory().absolutePath();
        d->setDirectory(clips);
    });
    EXPECT_EQ(host->sceneSaveDialog(3, "holiday3.avi"),
              (clips + QStringLiteral("/holiday3.avi")).toStdString());
    EXPECT_EQ(started, movies);
    // The folder is only noted, not set, so the returned path lies in clips because the dialog
    // already started there. Scene 4 thus follows the save of scene 3.
    answerNextDialog<CSceneSaveDlg>(
        [&](CSceneSaveDlg* d) { started = d->directory().absolutePath(); });
    EXPECT_EQ(host->sceneSaveDialog(4, "holiday4.avi"),
              (clips + QStringLiteral("/holiday4.avi")).toStdString());
    EXPECT_EQ(started, clips);

    // The folder chooser of Save All Scenes Clips.
    answerNextDialog<CDirectoryDlg>([&](CDirectoryDlg* d) {
        started = d->directory().absolutePath();
        d->setDirectory(clips);
        d->selectFile(clips);
    });
    ASSERT_TRUE(host->folderDialog("Save Clips In"));
    EXPECT_EQ(started, movies);
    // Nothing is chosen this time. The dialog is accepted as it opens, which is enough to see that
    // it starts in the folder picked before.
    answerNextDialog<CDirectoryDlg>(
        [&](CDirectoryDlg* d) { started = d->directory().absolutePath(); });
    ASSERT_TRUE(host->folderDialog("Save Clips In"));
    EXPECT_EQ(started, clips);
}

} // namespace
