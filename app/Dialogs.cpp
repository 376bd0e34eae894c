#include "app/Dialogs.h"

#include "app/Commands.h"
#include "app/DialogUnits.h"
#include "app/Icons.h"
#include "app/MessageBox.h"
#include "platform/avi/vfw.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBrowser>
#include <QToolButton>
#include <QVBoxLayout>
#include <climits>

// ---- integer fields ----------------------------------------------------------------------

std::optional<int> ParseInteger(const QString& text) {
    const QString t = text.trimmed();
    bool ok = false;
    // Reads into 64 bits first, so a number too large for int is noticed and refused: 3000000000
    // converts, exceeds INT_MAX and gives nullopt. Empty text and stray letters already fail the
    // conversion.
    const qlonglong v = t.toLongLong(&ok, 10);
    if (!ok || v < INT_MIN || v > INT_MAX)
        return std::nullopt;
    return static_cast<int>(v);
}

// Writes value only on success, so a caller that gets false still has its old number and should
// stop there. With limits 1 and 60, typing 61 brings up the message with both limits. select marks
// the text for the next key to replace, which would get in the way of someone still typing.
bool DDX_Int(QLineEdit* edit, int& value, int minimum, int maximum, bool select) {
    const std::optional<int> v = ParseInteger(edit->text());
    QString message;
    if (!v)
        message = QStringLiteral("Please enter an integer.");
    else if (*v < minimum || *v > maximum)
        message =
            QStringLiteral("Please enter an integer between %1 and %2.").arg(minimum).arg(maximum);
    if (!message.isEmpty()) {
        AppMessageBox(edit->window(), message, app_mb::MB_OK | app_mb::MB_ICONEXCLAMATION);
        edit->setFocus();
        if (select)
            edit->selectAll();
        return false;
    }
    value = *v;
    return true;
}

// ---- up-down control ----------------------------------------------------------------------

CUpDown::CUpDown(QLineEdit* buddy, bool wrap, QWidget* parent)
    : QWidget(parent), m_pBuddy(buddy), m_bWrap(wrap) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* up = new QToolButton(this);
    auto* down = new QToolButton(this);
    up->setArrowType(Qt::UpArrow);
    down->setArrowType(Qt::DownArrow);
    for (QToolButton* b : {up, down}) {
        // Holding a button down repeats clicked, and so step.
        b->setAutoRepeat(true);
        b->setFixedSize(16, 11);
        // A click must not take the focus from the edit, or the edit would emit editingFinished in
        // the middle of stepping.
        b->setFocusPolicy(Qt::NoFocus);
        layout->addWidget(b);
    }
    up->setObjectName(QStringLiteral("up"));
    down->setObjectName(QStringLiteral("down"));
    connect(up, &QToolButton::clicked, this, [this] { step(1); });
    connect(down, &QToolButton::clicked, this, [this] { step(-1); });
    m_pBuddy->setAlignment(Qt::AlignRight);
    // Lets the arrow keys pressed in the edit reach eventFilter below.
    m_pBuddy->installEventFilter(this);
}

// Neither moves nor checks the current position; the limits take effect at the next step. lower
// may be greater than upper, which reverses the arrows.
void CUpDown::SetRange(int lower, int upper) {
    m_nLower = lower;
    m_nUpper = upper;
}

// Stores the position without checking it against the range. setText does not emit textEdited, so
// handlers that listen for typing are not called; step emits stepped for them.
void CUpDown::SetPos(int pos) {
    m_nPos = pos;
    m_pBuddy->setText(QString::number(pos));
}

void CUpDown::step(int delta) {
    const int lo = std::min(m_nLower, m_nUpper), hi = std::max(m_nLower, m_nUpper);
    // The text counts, since the user may have typed after the last step. m_nPos is used only when
    // the text does not read as an integer.
    int pos = ParseInteger(m_pBuddy->text()).value_or(m_nPos);
    if (m_nLower > m_nUpper)
        delta = -delta; // a reversed range counts down with the up arrow
    // The wider type keeps INT_MAX + 1 from overflowing before the range check.
    long long next = static_cast<long long>(pos) + delta;
    // With a range of 1 to 60, up from 60 gives 61, which becomes 1 with wrap and 60 without. A
    // typed number outside the range is brought to a limit in the same way.
    if (next > hi)
        next = m_bWrap ? lo : hi;
    else if (next < lo)
        next = m_bWrap ? hi : lo;
    // At a limit without wrap nothing changes, so no signal goes out. Text that does not read goes
    // on regardless, so that a number replaces it.
    if (next == pos && ParseInteger(m_pBuddy->text()))
        return;
    SetPos(static_cast<int>(next));
    // Comes after SetPos because the handlers read the new number from the edit.
    emit stepped();
}

