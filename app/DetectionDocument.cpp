/*
 * Connects the cut detection document to the Qt windows. CDetectionDocument owns the document, the
 * host that answers its requests with the frame, the views and dialogs, and the dispatcher that
 * carries its worker's calls to the user-interface thread. For such a call, wake queues a drain
 * and drainNow then runs what is waiting while the worker blocks. The host only borrows the frame:
 * once detach has cleared that pointer, requests that need it do nothing or return a neutral
 * answer. The destructor therefore detaches first, then ends the document and its worker, then
 * unhooks the dispatcher.
 */
#include "app/DetectionDocument.h"

#include "app/Commands.h"
#include "app/CompressionDlg.h"
#include "app/Dialogs.h"
#include "app/MainFrame.h"
#include "app/MessageBox.h"
#include "app/MovieFormats.h"
#include "streams/avi/SaveOptionsDialog.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QStatusBar>

using namespace app_cmd;

// ---- hand-off --------------------------------------------------------------------------------

int CQtDispatcher::s_nDepth = 0;

// The queued connection returns at once, even when called on the dispatcher's own thread. Because
// this object is the call's context, a drain still queued when the dispatcher is destroyed is
// dropped.
void CQtDispatcher::wake() {
    // Any thread: the drain runs on the thread this object lives in.
    QMetaObject::invokeMethod(
        this, [this] { drainNow(); }, Qt::QueuedConnection);
}

void CQtDispatcher::drainNow() {
    // Null before the constructor has attached a hand-off and again after the destructor has
    // detached it.
    if (!m_pHandOff)
        return;
    // A count rather than a flag: a call served here may open a modal dialog, whose event loop can
    // run another drain. When the inner one returns, the depth goes from 2 to 1 and InsideHandOff
    // stays true for the outer one.
    ++s_nDepth;
    m_pHandOff->drain();
    --s_nDepth;
}

// ---- the compression options dialog as the stream library sees it -------------------------------

namespace {

// Runs the compression dialog on plain copies of the records and writes them back after OK, so
// Cancel leaves the caller's options as they were.
class CQtSaveOptionsDialog : public Quadrel::SaveOptionsDialog {
public:
    // Takes a function instead of a window pointer because the host keeps this object between
    // saves, while the frame can be detached in the meantime. The parent is asked for anew in
    // choose.
    explicit CQtSaveOptionsDialog(std::function<QWidget*()> parent) : m_parent(std::move(parent)) {}

