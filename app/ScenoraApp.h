// The application object: settings, the three document templates, the main frame, opening
// movies from every source (File Open, recent files, drops, the command line, later launches).
#pragma once

#include "app/ChildFrame.h"
#include "app/CmdTarget.h"
#include "app/Document.h"
#include "app/Settings.h"

#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class CMainFrame;
class CSingleInstance;
struct CCutOption;

struct CAppOptions {
    QString settingsFolder; // empty: the user's settings
    QString instanceName;   // empty: no single-instance server
    bool show = true;       // show the main window (maximised)
};

// A document type: its document, its view and its fixed child frame.
struct CDocTemplate {
    int id; // 130 detection, 131 edit, 132 movie player
    CChildFrame::Kind kind;
    std::function<std::unique_ptr<CAppDocument>()> createDocument;
    // Builds the view widget for the document; viewTarget receives its command target.
    std::function<QWidget*(CAppDocument*, CCmdTarget*& viewTarget)> createView;
    std::unique_ptr<CAppDocument> document;
    CChildFrame* frame = nullptr;
};

class CScenoraApp : public QObject, public CCmdTarget {
    Q_OBJECT
public:
    explicit CScenoraApp(CAppOptions options = {});
    ~CScenoraApp() override;

    // Replaces a template's factories before InitInstance (the views' own documents).
    CDocTemplate* GetTemplate(int id);

    // Start-up; false ends the application without a message.
    bool InitInstance(const QStringList& arguments);
    // No path: creates the missing documents with their frames and registers the frames.
    // A path: adds it to the recent files and gives it to every document.
    CAppDocument* OpenDocumentFile(const QString& path = QString());
    // Stops the worker, destroys windows and documents, writes the settings.
    void ExitInstance();

    bool OnCmdMsg(int nID, CCmdUI* pUI) override;

    CMainFrame* mainFrame() const { return m_pMainWnd.get(); }
    CAppDocument* document(int templateId) const;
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
    void OnFileOpen();
    void OnAppExit();
    void OnAppAbout();
    // Locate Cuts Exactly and Cut Guards: kept in the settings and given to the detection
    // document; changed only while no detection runs.
    void OnUpdateCutOption(const CCutOption& option, CCmdUI* pUI);
    void OnCutOption(const CCutOption& option);
    // Tools, Export Timeline (app/TimelineExport.cpp).
    void OnUpdateExportTimeline(CCmdUI* pUI);
    void OnExportTimeline();
    class CDetectionDocument* detectionDocument() const;
    void finishExit();
    void createDocument(CDocTemplate& t, bool register_);

    CAppOptions m_options;
    CAppSettings m_settings;
    CRecentFileList m_recent{4};
    std::vector<CDocTemplate> m_templates;
    std::unique_ptr<CMainFrame> m_pMainWnd;
    std::unique_ptr<CSingleInstance> m_pInstance;
    bool m_bExited = false;
    bool m_bExitQueued = false;
};