bool CUpDown::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_pBuddy && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            step(key == Qt::Key_Up ? 1 : -1);
            // The edit never sees the up and down keys; other keys go on to it as usual.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

namespace {

// Connecting to QDialog::accept still runs a dialog's own override, since accept is virtual. That
// is how OK gets to the field checks. The caller places the returned box in its layout.
QDialogButtonBox* okCancel(QDialog* dlg, bool cancel = true) {
    auto* box = new QDialogButtonBox(Qt::Vertical, dlg);
    QPushButton* ok = box->addButton(QDialogButtonBox::Ok);
    ok->setDefault(true);
    if (cancel)
        box->addButton(QDialogButtonBox::Cancel);
    QObject::connect(box, &QDialogButtonBox::accepted, dlg, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, dlg, &QDialog::reject);
    return box;
}

// Hands the edit and the arrows back through references to the caller's pointers, so those are
// usable only after this call. The edit is made first because CUpDown needs it at once. The arrows
// take the edit's name plus Spin, such as fps and fpsSpin.
QWidget* numberField(QWidget* parent, QLineEdit*& edit, CUpDown*& spin, bool wrap,
                     const QString& name) {
    auto* w = new QWidget(parent);
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    edit = new QLineEdit(w);
    edit->setObjectName(name);
    // 53 dialog units come to 53 * 6 / 4 = 79 pixels.
    edit->setMinimumWidth(dluX(53));
    spin = new CUpDown(edit, wrap, w);
    spin->setObjectName(name + QStringLiteral("Spin"));
    h->addWidget(edit);
    h->addWidget(spin);
    return w;
}

} // namespace

// ---- movie properties ---------------------------------------------------------------------

QString FormatLength(long long ms) {
    // 3723004 ms is 1 hour; 62 minutes less 60 leave 2, 3723 % 60 leaves 3 seconds and 4 ms
    // remain, giving 01:02:03,004. Hours run on past 24 and are never turned into days.
    const long long hours = ms / 3600000;
    const long long minutes = ms / 60000 - 60 * hours;
    const long long seconds = ms / 1000 % 60;
    const long long millis = ms % 1000;
    return QString::asprintf("%02lld:%02lld:%02lld,%03lld", hours, minutes, seconds, millis);
}