    bool choose(DWORD, int count, PAVISTREAM* streams, Quadrel::SaveOptionsList& records) override {
        std::vector<AVICOMPRESSOPTIONS> copies;
        // The shorter of the two lists sets the limit: 3 streams with 2 records give 2 copies, so
        // indexing records stays within its size here and in the loop that writes back.
        for (int i = 0; i < count && static_cast<std::size_t>(i) < records.size(); ++i) {
            AVICOMPRESSOPTIONS r = records[i].record();
            AVISTREAMINFO info{};
            // The stream itself says whether it is video or audio. If it is null or its info
            // cannot be read, the type already in the record stands.
            if (streams && streams[i] && AVIStreamInfo(streams[i], &info, sizeof info) == AVIERR_OK)
                r.fccType = info.fccType;
            copies.push_back(r);
        }
        CCompressionOptionsDlg dlg(copies, CPlatformEncoderCatalog().encoders(), m_parent());
        if (dlg.exec() != QDialog::Accepted)
            return false;
        for (std::size_t i = 0; i < copies.size(); ++i) {
            // Copied field by field, because the copy's lpFormat points to memory owned by the
            // dialog and must not end up in the caller's record as a bare pointer.
            AVICOMPRESSOPTIONS& f = records[i].fields();
            const AVICOMPRESSOPTIONS& c = copies[i];
            f.fccType = c.fccType;
            f.fccHandler = c.fccHandler;
            f.dwKeyFrameEvery = c.dwKeyFrameEvery;
            f.dwQuality = c.dwQuality;
            f.dwBytesPerSecond = c.dwBytesPerSecond;
            f.dwFlags = c.dwFlags;
            f.dwInterleaveEvery = c.dwInterleaveEvery;
            // Has to happen while dlg is alive, since the format block dies with it. A null format
            // is passed with size 0, so that a leftover cbFormat never goes along with no block.
            if (c.fccType == kStreamTypeAudio)
                records[i].setFormat(c.lpFormat, c.lpFormat ? c.cbFormat : 0);
        }
        return true;
    }

private:
    std::function<QWidget*()> m_parent;
};

// Serves the user while a save runs on this thread: Esc or closing the main window asks it to
// stop; every other input waits, so no command starts in the middle of the save.
class CSaveAbortFilter : public QObject {
public:
    explicit CSaveAbortFilter(QObject* mainWindow) : m_pMain(mainWindow) {}
    bool m_bAbort = false;

protected:
    // Installed on the application, so it sees events before the widgets they are meant for.
    // Returning true ends an event here: it is dropped, not kept for later.
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::KeyPress:
            if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
                m_bAbort = true;
            return true;
        case QEvent::Close:
            // Ignoring the close keeps the main window open, so the save can stop first. Other
            // windows may close as usual.
            if (watched == m_pMain) {
                m_bAbort = true;
                event->ignore();
                return true;
            }
            return false;
        case QEvent::KeyRelease:
        // Menu shortcuts arrive as events of their own, so holding back KeyPress alone would still
        // let a command start.
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::Drop:
            return true;
        default:
            // Painting, timers and queued calls go through, which keeps the windows drawn during
            // the save.
            return false;
        }
    }

private:
    QObject* m_pMain;
};

// Both sides use UTF-8: fromStdString reads it here and toStdString writes it in the dialogs'
// results.
QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

// "AVI File (*.avi)|*.avi||" as Qt name filters.
QStringList nameFilters(const std::string& filter) {
    // The example splits into the label, the pattern and two empty parts. The loop takes the label
    // at 0 and skips the empty one at 2; the pattern can be left out because Qt reads it from the
    // parentheses in the label.
    const QStringList parts = qs(filter).split(QLatin1Char('|'));
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2)
        if (!parts[i].isEmpty())
            out << parts[i];
    return out;
}

} // namespace

// ---- host ---------------------------------------------------------------------------------------

CGuiDetectionHost::~CGuiDetectionHost() {
    // Override cursors are a stack shared by the whole application, so wait cursors still open
    // here would outlast the host.
    while (m_nWaitCursors > 0)
        endWaitCursor();
}

// Null after detach; dialogs then open without a parent.
QWidget* CGuiDetectionHost::parentWindow() const {
    return m_pFrame;
}

void CGuiDetectionHost::setMessageText(const std::string& text) {
    if (m_pFrame)
        m_pFrame->SetMessageText(qs(text));
}

void CGuiDetectionHost::setMainWindowText(const std::string& text) {
    if (m_pFrame)
        m_pFrame->setWindowTitle(qs(text));
}

bool CGuiDetectionHost::isMainWindowMinimised() {
    return m_pFrame && m_pFrame->isMinimized();
}

bool CGuiDetectionHost::mainWindowExists() {
    return m_pFrame != nullptr;
}

void CGuiDetectionHost::repaintMainWindow() {
    // repaint draws at once without waiting for the event loop, so the status bar keeps up even
    // while this thread is busy.
    if (m_pFrame && m_pFrame->isVisible())
        m_pFrame->m_wndStatusBar->repaint();
}

