/*
 * Shows the scenes of a cut detection as a scrolling grid of thumbnails that grows while the
 * detection runs, and lets the user select, play, save or drag them while none is running. Scenes,
 * frame size and run state are asked of the host each time; the view itself holds the columns,
 * cell size, selection and thumbnail cache. Scene changes arrive through update() with the index
 * concerned, which either repaints one cell or goes on to relayout(). A column count of -1 means
 * that scale and layout must be worked out again. During a run, mouse presses, key presses and
 * commands are held off.
 */
#include "views/CutDetectionView.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QResizeEvent>

using namespace views_cmd;

CCutDetectionView::CCutDetectionView(IViewHost* host, QWidget* parent)
    : CSceneGridView(host, /*clearResetsFocus=*/true, parent) {}

// The frame is tested first, so the host is not asked about a run when there is no detection
// frame.
bool CCutDetectionView::running() const {
    return m_pHost->hasDetectionFrame() && m_pHost->isDetectionRunning();
}

int CCutDetectionView::itemCount() const {
    return m_pHost->hasDetectionFrame() ? m_pHost->scenes().count() : 0;
}

// Unlike itemCount(), this does not test for a detection frame, so callers must pass an index
// below itemCount().
POSITION CCutDetectionView::sceneAt(int i) const {
    return m_pHost->scenes().at(i);
}

// Full layout, needing at least one scene. `depth` counts the nested calls made through update()
// when the column count does not settle.
void CCutDetectionView::relayout(int depth) {
    const int n = itemCount();
    const int last = n - 1;
    if (m_nColumns == -1) {
        const QSize frame = m_pHost->frameSize();
        chooseStartScale(frame);
        const int w = CGridGeometry::cellSize(frame.width(), m_fScale);
        const int h = CGridGeometry::cellSize(frame.height(), m_fScale);
        // Cached thumbnails were made for the old cell size.
        if (w != m_nCellWidth || h != m_nCellHeight)
            m_cache.clear();
        m_nCellWidth = w;
        m_nCellHeight = h;
        m_nColumns = columnsForClient();
    }
    // Rounds up to whole rows: 10 scenes in 4 columns give 9 / 4 + 1 = 3. Without a positive
    // column count each scene counts as a row.
    const int rows = (m_nColumns > 0 ? last / m_nColumns : last) + 1;
    setScrollSizes(m_nCellWidth + views_layout::kGap, geometry().totalHeight(rows));
    const int c = columnsForClient();
    // Setting the scroll sizes can change the client width, and with it the columns that fit. The
    // layout is then redone with the new count, and the depth limit ends it if two counts keep
    // alternating.
    if (c != m_nColumns && depth < 4) {
        m_nColumns = c;
        update(-1, depth + 1);
        return;
    }
    if (running())
        scrollToBottom();
    else
        scrollToY(0);
    invalidateAll();
}

// `hint` is the index of the changed scene, or -1 for a full layout. An index past the last scene
// means that scenes were removed from the end.
void CCutDetectionView::update(int hint, int depth) {
    const int n = itemCount();
    const int last = n - 1;
    if (n == 0) {
        // Makes the first scene to arrive later go through a full layout, with a newly chosen
        // scale.
        m_nColumns = -1;
        m_selection.reset();
        setEmptyScrollSizes();
        scrollToY(0);
        m_cache.clear();
        invalidateAll();
        return;
    }
    if (m_nColumns == -1 || hint == -1) {
        relayout(depth);
        return;
    }
    const CGridGeometry g = geometry();
    if (hint < last) {
        // A scene inserted or renumbered: its thumbnail may be a different scene now.
        if (hint >= 0)
            m_cache.invalidate(sceneAt(hint));
        invalidateCell(hint);
        return;
    }
    const int r = g.row(hint);
    if (hint == last) {
        m_cache.invalidate(sceneAt(hint)); // the pending scene's preview changes every frame
        // True when the last scene opens a new row: with 4 columns, scene 8 is in row 2 and needs
        // the height of 3 rows.
        if (g.totalHeight(r + 1) > m_scrollSize.height()) {
            setScrollSizes(m_nCellWidth + views_layout::kGap, g.totalHeight(r + 1));
            if (running())
                scrollToBottom();
            const int c = columnsForClient();
            if (c != m_nColumns && depth < 4) {
                m_nColumns = c;
                update(-1, depth + 1);
                return;
            }
        }
        invalidateCell(hint);
        return;
    }
    // hint > last: the tail went away.
    if (g.column(hint) == 0) {
        // The removed scene was the first of its row, so that row is gone: with 4 columns and
        // `hint` 8, the height shrinks to 2 rows.
        setScrollSizes(m_nCellWidth + views_layout::kGap, g.totalHeight(r));
        scrollToBottom();
    }
    invalidateCell(hint);
}