CFilePropertiesDlg::CFilePropertiesDlg(const Info& info, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Movie Properties"));
    // The lines are kept as a name, one or two tabs and a value. addLine splits them for display,
    // while text() returns them whole.
    m_strTitle = QStringLiteral("Title:\t\t%1").arg(info.title);
    m_strPath = QStringLiteral("Path:\t\t%1").arg(info.path);
    // A size of -1 leaves the line without a value. The shift drops the remainder, so 1536 bytes
    // read as 1 KB.
    m_strSize = info.fileSize == -1 ? QStringLiteral("Size:")
                                    : QStringLiteral("Size:\t\t%1 KB  (%2 bytes)")
                                          .arg(info.fileSize >> 10)
                                          .arg(info.fileSize);
    // One decimal is shown, so 29.97 appears as 30.0.
    m_strFrameRate =
        info.variableRate
            ? QString::asprintf("Frame Rate:\tvariable (%.1f on average)",
                                static_cast<double>(info.frameRate))
            : QString::asprintf("Frame Rate:\t%.1f", static_cast<double>(info.frameRate));
    m_strContainer = QStringLiteral("Container:\t%1").arg(info.container);
    m_strRotation = info.rotation == 0
                        ? QStringLiteral("Rotation:\tnone")
                        : QStringLiteral("Rotation:\t%1\u00B0 clockwise").arg(info.rotation);
    m_strDimensions = QStringLiteral("Dimensions:\t%1x%2").arg(info.width).arg(info.height);
    m_strLength = QStringLiteral("Length:\t\t%1 frames  (%2)")
                      .arg(info.frameCount)
                      .arg(FormatLength(info.videoLengthMs));
    // The stream's own codec rather than a fixed name, so the line tells the truth.
    m_strVideoCompression = QStringLiteral("Compression:\t%1").arg(info.videoCompression);
    if (info.hasAudio) {
        m_strFrequency = QString::asprintf("Frequency:\t%.3f kHz", info.audioKHz);
        m_strAudioLength = QStringLiteral("Length:\t\t%1 samples  (%2)")
                               .arg(info.samples)
                               .arg(FormatLength(info.audioLengthMs));
        m_strAudioCompression = QStringLiteral("Compression:\t%1").arg(info.audioCompression);
    } else {
        // Bare names without a tab. The bare length line also serves as the mark for graying the
        // group further down.
        m_strFrequency = QStringLiteral("Frequency:");
        m_strAudioLength = QStringLiteral("Length:");
        m_strAudioCompression = QStringLiteral("Compression:");
    }

    auto* top = new QVBoxLayout(this);
    auto* general = new QGroupBox(QStringLiteral("General"), this);
    auto* g1 = new QGridLayout(general);
    addLine(g1, 0, m_strTitle);
    addLine(g1, 1, m_strPath);
    addLine(g1, 2, m_strSize);
    addLine(g1, 3, m_strContainer);
    auto* video = new QGroupBox(QStringLiteral("Video Stream"), this);
    auto* g2 = new QGridLayout(video);
    addLine(g2, 0, m_strFrameRate);
    addLine(g2, 1, m_strDimensions);
    addLine(g2, 2, m_strLength);
    addLine(g2, 3, m_strVideoCompression, false);
    addLine(g2, 4, m_strRotation, false);
    m_pAudioGroup = new QGroupBox(QStringLiteral("Audio Stream"), this);
    auto* g3 = new QGridLayout(m_pAudioGroup);
    addLine(g3, 0, m_strFrequency);
    addLine(g3, 1, m_strAudioLength);
    addLine(g3, 2, m_strAudioCompression, false);
    // Without an audio stream the whole audio group is grayed.
    if (m_strAudioLength == QLatin1String("Length:"))
        m_pAudioGroup->setEnabled(false);
    top->addWidget(general);
    top->addWidget(video);
    top->addWidget(m_pAudioGroup);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    box->setCenterButtons(true);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    top->addWidget(box);
    // 263 by 236 units make 394 by 383 pixels.
    resize(dluToPixels(QSize(263, 236)));
}

void CFilePropertiesDlg::addLine(QGridLayout* grid, int row, const QString& text, bool enabled) {
    // The template's tab stops become two columns: the name, then the value.
    const int tab = text.indexOf(QLatin1Char('\t'));
    // The value part still begins with the tabs, which remove takes out. A line without a tab goes
    // whole into the name column and leaves the value empty.
    auto* name = new QLabel(tab < 0 ? text : text.left(tab), this);
    auto* value = new QLabel(tab < 0 ? QString() : text.mid(tab).remove(QLatin1Char('\t')), this);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    name->setEnabled(enabled);
    value->setEnabled(enabled);
    grid->addWidget(name, row, 0);
    grid->addWidget(value, row, 1);
    grid->setColumnStretch(1, 1);
}

// Gives the stored line with its tabs, not the split text of the labels. An id outside the list
// gives an empty string.
QString CFilePropertiesDlg::text(int id) const {
    switch (id) {
    case 1020:
        return m_strTitle;
    case 1021:
        return m_strPath;
    case 1022:
        return m_strSize;
    case 1017:
        return m_strFrameRate;
    case 1018:
        return m_strDimensions;
    case 1019:
        return m_strLength;
    case 1026:
        return m_strFrequency;
    case 1024:
        return m_strAudioLength;
    case 1:
        return m_strVideoCompression;
    case 2:
        return m_strAudioCompression;
    case 3:
        return m_strContainer;
    case 4:
        return m_strRotation;
    default:
        return {};
    }
}

bool CFilePropertiesDlg::isAudioEnabled() const {
    return m_pAudioGroup->isEnabled();
}

// ---- processing rate and image size ---------------------------------------------------------

