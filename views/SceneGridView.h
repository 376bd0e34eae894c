// The scrolled thumbnail grid both scene views are built on: layout state, scroll sizes, cell
// invalidation, painting of the visible cells from cached scaled thumbnails, and the key and
// mouse plumbing into the shared selection rules.
#pragma once

#include "views/SceneGrid.h"
#include "views/ThumbnailCache.h"
#include "views/ViewHost.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <optional>

class CSceneGridView : public QAbstractScrollArea {
    Q_OBJECT
public:
    // host is borrowed and must outlive the view.
    CSceneGridView(IViewHost* host, bool clearResetsFocus, QWidget* parent);

    float scale() const { return m_fScale; }
    int columns() const { return m_nColumns; }
    int cellWidth() const { return m_nCellWidth; }
    int cellHeight() const { return m_nCellHeight; }
    CGridGeometry geometry() const;
    const CSceneSelection& selection() const { return m_selection; }
    bool isDragging() const { return m_bDragging; }
    QPoint scrollPosition() const;
    QSize scrollSize() const { return m_scrollSize; }
    QSize clientSize() const;
    // Index under a point in document coordinates, -1 for none.
    int HitTest(QPoint docPoint) const;
    void EnsureVisible(int i);
    // Paints the visible cells into p as the viewport would (benchmarks and screenshots);
    // thumbnails are scaled for the painter's device pixel ratio.
    void paintCells(class QPainter& p, const QRect& exposed);
    // What the tooltip of item i says: scene number, first and last frame, start and length.
    QString cellToolTip(int i) const;
    // Whether the user picked an image size; until then the size is the largest that puts
    // four cells across the view, for each movie and each width of the view.
    bool scaleChosen() const { return m_bScaleChosen; }
    ThumbnailCache& thumbnails() { return m_cache; }
    // Document updates: -1 re-lays out everything, otherwise the index of the item that changed.
    void OnUpdate(int hint) { update(hint, 0); }
    void OnInitialUpdate();
    void ClearSelection() { m_selection.clear(); }
    // Empties the selection and the focus, repainting the cells that showed them.
    void ResetSelection();
    void SelectSingle(int i) { m_selection.selectSingle(i); }
    void AddOrToggle(int i, bool toggle) { m_selection.addOrToggle(i, toggle); }

protected:
    // Items shown (takes the scene list's lock).
    virtual int itemCount() const = 0;
    // The same while painting, with the scene list locked and its items at hand.
    virtual int paintCount(const CSceneList::Items& items) const = 0;
    virtual POSITION paintScene(const CSceneList::Items& items, int i) const = 0;
    // Lays out and repaints for an update hint; depth bounds the re-layouts a change of the
    // column count sets off.
    virtual void update(int hint, int depth) = 0;

    // The user's choice of an image size.
    void setScale(float scale);
    // Before a layout: the image size for the frame size and the client width, until the
    // user has picked one.
    void chooseStartScale(QSize frame);

    void setScrollSizes(int width, int height);
    void setEmptyScrollSizes();
    void scrollToY(int y);
    void scrollToBottom();
    void invalidateCell(int i);
    void invalidateRange(int first, int last);
    void invalidateAll() { viewport()->update(); }
    // Columns for the current client width.
    int columnsForClient() const;
    void readColours();
    // The scale an image-size command picks, asking the user for ID_IMAGESIZE_OTHER; none for
    // other ids or a cancelled dialog.
    std::optional<float> scaleForCommand(int id) const;
    // Whether an image-size command's radio mark is on at the current scale.
    bool scaleChecked(int id) const;
    QPoint toDocument(QPoint viewportPoint) const { return viewportPoint + scrollPosition(); }
    // Runs the result of a navigation key: ensure a cell visible or scroll.
    void applyKeyResult(const CKeyResult& r);
    // Qt key to navigation key; false for other keys.
    static bool navKeyOf(int qtKey, NavKey& key);
    // Handles Shift/Ctrl/Space/navigation keys; false when the key is not one of them.
    bool handleGridKey(class QKeyEvent* e);
    bool handleGridKeyRelease(class QKeyEvent* e);
    // Left press at a viewport point: clears, toggles, extends or selects by the modifiers;
    // a plain press on a cell starts a drag.
    void selectByPress(class QMouseEvent* e);
    // The cell under a viewport point, made part of the selection if it was not; -1 for none.
    int pickCell(QPoint viewportPoint);
    // While dragging: scrolls a line when the point is at the top or bottom edge; false when
    // the point is outside the client area.
    bool dragScrollAtEdge(QPoint viewportPoint);
    void startDrag();
    void endDrag();
    // Drag cursors: drop allowed (cursor 104) or not (106).
    void setDragCursor(bool allowed);
    // Whether a screen point lies on a visible part of a frame window.
    static bool isOverWindow(QWidget* window, QPoint globalPos);

    // Asks the cache for the cells on the screen and a margin around it that are not ready, at
    // pixels (the cell in device pixels).
    void wantCells(const CSceneList::Items& items, const CGridGeometry& g, int n, QSize pixels);

    void paintEvent(class QPaintEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* e) override;

    IViewHost* m_pHost;
    float m_fScale = 0.5f;
    int m_nCellWidth = 0;
    int m_nCellHeight = 0;
    int m_nColumns = -1;
    bool m_bDragging = false;
    bool m_bShiftDown = false;
    bool m_bCtrlDown = false;
    CSceneSelection m_selection;
    QColor m_crSelected;
    QColor m_crBackground;
    QColor m_crFocus;
    QSize m_scrollSize{1, 1};
    ThumbnailCache m_cache;
    bool m_bScaleChosen = false;
};