// Does its own layout instead of calling relayout(), which would move the view to the top or
// bottom. The columns are reset before the early return, so an empty view is laid out afresh when
// scenes come.
void CCutDetectionView::resizeEvent(QResizeEvent* e) {
    CSceneGridView::resizeEvent(e);
    m_nColumns = -1;
    // Re-layout at once, keeping the scroll position: the columns follow the new width.
    if (itemCount() == 0 || !m_pHost->hasDetectionFrame())
        return;
    const int y = scrollPosition().y();
    const QSize frame = m_pHost->frameSize();
    chooseStartScale(frame);
    m_nCellWidth = CGridGeometry::cellSize(frame.width(), m_fScale);
    m_nCellHeight = CGridGeometry::cellSize(frame.height(), m_fScale);
    // Repeats while the new scroll sizes alter the number of columns that fit, at most three
    // times.
    for (int pass = 0; pass < 3; ++pass) {
        m_nColumns = columnsForClient();
        const CGridGeometry g = geometry();
        setScrollSizes(m_nCellWidth + views_layout::kGap, g.totalHeight(g.rowsFor(itemCount())));
        if (columnsForClient() == m_nColumns)
            break;
    }
    scrollToY(y);
    invalidateAll();
}

// Scenes for which the host gives a null position are left out, so the list can be shorter than
// the selection.
CPositionList CCutDetectionView::selectedPositions() const {
    CPositionList list;
    for (int i : m_selection.indices())
        if (POSITION p = sceneAt(i))
            list.push_back(p);
    return list;
}

// One table serves every view of this class, so its handlers capture nothing and get the view as
// an argument.
const CCommandTable<CCutDetectionView>& CCutDetectionView::commands() {
    using View = CCutDetectionView;
    using S = CCommandState;
    static const auto imageSize = [](const View& v, int id) {
        return S::radio(!v.running(), v.scaleChecked(id));
    };
    static const auto setImageSize = [](View& v, int id) {
        // Without a resulting scale the current one stays.
        if (auto scale = v.scaleForCommand(id))
            v.setScale(*scale);
    };
    static const auto withSelection = [](const View& v, int) {
        return S::enabledIf(!v.running() && !v.m_selection.empty());
    };
    static const CCommandTable<View> table{
        {ID_IMAGESIZE_ORIGINAL, imageSize, setImageSize},
        {ID_IMAGESIZE_50, imageSize, setImageSize},
        {ID_IMAGESIZE_25, imageSize, setImageSize},
        {ID_IMAGESIZE_OTHER, imageSize, setImageSize},
        {ID_SCENES_PLAY_SELECTION, withSelection,
         [](View& v, int) {
             // The enabled state does not depend on the player frame, so the command does nothing
             // when there is none.
             if (v.m_pHost->hasPlayerFrame())
                 v.m_pHost->playScenes(v.selectedPositions());
         }},
        {ID_SCENES_SAVE_AS,
         [](const View& v, int) { return S::enabledIf(!v.running() && v.m_selection.size() == 1); },
         [](View& v, int) {
             // front() needs a selection that is not empty; the state above asks for exactly one
             // scene.
             if (POSITION p = v.sceneAt(v.m_selection.indices().front()))
                 v.m_pHost->saveScene(p);
         }},
        {ID_SCENES_SEND_TO_EDIT, withSelection,
         [](View& v, int) {
             if (v.m_pHost->hasEditFrame())
                 v.m_pHost->addScenesToEdit(v.selectedPositions(), nullptr);
         }},
        {ID_SCENES_SELECTION_PROPERTIES, withSelection,
         [](View& v, int) {
             // The host gets a pointer to this local list, valid only until the handler returns.
             const CPositionList list = v.selectedPositions();
             v.m_pHost->showScenesProperties(&list, views_text::kDetectionSelectionProperties);
         }},
        {ID_EDIT_SELECT_ALL,
         [](const View& v, int) { return S::enabledIf(!v.running() && v.itemCount() > 0); },
         [](View& v, int) { selectAllByExtension(v.m_selection, v.itemCount()); }},
    };
    return table;
}

