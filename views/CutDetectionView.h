// The detection view: the detection document's scene list as a grid of thumbnails that follows
// a running detection, with a selection that the commands act on, status-bar information under
// the mouse, play on double click and dragging of the selection onto the Edit View.
#pragma once

#include "detection/CutDetectionDoc.h"
#include "views/SceneGridView.h"

class CCutDetectionView : public CSceneGridView {
    Q_OBJECT
public:
    // host is borrowed; its detection frame is this view's frame.
    explicit CCutDetectionView(IViewHost* host, QWidget* parent = nullptr);

    // Commands of the view (ids in views_cmd); false when the view does not handle the id.
    static const CCommandTable<CCutDetectionView>& commands();
    bool handlesCommand(int id) const;
    CCommandState commandState(int id) const;
    void onCommand(int id);

    // The selected scenes' positions in ascending index order.
    CPositionList selectedPositions() const;

protected:
    int itemCount() const override;
    int paintCount(const CSceneList::Items& items) const override {
        return static_cast<int>(items.size());
    }
    POSITION paintScene(const CSceneList::Items& items, int i) const override {
        return items[static_cast<std::size_t>(i)].get();
    }

    void resizeEvent(class QResizeEvent* e) override;
    void mousePressEvent(class QMouseEvent* e) override;
    void mouseMoveEvent(class QMouseEvent* e) override;
    void mouseReleaseEvent(class QMouseEvent* e) override;
    void mouseDoubleClickEvent(class QMouseEvent* e) override;
    void keyPressEvent(class QKeyEvent* e) override;
    void keyReleaseEvent(class QKeyEvent* e) override;
    void contextMenuEvent(class QContextMenuEvent* e) override;

private:
    bool running() const;
    void relayout(int depth);
    // OnUpdate also serves WM_SCENES_CHANGED: the hint is then the tail during a run, one past
    // it when the tail went away.
    void update(int hint, int depth) override;
    POSITION sceneAt(int i) const;

    int m_nLayoutDepth = 0;
};
