/*
 * Drives the application's dialogs without a user: the tests type into fields, step spin buttons,
 * call accept or apply, and read back the texts and result members. Message boxes are caught by a
 * recorder, so a refused input can be checked by its wording. The interval tests cover the most
 * state, since start, end and count depend on each other and are adjusted while the user types.
 * The compression tests go through records owned by the caller, which a dialog reads when it opens
 * and fills on apply.
 */
#include "AppTestSupport.h"
#include "app/CompressionDlg.h"
#include "app/Dialogs.h"
#include "detection/TextExports.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <climits>
#include <cstdlib>

namespace {

class DialogsTest : public GuiTest {};

// The whole text must be one decimal number. Blanks around it and a sign are accepted, while a
// fraction, trailing letters or a hex prefix give no value. One past the largest int also gives no
// value instead of wrapping to a negative number.
TEST_F(DialogsTest, IntegerFieldsParseLikeTheFrameworkExchange) {
    const struct {
        const char* text;
        std::optional<int> want;
    } cases[] = {
        {"12", 12},
        {" 7 ", 7},
        {"-3", -3},
        {"+4", 4},
        {"", std::nullopt},
        {"1.5", std::nullopt},
        {"12a", std::nullopt},
        {"0x10", std::nullopt},
        {"2147483647", INT_MAX},
        {"2147483648", std::nullopt},
        {"-2147483648", INT_MIN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseInteger(QString::fromLatin1(c.text)), c.want) << c.text;
}

// Both dialogs check in two steps: text that is no integer gets the short message, and a number
// outside the limits gets the one naming them. The limits themselves are accepted.
TEST_F(DialogsTest, RateAndSizeRangesAreCheckedOnOk) {
    struct Case {
        const char* typed;
        int low, high;
        const char* message; // nullptr: accepted
    };
    const Case rates[] = {
        {"0", 1, 60, "Please enter an integer between 1 and 60."},
        {"61", 1, 60, "Please enter an integer between 1 and 60."},
        {"1", 1, 60, nullptr},
        {"60", 1, 60, nullptr},
        {"x", 1, 60, "Please enter an integer."},
    };
    for (const Case& c : rates) {
        // A new recorder for each case, so the count of boxes belongs to this input alone. Its
        // destructor removes the hook again.
        MessageBoxRecorder boxes;
        CProcessingFPSSelectionDlg dlg(5);
        EXPECT_EQ(dlg.edit()->text(), QStringLiteral("5"));
        EXPECT_EQ(dlg.spin()->lower(), 1);
        EXPECT_EQ(dlg.spin()->upper(), 60);
        dlg.edit()->setText(QString::fromLatin1(c.typed));
        dlg.accept();
        if (c.message) {
            // Rejected is also the result a dialog starts with, so this shows that accept did not
            // close it with OK.
            EXPECT_EQ(dlg.result(), QDialog::Rejected) << c.typed;
            ASSERT_EQ(boxes.texts.size(), 1);
            EXPECT_EQ(boxes.texts.first(), QString::fromLatin1(c.message));
            EXPECT_EQ(dlg.m_nFps, 5) << "the caller's value is kept";
        } else {
            EXPECT_EQ(dlg.result(), QDialog::Accepted) << c.typed;
            EXPECT_TRUE(boxes.texts.isEmpty());
            EXPECT_EQ(dlg.m_nFps, QString::fromLatin1(c.typed).toInt());
        }
    }
    const Case sizes[] = {
        {"9", 10, 300, "Please enter an integer between 10 and 300."},
        {"301", 10, 300, "Please enter an integer between 10 and 300."},
        {"10", 10, 300, nullptr},
        {"300", 10, 300, nullptr},
    };
    for (const Case& c : sizes) {
        MessageBoxRecorder boxes;
        CImageSizeSelectionDlg dlg(100);
        EXPECT_EQ(dlg.spin()->lower(), 10);
        EXPECT_EQ(dlg.spin()->upper(), 300);
        dlg.edit()->setText(QString::fromLatin1(c.typed));
        dlg.accept();
        // A box appears exactly when the row expects a message, which covers the accepted and the
        // refused sizes in one check.
        EXPECT_EQ(boxes.texts.isEmpty(), c.message == nullptr) << c.typed;
        if (c.message)
            EXPECT_EQ(boxes.texts.value(0), QString::fromLatin1(c.message));
        else
            EXPECT_EQ(dlg.m_nSize, QString::fromLatin1(c.typed).toInt());
    }
}

// The two spin buttons differ at their limits: the rate goes from 60 to 1 and back, while the size
// stays at 300.
TEST_F(DialogsTest, RateSpinWrapsAndSizeSpinStops) {
    CProcessingFPSSelectionDlg rate(60);
    rate.spin()->step(1);
    EXPECT_EQ(rate.edit()->text(), QStringLiteral("1"));
    rate.spin()->step(-1);
    EXPECT_EQ(rate.edit()->text(), QStringLiteral("60"));
    CImageSizeSelectionDlg size(300);
    size.spin()->step(1);
    EXPECT_EQ(size.edit()->text(), QStringLiteral("300"));
    // The key goes to the edit field, not to the spin button, so this also checks that the arrow
    // keys step the value.
    QTest::keyClick(size.edit(), Qt::Key_Down);
    EXPECT_EQ(size.edit()->text(), QStringLiteral("299"));
}

// The first three values go to the constructor, the last three are what the fields show. Both ends
// belong to the interval, so the end is start + count - 1.
struct IntervalOpen {
    int start, count, total;
    int wantStart, wantEnd, wantCount;
};

TEST_F(DialogsTest, IntervalDialogOpensWithTheIntervalFittedToTheMovie) {
    // In the second row, start 500 does not exist in a movie of 400 frames and becomes 0, so 100
    // frames end at 99. With no frames that formula would put the end before the start, so the end
    // is set to the start.
    const IntervalOpen cases[] = {
        {0, 0, 0, 0, 0, 0},
        {500, 100, 400, 0, 99, 100}, // start past the end falls back to 0
        {10, 0, 100, 10, 10, 0},     // no frames: end = start
        {0, 250, 250, 0, 249, 250},
        {100, 1000, 250, 100, 349, 250}, // count clipped to the total only
    };
    for (const IntervalOpen& c : cases) {
        CProcessingIntervalSelectionDlg dlg(c.start, c.count, c.total);
        EXPECT_EQ(dlg.startEdit()->text().toInt(), c.wantStart) << c.start << "/" << c.total;
        EXPECT_EQ(dlg.endEdit()->text().toInt(), c.wantEnd) << c.start << "/" << c.total;
        EXPECT_EQ(dlg.countEdit()->text().toInt(), c.wantCount) << c.start << "/" << c.total;
    }
    CProcessingIntervalSelectionDlg dlg(20, 30, 400);
    EXPECT_EQ(dlg.startSpin()->lower(), 0);
    // Frames are numbered from 0, so the last of 400 is 399, while the count may reach the full
    // 400. On opening, the start may go up to the last frame, but the end may not go below the
    // start, here 20.
    EXPECT_EQ(dlg.startSpin()->upper(), 399);
    EXPECT_EQ(dlg.endSpin()->lower(), 20);
    EXPECT_EQ(dlg.endSpin()->upper(), 399);
    EXPECT_EQ(dlg.countSpin()->upper(), 400);
}

// Opens a dialog, changes one field and lists what the three fields show afterwards.
struct IntervalEdit {
    int start, count, total;
    int field; // 0 start, 1 end, 2 count
    const char* typed;
    int wantStart, wantEnd, wantCount;
};

TEST_F(DialogsTest, IntervalFieldsKeepEachOtherConsistent) {
    // In the first row the end is 60 + 100 - 1 = 159 before 49 is typed; the start follows down to
    // 49, which leaves one frame. In the fifth row the end stays at 29 when the start moves to 5,
    // so the count grows to 29 - 5 + 1 = 25.
    const IntervalEdit cases[] = {
        {60, 100, 1000, 1, "49", 49, 49, 1}, // end before start pulls start back
        {20, 5, 1000, 2, "10", 20, 29, 10},  // count moves the end
        {20, 5, 1000, 2, "0", 20, 24, 0},    // count 0 leaves the end
        {10, 20, 1000, 0, "40", 40, 40, 1},  // start past the end pushes the end
        {10, 20, 1000, 0, "5", 5, 29, 25},
        {0, 0, 0, 0, "0", 0, 0, 0}, // empty movie: the count stays
    };
    for (const IntervalEdit& c : cases) {
        MessageBoxRecorder boxes;
        CProcessingIntervalSelectionDlg dlg(c.start, c.count, c.total);
        // The order must match the field numbers in the table, which serve as the index.
        QLineEdit* edits[] = {dlg.startEdit(), dlg.endEdit(), dlg.countEdit()};
        // The whole value arrives in one change (a paste), then the field is left.
        edits[c.field]->setText(QString::fromLatin1(c.typed));
        // Qt sends textEdited only for changes made by the user, not for setText, so the test
        // sends it itself. editingFinished then stands for leaving the field, the moment when an
        // end below the start may pull the start back.
        emit edits[c.field]->textEdited(edits[c.field]->text());
        emit edits[c.field]->editingFinished();
        EXPECT_TRUE(boxes.texts.isEmpty());
        EXPECT_EQ(dlg.startEdit()->text().toInt(), c.wantStart) << c.field << c.typed;
        EXPECT_EQ(dlg.endEdit()->text().toInt(), c.wantEnd) << c.field << c.typed;
        EXPECT_EQ(dlg.countEdit()->text().toInt(), c.wantCount) << c.field << c.typed;
        dlg.accept();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        // The members are read only after accept, which copies the fields into them.
        EXPECT_EQ(dlg.m_nStartFrame, c.wantStart);
        EXPECT_EQ(dlg.m_nFrames, c.wantCount);
    }
}

TEST_F(DialogsTest, AnEndTypedDigitByDigitKeepsTheStart) {
    MessageBoxRecorder boxes;
    CProcessingIntervalSelectionDlg dlg(600, 100, 2000); // end 699
    // Selects the old 699 so that the first digit replaces it. The field then passes through 1, 10
    // and 100, all below the start of 600; adjusting the start on each key would lose it.
    dlg.endEdit()->selectAll();
    QTest::keyClicks(dlg.endEdit(), QStringLiteral("1000"));
    EXPECT_TRUE(boxes.texts.isEmpty());
    EXPECT_EQ(dlg.startEdit()->text(), QStringLiteral("600"));
    EXPECT_EQ(dlg.endEdit()->text(), QStringLiteral("1000"));
    // 1000 - 600 + 1 = 401, as both ends count.
    EXPECT_EQ(dlg.countEdit()->text(), QStringLiteral("401"));
    // Once the end has been edited, the upper limit of the start follows it instead of staying at
    // the last frame.
    EXPECT_EQ(dlg.startSpin()->upper(), 1000);

    // An end left below the start still pulls the start back, on OK at the latest.
    dlg.endEdit()->selectAll();
    QTest::keyClicks(dlg.endEdit(), QStringLiteral("50"));
    // The field has not been left yet, so 50 stands below the start for the moment. The accept
    // that follows settles it and yields the single frame 50.
    EXPECT_EQ(dlg.startEdit()->text(), QStringLiteral("600"));
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.m_nStartFrame, 50);
    EXPECT_EQ(dlg.m_nEndFrame, 50);
    EXPECT_EQ(dlg.m_nFrames, 1);
}

TEST_F(DialogsTest, AnUnreadableIntervalFieldWarnsAndKeepsWhatWasTyped) {
    MessageBoxRecorder boxes;
    CProcessingIntervalSelectionDlg dlg(10, 20, 1000);
    dlg.endEdit()->clear();
    // A lone minus is on the way to a number but is none yet. The warning comes at once, and the
    // text stays so that the user can go on typing.
    QTest::keyClick(dlg.endEdit(), Qt::Key_Minus);
    ASSERT_FALSE(boxes.texts.isEmpty());
    EXPECT_EQ(boxes.texts.last(), QStringLiteral("Please enter an integer."));
    EXPECT_EQ(dlg.endEdit()->text(), QStringLiteral("-"));
    QTest::keyClick(dlg.endEdit(), Qt::Key_5);
    // Now the text can be read but is negative, so the range message appears. Its upper limit is
    // the largest int, not the last frame of the movie.
    EXPECT_EQ(boxes.texts.last(),
              QStringLiteral("Please enter an integer between 0 and 2147483647."));
    EXPECT_EQ(dlg.endEdit()->text(), QStringLiteral("-5"));
    // Drops the warnings from typing, so that the single box counted next comes from accept.
    boxes.texts.clear();
    dlg.accept();
    EXPECT_EQ(boxes.texts.size(), 1);
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    // A refused OK leaves the caller's values untouched.
    EXPECT_EQ(dlg.m_nStartFrame, 10);
    EXPECT_EQ(dlg.m_nFrames, 20);
}

TEST_F(DialogsTest, IntervalSpinArrowsRunTheSameRules) {
    CProcessingIntervalSelectionDlg dlg(10, 20, 1000); // end 29
    // A spin step changes the field from code, yet count and limits have to follow as they do for
    // typing: 30 - 10 + 1 = 21, then 30 - 9 + 1 = 22 after the start moves down.
    dlg.endSpin()->step(1);
    EXPECT_EQ(dlg.endEdit()->text(), QStringLiteral("30"));
    EXPECT_EQ(dlg.countEdit()->text(), QStringLiteral("21"));
    EXPECT_EQ(dlg.startSpin()->upper(), 30);
    dlg.startSpin()->step(-1);
    EXPECT_EQ(dlg.startEdit()->text(), QStringLiteral("9"));
    EXPECT_EQ(dlg.countEdit()->text(), QStringLiteral("22"));
}

// Sample data shared by the two property tests; the second one changes only the fields it is
// about.
CFilePropertiesDlg::Info movieInfo() {
    CFilePropertiesDlg::Info i;
    i.title = QStringLiteral("holiday");
    i.path = QStringLiteral("/videos/holiday.avi");
    // The 100 extra bytes show that the KB figure is cut off, not rounded up: 5242980 / 1024 is a
    // little over 5120.
    i.fileSize = 5 * 1024 * 1024 + 100;
    i.frameCount = 93086;
    i.videoLengthMs = 3723456; // 1 h 2 min 3 s 456 ms
    i.frameRate = 25;
    i.width = 320;
    i.height = 240;
    i.hasAudio = true;
    i.samples = 44100;
    i.audioLengthMs = 1000;
    i.audioKHz = 44.1f;
    i.videoCompression = QStringLiteral("Motion JPEG (MJPG)");
    i.audioCompression = QStringLiteral("PCM, 16 bit, stereo");
    return i;
}

TEST_F(DialogsTest, MoviePropertiesFormatTheirLines) {
    // Lines are looked up by control number. The number of tabs after a label is part of the text,
    // so a changed layout fails here too.
    CFilePropertiesDlg dlg(movieInfo());
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Movie Properties"));
    EXPECT_EQ(dlg.text(1020), QStringLiteral("Title:\t\tholiday"));
    EXPECT_EQ(dlg.text(1021), QStringLiteral("Path:\t\t/videos/holiday.avi"));
    EXPECT_EQ(dlg.text(1022), QStringLiteral("Size:\t\t5120 KB  (5242980 bytes)"));
    EXPECT_EQ(dlg.text(1017), QStringLiteral("Frame Rate:\t25.0"));
    EXPECT_EQ(dlg.text(1018), QStringLiteral("Dimensions:\t320x240"));
    EXPECT_EQ(dlg.text(1019), QStringLiteral("Length:\t\t93086 frames  (01:02:03,456)"));
    EXPECT_EQ(dlg.text(1026), QStringLiteral("Frequency:\t44.100 kHz"));
    EXPECT_EQ(dlg.text(1024), QStringLiteral("Length:\t\t44100 samples  (00:00:01,000)"));
    EXPECT_EQ(dlg.text(1), QStringLiteral("Compression:\tMotion JPEG (MJPG)"));
    EXPECT_EQ(dlg.text(2), QStringLiteral("Compression:\tPCM, 16 bit, stereo"));
    EXPECT_TRUE(dlg.isAudioEnabled());
}

TEST_F(DialogsTest, MoviePropertiesWithoutAudioOrSize) {
    CFilePropertiesDlg::Info i = movieInfo();
    i.hasAudio = false;
    // A negative size means unknown: the label stays and the number is left out instead of showing
    // -1.
    i.fileSize = -1;
    CFilePropertiesDlg dlg(i);
    EXPECT_EQ(dlg.text(1022), QStringLiteral("Size:"));
    EXPECT_EQ(dlg.text(1026), QStringLiteral("Frequency:"));
    EXPECT_EQ(dlg.text(1024), QStringLiteral("Length:"));
    EXPECT_FALSE(dlg.isAudioEnabled());
    // Sizes past 2 GiB are shown whole.
    i.fileSize = 5LL * 1024 * 1024 * 1024;
    // 5368709120 bytes need more than 32 bits; divided by 1024 they give 5242880 KB.
    EXPECT_EQ(CFilePropertiesDlg(i).text(1022),
              QStringLiteral("Size:\t\t5242880 KB  (5368709120 bytes)"));
}

TEST_F(DialogsTest, LengthsSplitIntoHoursMinutesSecondsAndMilliseconds) {
    EXPECT_EQ(FormatLength(0), QStringLiteral("00:00:00,000"));
    // 3723456 is 1 x 3600000 + 2 x 60000 + 3 x 1000 + 456.
    EXPECT_EQ(FormatLength(3723456), QStringLiteral("01:02:03,456"));
    EXPECT_EQ(FormatLength(59999), QStringLiteral("00:00:59,999"));
    // Hours are not carried into days, and the field grows beyond two digits when needed.
    EXPECT_EQ(FormatLength(360000000), QStringLiteral("100:00:00,000"));
}

TEST_F(DialogsTest, ScenesPropertiesTakeTheirCaptionFromTheCaller) {
    CScenesPropertiesDlg dlg(QStringLiteral("Edit View Selection Properties"), 3, 300, 12000);
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Edit View Selection Properties"));
    EXPECT_EQ(dlg.m_strTotal, QStringLiteral("Total:\t3 scenes"));
    // This length stays in plain milliseconds, unlike the clock format of the movie properties.
    EXPECT_EQ(dlg.m_strLength, QStringLiteral("Length:\t300 frames (12000 msec.)"));
}

TEST_F(DialogsTest, SceneSaveSwitchesTheExtensionWithTheFileType) {
    // Type 2 gives .jpg, while 1 and 0 both give .avi. Only the part after the last dot is
    // replaced, so a.b.c becomes a.b.jpg; a name without a dot gets the extension added, and an
    // empty name becomes the bare extension.
    const struct {
        const char* name;
        int type;
        const char* want;
    } cases[] = {
        {"clip.avi", 2, "clip.jpg"}, {"clip.jpg", 1, "clip.avi"}, {"clip.avi", 1, "clip.avi"},
        {"clip", 2, "clip.jpg"},     {"clip.AVI", 1, "clip.avi"}, // case-sensitive
        {"a.b.c", 2, "a.b.jpg"},     {"clip.jpg", 0, "clip.avi"}, {"", 2, ".jpg"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CSceneSaveDlg::SwitchExtension(QString::fromLatin1(c.name), c.type),
                  QString::fromLatin1(c.want))
            << c.name << " " << c.type;

    CSceneSaveDlg dlg(7, QStringLiteral("clip.avi"));
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Save Scene 7 As"));
    EXPECT_EQ(dlg.fileNameText(), QStringLiteral("clip.avi"));
    // Filters are counted from 0 but file types from 1, so filter 1 goes with type 2. The test
    // makes the OnTypeChange call itself after selecting the filter.
    dlg.selectNameFilter(dlg.nameFilters().at(1));
    dlg.OnTypeChange(2);
    EXPECT_EQ(dlg.fileNameText(), QStringLiteral("clip.jpg"));
    EXPECT_EQ(dlg.GetFileType(), 2);
    dlg.selectNameFilter(dlg.nameFilters().at(0));
    dlg.OnTypeChange(1);
    EXPECT_EQ(dlg.fileNameText(), QStringLiteral("clip.avi"));
    EXPECT_EQ(dlg.GetFileType(), 1);
}

TEST_F(DialogsTest, FolderChooserReturnsAFolder) {
    QTemporaryDir dir;
    CDirectoryDlg dlg(QStringLiteral("Save Clips In"));
    // Keeps to Qt's own dialog, so the selection does not depend on the desktop's folder chooser.
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    dlg.setDirectory(dir.path());
    dlg.selectFile(dir.path());
    EXPECT_EQ(dlg.fileMode(), QFileDialog::Directory);
    EXPECT_EQ(dlg.GetFolder(), dir.path() + QStringLiteral("/"));
    // The path carries a dummy file name of four characters after the folder. Cutting off exactly
    // four has to give the folder back, so the name's length matters to code that does so.
    EXPECT_EQ(dlg.GetPathName(), dir.path() + QStringLiteral("/xpto"));
    EXPECT_EQ(dlg.GetPathName().chopped(4), dlg.GetFolder());
}

TEST_F(DialogsTest, PreviewKeepsTheBrowserTwentyPixelsInsideTheClientArea) {
    QTemporaryDir dir;
    const QString page = dir.filePath(QStringLiteral("index.htm"));
    QFile f(page);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<html><body><h1>Scene 0</h1></body></html>\r\n");
    // Closing writes out the buffered text before the dialog loads the page.
    f.close();
    CWebBrowserDlg dlg(QStringLiteral("Preview HTML..."), page);
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Preview HTML..."));
    EXPECT_TRUE(dlg.browser()->toPlainText().contains(QStringLiteral("Scene 0")));
    dlg.show();
    dlg.resize(600, 400);
    // Lets the pending resize be handled first. The browser is then 20 pixels smaller in each
    // direction: 600 x 400 leaves 580 x 380.
    QApplication::processEvents();
    EXPECT_EQ(dlg.browser()->size(), QSize(580, 380));

    // An edit list is text, even where it looks like markup.
    const QString list = dir.filePath(QStringLiteral("edit.txt"));
    QFile t(list);
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    t.write("<b>Scene 1</b>\r\n");
    t.close();
    dlg.Navigate(list);
    // The tags must still be visible; if the list were read as HTML, only the words between them
    // would remain.
    EXPECT_TRUE(dlg.browser()->toPlainText().contains(QStringLiteral("<b>Scene 1</b>")));
}

// The index as a browser shows it: its heading first, each scene's heading above its picture;
// a clip no program opens says so.
TEST_F(DialogsTest, PreviewShowsTheIndexAsABrowserWould) {
    QTemporaryDir dir;
    const QString page = dir.filePath(QStringLiteral("holiday.htm"));
    using namespace text_export;
    const IndexNames names = indexNames(page.toStdString());
    // Scene 0 keeps its default values, which is why its heading reads frame 0 and span 0.
    std::vector<SceneInfo> scenes(2);
    scenes[1].scene = 1;
    scenes[1].frame = 25;
    scenes[1].time = 1000;
    QImage picture(32, 24, QImage::Format_RGB32);
    picture.fill(Qt::red);
    // The pictures go to the paths that come from the same names as the index, so that its image
    // links find them.
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(picture.save(QString::fromStdString(jpegPath(names, i)), "JPG"));
    QFile f(page);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(htmlIndex("holiday", scenes, names, true).c_str());
    f.close();

    MessageBoxRecorder boxes;
    CWebBrowserDlg dlg(QStringLiteral("Preview HTML..."), page);
    // Blocks in reading order: text, or "picture" for a block holding only an image.
    QStringList blocks;
    for (QTextBlock b = dlg.browser()->document()->begin(); b.isValid(); b = b.next()) {
        const QString text = b.text().trimmed();
        // A text document stores an inline image as this single placeholder character, so a block
        // with nothing else in it is a picture.
        if (text == QString(QChar::ObjectReplacementCharacter))
            blocks << QStringLiteral("picture");
        else if (!text.isEmpty())
            blocks << text;
    }
    EXPECT_EQ(blocks, (QStringList{QStringLiteral("holiday Scene Index"),
                                   QStringLiteral("Scene 0: Frame 0, Span 0 msec."),
                                   QStringLiteral("picture"),
                                   QStringLiteral("Scene 1: Frame 25, Span 1000 msec."),
                                   QStringLiteral("picture")}));

    QList<QUrl> opened;
    // Takes the place of the call that opens other programs, so nothing is started. It notes the
    // address and returns false to act out a failure.
    dlg.m_openExternally = [&](const QUrl& url) {
        opened << url;
        return false;
    };
    dlg.OnAnchor(QUrl(QStringLiteral("holiday1.avi")));
    ASSERT_EQ(opened.size(), 1);
    // The link in the page is a bare file name, so it has to be resolved against the page's
    // folder.
    EXPECT_EQ(opened[0].toLocalFile(), dir.filePath(QStringLiteral("holiday1.avi")));
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_EQ(boxes.texts[0], QStringLiteral("No program is set up to open %1.")
                                  .arg(dir.filePath(QStringLiteral("holiday1.avi"))));
    dlg.m_openExternally = [](const QUrl&) { return true; };
    dlg.OnAnchor(QUrl(QStringLiteral("holiday1.avi")));
    // Still the one box from the failed attempt: a successful opening says nothing.
    EXPECT_EQ(boxes.texts.size(), 1);
}

TEST_F(DialogsTest, AboutBoxNamesTheVersion) {
    CAboutDlg dlg;
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("About Scenora"));
    // Found by its object name, so renaming the label in the dialog breaks this test.
    auto* version = dlg.findChild<QLabel*>(QStringLiteral("version"));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->text(), QStringLiteral("Scenora 2.1"));
}

