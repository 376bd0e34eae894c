/*
 * Connects the detection, edit and player views to the application by filling in the factories of
 * its document templates. The factories run later, when the application creates its documents, and
 * each records its view in one shared CAppViewHost. A view's request goes to that host, which
 * looks up the main frame, the detection document or another view at the moment of the call and
 * does nothing, or returns an empty value, when the target is absent. In the other direction, the
 * detection document reaches the views through hooks set by its view factory. Commands arrive
 * through CViewTarget for the detection and edit views and through the document for the player.
 */
#include "app/SceneViews.h"

#include "app/DetectionDocument.h"
#include "app/Dialogs.h"
#include "app/MainFrame.h"
#include "app/MessageBox.h"
#include "app/ScenoraApp.h"
#include "app/ThreshBar.h"
#include "views/CutDetectionView.h"
#include "views/CutEditView.h"
#include "views/DifferenceGraph.h"
#include "views/MoviePlayer.h"

#include <QMenu>
#include <QPointer>
#include <memory>
#include <vector>

namespace {

// A view's commands as a command target: its update function fills the CCmdUI.
template <class View> class CViewTarget : public CCmdTarget {
public:
    explicit CViewTarget(View* view) : m_pView(view) {}
    bool OnCmdMsg(int nID, CCmdUI* pUI) override {
        // The QPointer turns null when the view is destroyed, so a target that outlives its view
        // declines the command instead of reaching into a dead widget.
        if (!m_pView || !m_pView->handlesCommand(nID))
            return false;
        // A null pUI means carry the command out; otherwise only its menu or button state is being
        // asked for.
        if (!pUI) {
            m_pView->onCommand(nID);
            return true;
        }
        const CCommandState s = m_pView->commandState(nID);
        pUI->Enable(s.enabled);
        // Only a selected radio item takes the first branch. An unselected one ends at
        // SetCheck(false), which clears a mark left from the previous update.
        if (s.radio)
            pUI->SetRadio(true);
        else if (s.checked)
            pUI->SetCheck(true);
        else
            pUI->SetCheck(false);
        // An empty text means the view has no wording of its own, so the item keeps the one it
        // has.
        if (!s.text.empty())
            pUI->SetText(QString::fromStdString(s.text));
        return true;
    }

private:
    QPointer<View> m_pView;
};

// Wraps the edit document for the application. The path is only recorded here; the inner
// document's open call takes none. The edit view holds a pointer to m_doc, so this object must
// outlive the view, which CScenoraApp::ExitInstance ensures by destroying the main window before
// the documents.
class CEditDocument : public CAppDocument {
public:
    bool OnOpenDocument(const QString& path) override {
        m_strPathName = path;
        return m_doc.OnOpenDocument();
    }
    CCutEditDoc m_doc;
};

class CPlayerDocument : public CAppDocument {
public:
    explicit CPlayerDocument(IViewHost* host) : m_doc(host) {}
    bool OnOpenDocument(const QString& path) override {
        m_strPathName = path;
        // The path is empty when the detection document could not open the movie, so the player is
        // then opened with no movie.
        return m_doc.OnOpenDocument(path);
    }
    // Player commands are handled here because the player's factory supplies no view target. As in
    // CViewTarget, a null pUI executes the command and a non-null one asks for its state.
    bool OnCmdMsg(int nID, CCmdUI* pUI) override {
        if (!m_doc.handlesCommand(nID))
            return false;
        if (pUI)
            pUI->Enable(m_doc.commandState(nID).enabled);
        else
            m_doc.onCommand(nID);
        return true;
    }
    CMoviePlayerDoc m_doc;
};

// What the views ask of the other windows, over the main frame and the detection document.
class CAppViewHost : public QObject, public IViewHost {
public:
    // As a child of the application object, the host is deleted by the QObject base destructor,
    // after ExitInstance has destroyed the windows and documents that use it.
    explicit CAppViewHost(CScenoraApp* app) : QObject(app), m_pApp(app) {}

    // Looked up on each call and never stored: the host is created before InitInstance makes the
    // main window, and it still exists after that window is gone. Callers therefore test for null.
    CMainFrame* frame() const { return m_pApp->mainFrame(); }
    CDetectionDocument* detection() const {
        return dynamic_cast<CDetectionDocument*>(m_pApp->document(130));
    }
    CCutDetectionDoc* doc() const {
        CDetectionDocument* d = detection();
        return d ? &d->doc() : nullptr;
    }