void CGuiDetectionHost::beginWaitCursor() {
    ++m_nWaitCursors;
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

void CGuiDetectionHost::endWaitCursor() {
    // An extra call must not pop a cursor that someone else has set.
    if (m_nWaitCursors == 0)
        return;
    --m_nWaitCursors;
    QApplication::restoreOverrideCursor();
}

int CGuiDetectionHost::messageBox(const std::string& text, unsigned style) {
    return AppMessageBox(parentWindow(), qs(text), style);
}

// Gives -1 both without a frame and when the frame reports failure, so callers have to test for it
// before using the number.
int CGuiDetectionHost::getThreshold() {
    int value = 0;
    if (!m_pFrame || m_pFrame->OnGetThreshold(&value) != 0)
        return -1;
    return value;
}

void CGuiDetectionHost::detectionStarted() {
    if (m_pFrame)
        m_pFrame->OnDetectionStarted();
}

void CGuiDetectionHost::detectionEnded() {
    if (m_pFrame)
        m_pFrame->OnDetectionEnded();
}

void CGuiDetectionHost::showMoviePlayer() {
    if (m_pFrame)
        m_pFrame->OnShowMoviePlayer();
}

void CGuiDetectionHost::showDetectionView() {
    if (m_pFrame)
        m_pFrame->OnShowDetectionView();
}

void CGuiDetectionHost::playMovie() {
    if (m_pFrame)
        m_pFrame->OnCommand(ID_PLAY_MOVIE);
}

bool CGuiDetectionHost::pollSaveAbort() {
    if (!m_pFrame)
        return false;
    // The filter lives for one round of event processing. Esc pressed between two polls waits in
    // the queue and is seen by the next one, and each poll starts with m_bAbort false.
    CSaveAbortFilter filter(m_pFrame);
    qApp->installEventFilter(&filter);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    qApp->removeEventFilter(&filter);
    return filter.m_bAbort;
}

// The views come first, so the command states are refreshed after the views have taken the change.
void CGuiDetectionHost::updateAllViews(int hint) {
    if (m_pViews)
        m_pViews->updateAllViews(hint);
    if (m_pFrame)
        m_pFrame->UpdateCommandUI();
}

void CGuiDetectionHost::scenesChanged(int index) {
    if (m_pViews)
        m_pViews->scenesChanged(index);
    if (m_pFrame)
        m_pFrame->UpdateCommandUI();
}

void CGuiDetectionHost::clearEdit() {
    // Sent before every fresh run and restart, whether or not an edit frame exists.
    if (!m_pViews)
        return;
    // The graph is reset in either case; only the edit list depends on its frame being there.
    m_pViews->runReset();
    if (m_pFrame && m_pFrame->m_pEditFrame)
        m_pViews->clearEdit();
}

// Without a player frame the request is dropped; this does not open one.
void CGuiDetectionHost::playScene(POSITION scene) {
    if (m_pViews && m_pFrame && m_pFrame->m_pPlayerFrame)
        m_pViews->playScene(scene);
}

void CGuiDetectionHost::playScenes(const CPositionList& scenes) {
    if (m_pViews && m_pFrame && m_pFrame->m_pPlayerFrame)
        m_pViews->playScenes(scenes);
}

void CGuiDetectionHost::addScenesToEdit(const CPositionList& scenes) {
    if (m_pViews && m_pFrame && m_pFrame->m_pEditFrame)
        m_pViews->addScenesToEdit(scenes);
}

// The last folder used for this kind wins as long as it still exists, then the open movie's
// folder. With no movie the result is empty, and callers leave the dialog's own folder alone.
QString CGuiDetectionHost::saveFolder(const QString& kind) const {
    const QString last = m_saveFolders.value(kind);
    if (!last.isEmpty() && QFileInfo(last).isDir())
        return last;
    const QString movie = m_moviePath ? m_moviePath() : QString();
    return movie.isEmpty() ? QString() : QFileInfo(movie).absolutePath();
}

void CGuiDetectionHost::rememberSaveFolder(const QString& kind, const QString& chosenPath,
                                           bool isFolder) {
    const QFileInfo fi(chosenPath);
    // A file's path is cut to its folder, so /clips/a.avi is remembered as /clips, while a chosen
    // folder is kept whole.
    m_saveFolders.insert(kind, isFolder ? fi.absoluteFilePath() : fi.absolutePath());
}

std::optional<std::string> CGuiDetectionHost::saveFileDialog(const FileDialogRequest& request) {
    // The untranslated title doubles as the key, so dialogs with the same title share a remembered
    // folder.
    const QString kind = qs(request.title);
    QFileDialog dlg(parentWindow(), kind);
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
    dlg.setNameFilters(nameFilters(request.filter));
    dlg.setDefaultSuffix(qs(request.defaultExt));
    if (const QString folder = saveFolder(kind); !folder.isEmpty())
        dlg.setDirectory(folder);
    dlg.selectFile(qs(request.defaultName));
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return std::nullopt;
    const QString path = dlg.selectedFiles().first();
    rememberSaveFolder(kind, path, false);
    return path.toStdString();
}

std::optional<std::string> CGuiDetectionHost::folderDialog(const std::string& title) {
    const QString kind = qs(title);
    CDirectoryDlg dlg(kind, parentWindow());
    if (const QString folder = saveFolder(kind); !folder.isEmpty())
        dlg.setDirectory(folder);
    if (dlg.exec() != QDialog::Accepted)
        return std::nullopt;
    const QString folder = dlg.GetFolder();
    // GetFolder ends the path with a slash; passing true keeps the chosen folder itself and not
    // its parent.
    rememberSaveFolder(kind, folder, true);
    return folder.toStdString();
}

std::optional<std::string> CGuiDetectionHost::sceneSaveDialog(int scene,
                                                              const std::string& defaultName) {
    // Every scene's dialog is one kind, whatever its number in the title.
    const QString kind = QStringLiteral("Save Scene As");
    CSceneSaveDlg dlg(scene, qs(defaultName), parentWindow());
    // Overrides the folder the constructor took from an absolute default name. Only the bare file
    // name is selected, or its path would lead the dialog back there.
    if (const QString folder = saveFolder(kind); !folder.isEmpty()) {
        dlg.setDirectory(folder);
        dlg.selectFile(QFileInfo(qs(defaultName)).fileName());
    }
    if (dlg.exec() != QDialog::Accepted || dlg.GetPathName().isEmpty())
        return std::nullopt;
    rememberSaveFolder(kind, dlg.GetPathName(), false);
    return dlg.GetPathName().toStdString();
}

Quadrel::SaveOptionsDialog* CGuiDetectionHost::saveOptionsDialog() {
    // Made on first use and kept; the host stays the owner and the caller borrows the pointer.
    if (!m_pSaveOptions)
        m_pSaveOptions = std::make_unique<CQtSaveOptionsDialog>([this] { return parentWindow(); });
    return m_pSaveOptions.get();
}

std::optional<int> CGuiDetectionHost::processingFpsDialog(int current) {
    CProcessingFPSSelectionDlg dlg(current, parentWindow());
    if (dlg.exec() != QDialog::Accepted)
        return std::nullopt;
    return dlg.m_nFps;
}

std::optional<ProcessingInterval> CGuiDetectionHost::intervalDialog(int start, int length,
                                                                    int total) {
    CProcessingIntervalSelectionDlg dlg(start, length, total, parentWindow());
    if (dlg.exec() != QDialog::Accepted)
        return std::nullopt;
    // Only start and count are returned. The end frame shown in the dialog follows from them:
    // start 20 and 30 frames end at 49.
    return ProcessingInterval{dlg.m_nStartFrame, dlg.m_nFrames};
}

void CGuiDetectionHost::showMovieProperties(const MovieProperties& p) {
    CFilePropertiesDlg::Info info;
    info.title = qs(p.title);
    info.path = qs(p.path);
    info.fileSize = p.fileSize;
    info.frameCount = p.frameCount;
    info.videoLengthMs = p.durationMs;
    info.frameRate = p.fps;
    info.width = p.width;
    info.height = p.height;
    info.hasAudio = p.hasAudio;
    info.samples = p.audioSamples;
    info.audioLengthMs = p.audioDurationMs;
    info.audioKHz = p.audioKHz;
    // The codecs as the file declares them.
    const CStreamFormats formats = ReadStreamFormats(info.path);
    info.videoCompression = formats.video;
    info.audioCompression = formats.audio;
    info.container = formats.container;
    info.variableRate = formats.variableRate;
    info.rotation = formats.rotation;
    CFilePropertiesDlg dlg(info, parentWindow());
    dlg.exec();
}

void CGuiDetectionHost::showScenesProperties(const ScenesProperties& p) {
    CScenesPropertiesDlg dlg(qs(p.title), p.totals.count, p.totals.frames, p.totals.milliseconds,
                             parentWindow());
    dlg.exec();
}

void CGuiDetectionHost::showPreview(const std::string& caption, const std::string& path) {
    CWebBrowserDlg dlg(qs(caption), qs(path), parentWindow());
    dlg.exec();
}

// ---- document -----------------------------------------------------------------------------------

CDetectionDocument::CDetectionDocument(CMainFrame* frame, std::unique_ptr<IMovieEngine> engine,
                                       IDetectionViews* views,
                                       std::unique_ptr<CGuiDetectionHost> host)
    : m_pDispatcher(std::make_unique<CQtDispatcher>()),
      m_pHost(host ? std::move(host) : std::make_unique<CGuiDetectionHost>(frame, views)) {
    // The document holds plain pointers to the host and the dispatcher. Both are declared before
    // it in the class, so they are built earlier and destroyed later.
    m_pDoc =
        std::make_unique<CCutDetectionDoc>(std::move(engine), m_pHost.get(), m_pDispatcher.get());
    // The hand-off belongs to the document and can only be attached once that exists.
    m_pDispatcher->attach(&m_pDoc->handOff());
    m_pHost->m_moviePath = [this] { return QString::fromStdString(m_pDoc->pathName()); };
}

CDetectionDocument::~CDetectionDocument() {
    // With the frame pointer cleared, requests made while the document winds down cannot reach a
    // window that may already be going away.
    m_pHost->detach();
    m_pDoc.reset(); // releases a worker waiting in a hand-off, then joins it
    m_pDispatcher->attach(nullptr);
}

bool CDetectionDocument::OnOpenDocument(const QString& path) {
    const bool ok = m_pDoc->OnOpenDocument(path.toStdString());
    // Emptied on failure, so a movie that did not open leaves no path behind.
    m_strPathName = ok ? path : QString();
    // A movie that opened has started a fresh run, which reset the graph; without a run (the
    // movie could not be read, or the run could not start) the old movie's frames go too.
    if (!m_pDoc->isRunning() && m_pHost->views())
        m_pHost->views()->runReset();
    return ok;
}

QString CDetectionDocument::GetTitle() const {
    return QString::fromStdString(m_pDoc->title());
}

QString CDetectionDocument::GetPathName() const {
    return QString::fromStdString(m_pDoc->pathName());
}

bool CDetectionDocument::IsRunning() const {
    return m_pDoc->isRunning();
}

void CDetectionDocument::Stop() {
    if (m_pDoc->isRunning())
        m_pDoc->OnStop();
}

void CDetectionDocument::OnCloseDocument() {
    // Ends a run while the windows it reports to still exist.
    m_pDoc->DeleteContents();
    // After this the host reports no main window, a threshold of -1 and no abort.
    m_pHost->detach();
}

bool CDetectionDocument::Handles(int id) {
    // Uses the same command table as OnCmdMsg, so the two agree on what the document answers.
    return CCutDetectionDoc::commands().handles(id);
}

bool CDetectionDocument::OnCmdMsg(int nID, CCmdUI* pUI) {
    return RouteCommand(CCutDetectionDoc::commands(), *m_pDoc, nID, pUI);
}
