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
#include <QTimer>
#include <QUrl>

using namespace app_cmd;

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

CScenoraApp::CScenoraApp(CAppOptions options, std::unique_ptr<IAppFactory> factory)
    : m_pFactory(std::move(factory)), m_options(std::move(options)),
      m_settings(m_options.settingsFolder) {
    m_templates.push_back(
        {DocTemplateId::Detection, CChildFrame::Kind::Detection, nullptr, nullptr});
    m_templates.push_back({DocTemplateId::Edit, CChildFrame::Kind::Edit, nullptr, nullptr});
    m_templates.push_back({DocTemplateId::Player, CChildFrame::Kind::Player, nullptr, nullptr});
}

CScenoraApp::~CScenoraApp() {
    ExitInstance();
}

CAppDocument* CScenoraApp::document(DocTemplateId id) const {
    for (const CDocTemplate& t : m_templates)
        if (t.id == id)
            return t.document.get();
    return nullptr;
}

bool CScenoraApp::IsDetectionRunning() const {
    const CAppDocument* d = document(DocTemplateId::Detection);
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
    m_pMainWnd->SetOwner(this);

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
    t.document = m_pFactory->createDocument(t.id, *this);
    const CAppView view = m_pFactory->createView(t.id, *t.document, *this);
    t.frame = m_pMainWnd->CreateChildFrame(t.kind, view.widget, view.target, t.document.get());
    if (t.kind == CChildFrame::Kind::Detection)
        m_pMainWnd->SetDetectionDocument(t.document.get());
    if (CDetectionDocument* d = dynamic_cast<CDetectionDocument*>(t.document.get())) {
        for (const CCutOption* option : {&kExactCuts, &kCutGuards})
            (d->doc().*option->set)((m_settings.*option->saved)());
    }
}

CDetectionDocument* CScenoraApp::detectionDocument() const {
    return dynamic_cast<CDetectionDocument*>(document(DocTemplateId::Detection));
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
        if (t.id == DocTemplateId::Detection)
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

const CCommandTable<CScenoraApp>& CScenoraApp::commands() {
    using App = CScenoraApp;
    using S = CCommandState;
    // A recent file: the grayed placeholder while the list is empty.
    static const auto recentFile = [](const App& a, int id) {
        const int i = id - ID_FILE_MRU_FILE1;
        S s;
        if (a.m_recent.GetSize() == 0) {
            s.visible = i == 0;
            s.text = app_text::kRecentPlaceholder;
        } else {
            s = S::enabledIf(!a.IsDetectionRunning());
            s.visible = i < a.m_recent.GetSize();
            s.text = a.m_recent.MenuText(i).toStdString();
        }
        return s;
    };
    static const auto openRecentFile = [](App& a, int id) {
        const int i = id - ID_FILE_MRU_FILE1;
        if (i < a.m_recent.GetSize()) {
            const QString file = a.m_recent.files().at(i);
            a.OpenDocumentFile(file);
        }
    };
    static const auto cutOption = [](int id) -> const CCutOption& {
        return id == ID_EXACT_CUTS ? kExactCuts : kCutGuards;
    };
    static const auto cutOptionState = [](const App& a, int id) {
        return a.cutOptionState(cutOption(id));
    };
    static const auto toggleCutOption = [](App& a, int id) { a.OnCutOption(cutOption(id)); };
    static_assert(kMaxRecentFiles == 4);
    static const CCommandTable<App> table{
        {ID_FILE_OPEN, [](const App& a, int) { return S::enabledIf(!a.IsDetectionRunning()); },
         [](App& a, int) { a.OnFileOpen(); }},
        {ID_FILE_MRU_FILE1, recentFile, openRecentFile},
        {ID_FILE_MRU_FILE1 + 1, recentFile, openRecentFile},
        {ID_FILE_MRU_FILE1 + 2, recentFile, openRecentFile},
        {ID_FILE_MRU_FILE1 + 3, recentFile, openRecentFile},
        {ID_APP_EXIT, [](const App&, int) { return S::enabledIf(true); },
         [](App& a, int) { a.OnAppExit(); }},
        {ID_APP_ABOUT, [](const App&, int) { return S::enabledIf(true); },
         [](App& a, int) { a.OnAppAbout(); }},
        {ID_EXACT_CUTS, cutOptionState, toggleCutOption},
        {ID_CUT_GUARDS, cutOptionState, toggleCutOption},
        {ID_EXPORT_TIMELINE, [](const App& a, int) { return a.exportTimelineState(); },
         [](App& a, int) { a.OnExportTimeline(); }},
    };
    return table;
}

bool CScenoraApp::OnCmdMsg(int nID, CCmdUI* pUI) {
    return RouteCommand(commands(), *this, nID, pUI);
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
    if (CAppDocument* d = document(DocTemplateId::Detection); d && d->IsRunning())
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

CCommandState CScenoraApp::cutOptionState(const CCutOption& option) const {
    CDetectionDocument* d = detectionDocument();
    return CCommandState::check(d && !d->IsRunning(),
                                d ? (d->doc().*option.get)() : (m_settings.*option.saved)());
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
        m_pMainWnd->SetOwner(nullptr);
        m_pMainWnd->SetDetectionDocument(nullptr);
        m_pMainWnd->hide();
        m_pMainWnd.reset();
    }
    for (auto it = m_templates.rbegin(); it != m_templates.rend(); ++it)
        it->document.reset();
}