CProcessingFPSSelectionDlg::CProcessingFPSSelectionDlg(int rate, QWidget* parent)
    : QDialog(parent), m_nFps(rate) {
    setWindowTitle(QStringLiteral("Processing FPS Selection"));
    auto* grid = new QGridLayout(this);
    auto* label = new QLabel(QStringLiteral("Processing &Frame Rate:"), this);
    // Fills m_pEdit and m_pSpin, so it has to run before setBuddy and SetRange use them.
    QWidget* field = numberField(this, m_pEdit, m_pSpin, true, QStringLiteral("fps"));
    label->setBuddy(m_pEdit);
    grid->addWidget(label, 0, 0, 1, 2);
    grid->addWidget(field, 1, 0);
    grid->addWidget(new QLabel(QStringLiteral("( Processed Frames per Sec.)"), this), 1, 1);
    auto* note = new QLabel(QStringLiteral("Note: If the file fps is inferior to the selected "
                                           "frame rate the processing fps will be 1."),
                            this);
    note->setWordWrap(true);
    grid->addWidget(note, 2, 0, 1, 2);
    grid->addWidget(okCancel(this), 0, 2, 3, 1, Qt::AlignTop);
    // The same limits stand in accept and must be changed together. The arrows wrap from 60 to 1;
    // a typed number is checked only on OK.
    m_pSpin->SetRange(1, 60);
    m_pSpin->SetPos(rate);
    resize(dluToPixels(QSize(249, 113)));
}

void CProcessingFPSSelectionDlg::accept() {
    // On a refused number the dialog stays open and m_nFps keeps its former value.
    if (DDX_Int(m_pEdit, m_nFps, 1, 60))
        QDialog::accept();
}

CImageSizeSelectionDlg::CImageSizeSelectionDlg(int percent, QWidget* parent)
    : QDialog(parent), m_nSize(percent) {
    setWindowTitle(QStringLiteral("Image Size Selection"));
    auto* grid = new QGridLayout(this);
    auto* label = new QLabel(QStringLiteral("Image &Size Ratio:"), this);
    QWidget* field = numberField(this, m_pEdit, m_pSpin, false, QStringLiteral("size"));
    label->setBuddy(m_pEdit);
    grid->addWidget(label, 0, 0, 1, 2);
    grid->addWidget(field, 1, 0);
    grid->addWidget(new QLabel(QStringLiteral("( % )"), this), 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Note: The aspect ratio is always kept."), this), 2,
                    0, 1, 2);
    grid->addWidget(okCancel(this), 0, 2, 3, 1, Qt::AlignTop);
    // No wrap here: up at 300 stays at 300. accept repeats the limits for typed numbers.
    m_pSpin->SetRange(10, 300);
    m_pSpin->SetPos(percent);
    resize(dluToPixels(QSize(207, 92)));
}

void CImageSizeSelectionDlg::accept() {
    if (DDX_Int(m_pEdit, m_nSize, 10, 300))
        QDialog::accept();
}

// ---- processing interval --------------------------------------------------------------------

