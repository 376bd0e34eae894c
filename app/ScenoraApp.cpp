#include "app/ScenoraApp.h"

#include "app/Commands.h"
#include "app/DetectionDocument.h"
#include "app/Dialogs.h"
#include "app/MainFrame.h"
#include "app/SingleInstance.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QTimer>
#include <QUrl>

#ifdef SCENORA_HAVE_ENGINE
#include "detection/QuadrelEngine.h"
#endif

using namespace app_cmd;

namespace {

// A stand-in view until the view of that document exists: a plain named widget.
QWidget* placeholderView(const QString& name) {
    auto* w = new QLabel(name);
    w->setObjectName(name);
    w->setAlignment(Qt::AlignCenter);
    w->setAutoFillBackground(true);
    w->setBackgroundRole(QPalette::Base);
    return w;
}

CDocTemplate placeholderTemplate(int id, CChildFrame::Kind kind) {
    CDocTemplate t{id, kind, nullptr, nullptr, nullptr, nullptr};
    t.createDocument = [] { return std::make_unique<CPlaceholderDocument>(); };
    t.createView = [kind](CAppDocument*, CCmdTarget*& viewTarget) {
        viewTarget = nullptr;
        return placeholderView(CChildFrame::windowName(kind));
    };
    return t;
}

} // namespace

// A cut option of the Options menu: its state in the detection document and in the settings.
struct CCutOption {
    bool (CCutDetectionDoc::*get)() const;
    void (CCutDetectionDoc::*set)(bool);
    bool (CAppSettings::*saved)() const;
    void (CAppSettings::*save)(bool);
};

namespace {
constexpr CCutOption kExactCuts{&CCutDetectionDoc::exactCuts, &CCutDetectionDoc::setExactCuts,
                                &CAppSettings::exactCuts, &CAppSettings::setExactCuts};
constexpr CCutOption kCutGuards{&CCutDetectionDoc::cutGuards, &CCutDetectionDoc::setCutGuards,
                                &CAppSettings::cutGuards, &CAppSettings::setCutGuards};
} // namespace

CScenoraApp::CScenoraApp(CAppOptions options)
    : m_options(std::move(options)), m_settings(m_options.settingsFolder) {
    m_templates.push_back(placeholderTemplate(130, CChildFrame::Kind::Detection));
#ifdef SCENORA_HAVE_ENGINE
    m_templates.back().createDocument = [this]() -> std::unique_ptr<CAppDocument> {
        return std::make_unique<CDetectionDocument>(m_pMainWnd.get(), makeQuadrelEngine());
    };
#endif
    m_templates.push_back(placeholderTemplate(131, CChildFrame::Kind::Edit));
    m_templates.push_back(placeholderTemplate(132, CChildFrame::Kind::Player));
}

CScenoraApp::~CScenoraApp() {
    ExitInstance();
}

CDocTemplate* CScenoraApp::GetTemplate(int id) {
    for (CDocTemplate& t : m_templates)
        if (t.id == id)
            return &t;
    return nullptr;
}

CAppDocument* CScenoraApp::document(int templateId) const {
    for (const CDocTemplate& t : m_templates)
        if (t.id == templateId)
            return t.document.get();
    return nullptr;
}

bool CScenoraApp::IsDetectionRunning() const {
    const CAppDocument* d = document(130);
    return d && d->IsRunning();
}

QString CScenoraApp::CommandLinePath(const QStringList& arguments) {
    for (const QString& a : arguments) {
        if (a.isEmpty() || a.startsWith(QLatin1Char('-')))
            continue;
        const QUrl url(a);
        const QString path = url.isLocalFile() ? url.toLocalFile() : a;
        return QFileInfo(path).absoluteFilePath();
    }
    return {};
}