TEST_F(DialogsTest, CompressionOptionsFillOneRecordPerStream) {
    std::vector<AVICOMPRESSOPTIONS> records(2);
    records[0] = {};
    // The stream type decides which encoders a row offers, so it is set before the dialog is
    // built.
    records[0].fccType = kStreamTypeVideo;
    records[1] = {};
    records[1].fccType = kStreamTypeAudio;
    const std::vector<CEncoderChoice> choices = CDefaultEncoderCatalog().encoders();
    CCompressionOptionsDlg dlg(records, choices);
    const auto& c = dlg.controls();
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].encoder->itemText(0), QStringLiteral("Direct stream copy"));
    EXPECT_FALSE(c[0].quality->isEnabled()) << "a copy has no quality";
    // Choosing an encoder updates the neighbouring controls at once, without apply.
    c[0].encoder->setCurrentText(QStringLiteral("MPEG-4 Part 2"));
    EXPECT_TRUE(c[0].quality->isEnabled());
    c[0].quality->setValue(80);
    c[0].keyFrames->setChecked(true);
    c[0].keyFrameEvery->setValue(12);
    c[1].encoder->setCurrentText(QStringLiteral("PCM (uncompressed)"));
    // Until this call the choices live only in the controls; apply writes them into the caller's
    // records.
    dlg.apply();
    EXPECT_EQ(records[0].fccHandler, mmioFOURCC('F', 'M', 'P', '4'));
    // The record holds quality on a scale of 10000, so 80 percent becomes 8000.
    EXPECT_EQ(records[0].dwQuality, 8000u);
    EXPECT_EQ(records[0].dwKeyFrameEvery, 12u);
    EXPECT_TRUE(records[0].dwFlags & AVICOMPRESSF_KEYFRAMES);
    // The data rate was never ticked, so its flag must stay clear even though this encoder would
    // honour it.
    EXPECT_FALSE(records[0].dwFlags & AVICOMPRESSF_DATARATE);
    ASSERT_NE(records[1].lpFormat, nullptr);
    EXPECT_EQ(static_cast<WAVEFORMATEX*>(records[1].lpFormat)->wFormatTag, WAVE_FORMAT_PCM);

    // Opening again shows the stored choice; copying drops the format.
    CCompressionOptionsDlg again(records, choices);
    // The second dialog has only the records to go by, so it must find the encoder again from the
    // stored code and, for audio, from the stored format.
    EXPECT_EQ(again.controls()[0].encoder->currentText(), QStringLiteral("MPEG-4 Part 2"));
    EXPECT_EQ(again.controls()[1].encoder->currentText(), QStringLiteral("PCM (uncompressed)"));
    // Entry 0 is the direct copy, which needs no format; apply has to set the pointer to null, not
    // leave the PCM one.
    again.controls()[1].encoder->setCurrentIndex(0);
    again.apply();
    EXPECT_EQ(records[1].lpFormat, nullptr);
}