bool CCutDetectionView::handlesCommand(int id) const {
    return commands().handles(id);
}

CCommandState CCutDetectionView::commandState(int id) const {
    return commands().state(*this, id);
}

void CCutDetectionView::onCommand(int id) {
    if (commands().run(*this, id))
        m_pHost->commandStateChanged();
}

void CCutDetectionView::mousePressEvent(QMouseEvent* e) {
    if (running() || e->button() != Qt::LeftButton)
        return;
    selectByPress(e);
}

void CCutDetectionView::mouseMoveEvent(QMouseEvent* e) {
    if (running())
        return;
    const int i = HitTest(toDocument(e->pos()));
    // Done before the drag test, so the scene information follows the pointer with or without a
    // drag; null stands for no scene under it.
    m_pHost->showSceneInfo(i >= 0 ? sceneAt(i) : nullptr);
    if (!m_bDragging || !(e->buttons() & Qt::LeftButton))
        return;
    if (dragScrollAtEdge(e->pos())) {
        setDragCursor(true);
        return;
    }
    const QPoint gp = e->globalPosition().toPoint();
    // The drag cursor also shows over the detection frame itself, though releasing there adds
    // nothing to the edit.
    const bool over = (m_pHost->hasEditFrame() && isOverWindow(m_pHost->editFrameWindow(), gp)) ||
                      isOverWindow(m_pHost->detectionFrameWindow(), gp);
    setDragCursor(over);
}

void CCutDetectionView::mouseReleaseEvent(QMouseEvent* e) {
    if (!m_bDragging)
        return;
    endDrag(); // also when a run started meanwhile: the mouse must not stay captured
    if (running())
        return;
    const QPoint gp = e->globalPosition().toPoint();
    // The drop point goes along in global coordinates, whereas the menu command passes null for
    // it.
    if (m_pHost->hasEditFrame()) {
        QWidget* edit = m_pHost->editFrameWindow();
        if (edit && edit->isVisible() && edit->rect().contains(edit->mapFromGlobal(gp)) &&
            !m_selection.empty())
            m_pHost->addScenesToEdit(selectedPositions(), &gp);
    }
}

void CCutDetectionView::mouseDoubleClickEvent(QMouseEvent* e) {
    if (running() || e->button() != Qt::LeftButton)
        return;
    const int i = pickCell(e->pos());
    if (i < 0)
        return;
    if (m_pHost->hasPlayerFrame())
        if (POSITION p = sceneAt(i))
            m_pHost->playScene(p);
    m_pHost->commandStateChanged();
}

void CCutDetectionView::contextMenuEvent(QContextMenuEvent* e) {
    // A context menu is also refused in the middle of a drag.
    if (running() || m_bDragging)
        return;
    if (pickCell(e->pos()) >= 0) {
        m_pHost->commandStateChanged();
        m_pHost->showContextMenu(IDR_DETECTION_SCENE_MENU, e->globalPos());
    } else {
        m_pHost->showContextMenu(IDR_DETECTION_SPACE_MENU, e->globalPos());
    }
}

void CCutDetectionView::keyPressEvent(QKeyEvent* e) {
    // The grid keys are tried only with scenes present and no run; an ignored event passes on to
    // the parent widget.
    if (running() || itemCount() == 0 || !handleGridKey(e))
        e->ignore();
}

void CCutDetectionView::keyReleaseEvent(QKeyEvent* e) {
    // Shift and Ctrl are always let go, so that a run cannot leave them held.
    if (!handleGridKeyRelease(e))
        e->ignore();
}