    bool hasDetectionFrame() override { return frame() && frame()->m_pDetectionFrame && doc(); }
    // Returns a reference, so the fallback has to be a member: m_empty lives as long as the host,
    // where a temporary would dangle. m_header serves thumbnailHeader in the same way.
    const CSceneList& scenes() override { return doc() ? doc()->scenes() : m_empty; }
    QSize frameSize() override { return doc() ? QSize(doc()->width(), doc()->height()) : QSize(); }
    const BITMAPINFOHEADER& thumbnailHeader() override {
        return doc() ? doc()->thumbHeader() : m_header;
    }
    std::unique_ptr<IFrameReader> newFrameReader() override {
        return doc() ? doc()->newFrameReader() : nullptr;
    }
    bool isDetectionRunning() override { return doc() && doc()->isRunning(); }
    void showSceneInfo(POSITION scene) override {
        if (doc())
            doc()->showSceneInfo(scene);
    }
    void saveScene(POSITION scene) override {
        if (doc() && scene)
            doc()->saveScene(scene);
    }
    void showScenesProperties(const CPositionList* list, const QString& title) override {
        if (doc())
            doc()->showScenesProperties(list, title.toStdString());
    }
    void makeMovie(const CPositionList& list) override {
        if (doc())
            doc()->makeMovie(list);
    }
    void saveEditList(const CPositionList& list) override {
        if (doc())
            doc()->saveEditList(list);
    }
    void saveAllClips(const CPositionList* list) override {
        if (doc())
            doc()->saveAllClips(list);
    }
    void htmlIndex(const CPositionList* list, bool clips) override {
        if (doc())
            doc()->htmlIndex(list, clips);
    }
    void insertScene(int frameNumber) override {
        if (!doc())
            return;
        // The selection is dropped before the scene list changes, so the view does not carry a
        // selection made on the old list into the update.
        if (m_pDetectionView)
            m_pDetectionView->ClearSelection();
        doc()->insertScene(frameNumber);
    }
    QWidget* detectionFrameWindow() override {
        return frame() ? frame()->m_pDetectionFrame : nullptr;
    }

    bool hasEditFrame() override { return frame() && frame()->m_pEditFrame && m_pEditView; }
    void addScenesToEdit(const CPositionList& list, const QPoint* screenPoint) override {
        if (!hasEditFrame())
            return;
        QWidget* f = frame()->m_pEditFrame;
        // Only a hidden or minimised window is restored. Calling showNormal on a visible maximised
        // one would take it out of that state.
        if (!f->isVisible() || f->isMinimized())
            f->showNormal();
        m_pEditView->OnAddScenesToEdit(list, screenPoint);
    }
    QWidget* editFrameWindow() override { return frame() ? frame()->m_pEditFrame : nullptr; }

    // Tests the frame before the raw m_pPlayerDoc. At exit the main window goes before the
    // documents, so the missing frame already stops calls that could otherwise use a stale
    // pointer.
    bool hasPlayerFrame() override { return frame() && frame()->m_pPlayerFrame && m_pPlayerDoc; }
    void playScene(POSITION scene) override {
        if (!hasPlayerFrame())
            return;
        frame()->OnShowMoviePlayer();
        m_pPlayerDoc->SetPlayScene(scene);
    }
    void playScenes(const CPositionList& list) override {
        if (!hasPlayerFrame())
            return;
        frame()->OnShowMoviePlayer();
        m_pPlayerDoc->SetPlayList(&list);
    }
    void showFrameInPlayer(int frameNumber) override {
        // The view is tested on its own because hasPlayerFrame covers just the frame and the
        // player document.
        if (!hasPlayerFrame() || !m_pPlayerView)
            return;
        frame()->OnShowMoviePlayer();
        m_pPlayerView->ShowFrame(frameNumber);
    }

    void setMessageText(const QString& text) override {
        if (frame())
            frame()->SetMessageText(text);
    }
    int messageBox(const QString& text, const QString& caption, unsigned style) override {
        Q_UNUSED(caption); // the application's boxes carry the application's title
        // With the caption left out, AppMessageBox fills in its default title; an installed
        // message hook answers this box too.
        return AppMessageBox(frame(), text, style);
    }
    std::optional<int> imageSizeDialog(int percent) override {
        CImageSizeSelectionDlg dlg(percent, frame());
        // A cancelled dialog gives nullopt, which the caller can tell apart from any percentage.
        if (dlg.exec() != QDialog::Accepted)
            return std::nullopt;
        return dlg.m_nSize;
    }
    void showContextMenu(int menuId, const QPoint& globalPos) override {
        if (!frame())
            return;
        // Command states are refreshed before the menu is created and shown.
        frame()->UpdateCommandUI();
        QMenu* menu = frame()->CreateContextMenu(menuId, frame());
        if (!menu)
            return;
        menu->exec(globalPos);
        // The menu is a child of the frame, so without this each right click would leave one more
        // menu alive until the frame is destroyed. Deletion waits for the event loop, as events
        // for the menu may still be pending.
        menu->deleteLater();
    }
    void commandStateChanged() override {
        if (frame())
            frame()->UpdateCommandUI();
    }

    // Keeps a view's command target as long as the application (the frame borrows it).
    CCmdTarget* keep(std::unique_ptr<CCmdTarget> target) {
        // The vector holds pointers, so its growth moves the unique_ptrs but not the targets, and
        // addresses returned earlier stay valid.
        m_targets.push_back(std::move(target));
        return m_targets.back().get();
    }