// Each encoder offers only the settings it honours; a grayed setting is not asked for.
TEST_F(DialogsTest, CompressionSettingsFollowWhatTheEncoderHonours) {
    std::vector<AVICOMPRESSOPTIONS> records(1);
    records[0] = {};
    records[0].fccType = kStreamTypeVideo;
    CCompressionOptionsDlg dlg(records, CDefaultEncoderCatalog().encoders());
    const auto& c = dlg.controls()[0];
    struct Case {
        const char* encoder;
        bool quality, keyFrames, dataRate;
    } cases[] = {
        {"Direct stream copy", false, false, false},
        {"Uncompressed (24-bit RGB)", false, false, false},
        {"Motion JPEG", true, false, true}, // every frame is a key frame
        {"MPEG-4 Part 2", true, true, true},
        {"H.264", true, true, true},
        {"FFV1 (lossless)", false, true, false}, // lossless: no quality, no rate
        {"HuffYUV (lossless)", false, false, false},
    };
    for (const Case& k : cases) {
        c.encoder->setCurrentText(QString::fromLatin1(k.encoder));
        // A combo box that is not editable ignores a text it does not contain. Without this stop,
        // a misspelt encoder would be tested with the settings of the previous one.
        ASSERT_EQ(c.encoder->currentText(), QString::fromLatin1(k.encoder));
        EXPECT_EQ(c.quality->isEnabled(), k.quality) << k.encoder;
        EXPECT_EQ(c.keyFrames->isEnabled(), k.keyFrames) << k.encoder;
        // The interval follows its check box's availability here, just as the rate value follows
        // the data rate box below.
        EXPECT_EQ(c.keyFrameEvery->isEnabled(), k.keyFrames) << k.encoder;
        EXPECT_EQ(c.dataRate->isEnabled(), k.dataRate) << k.encoder;
        EXPECT_EQ(c.kiloBytesPerSecond->isEnabled(), k.dataRate) << k.encoder;
    }
    // The unit follows the number, singular for 1. The control is disabled for the encoder chosen
    // last, but setting a value from code still works.
    c.keyFrameEvery->setValue(1);
    EXPECT_EQ(c.keyFrameEvery->text(), QStringLiteral("1 frame"));
    c.keyFrameEvery->setValue(12);
    EXPECT_EQ(c.keyFrameEvery->text(), QStringLiteral("12 frames"));
    // Motion JPEG with key frames and a data rate ticked: only the rate reaches the record.
    c.encoder->setCurrentText(QStringLiteral("Motion JPEG"));
    // Code can tick a disabled box, which leaves the state of a user who ticked it under another
    // encoder. The record must follow what the encoder honours, not the tick.
    c.keyFrames->setChecked(true);
    c.dataRate->setChecked(true);
    c.kiloBytesPerSecond->setValue(600);
    dlg.apply();
    EXPECT_FALSE(records[0].dwFlags & AVICOMPRESSF_KEYFRAMES);
    // The control still holds 12, but the interval is stored as 0 when key frames do not apply.
    EXPECT_EQ(records[0].dwKeyFrameEvery, 0u);
    EXPECT_TRUE(records[0].dwFlags & AVICOMPRESSF_DATARATE);
    // The control counts in units of 1024 bytes, so 600 becomes 614400 bytes per second.
    EXPECT_EQ(records[0].dwBytesPerSecond, 600u * 1024);
    // HuffYUV: no quality either.
    c.encoder->setCurrentText(QStringLiteral("HuffYUV (lossless)"));
    dlg.apply();
    // The rate box is still ticked and the record still has the flag from the previous apply, so
    // this apply must clear it and put the quality back to the default.
    EXPECT_EQ(records[0].dwQuality, static_cast<DWORD>(ICQUALITY_DEFAULT));
    EXPECT_FALSE(records[0].dwFlags & AVICOMPRESSF_DATARATE);
}

} // namespace
