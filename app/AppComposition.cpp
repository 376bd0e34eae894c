/*
 * Builds the documents and views of the application's three templates and connects them.
 * CSceneViewsFactory creates them on request, and one CAppViewHost, made on the first request,
 * carries calls between the windows: a view asks the host, which finds the main frame, the
 * detection document or another view and forwards the call. createView registers each view with
 * the host, so requests that need a view have no effect until it exists. For detection it also
 * attaches the difference graph to the document and the threshold slider.
 */
#include "app/AppComposition.h"

#include "app/DetectionDocument.h"
#include "app/Dialogs.h"
#include "app/MainFrame.h"
#include "app/MessageBox.h"
#include "app/ScenoraApp.h"
#include "app/ThreshBar.h"
#include "app/TimelineExport.h"
#include "detection/QuadrelEngine.h"
#include "views/CutDetectionView.h"
#include "views/CutEditView.h"
#include "views/DifferenceGraph.h"
#include "views/MoviePlayer.h"

#include <QMenu>
#include <QPointer>
#include <memory>
#include <vector>

namespace {

// A view's commands as a command target, as long as the view exists.
template <class View> class CViewTarget : public CCmdTarget {
public:
    explicit CViewTarget(View* view) : m_pView(view) {}
    bool OnCmdMsg(int nID, CCmdUI* pUI) override {
        // The QPointer turns null when Qt destroys the view; the command then counts as not
        // handled instead of reaching a dead object.
        return m_pView && RouteCommand(*m_pView, nID, pUI);
    }

private:
    QPointer<View> m_pView;
};

class CEditDocument : public CAppDocument, public CEditListSource {
public:
    // The path is only recorded here; the inner document is opened without it.
    bool OnOpenDocument(const QString& path) override {
        m_strPathName = path;
        return m_doc.OnOpenDocument();
    }
    CPositionList EditList() const override { return m_doc.editList(); }
    CCutEditDoc m_doc;
};

class CPlayerDocument : public CAppDocument {
public:
    explicit CPlayerDocument(IViewHost* host) : m_doc(host) {}
    // An empty path (the movie could not be opened) takes the last movie out of the player.
    bool OnOpenDocument(const QString& path) override {
        m_strPathName = path;
        // m_unload is empty until createView has built the player view, hence the second test. The
        // old movie is taken out before the document handles the empty path.
        if (path.isEmpty() && m_unload)
            m_unload();
        return m_doc.OnOpenDocument(path);
    }
    // Player commands are routed to the document, which is why createView returns no command
    // target for the player view.
    bool OnCmdMsg(int nID, CCmdUI* pUI) override { return RouteCommand(m_doc, nID, pUI); }
    CMoviePlayerDoc m_doc;
    std::function<void()> m_unload; // empties the view's player
};

// What the views ask of the other windows, over the main frame and the detection document;
// and what the detection document asks of the views.
class CAppViewHost : public IViewHost, public IDetectionViews {
public:
    // Keeps the application rather than the frame or document, and looks those up on each call.
    // They may therefore appear after the host is built, and each request has to cope with their
    // absence.
    explicit CAppViewHost(CScenoraApp* app) : m_pApp(app) {}

    CMainFrame* frame() const { return m_pApp->mainFrame(); }
    CDetectionDocument* detection() const {
        // Gives null both when no such document is open and when it is of another type, so callers
        // need a single test.
        return dynamic_cast<CDetectionDocument*>(m_pApp->document(DocTemplateId::Detection));
    }
    CCutDetectionDoc* doc() const {
        CDetectionDocument* d = detection();
        return d ? &d->doc() : nullptr;
    }