bool CScenoraApp::InitInstance(const QStringList& arguments) {
    m_recent.SetFiles(m_settings.recentFiles());
    (void)m_settings.previewPages();

    m_pMainWnd = std::make_unique<CMainFrame>();
    if (!m_pMainWnd->LoadFrame())
        return false;
    m_pMainWnd->SetAppTarget(this);
    m_pMainWnd->m_canOpen = [this] { return !IsDetectionRunning(); };
    m_pMainWnd->m_onOpenFile = [this](const QString& path) { OpenDocumentFile(path); };
    m_pMainWnd->m_onClose = [this] { OnAppExit(); };

    // Later launches hand their movie to this instance.
    if (!m_options.instanceName.isEmpty()) {
        m_pInstance = std::make_unique<CSingleInstance>(m_options.instanceName);
        connect(m_pInstance.get(), &CSingleInstance::activateRequested, this, [this] {
            m_pMainWnd->raise();
            m_pMainWnd->activateWindow();
        });
        connect(m_pInstance.get(), &CSingleInstance::openRequested, this,
                [this](const QString& path) {
                    // Like Open, refused while a detection, a save or a dialog is under way
                    // (the request arrives from outside at any moment); the user can retry.
                    if (IsDetectionRunning() || QApplication::activeModalWidget() ||
                        QApplication::overrideCursor())
                        m_pMainWnd->SetMessageText(
                            QStringLiteral("Scenora is busy: open %1 again when it is done.")
                                .arg(QFileInfo(path).fileName()));
                    else
                        OpenDocumentFile(path);
                });
        m_pInstance->listen();
    }

    // The window is shown first so that the child windows are laid out in its final client
    // area.
    if (m_options.show)
        m_pMainWnd->showMaximized();

    const QString path = CommandLinePath(arguments);
    m_pMainWnd->SetDetectionDocument(nullptr);
    if (path.isEmpty())
        createDocument(m_templates.front(), false); // File New: the detection document
    else
        OpenDocumentFile(path);
    OpenDocumentFile(); // the missing documents, then the frames are registered
    // A window manager maximises the window a little later; the layout follows it until then.
    QTimer::singleShot(2000, m_pMainWnd.get(),
                       [frame = m_pMainWnd.get()] { frame->EndStartUpLayout(); });
    m_pMainWnd->UpdateTitle();
    m_pMainWnd->UpdateCommandUI();
    return true;
}

void CScenoraApp::createDocument(CDocTemplate& t, bool) {
    t.document = t.createDocument();
    CCmdTarget* viewTarget = nullptr;
    QWidget* view = t.createView(t.document.get(), viewTarget);
    t.frame = m_pMainWnd->CreateChildFrame(t.kind, view, viewTarget, t.document.get());
    if (t.kind == CChildFrame::Kind::Detection)
        m_pMainWnd->SetDetectionDocument(t.document.get());
    if (CDetectionDocument* d = dynamic_cast<CDetectionDocument*>(t.document.get())) {
        for (const CCutOption* option : {&kExactCuts, &kCutGuards})
            (d->doc().*option->set)((m_settings.*option->saved)());
    }
}

CDetectionDocument* CScenoraApp::detectionDocument() const {
    return dynamic_cast<CDetectionDocument*>(document(130));
}

CAppDocument* CScenoraApp::OpenDocumentFile(const QString& path) {
    if (!m_pMainWnd)
        return nullptr;
    if (path.isEmpty()) {
        CAppDocument* last = nullptr;
        for (CDocTemplate& t : m_templates) {
            if (!t.document) {
                createDocument(t, true);
                last = t.document.get();
            }
        }
        if (!m_pMainWnd->m_pDetectionFrame)
            m_pMainWnd->RegisterChildFrames();
        return last;
    }
    const QString full = QFileInfo(path).absoluteFilePath();
    CAppDocument* last = nullptr;
    // The detection document opens the movie and reports a failure; the others then get no
    // movie (they empty), so the failure is reported once and nothing of the old movie stays.
    bool opened = true;
    for (CDocTemplate& t : m_templates) {
        if (!t.document)
            createDocument(t, false);
        const bool ok = t.document->OnOpenDocument(opened ? full : QString());
        if (t.id == 130)
            opened = ok;
        last = t.document.get();
    }
    // Only a movie that opened becomes a recent file.
    if (opened) {
        m_recent.Add(path);
        m_settings.setRecentFiles(m_recent.files());
    }
    m_pMainWnd->UpdateTitle();
    m_pMainWnd->UpdateCommandUI();
    return last;
}

