// The main window: an MDI area with the three fixed child windows, the rebar (toolbar and
// threshold bar), the status bar with one message pane, the menus and the command routing.
#pragma once

#include "app/ChildFrame.h"
#include "app/CmdTarget.h"

#include <QHash>
#include <QMainWindow>
#include <QPointer>

class CAppDocument;
class CThreshDialogBar;
class CHelpDlg;
class QAction;
class QDockWidget;
class QMdiArea;
class QMenu;
class QStatusBar;
class QToolBar;

// The arithmetic of Restore Locations. topHeight is the Detection View's height as the window
// took it (it may refuse a size); pass -1 to assume it took what it was given.
struct CChildLayout {
    QRect detection, edit, player;
    int available = 0;
};
CChildLayout ComputeChildLayout(int clientWidth, int clientHeight, int rebarHeight,
                                int statusHeight, int topHeight = -1);

// What the main frame asks of the application that owns it; it is also offered every command
// after the frames.
class CFrameOwner : public CCmdTarget {
public:
    // Whether a movie may be opened now (not while a detection runs).
    virtual bool CanOpenFile() const = 0;
    // Opens a dropped file.
    virtual void OpenFile(const QString& path) = 0;
    // The main window was asked to close; the owner decides (exit procedure).
    virtual void OnCloseRequest() = 0;
};

class CMainFrame : public QMainWindow, public CCmdTarget {
    Q_OBJECT
public:
    CMainFrame();
    ~CMainFrame() override;

    // Creates the bars, menus and actions; false when a bar cannot be made.
    bool LoadFrame();

    // The application (borrowed); without one a drop is refused and a close closes.
    void SetOwner(CFrameOwner* owner) { m_pOwner = owner; }
    // The detection document, for the title (borrowed).
    void SetDetectionDocument(CAppDocument* doc) { m_pDetectionDoc = doc; }

    CChildFrame* CreateChildFrame(CChildFrame::Kind kind, QWidget* view, CCmdTarget* viewTarget,
                                  CCmdTarget* docTarget);
    void RegisterChildFrames();
    void RestoreLocations();
    void ToggleChildFrame(CChildFrame* frame);
    void ToggleThresholdBar();
    // Puts the difference graph's view into its window (the window takes ownership).
    void SetGraphView(QWidget* view);

    // The messages the detection side sends to the main frame; -1 when the frame they act on
    // is not registered or the pointer is null.
    int OnShowMoviePlayer();
    int OnShowDetectionView();
    int OnGetThreshold(int* pThreshold) const;
    void OnDetectionStarted();
    void OnDetectionEnded();

    // Routing of a command (pUI null) or of its update request.
    bool OnCmdMsg(int nID, CCmdUI* pUI) override;
    // Carries out a command; false when nobody handles it.
    bool OnCommand(int nID);
    // The command's state as the routing reports it: disabled when nobody handles it.
    CCmdUI QueryCommand(int nID);
    // Re-runs every command's update and applies it to the actions (menus and toolbar).
    void UpdateCommandUI();

    void SetMessageText(const QString& text);
    QString GetMessageText() const;
    void UpdateTitle();
    // From now on a resize keeps the child windows where they are.
    void EndStartUpLayout() { m_bRelaidOutWhenShown = true; }
    // A context menu (147 .. 150) whose items route like the main menu; owned by parent.
    QMenu* CreateContextMenu(int resourceId, QWidget* parent);

    QAction* action(int id) const { return m_actions.value(id); }
    QMenu* menu(const QString& title) const; // a popup of the menu bar by its text
    QMdiArea* mdiArea() const { return m_pMdiArea; }
    CChildFrame* activeChild() const;

    QStatusBar* m_wndStatusBar = nullptr;
    QWidget* m_wndReBar = nullptr;
    QToolBar* m_wndToolBar = nullptr;
    CThreshDialogBar* m_wndThreshBar = nullptr;
    // The Difference Graph window, docked under the child windows; hidden until View shows it.
    QDockWidget* m_wndGraphBar = nullptr;
    CChildFrame* m_pEditFrame = nullptr;
    CChildFrame* m_pPlayerFrame = nullptr;
    CChildFrame* m_pDetectionFrame = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The frame's own commands: bars, child windows, window layout, help.
    static const CCommandTable<CMainFrame>& commands();
    bool FrameCmdMsg(int nID, CCmdUI* pUI);
    void createActions();
    void buildMenu(QMenu* menu, const std::vector<struct CMenuEntry>& entries);
    void applyUI(QAction* action, const CCmdUI& ui);
    void tile(bool horizontal);
    void showHelp();
    QString droppedFile(const class QMimeData* mime) const;

    QMdiArea* m_pMdiArea = nullptr;
    CFrameOwner* m_pOwner = nullptr;
    CAppDocument* m_pDetectionDoc = nullptr;
    QHash<int, QAction*> m_actions;
    QPointer<CHelpDlg> m_pHelp;
    bool m_bRelaidOutWhenShown = false;
    bool m_bClosing = false;
};