CProcessingIntervalSelectionDlg::CProcessingIntervalSelectionDlg(int start, int frames, int total,
                                                                 QWidget* parent)
    : QDialog(parent), m_nTotal(total) {
    setWindowTitle(QStringLiteral("Processing Interval Selection"));
    const int T = total;
    // The count is cut to the movie's length, and a start past the last frame falls back to 0.
    // Start 20 with 30 of 100 frames ends at 20 + 30 - 1 = 49. A count of 0 puts the end on the
    // start.
    m_nFrames = std::min(frames, T);
    m_nStartFrame = start > T - 1 ? 0 : start;
    if (T == 0)
        m_nEndFrame = 0;
    else if (m_nFrames == 0)
        m_nEndFrame = m_nStartFrame;
    else
        m_nEndFrame = m_nStartFrame + m_nFrames - 1;

    auto* grid = new QGridLayout(this);
    const QString names[3] = {QStringLiteral("&Start Frame:"), QStringLiteral("&End Frame:"),
                              QStringLiteral("&Number Of Frames:")};
    // The arrays hold the addresses of the member pointers, so that the loop can fill the members
    // through numberField. The names, edits, spins and ids must stay in the same order.
    QLineEdit** edits[3] = {&m_pStart, &m_pEnd, &m_pCount};
    CUpDown** spins[3] = {&m_pStartSpin, &m_pEndSpin, &m_pCountSpin};
    const QString ids[3] = {QStringLiteral("start"), QStringLiteral("end"),
                            QStringLiteral("count")};
    for (int i = 0; i < 3; ++i) {
        auto* label = new QLabel(names[i], this);
        QWidget* field = numberField(this, *edits[i], *spins[i], false, ids[i]);
        label->setBuddy(*edits[i]);
        grid->addWidget(label, i, 0);
        grid->addWidget(field, i, 1);
    }
    grid->addWidget(okCancel(this), 0, 2, 3, 1, Qt::AlignTop);
    resize(dluToPixels(QSize(227, 89)));

    // Opening: the spins' ranges follow the interval, then the field handlers come alive.
    m_pStartSpin->SetRange(0, T == 0 ? 0 : T - 1);
    m_pStartSpin->SetPos(m_nStartFrame);
    m_pEndSpin->SetRange(m_nStartFrame, T - 1);
    m_pEndSpin->SetPos(m_nEndFrame);
    m_pCountSpin->SetRange(0, T);
    m_pCountSpin->SetPos(m_nFrames);
    UpdateData(false);
    // The change handlers return at once while this is false, so nothing recalculates before the
    // fields are filled.
    m_bActive = true;
    // textEdited comes from typing and not from setText, so the handlers can rewrite the fields
    // without setting each other off. The end field is also watched for being left, because
    // OnChangeEnd puts off part of its work while digits are typed.
    connect(m_pStart, &QLineEdit::textEdited, this, [this] { OnChangeStart(); });
    connect(m_pEnd, &QLineEdit::textEdited, this, [this] { OnChangeEnd(true); });
    connect(m_pEnd, &QLineEdit::editingFinished, this, [this] { OnChangeEnd(); });
    connect(m_pCount, &QLineEdit::textEdited, this, [this] { OnChangeCount(); });
    connect(m_pStartSpin, &CUpDown::stepped, this, [this] { OnChangeStart(); });
    connect(m_pEndSpin, &CUpDown::stepped, this, [this] { OnChangeEnd(); });
    connect(m_pCountSpin, &CUpDown::stepped, this, [this] { OnChangeCount(); });
}

// With save false the members go into the fields; with save true the fields are read into the
// members, and false is returned as soon as one does not read.
bool CProcessingIntervalSelectionDlg::UpdateData(bool save, bool select) {
    if (!save) {
        m_pStart->setText(QString::number(m_nStartFrame));
        m_pEnd->setText(QString::number(m_nEndFrame));
        m_pCount->setText(QString::number(m_nFrames));
        return true;
    }
    // Read into locals first, so one bad field leaves the three members unchanged and still in
    // agreement.
    int s = m_nStartFrame, e = m_nEndFrame, c = m_nFrames;
    if (!DDX_Int(m_pStart, s, 0, INT_MAX, select) || !DDX_Int(m_pEnd, e, 0, INT_MAX, select) ||
        !DDX_Int(m_pCount, c, 0, INT_MAX, select))
        return false;
    m_nStartFrame = s;
    m_nEndFrame = e;
    m_nFrames = c;
    return true;
}

// A field that does not read leaves every field as typed: the message has been shown and the
// user goes on typing.
void CProcessingIntervalSelectionDlg::OnChangeStart() {
    if (!m_bActive || !UpdateData(true, false))
        return;
    // The end gives way only when the start passes it. With end 49, start 60 moves the end to 60
    // and the count to 1, while start 10 keeps the end and gives 49 - 10 + 1 = 40 frames.
    m_pEndSpin->SetRange(m_nStartFrame, m_nTotal - 1);
    if (m_nEndFrame < m_nStartFrame)
        m_nEndFrame = m_nStartFrame;
    if (m_nTotal != 0)
        m_nFrames = m_nEndFrame - m_nStartFrame + 1;
    // Rewrites the typed field as well, so 007 turns into 7.
    UpdateData(false);
}

void CProcessingIntervalSelectionDlg::OnChangeEnd(bool typing) {
    if (!m_bActive || !UpdateData(true, false))
        return;
    // An end typed digit by digit passes through values below the start (1, 10, 100 on the
    // way to 1000): the start is pulled back only once the field is left.
    if (typing && m_nEndFrame < m_nStartFrame) {
        // The members now hold the new end beside the old start and count, which do not agree
        // until this handler runs again without typing.
        m_bEndPending = true;
        return;
    }
    m_bEndPending = false;
    m_pStartSpin->SetRange(0, m_nEndFrame);
    // Start 500 with an end left at 100 becomes start 100 and a count of 1.
    if (m_nStartFrame > m_nEndFrame)
        m_nStartFrame = m_nEndFrame;
    if (m_nTotal != 0)
        m_nFrames = m_nEndFrame - m_nStartFrame + 1;
    UpdateData(false);
}