bool CScenoraApp::OnCmdMsg(int nID, CCmdUI* pUI) {
    if (nID >= ID_FILE_MRU_FILE1 && nID < ID_FILE_MRU_FILE1 + kMaxRecentFiles) {
        const int i = nID - ID_FILE_MRU_FILE1;
        if (pUI) {
            if (m_recent.GetSize() == 0) {
                pUI->SetVisible(i == 0);
                pUI->SetText(QString::fromUtf8(app_text::kRecentPlaceholder));
                pUI->Enable(false);
            } else {
                pUI->SetVisible(i < m_recent.GetSize());
                pUI->SetText(m_recent.MenuText(i));
                pUI->Enable(!IsDetectionRunning());
            }
        } else if (i < m_recent.GetSize() && !IsDetectionRunning()) {
            const QString file = m_recent.files().at(i);
            OpenDocumentFile(file);
        }
        return true;
    }
    switch (nID) {
    case ID_FILE_OPEN:
        if (!pUI)
            OnFileOpen();
        return true;
    case ID_APP_EXIT:
        if (!pUI)
            OnAppExit();
        return true;
    case ID_APP_ABOUT:
        if (!pUI)
            OnAppAbout();
        return true;
    case ID_EXACT_CUTS:
    case ID_CUT_GUARDS: {
        const CCutOption& option = nID == ID_EXACT_CUTS ? kExactCuts : kCutGuards;
        if (pUI)
            OnUpdateCutOption(option, pUI);
        else
            OnCutOption(option);
        return true;
    }
    default:
        return false;
    }
}

void CScenoraApp::OnFileOpen() {
    // The menu is grayed during a run; the key must not get around that.
    if (IsDetectionRunning())
        return;
    QString path;
    if (m_chooseOpenFile) {
        path = m_chooseOpenFile();
    } else {
        const QString dir =
            m_recent.GetSize() ? QFileInfo(m_recent.files().first()).absolutePath() : QString();
        path = QFileDialog::getOpenFileName(m_pMainWnd.get(), QStringLiteral("Open"), dir,
                                            QString::fromUtf8(app_text::kMovieFilter) +
                                                QStringLiteral(";;All Files (*)"));
    }
    if (!path.isEmpty())
        OpenDocumentFile(path);
}

void CScenoraApp::OnAppExit() {
    if (m_bExitQueued || m_bExited)
        return;
    if (CAppDocument* d = document(130); d && d->IsRunning())
        d->Stop();
    // The request comes from inside a handler of the main window; it is destroyed after the
    // handler has returned.
    m_bExitQueued = true;
    QMetaObject::invokeMethod(this, &CScenoraApp::finishExit, Qt::QueuedConnection);
}

void CScenoraApp::finishExit() {
    // A worker's call in progress (a message box of the run, say) returns first: the run can
    // only end after it.
    if (CQtDispatcher::InsideHandOff()) {
        QTimer::singleShot(50, this, &CScenoraApp::finishExit);
        return;
    }
    ExitInstance();
    emit exited();
    QCoreApplication::quit();
}

void CScenoraApp::OnUpdateCutOption(const CCutOption& option, CCmdUI* pUI) {
    CDetectionDocument* d = detectionDocument();
    pUI->Enable(d && !d->IsRunning());
    pUI->SetCheck(d ? (d->doc().*option.get)() : (m_settings.*option.saved)());
}

void CScenoraApp::OnCutOption(const CCutOption& option) {
    CDetectionDocument* d = detectionDocument();
    if (!d || d->IsRunning())
        return;
    const bool on = !(d->doc().*option.get)();
    (m_settings.*option.save)(on);
    (d->doc().*option.set)(on);
}

void CScenoraApp::OnAppAbout() {
    CAboutDlg dlg(m_pMainWnd.get());
    dlg.exec();
}

void CScenoraApp::ExitInstance() {
    if (m_bExited)
        return;
    m_bExited = true;
    m_settings.setRecentFiles(m_recent.files());
    m_settings.sync();
    // Workers first (they may be waiting on this thread), then the windows, then the
    // documents their views borrow.
    for (CDocTemplate& t : m_templates)
        if (t.document)
            t.document->Stop();
    for (CDocTemplate& t : m_templates)
        if (t.document)
            t.document->OnCloseDocument();
    m_pInstance.reset();
    if (m_pMainWnd) {
        m_pMainWnd->m_onClose = nullptr;
        m_pMainWnd->SetDetectionDocument(nullptr);
        m_pMainWnd->SetAppTarget(nullptr);
        m_pMainWnd->hide();
        m_pMainWnd.reset();
    }
    for (auto it = m_templates.rbegin(); it != m_templates.rend(); ++it)
        it->document.reset();
}
