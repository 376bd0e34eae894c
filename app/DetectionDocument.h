// The detection document in the application: the library's CCutDetectionDoc with the window
// side of its host interface, and the hand-off of the worker's calls to this thread.
#pragma once

#include "app/Document.h"
#include "detection/CutDetectionDoc.h"
#include "streams/avi/SaveOptionsDialog.h"

#include <QHash>
#include <QObject>
#include <functional>
#include <memory>

class CMainFrame;
class QWidget;

// Wakes the user-interface thread to serve the worker's calls: a queued call that drains the
// hand-off. The worker blocks inside CUiHandOff::send until its call has run here.
class CQtDispatcher : public QObject, public IUiDispatcher {
    Q_OBJECT
public:
    void attach(CUiHandOff* handOff) { m_pHandOff = handOff; }
    void wake() override;
    // True while a worker's call runs on this thread (an exit must wait for it to return).
    static bool InsideHandOff() { return s_nDepth > 0; }

private:
    void drainNow();
    CUiHandOff* m_pHandOff = nullptr; // borrowed
    static int s_nDepth;
};

// The windows that show the detection document's scenes and frames.
class IDetectionViews {
public:
    virtual ~IDetectionViews() = default;
    virtual void updateAllViews(int hint) = 0; // hint -1: everything
    virtual void scenesChanged(int index) = 0;
    virtual void clearEdit() = 0;
    // A fresh run or a restart is about to start, or the movie is gone: what showed the
    // frames of the last run clears (the difference graph).
    virtual void runReset() = 0;
    virtual void playScene(POSITION scene) = 0;
    virtual void playScenes(const CPositionList& list) = 0;
    virtual void addScenesToEdit(const CPositionList& list) = 0;
};

// What the detection document asks of the windows, on the main frame and Qt dialogs.
class CGuiDetectionHost : public IDetectionHost {
public:
    // frame and views are borrowed; without views the calls for them do nothing.
    explicit CGuiDetectionHost(CMainFrame* frame, IDetectionViews* views = nullptr)
        : m_pFrame(frame), m_pViews(views) {}
    ~CGuiDetectionHost() override;
    void detach() { m_pFrame = nullptr; }

    void setMessageText(const std::string& text) override;
    void setMainWindowText(const std::string& text) override;
    bool isMainWindowMinimised() override;
    bool mainWindowExists() override;
    void repaintMainWindow() override;
    void beginWaitCursor() override;
    void endWaitCursor() override;
    int messageBox(const std::string& text, unsigned style) override;
    int getThreshold() override;
    void detectionStarted() override;
    void detectionEnded() override;
    void showMoviePlayer() override;
    void showDetectionView() override;
    void playMovie() override;
    bool pollSaveAbort() override;

    void updateAllViews(int hint) override;
    void scenesChanged(int index) override;
    void clearEdit() override;
    void playScene(POSITION scene) override;
    void playScenes(const CPositionList& scenes) override;
    void addScenesToEdit(const CPositionList& scenes) override;

    std::optional<std::string> saveFileDialog(const FileDialogRequest& request) override;
    std::optional<std::string> folderDialog(const std::string& title) override;
    std::optional<std::string> sceneSaveDialog(int scene, const std::string& defaultName) override;
    Quadrel::SaveOptionsDialog* saveOptionsDialog() override;
    std::optional<int> processingFpsDialog(int current) override;
    std::optional<ProcessingInterval> intervalDialog(int start, int length, int total) override;
    void showMovieProperties(const MovieProperties& properties) override;
    void showScenesProperties(const ScenesProperties& properties) override;
    void showPreview(const std::string& caption, const std::string& path) override;

    IDetectionViews* views() const { return m_pViews; }
    // The open movie's path, where save dialogs start until a save of their kind was made.
    std::function<QString()> m_moviePath;

protected:
    QWidget* parentWindow() const;
    // The folder a save dialog of that kind starts in, and the one it ended in.
    QString saveFolder(const QString& kind) const;
    void rememberSaveFolder(const QString& kind, const QString& chosenPath, bool isFolder);
    CMainFrame* m_pFrame;      // borrowed
    IDetectionViews* m_pViews; // borrowed
    int m_nWaitCursors = 0;
    std::unique_ptr<Quadrel::SaveOptionsDialog> m_pSaveOptions;
    QHash<QString, QString> m_saveFolders; // by dialog title, for this run of the application
};

class CDetectionDocument : public CAppDocument {
public:
    // frame and views are borrowed; host null: the Qt host over frame and views.
    CDetectionDocument(CMainFrame* frame, std::unique_ptr<IMovieEngine> engine,
                       IDetectionViews* views = nullptr,
                       std::unique_ptr<CGuiDetectionHost> host = nullptr);
    ~CDetectionDocument() override;

    bool OnOpenDocument(const QString& path) override;
    QString GetTitle() const override;
    QString GetPathName() const override;
    bool IsRunning() const override;
    void Stop() override;
    void OnCloseDocument() override;
    bool OnCmdMsg(int nID, CCmdUI* pUI) override;

    CCutDetectionDoc& doc() { return *m_pDoc; }
    CGuiDetectionHost& host() { return *m_pHost; }
    // The commands the document answers.
    static bool Handles(int id);

private:
    std::unique_ptr<CQtDispatcher> m_pDispatcher;
    std::unique_ptr<CGuiDetectionHost> m_pHost;
    std::unique_ptr<CCutDetectionDoc> m_pDoc;
};