void CProcessingIntervalSelectionDlg::OnChangeCount() {
    if (!m_bActive || !UpdateData(true, false))
        return;
    // The start stays and the end moves: start 20 and count 30 give end 49. A count of 0 leaves
    // the end alone, since the formula would put it one before the start.
    if (m_nFrames != 0)
        m_nEndFrame = m_nStartFrame + m_nFrames - 1;
    m_pStartSpin->SetRange(0, m_nEndFrame);
    UpdateData(false);
}

void CProcessingIntervalSelectionDlg::accept() {
    // OK can come while a typed end is still below the start. It is settled first, or the caller
    // would get a start and count that do not fit that end.
    if (m_bEndPending)
        OnChangeEnd();
    if (UpdateData(true))
        QDialog::accept();
}

// ---- scenes properties ----------------------------------------------------------------------

CScenesPropertiesDlg::CScenesPropertiesDlg(const QString& title, int scenes, long long frames,
                                           long long ms, QWidget* parent)
    : QDialog(parent) {
    m_strTotal = QStringLiteral("Total:\t%1 scenes").arg(scenes);
    m_strLength = QStringLiteral("Length:\t%1 frames (%2 msec.)").arg(frames).arg(ms);
    setWindowTitle(title);
    auto* top = new QVBoxLayout(this);
    auto* group = new QGroupBox(this);
    auto* grid = new QGridLayout(group);
    int row = 0;
    for (const QString& line : {m_strTotal, m_strLength}) {
        // Section 0 is the name before the tab; the next line takes what follows it as the value.
        grid->addWidget(new QLabel(line.section(QLatin1Char('\t'), 0, 0), group), row, 0);
        grid->addWidget(new QLabel(line.section(QLatin1Char('\t'), 1), group), row, 1);
        ++row;
    }
    top->addWidget(group);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    box->setCenterButtons(true);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    top->addWidget(box);
    resize(dluToPixels(QSize(189, 82)));
}

// ---- scene save and folder chooser ----------------------------------------------------------

CSceneSaveDlg::CSceneSaveDlg(int scene, const QString& fileName, QWidget* parent)
    : QFileDialog(parent) {
    setOption(QFileDialog::DontUseNativeDialog); // the type switch edits the name field
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    setWindowTitle(QStringLiteral("Save Scene %1 As").arg(scene));
    const QFileInfo fi(fileName);
    const QString ext = fi.suffix().toLower();
    if (ext != QLatin1String("jpg") && AVIIsMovieName(fileName.toUtf8().constData()))
        m_movieExt = ext;
    setNameFilters({QStringLiteral("%1 File (*.%2)").arg(m_movieExt.toUpper(), m_movieExt),
                    QStringLiteral("Jpg File (*.jpg)")});
    setDefaultSuffix(m_movieExt);
    if (fi.isAbsolute())
        setDirectory(fi.absolutePath());
    selectFile(fi.fileName().isEmpty() ? fileName : fi.fileName());
    connect(this, &QFileDialog::filterSelected, this,
            [this](const QString& filter) { OnTypeChange(nameFilters().indexOf(filter) + 1); });
}

QString CSceneSaveDlg::SwitchExtension(const QString& name, int typeIndex,
                                       const QString& movieExt) {
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString title = dot < 0 ? name : name.left(dot);
    const QString ext = dot < 0 ? QString() : name.mid(dot + 1);
    if (typeIndex <= 1 && ext != movieExt)
        return title + QLatin1Char('.') + movieExt;
    if (typeIndex == 2 && ext != QLatin1String("jpg"))
        return title + QStringLiteral(".jpg");
    return name;
}

void CSceneSaveDlg::OnTypeChange(int typeIndex) {
    setFileNameText(SwitchExtension(fileNameText(), typeIndex, m_movieExt));
    setDefaultSuffix(typeIndex == 2 ? QStringLiteral("jpg") : m_movieExt);
}