    bool hasDetectionFrame() override { return frame() && frame()->m_pDetectionFrame && doc(); }
    // The caller gets a reference, so an empty list owned by the host stands in when there is no
    // document. thumbnailHeader does the same with a zeroed header.
    const CSceneList& scenes() override { return doc() ? doc()->scenes() : m_empty; }
    QSize frameSize() override { return doc() ? QSize(doc()->width(), doc()->height()) : QSize(); }
    const BITMAPINFOHEADER& thumbnailHeader() override {
        return doc() ? doc()->thumbHeader() : m_header;
    }
    int frameCount() override { return doc() ? doc()->frameCount() : 0; }
    int durationMs() override { return doc() ? doc()->durationMs() : 0; }
    std::unique_ptr<IFrameReader> newFrameReader() override {
        return doc() ? doc()->newFrameReader() : nullptr;
    }
    bool isDetectionRunning() override { return doc() && doc()->isRunning(); }
    void showSceneInfo(POSITION scene) override {
        if (doc())
            doc()->showSceneInfo(scene);
    }
    void saveScene(POSITION scene) override {
        // A null position is ignored here, whereas showSceneInfo passes it on to the document.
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
        // The selection is dropped before the insertion, so the view does not carry one made on
        // the old list into the new one.
        if (m_pDetectionView)
            m_pDetectionView->ClearSelection();
        doc()->insertScene(frameNumber);
    }
    QWidget* detectionFrameWindow() override {
        return frame() ? frame()->m_pDetectionFrame : nullptr;
    }

    // Needs the view as well as its frame, because addScenesToEdit calls the view without a
    // further test.
    bool hasEditFrame() override { return frame() && frame()->m_pEditFrame && m_pEditView; }
    void addScenesToEdit(const CPositionList& list, const QPoint* screenPoint) override {
        if (!hasEditFrame())
            return;
        QWidget* f = frame()->m_pEditFrame;
        // Restores the window only when it is hidden or minimized, so a maximized one keeps its
        // size.
        if (!f->isVisible() || f->isMinimized())
            f->showNormal();
        m_pEditView->OnAddScenesToEdit(list, screenPoint);
    }
    QWidget* editFrameWindow() override { return frame() ? frame()->m_pEditFrame : nullptr; }

    // Tests the player document, which receives scenes and play lists. showFrameInPlayer talks to
    // the view instead and therefore tests that too.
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
        return AppMessageBox(frame(), text, style, caption);
    }
    std::optional<int> imageSizeDialog(int percent) override {
        CImageSizeSelectionDlg dlg(percent, frame());
        // A cancelled dialog yields an empty optional, which cannot be confused with a chosen
        // size.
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
        // exec returns once the menu has closed; deleteLater leaves the deletion to the event
        // loop, after any work still pending on the menu.
        menu->deleteLater();
    }
    void commandStateChanged() override {
        if (frame())
            frame()->UpdateCommandUI();
    }

    // ---- IDetectionViews
    void updateAllViews(int hint) override {
        // Reaches the detection view alone; the edit view and the graph have their own calls,
        // clearEdit and runReset.
        if (m_pDetectionView)
            m_pDetectionView->OnUpdate(hint);
    }
    // The scene index travels as the update hint, so OnUpdate receives both kinds of value through
    // one parameter.
    void scenesChanged(int index) override { updateAllViews(index); }
    void clearEdit() override {
        if (m_pEditView)
            m_pEditView->OnClearEdit();
    }
    void runReset() override {
        // The graph is cleared for the frame count of the current document, so both must exist.
        if (m_pGraph && doc())
            m_pGraph->Clear(doc()->frameCount());
    }
    // playScene and playScenes as the views ask them.
    void addScenesToEdit(const CPositionList& list) override { addScenesToEdit(list, nullptr); }

    // The views, once created (they live as long as their frames).
    QPointer<CCutDetectionView> m_pDetectionView;
    QPointer<CCutEditView> m_pEditView;
    // Null until createView handles the player template, which keeps hasPlayerFrame false up to
    // then.
    CMoviePlayerDoc* m_pPlayerDoc = nullptr;
    QPointer<CMoviePlayerView> m_pPlayerView;
    QPointer<CDifferenceGraphView> m_pGraph;

private:
    CScenoraApp* m_pApp;
    CSceneList m_empty;
    BITMAPINFOHEADER m_header{};
};

// The Difference Graph window over the detection document: the worker's records go to the
// graph's queue, a fresh run clears it (CAppViewHost::runReset), and its level line follows
// the threshold bar.
CDifferenceGraphView* installDifferenceGraph(CMainFrame* frame, CCutDetectionDoc& doc,
                                             IViewHost* host) {
    auto* graph = new CDifferenceGraphView(host);
    frame->SetGraphView(graph);
    // The queue is shared: the observer may run on the worker after the window has gone.
    doc.setFrameObserver(
        [queue = graph->queue()](const FrameRecord& record) { queue->push(record); });
    CThreshSliderCtrl* slider = frame->m_wndThreshBar->slider();
    // valueChanged fires only when the slider moves, so the starting level has to be copied once
    // by hand.
    graph->SetThresholdSetting(slider->value());
    // With the graph as receiver, Qt drops the connection when the graph is destroyed.
    QObject::connect(slider, &QSlider::valueChanged, graph,
                     &CDifferenceGraphView::SetThresholdSetting);
    return graph;
}