    // The views, once created (they live as long as their frames).
    QPointer<CCutDetectionView> m_pDetectionView;
    QPointer<CCutEditView> m_pEditView;
    // Points into the CPlayerDocument owned by the player template; it is a plain pointer, so it
    // does not turn null by itself as the QPointers do.
    CMoviePlayerDoc* m_pPlayerDoc = nullptr;
    QPointer<CMoviePlayerView> m_pPlayerView;

private:
    CScenoraApp* m_pApp;
    std::vector<std::unique_ptr<CCmdTarget>> m_targets;
    CSceneList m_empty;
    BITMAPINFOHEADER m_header{};
};

// The Difference Graph window over the detection document: the worker's records go to the
// graph's queue, a fresh run clears it, and its level line follows the threshold bar.
void installDifferenceGraph(CMainFrame* frame, CDetectionDocument& document, IViewHost* host) {
    if (!frame)
        return;
    auto* graph = new CDifferenceGraphView(host);
    frame->SetGraphView(graph);
    CCutDetectionDoc* doc = &document.doc();
    // The queue is shared: the observer may run on the worker after the window has gone.
    doc->setFrameObserver(
        [queue = graph->queue()](const FrameRecord& record) { queue->push(record); });
    // The hook can outlive the graph window, so it holds a guarded pointer and skips the clearing
    // once the graph is gone.
    QPointer<CDifferenceGraphView> guarded(graph);
    document.host().m_hooks.runReset = [guarded, doc] {
        if (guarded)
            guarded->Clear(doc->frameCount());
    };
    CThreshSliderCtrl* slider = frame->m_wndThreshBar->slider();
    // valueChanged fires only on a change, so the slider's present value is handed over once by
    // hand. With graph as the receiver, Qt drops the connection when the graph is destroyed.
    graph->SetThresholdSetting(slider->value());
    QObject::connect(slider, &QSlider::valueChanged, graph,
                     &CDifferenceGraphView::SetThresholdSetting);
}

} // namespace

void InstallSceneViews(CScenoraApp& app) {
    auto* host = new CAppViewHost(&app); // a child of the application
    // Only the view factory is replaced for this template; its document factory is left as it is.
    // A template that GetTemplate does not find is skipped.
    if (CDocTemplate* t = app.GetTemplate(130)) {
        t->createView = [host](CAppDocument* document, CCmdTarget*& viewTarget) -> QWidget* {
            auto* view = new CCutDetectionView(host);
            // Recorded before the hooks are set and OnInitialUpdate runs, so a callback raised
            // during either already finds the view.
            host->m_pDetectionView = view;
            viewTarget = host->keep(std::make_unique<CViewTarget<CCutDetectionView>>(view));
            // A document of another type still gets its view, but without the hooks and the
            // Difference Graph.
            if (auto* d = dynamic_cast<CDetectionDocument*>(document)) {
                CViewHooks& hooks = d->host().m_hooks;
                hooks.updateAllViews = [host](int hint) {
                    if (host->m_pDetectionView)
                        host->m_pDetectionView->OnUpdate(hint);
                };
                // Copies the function assigned just above, so this line must follow it; a later
                // change to updateAllViews would not carry over.
                hooks.scenesChanged = hooks.updateAllViews;
                // The edit view is looked up when the hook fires, because the application creates
                // the edit window after the detection window. Until then the call does nothing.
                hooks.clearEdit = [host] {
                    if (host->m_pEditView)
                        host->m_pEditView->OnClearEdit();
                };
                hooks.playScene = [host](POSITION scene) { host->playScene(scene); };
                hooks.playScenes = [host](const CPositionList& list) { host->playScenes(list); };
                hooks.addScenesToEdit = [host](const CPositionList& list) {
                    // The hook carries no screen position, hence the null point.
                    host->addScenesToEdit(list, nullptr);
                };
                installDifferenceGraph(host->frame(), *d, host);
            }
            view->OnInitialUpdate();
            return view;
        };
    }
    if (CDocTemplate* t = app.GetTemplate(131)) {
        t->createDocument = [] { return std::make_unique<CEditDocument>(); };
        t->createView = [host](CAppDocument* document, CCmdTarget*& viewTarget) -> QWidget* {
            // The static_cast relies on the createDocument set just above, which makes every
            // document of this template a CEditDocument. The two factories must be changed
            // together; the player template pairs its own in the same way.
            auto* view = new CCutEditView(&static_cast<CEditDocument*>(document)->m_doc, host);
            host->m_pEditView = view;
            viewTarget = host->keep(std::make_unique<CViewTarget<CCutEditView>>(view));
            view->OnInitialUpdate();
            return view;
        };
    }
    if (CDocTemplate* t = app.GetTemplate(132)) {
        t->createDocument = [host] { return std::make_unique<CPlayerDocument>(host); };
        t->createView = [host](CAppDocument* document, CCmdTarget*& viewTarget) -> QWidget* {
            auto* player = static_cast<CPlayerDocument*>(document);
            host->m_pPlayerDoc = &player->m_doc;
            // No view target: CPlayerDocument::OnCmdMsg answers the player's commands.
            viewTarget = nullptr;
            auto* view = new CMoviePlayerView(&player->m_doc, host);
            host->m_pPlayerView = view;
            return view;
        };
    }
}