QString CSceneSaveDlg::fileNameText() const {
    // fileNameEdit is the name Qt's own file dialog gives its edit. A native dialog has no such
    // child, which is why the constructor turns it off; without the edit, reading gives an empty
    // string and writing does nothing.
    if (auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        return edit->text();
    return {};
}

void CSceneSaveDlg::setFileNameText(const QString& name) {
    if (auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        edit->setText(name);
}

QString CSceneSaveDlg::GetPathName() const {
    const QStringList files = selectedFiles();
    // Empty when nothing is selected, which sceneSaveDialog treats like Cancel.
    return files.isEmpty() ? QString() : files.first();
}

int CSceneSaveDlg::GetFileType() const {
    // Gives 2 for the Jpg filter and 1 for anything else, counted as in OnTypeChange.
    return nameFilters().indexOf(selectedNameFilter()) == 1 ? 2 : 1;
}

CDirectoryDlg::CDirectoryDlg(const QString& title, QWidget* parent) : QFileDialog(parent) {
    setWindowTitle(title);
    setFileMode(QFileDialog::Directory);
    setOption(QFileDialog::ShowDirsOnly);
    setAcceptMode(QFileDialog::AcceptOpen);
    setLabelText(QFileDialog::Accept, QStringLiteral("&Select"));
}

QString CDirectoryDlg::GetFolder() const {
    const QStringList files = selectedFiles();
    // With nothing selected, the folder on display is taken. The closing slash lets a file name be
    // appended directly, and a path that already has one, such as the root, does not get a second.
    QString folder = files.isEmpty() ? directory().absolutePath() : files.first();
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

// ---- preview ----------------------------------------------------------------------------------

CWebBrowserDlg::CWebBrowserDlg(const QString& caption, const QString& address, QWidget* parent)
    : QDialog(parent) {
    setSizeGripEnabled(true);
    m_pBrowser = new QTextBrowser(this);
    m_pBrowser->setObjectName(QStringLiteral("browser"));
    // The text browser must not follow links by itself; anchorClicked brings them to onAnchor,
    // which decides between this window and another program.
    m_pBrowser->setOpenLinks(false);
    // Position 7, 6 becomes 10, 9 in pixels and the size 447 by 422; resizeEvent relies on that
    // corner staying put.
    m_pBrowser->setGeometry(dluToPixels(QRect(7, 6, 298, 260)));
    connect(m_pBrowser, &QTextBrowser::anchorClicked, this, &CWebBrowserDlg::onAnchor);
    resize(dluToPixels(QSize(312, 273)));
    setWindowTitle(caption);
    Navigate(address);
}

void CWebBrowserDlg::Navigate(const QString& address) {
    // A plain path without a scheme is taken as a local file.
    QUrl url = QUrl::fromUserInput(address, QString(), QUrl::AssumeLocalFile);
    // Plain text (the edit list) is shown as it is, never interpreted as markup.
    if (url.isLocalFile() &&
        url.toLocalFile().endsWith(QLatin1String(".txt"), Qt::CaseInsensitive)) {
        // Read in the system's 8-bit encoding, unlike pages, which are read as UTF-8. m_base keeps
        // its value, and a file that cannot be opened leaves the current page on display.
        QFile f(url.toLocalFile());
        if (f.open(QIODevice::ReadOnly))
            m_pBrowser->setPlainText(QString::fromLocal8Bit(f.readAll()));
        return;
    }
    if (!url.isLocalFile()) {
        m_pBrowser->setSource(url, QTextDocument::HtmlResource);
        // Taken from the browser after the call, so later links resolve against the source it
        // reports.
        m_base = m_pBrowser->source();
        return;
    }
    QFile f(url.toLocalFile());
    if (!f.open(QIODevice::ReadOnly)) {
        // A page that cannot be read shows as blank, and m_base still names the page before it.
        m_pBrowser->setPlainText(QString());
        return;
    }
    // m_base serves the links in onAnchor; the document's base URL does the same for relative
    // picture names in the page.
    m_base = url;
    m_pBrowser->document()->setBaseUrl(url);
    m_pBrowser->setHtml(AsBrowserShows(QString::fromUtf8(f.readAll())));
}

QString CWebBrowserDlg::AsBrowserShows(QString html) {
    // A browser shows what stands in the head after the title (the index's heading and rule)
    // at the top of the page; the text view would drop it.
    static const QRegularExpression head(QStringLiteral("</TITLE>(.*)</HEAD>"),
                                         QRegularExpression::CaseInsensitiveOption |
                                             QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression body(QStringLiteral("<BODY[^>]*>"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = head.match(html);
    if (m.hasMatch()) {
        const QString shown = m.captured(1).trimmed();
        if (!shown.isEmpty()) {
            // Removed before the body is searched for, so the insert position is counted in the
            // shortened text. Without a body tag the part goes to the end of the page. If only
            // blanks stand after the title, nothing is moved.
            html.remove(m.capturedStart(1), m.capturedLength(1));
            const QRegularExpressionMatch b = body.match(html);
            const qsizetype at = b.hasMatch() ? b.capturedEnd() : html.size();
            html.insert(at, shown);
        }
    }
    // A heading followed by a picture: the picture goes on a line of its own below it.
    static const QRegularExpression picture(QStringLiteral("(</H[1-6]>\\s*)(<A |<IMG )"),
                                            QRegularExpression::CaseInsensitiveOption);
    // The two groups put back the end of the heading and the start of the picture or link, with a
    // paragraph between them.
    html.replace(picture, QStringLiteral("\\1<P>\\2"));
    return html;
}

void CWebBrowserDlg::onAnchor(const QUrl& url) {
    // A relative link is resolved against the last page shown: on /out/index.htm, a link to
    // clip1.avi leads to /out/clip1.avi.
    const QUrl target = m_base.resolved(url);
    const QString path = target.toLocalFile();
    if (target.isLocalFile() && (path.endsWith(QLatin1String(".htm"), Qt::CaseInsensitive) ||
                                 path.endsWith(QLatin1String(".html"), Qt::CaseInsensitive) ||
                                 path.endsWith(QLatin1String(".txt"), Qt::CaseInsensitive))) {
        Navigate(path);
        return;
    }
    // Clips and images open in the desktop's handler; only files and web addresses are followed.
    if (!target.isLocalFile() && target.scheme() != QLatin1String("http") &&
        target.scheme() != QLatin1String("https"))
        return;
    // m_openExternally, when set, takes the place of the desktop's handler, and its result decides
    // whether the message appears.
    const bool opened =
        m_openExternally ? m_openExternally(target) : QDesktopServices::openUrl(target);
    if (!opened)
        AppMessageBox(this,
                      QStringLiteral("No program is set up to open %1.")
                          .arg(target.isLocalFile() ? target.toLocalFile() : target.toString()),
                      app_mb::MB_ICONEXCLAMATION);
}

void CWebBrowserDlg::resizeEvent(QResizeEvent* event) {
    // The browser's corner stays at 10, 9, so taking off 20 leaves a margin of 10 pixels on the
    // right and 11 at the bottom. The check covers a resize that arrives before the browser is
    // made.
    QDialog::resizeEvent(event);
    if (m_pBrowser)
        m_pBrowser->resize(width() - 20, height() - 20);
}

// ---- about and help ------------------------------------------------------------------------

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("About Scenora"));
    auto* h = new QHBoxLayout(this);
    auto* icon = new QLabel(this);
    icon->setPixmap(AppIcon().pixmap(32, 32));
    h->addWidget(icon, 0, Qt::AlignTop);
    auto* v = new QVBoxLayout;
    auto* version = new QLabel(QString::fromUtf8(app_text::kAppTitle), this);
    version->setObjectName(QStringLiteral("version"));
    // An empty title constant would leave a blank line beside the icon.
    if (version->text().isEmpty())
        version->setText(QStringLiteral("Scenora"));
    v->addWidget(version);
    h->addLayout(v, 1);
    // With false there is no Cancel button, only OK.
    auto* box = okCancel(this, false);
    h->addWidget(box, 0, Qt::AlignTop);
}

// A plain function at file scope, because Q_INIT_RESOURCE cannot be used inside a namespace.
static void initResources() {
    // The guide lives in the library's resources, which a static link drops unless asked for.
    Q_INIT_RESOURCE(app);
}

CHelpDlg::CHelpDlg(QWidget* parent) : QDialog(parent) {
    // Must come before setSource, or in a static build the qrc address would find no page.
    initResources();
    setWindowTitle(QStringLiteral("Scenora Help"));
    auto* v = new QVBoxLayout(this);
    m_pBrowser = new QTextBrowser(this);
    m_pBrowser->setSource(QUrl(QStringLiteral("qrc:/scenora/help.html")));
    v->addWidget(m_pBrowser);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // Close has the reject role, so the box emits rejected and never accepted.
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    v->addWidget(box);
    resize(560, 480);
}