class CSceneViewsFactory : public IAppFactory {
public:
    std::unique_ptr<CAppDocument> createDocument(DocTemplateId id, CScenoraApp& app) override {
        // The same host goes to the detection and player documents here and to all views later, so
        // what createView registers is visible to documents built earlier.
        CAppViewHost* host = this->host(app);
        switch (id) {
        case DocTemplateId::Detection:
            return std::make_unique<CDetectionDocument>(app.mainFrame(), makeQuadrelEngine(), host);
        case DocTemplateId::Edit:
            return std::make_unique<CEditDocument>();
        case DocTemplateId::Player:
            return std::make_unique<CPlayerDocument>(host);
        }
        // Reached only for an id outside the three templates.
        return nullptr;
    }

    CAppView createView(DocTemplateId id, CAppDocument& document, CScenoraApp& app) override {
        CAppViewHost* host = this->host(app);
        switch (id) {
        case DocTemplateId::Detection: {
            auto* view = new CCutDetectionView(host);
            // Registered before OnInitialUpdate, so a call that comes back through the host during
            // that update finds the view.
            host->m_pDetectionView = view;
            CCmdTarget* target = keep(std::make_unique<CViewTarget<CCutDetectionView>>(view));
            // The graph is installed only when there is a main frame to hold it and the document
            // really is a CDetectionDocument; the view itself works without it.
            if (auto* d = dynamic_cast<CDetectionDocument*>(&document); d && app.mainFrame())
                host->m_pGraph = installDifferenceGraph(app.mainFrame(), d->doc(), host);
            view->OnInitialUpdate();
            return {view, target};
        }
        case DocTemplateId::Edit: {
            // The unchecked cast relies on createDocument having made the document for the same
            // id; passing a document of another template would break it. The player case relies on
            // the same pairing.
            auto* view = new CCutEditView(&static_cast<CEditDocument&>(document).m_doc, host);
            host->m_pEditView = view;
            CCmdTarget* target = keep(std::make_unique<CViewTarget<CCutEditView>>(view));
            view->OnInitialUpdate();
            return {view, target};
        }
        case DocTemplateId::Player: {
            auto& player = static_cast<CPlayerDocument&>(document);
            host->m_pPlayerDoc = &player.m_doc;
            auto* view = new CMoviePlayerView(&player.m_doc, host);
            host->m_pPlayerView = view;
            // The document may call this after the view has gone, so the lambda holds a guarded
            // pointer and does nothing once it is null. An empty file name takes the movie out of
            // the player.
            player.m_unload = [guarded = QPointer<CMoviePlayerView>(view)] {
                if (guarded)
                    guarded->movie().SetFileName(QString());
            };
            return {view, nullptr};
        }
        }
        return {};
    }

private:
    CAppViewHost* host(CScenoraApp& app) {
        // The host is built for the application of the first call; later calls return the same
        // host whatever application they pass.
        if (!m_pHost)
            m_pHost = std::make_unique<CAppViewHost>(&app);
        return m_pHost.get();
    }
    // Keeps a view's command target as long as the application (the frame borrows it).
    CCmdTarget* keep(std::unique_ptr<CCmdTarget> target) {
        m_targets.push_back(std::move(target));
        // The returned pointer stays valid as the vector grows: reallocation moves the
        // unique_ptrs, not the targets they own. Targets are not removed when a view closes, as
        // CViewTarget copes with a missing view.
        return m_targets.back().get();
    }

    std::unique_ptr<CAppViewHost> m_pHost; // one host serves all three views
    std::vector<std::unique_ptr<CCmdTarget>> m_targets;
};

} // namespace

// The factory owns the host and the command targets, so the caller must keep it alive as long as
// any document, view or frame uses them.
std::unique_ptr<IAppFactory> makeSceneViewsFactory() {
    return std::make_unique<CSceneViewsFactory>();
}
