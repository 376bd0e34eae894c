// The application object: settings, the three document templates, the main frame, opening
// movies from every source (File Open, recent files, drops, the command line, later launches).
#pragma once

#include "app/AppComposition.h"
#include "app/ChildFrame.h"
#include "app/Document.h"
#include "app/MainFrame.h"
#include "app/Settings.h"

#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class CSingleInstance;
struct CCutOption;

struct CAppOptions {
    QString settingsFolder; // empty: the user's settings
    QString instanceName;   // empty: no single-instance server
    bool show = true;       // show the main window (maximised)
};

// A document type: its document, its view (built by the factory) and its fixed child frame.
struct CDocTemplate {
    DocTemplateId id;
    CChildFrame::Kind kind;
    std::unique_ptr<CAppDocument> document;
    CChildFrame* frame = nullptr;
};

class CScenoraApp : public QObject, public CFrameOwner {
    Q_OBJECT
public:
    // factory builds the documents and views (makeSceneViewsFactory() for the program).
    CScenoraApp(CAppOptions options, std::unique_ptr<IAppFactory> factory);
    ~CScenoraApp() override;

    // Start-up; false ends the application without a message.
    bool InitInstance(const QStringList& arguments);
    // No path: creates the missing documents with their frames and registers the frames.
    // A path: adds it to the recent files and gives it to every document.
    CAppDocument* OpenDocumentFile(const QString& path = QString());
    // Stops the worker, destroys windows and documents, writes the settings.
    void ExitInstance();

    bool OnCmdMsg(int nID, CCmdUI* pUI) override;
    bool CanOpenFile() const override { return !IsDetectionRunning(); }
    void OpenFile(const QString& path) override { OpenDocumentFile(path); }
    void OnCloseRequest() override { OnAppExit(); }

    CMainFrame* mainFrame() const { return m_pMainWnd.get(); }
    CAppDocument* document(DocTemplateId id) const;
    bool IsDetectionRunning() const;
    const CRecentFileList& recentFiles() const { return m_recent; }
    CAppSettings& settings() { return m_settings; }
    // The path given on the command line, if any.
    static QString CommandLinePath(const QStringList& arguments);

    // Called instead of the file dialog (tests): returns the chosen path or empty.
    std::function<QString()> m_chooseOpenFile;

signals:
    void exited();

private:
    // File Open, the recent files, Exit, About and the cut options of the Options menu.
    static const CCommandTable<CScenoraApp>& commands();
    void OnFileOpen();
    void OnAppExit();
    void OnAppAbout();
    // Locate Cuts Exactly and Cut Guards: kept in the settings and given to the detection
    // document; changed only while no detection runs.
    CCommandState cutOptionState(const CCutOption& option) const;
    void OnCutOption(const CCutOption& option);
    // Tools, Export Timeline (app/TimelineExport.cpp).
    CCommandState exportTimelineState() const;
    void OnExportTimeline();
    class CDetectionDocument* detectionDocument() const;
    void finishExit();
    void createDocument(CDocTemplate& t, bool register_);

    std::unique_ptr<IAppFactory> m_pFactory; // first: the views it built go before it
    CAppOptions m_options;
    CAppSettings m_settings;
    CRecentFileList m_recent{4};
    std::vector<CDocTemplate> m_templates;
    std::unique_ptr<CMainFrame> m_pMainWnd;
    std::unique_ptr<CSingleInstance> m_pInstance;
    bool m_bExited = false;
    bool m_bExitQueued = false;
};
