/*
 * Turns commands, mouse and keys into changes of the edit document, repaints the cells concerned
 * and selects the result. Adding, pasting, deleting and moving change the document first and then
 * push a record of indices and scenes on m_undo; Undo hands the front record to m_redo and replays
 * its inverse, Redo hands it back and replays it forward. m_pClipboard points into one of these
 * records, so while the view lives a record is destroyed only through discard. An m_nColumns of -1
 * means that cell size and columns must be worked out before a single cell can be repainted.
 */
#include "views/CutEditView.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QResizeEvent>
#include <algorithm>
#include <new>

using namespace views_cmd;

CCutEditView::CCutEditView(CCutEditDoc* doc, IViewHost* host, QWidget* parent)
    : CSceneGridView(host, /*clearResetsFocus=*/false, parent), m_pDoc(doc) {}

// m_pClipboard owns nothing and would dangle once the lists free their records, so it is cleared
// first.
CCutEditView::~CCutEditView() {
    m_pClipboard = nullptr;
    m_undo.clear();
    m_redo.clear();
}

// ---- records --------------------------------------------------------------------------------

std::unique_ptr<CEditOP> CCutEditView::newRecord(std::int32_t kind,
                                                 const std::vector<std::int32_t>& indices,
                                                 const std::vector<POSITION>& scenes,
                                                 const std::vector<std::int32_t>* oldIndices) {
    // Callers such as Delete have already changed the edit when they ask for a record. A null
    // result leaves that change in place without an undo, and PushRecord ignores the null.
    try {
        auto r = std::make_unique<CEditOP>();
        r->m_nKind = kind;
        r->m_pIndices = std::make_unique<std::vector<std::int32_t>>(indices);
        r->m_pScenes = std::make_unique<std::vector<POSITION>>(scenes);
        if (oldIndices)
            r->m_pOldIndices = std::make_unique<std::vector<std::int32_t>>(*oldIndices);
        return r;
    } catch (const std::bad_alloc&) {
        m_pHost->messageBox(views_text::kNoMemory, QString(), views_mb::MB_ICONSTOP);
        return nullptr;
    }
}

// Takes the record by value, so it is destroyed once the call is done. Clearing m_pClipboard when
// it points here keeps Paste from reading a freed record.
void CCutEditView::discard(std::unique_ptr<CEditOP> record) {
    if (record && m_pClipboard == record.get())
        m_pClipboard = nullptr;
}

void CCutEditView::discardAll(Records& list) {
    while (!list.empty()) {
        discard(std::move(list.front()));
        list.pop_front();
    }
}

// Holds the list at kMaxRecords: with 30 records the next push drops the oldest, at the back, and
// empties the clipboard if it pointed there. The new record goes to the front, so a raw pointer to
// it stays valid after the push.
void CCutEditView::PushRecord(Records& list, std::unique_ptr<CEditOP> record) {
    if (!record)
        return;
    if (static_cast<int>(list.size()) >= kMaxRecords) {
        discard(std::move(list.back()));
        list.pop_back();
    }
    list.push_front(std::move(record));
}

// ---- list changes ---------------------------------------------------------------------------

void CCutEditView::repaintFrom(int first) {
    // Runs after the document has changed, so n is the new count. Without items or columns there
    // is no grid to compute a band from, and OnUpdate(-1) takes over.
    const int n = m_pDoc->count();
    if (n == 0 || m_nColumns == -1) {
        OnUpdate(-1);
        return;
    }
    const CGridGeometry g = geometry();
    setScrollSizes(m_nCellWidth + views_layout::kGap, g.totalHeight(g.rowsFor(n)));
    // Everything behind first moved; the band also covers cells that just went away.
    invalidateRange(std::max(first, 0), n + std::max(1, m_nColumns));
}

void CCutEditView::insertAndSelect(const std::vector<POSITION>& list, int index, bool after) {
    const int before = m_pDoc->count();
    m_pDoc->InsertScenes(list, index, after);
    // Follows the rule of InsertScenes, with the count from before the insertion. Of 5 items,
    // index 2 with after gives start 3, and a list of two selects 3 to 4; index -1 appends, so
    // start is 5.
    const int start = (index >= 0 && index < before) ? index + (after ? 1 : 0) : before;
    if (!list.empty())
        m_selection.selectRange(start, start + static_cast<int>(list.size()) - 1);
    repaintFrom(start);
}

// The indices come from a record and must be ascending: the first valid one is where repainting
// starts, the last one decides which item is selected afterwards.
void CCutEditView::removeAtIndices(const std::vector<std::int32_t>& indices) {
    ResetSelection();
    // A redo may replay indices of an older, longer edit: those past the end are skipped.
    std::vector<std::int32_t> valid;
    for (int i : indices)
        if (i >= 0 && i < m_pDoc->count())
            valid.push_back(i);
    if (valid.empty())
        return;
    m_pDoc->RemoveScenes(valid);
    repaintFrom(valid.front());
    const int n = m_pDoc->count();
    if (n > 0) {
        // Selects the item that stood before the last removed one: removing {3, 4} of 8 gives 4 -
        // 2 = 2. Removing {0} gives -1, which the clamp raises to 0; its bounds are in order only
        // while n > 0.
        const int keep = std::clamp(valid.back() - static_cast<int>(valid.size()), 0, n - 1);
        m_selection.selectSingle(keep);
    }
}

// The indices are those of the finished list, so they must be ascending: each insertion then finds
// the earlier ones in place. B and D at {1, 3} into A C E give A B C E, then A B C D E; the other
// way round, D would end up last.
void CCutEditView::insertAtIndices(const std::vector<POSITION>& scenes,
                                   const std::vector<std::int32_t>& indices) {
    ResetSelection();
    const std::size_t n = std::min(scenes.size(), indices.size());
    if (n == 0)
        return;
    for (std::size_t k = 0; k < n; ++k) {
        const int i = indices[k];
        if (i >= 0 && i < m_pDoc->count()) {
            m_pDoc->InsertScene(scenes[k], i, false);
            m_selection.addOrToggle(i, false);
        } else {
            m_pDoc->InsertScene(scenes[k], -1, true);
            m_selection.addOrToggle(m_pDoc->count() - 1, false);
        }
    }
    repaintFrom(std::max(indices.front() - 1, 0));
}

// ---- operations -----------------------------------------------------------------------------

void CCutEditView::OnAddScenesToEdit(const CPositionList& list, const QPoint* screenPoint) {
    const std::vector<POSITION> copy(list.begin(), list.end());
    // The record below reads its indices from the selection, so the old selection must be gone
    // before insertAndSelect marks the new items.
    m_selection.clear();
    int index = m_pDoc->count() - 1;
    bool after = true;
    if (screenPoint) {
        const int hit = HitTest(toDocument(viewport()->mapFromGlobal(*screenPoint)));
        if (hit >= 0) {
            index = hit;
            after = false;
        }
    }
    insertAndSelect(copy, index, after);
    PushRecord(m_undo, newRecord(EDITOP_INSERT, m_selection.indices(), copy));
    m_pHost->commandStateChanged();
}

// The records hold scene positions just as the edit does, so they go with it; one left behind
// could bring back scenes that no longer exist.
void CCutEditView::OnClearEdit() {
    m_pClipboard = nullptr;
    discardAll(m_undo);
    discardAll(m_redo);
    m_pDoc->DeleteContents();
    m_cache.clear();
    OnUpdate(-1);
    m_pHost->commandStateChanged();
}

void CCutEditView::Copy() {
    if (m_selection.empty())
        return;
    const std::vector<std::int32_t> indices(m_selection.indices().begin(),
                                            m_selection.indices().end());
    // A copy lives as a record in m_undo, which owns it on behalf of the clipboard. It changes
    // nothing in the edit, so Undo throws it away instead of reversing it.
    auto record = newRecord(EDITOP_COPY, indices, m_pDoc->PositionsAt(indices));
    if (!record)
        return;
    CEditOP* r = record.get();
    PushRecord(m_undo, std::move(record));
    m_pClipboard = r;
    m_pHost->commandStateChanged();
}

void CCutEditView::Delete() {
    if (m_selection.empty())
        return;
    const std::vector<std::int32_t> indices(m_selection.indices().begin(),
                                            m_selection.indices().end());
    ResetSelection();
    const std::vector<POSITION> positions = m_pDoc->RemoveScenes(indices);
    repaintFrom(indices.front());
    // The deleted scenes become the clipboard, so cut and clear act alike. If no record could be
    // made, the clipboard keeps what it had.
    if (auto record = newRecord(EDITOP_DELETE, indices, positions)) {
        CEditOP* r = record.get();
        PushRecord(m_undo, std::move(record));
        m_pClipboard = r;
    }
    const int n = m_pDoc->count();
    if (n > 0)
        m_selection.selectSingle(
            std::clamp(indices.back() - static_cast<int>(indices.size()), 0, n - 1));
    m_pHost->commandStateChanged();
}

void CCutEditView::Paste() {
    if (!m_pClipboard)
        return;
    // Pasting leaves m_pClipboard in place, so the same scenes can be pasted again. When m_undo is
    // full, the push at the end may drop the very record it points to, which empties the
    // clipboard.
    const std::vector<POSITION> positions = *m_pClipboard->m_pScenes;
    int index;
    bool after;
    // Pastes before the first selected item, or else at the end. In an empty edit index 0 is not
    // an item, so InsertScenes appends; with 5 items and no selection, index 4 with after puts the
    // scenes at 5.
    if (!m_selection.empty()) {
        index = m_selection.indices().front();
        after = false;
    } else if (m_pDoc->isEmpty()) {
        index = 0;
        after = false;
    } else {
        index = m_pDoc->count() - 1;
        after = true;
    }
    m_selection.clear();
    insertAndSelect(positions, index, after);
    PushRecord(m_undo, newRecord(EDITOP_INSERT, m_selection.indices(), positions));
    m_pHost->commandStateChanged();
}

void CCutEditView::Undo() {
    // Passes over copy records until one real operation has been reversed, then stops.
    while (!m_undo.empty()) {
        std::unique_ptr<CEditOP> record = std::move(m_undo.front());
        m_undo.pop_front();
        if (record->m_nKind == EDITOP_COPY) {
            discard(std::move(record));
            continue;
        }
        // The record changes lists before it is replayed. PushRecord drops only from the back, so
        // r, now at the front, stays valid through the switch.
        CEditOP* r = record.get();
        PushRecord(m_redo, std::move(record));
        switch (r->m_nKind) {
        case EDITOP_INSERT:
            removeAtIndices(*r->m_pIndices);
            break;
        case EDITOP_DELETE:
            insertAtIndices(*r->m_pScenes, *r->m_pIndices);
            break;
        // Moving B in A B C D onto D gives A C D B, recorded with new index 3 and old index 1.
        // Item 3 has to be removed first, as inserting B at 1 is meant for the list without it.
        case EDITOP_MOVE:
            removeAtIndices(*r->m_pIndices);
            insertAtIndices(*r->m_pScenes, *r->m_pOldIndices);
            break;
        default:
            break;
        }
        break;
    }
    // A lone copy record would keep the undo command enabled with nothing to reverse, so it goes
    // too, and the clipboard with it if it points there.
    if (m_undo.size() == 1 && m_undo.front()->m_nKind == EDITOP_COPY) {
        discard(std::move(m_undo.front()));
        m_undo.pop_front();
    }
    m_pHost->commandStateChanged();
}

void CCutEditView::Redo() {
    if (m_redo.empty())
        return;
    std::unique_ptr<CEditOP> record = std::move(m_redo.front());
    m_redo.pop_front();
    // Undo lets no copy record through to m_redo, so one record is always one real operation and
    // no loop is needed.
    CEditOP* r = record.get();
    PushRecord(m_undo, std::move(record));
    switch (r->m_nKind) {
    // Forward again: B leaves index 1 of A B C D, and since 3 is past the end of the remaining A C
    // D, insertAtIndices appends it.
    case EDITOP_MOVE:
        removeAtIndices(*r->m_pOldIndices);
        insertAtIndices(*r->m_pScenes, *r->m_pIndices);
        break;
    case EDITOP_INSERT:
        insertAtIndices(*r->m_pScenes, *r->m_pIndices);
        break;
    case EDITOP_DELETE:
        removeAtIndices(*r->m_pIndices);
        break;
    default:
        break;
    }
    m_pHost->commandStateChanged();
}

void CCutEditView::SelectAll() {
    for (int i = 0; i < m_pDoc->count(); ++i)
        m_selection.addOrToggle(i, false);
    m_pHost->commandStateChanged();
}

// A drag calls this for each mouse move over a cell, so a target inside the selection must do
// nothing, or the items would keep shifting under the mouse. Each step that does move something
// pushes its own record, so one long drag can take several undos.
void CCutEditView::MoveSelectionTo(int target) {
    if (m_selection.empty() || m_selection.isSelected(target) || target < 0 ||
        target >= m_pDoc->count())
        return;
    const std::vector<std::int32_t> old(m_selection.indices().begin(), m_selection.indices().end());
    ResetSelection();
    const int n = static_cast<int>(old.size());
    const std::vector<POSITION> positions = m_pDoc->RemoveScenes(old);
    // Removing items in front of the target lowers its index: {0, 1} of A B C D E onto 3 leaves C
    // D E, and inserting after 3 - 2 = 1 gives C D A B E. Moving up, the target keeps its index
    // and the items go before it: {3} onto 1 gives A D B C E.
    if (old.front() < target)
        insertAndSelect(positions, std::max(target - n, 0), true);
    else
        insertAndSelect(positions, target, false);
    // insertAndSelect repaints only from the insertion on. After a move down the gap lies further
    // up, at 0 instead of 2 in the first example, so those cells need repainting too.
    repaintFrom(std::min(old.front(), target));
    PushRecord(m_undo, newRecord(EDITOP_MOVE, m_selection.indices(), positions, &old));
    m_pHost->commandStateChanged();
}

CPositionList CCutEditView::selectedPositions() const {
    const std::vector<std::int32_t> indices(m_selection.indices().begin(),
                                            m_selection.indices().end());
    return m_pDoc->PositionsAt(indices);
}

// ---- layout ---------------------------------------------------------------------------------

void CCutEditView::fullLayout(int depth) {
    // Setting the scroll sizes can change the width left for cells, as when a scroll bar appears,
    // so the columns are counted again and the layout is repeated if they differ. The limit on
    // depth ends the case where two counts keep leading to each other.
    const CGridGeometry g = geometry();
    setScrollSizes(m_nCellWidth + views_layout::kGap, g.totalHeight(g.rowsFor(m_pDoc->count())));
    scrollToY(0);
    const int c = columnsForClient();
    if (c != m_nColumns && depth < 4) {
        m_nColumns = c;
        update(-1, depth + 1);
        return;
    }
    invalidateAll();
}

// hint is -1 for a full layout, else the index of the changed cell, which may lie just past the
// end after a removal. depth counts the nested calls made when the column count changes.
void CCutEditView::update(int hint, int depth) {
    const int n = m_pDoc->count();
    if (n == 0) {
        m_nColumns = -1;
        m_selection.reset();
        setEmptyScrollSizes();
        scrollToY(0);
        invalidateAll();
        return;
    }
    if (m_nColumns == -1) {
        // Cells are sized from the movie's frame, so without a detection frame the layout waits;
        // m_nColumns stays -1 and the next update tries again.
        if (!m_pHost->hasDetectionFrame()) {
            invalidateAll();
            return;
        }
        const QSize frame = m_pHost->frameSize();
        chooseStartScale(frame);
        const int w = CGridGeometry::cellSize(frame.width(), m_fScale);
        const int h = CGridGeometry::cellSize(frame.height(), m_fScale);
        if (w != m_nCellWidth || h != m_nCellHeight)
            m_cache.clear();
        m_nCellWidth = w;
        m_nCellHeight = h;
        m_nColumns = columnsForClient();
        fullLayout(depth);
        return;
    }
    if (hint == -1) {
        fullLayout(depth);
        return;
    }
    const CGridGeometry g = geometry();
    const int r = g.row(hint);
    // With 4 columns, a new last item 8 starts row 2, so the height grows to 3 rows. In the other
    // branch item 8 has gone away; being in column 0, it leaves its row empty and the height
    // shrinks to 2 rows. Neither branch scrolls to the top, unlike fullLayout.
    if (hint == n - 1 && g.totalHeight(r + 1) > m_scrollSize.height()) {
        setScrollSizes(m_nCellWidth + views_layout::kGap, g.totalHeight(r + 1));
        const int c = columnsForClient();
        if (c != m_nColumns && depth < 4) {
            m_nColumns = c;
            update(hint, depth + 1);
            return;
        }
    } else if (hint > n - 1 && g.column(hint) == 0) {
        setScrollSizes(m_nCellWidth + views_layout::kGap, g.totalHeight(r));
    }
    invalidateCell(hint);
}

void CCutEditView::resizeEvent(QResizeEvent* e) {
    CSceneGridView::resizeEvent(e);
    // Set before the checks, so that an early return leaves the whole layout to the next update.
    m_nColumns = -1;
    if (m_pDoc->isEmpty() || !m_pHost->hasDetectionFrame() || m_nCellWidth <= 0)
        return;
    // Keep the scroll position; the columns (and the image size the user has not picked)
    // follow the new width.
    const int y = scrollPosition().y();
    const QSize frame = m_pHost->frameSize();
    chooseStartScale(frame);
    m_nCellWidth = CGridGeometry::cellSize(frame.width(), m_fScale);
    m_nCellHeight = CGridGeometry::cellSize(frame.height(), m_fScale);
    // The same feedback between scroll sizes and columns as in fullLayout, bounded here by three
    // passes.
    for (int pass = 0; pass < 3; ++pass) {
        m_nColumns = columnsForClient();
        const CGridGeometry g = geometry();
        setScrollSizes(m_nCellWidth + views_layout::kGap,
                       g.totalHeight(g.rowsFor(m_pDoc->count())));
        if (columnsForClient() == m_nColumns)
            break;
    }
    scrollToY(y);
    invalidateAll();
}

void CCutEditView::paintEvent(QPaintEvent* e) {
    CSceneGridView::paintEvent(e);
}

// ---- commands -------------------------------------------------------------------------------

const CCommandTable<CCutEditView>& CCutEditView::commands() {
    using View = CCutEditView;
    using S = CCommandState;
    // The helpers are static so that the table's lambdas can use them without capturing anything.
    static const auto withSelection = [](const View& v, int) {
        return S::enabledIf(!v.m_selection.empty());
    };
    static const auto withScenes = [](const View& v, int) {
        return S::enabledIf(!v.m_pDoc->isEmpty());
    };
    static const auto imageSize = [](const View& v, int id) {
        return S::radio(true, v.scaleChecked(id));
    };
    static const auto setImageSize = [](View& v, int id) {
        if (auto scale = v.scaleForCommand(id))
            v.setScale(*scale);
    };
    // The exports of the edit list go through the detection document.
    static const auto detection = [](const View& v) { return v.m_pHost->hasDetectionFrame(); };
    static const CCommandTable<View> table{
        {ID_EDIT_UNDO,
         [](const View& v, int) {
             S s = S::enabledIf(!v.m_undo.empty());
             s.text = s.enabled ? views_text::kUndo : views_text::kCantUndo;
             return s;
         },
         [](View& v, int) { v.Undo(); }},
        {ID_EDIT_REDO,
         [](const View& v, int) {
             S s = S::enabledIf(!v.m_redo.empty());
             s.text = s.enabled ? views_text::kRedo : views_text::kCantRedo;
             return s;
         },
         [](View& v, int) { v.Redo(); }},
        {ID_EDIT_COPY, withSelection, [](View& v, int) { v.Copy(); }},
        {ID_EDIT_CUT, withSelection, [](View& v, int) { v.Delete(); }},
        {ID_EDIT_CLEAR, withSelection, [](View& v, int) { v.Delete(); }},
        {ID_EDIT_PASTE, [](const View& v, int) { return S::enabledIf(v.m_pClipboard != nullptr); },
         [](View& v, int) { v.Paste(); }},
        {ID_EDIT_SELECT_ALL, withScenes, [](View& v, int) { v.SelectAll(); }},
        {ID_SCENES_PLAY_SELECTION, withSelection,
         [](View& v, int) { v.play(v.selectedPositions()); }},
        {ID_SCENES_SELECTION_PROPERTIES, withSelection,
         [](View& v, int) {
             // The state of this command looks only at the selection, so without a detection frame
             // it is enabled but ends here.
             if (!detection(v))
                 return;
             const CPositionList list = v.selectedPositions();
             v.m_pHost->showScenesProperties(&list, views_text::kEditSelectionProperties);
         }},
        {ID_SCENES_SAVE_AS,
         [](const View& v, int) { return S::enabledIf(v.m_selection.size() == 1); },
         [](View& v, int) {
             if (detection(v))
                 v.m_pHost->saveScene(v.m_pDoc->at(v.m_selection.indices().front()));
         }},
        {ID_IMAGESIZE_ORIGINAL, imageSize, setImageSize},
        {ID_IMAGESIZE_50, imageSize, setImageSize},
        {ID_IMAGESIZE_25, imageSize, setImageSize},
        {ID_IMAGESIZE_OTHER, imageSize, setImageSize},
        {ID_SCENES_PLAY, withScenes, [](View& v, int) { v.play(v.m_pDoc->editList()); }},
        {ID_SCENES_PROPERTIES, withScenes,
         [](View& v, int) {
             if (detection(v))
                 v.m_pHost->showScenesProperties(&v.m_pDoc->editList(),
                                                 views_text::kEditScenesProperties);
         }},
        {ID_MAKE_MOVIE, withScenes,
         [](View& v, int) {
             if (detection(v))
                 v.m_pHost->makeMovie(v.m_pDoc->editList());
         }},
        {ID_SAVE_EDIT_LIST, withScenes,
         [](View& v, int) {
             if (detection(v))
                 v.m_pHost->saveEditList(v.m_pDoc->editList());
         }},
        {ID_SAVE_ALL_CLIPS, withScenes,
         [](View& v, int) {
             if (detection(v))
                 v.m_pHost->saveAllClips(&v.m_pDoc->editList());
         }},
        {ID_HTML_INDEX, withScenes,
         [](View& v, int) {
             if (detection(v))
                 v.m_pHost->htmlIndex(&v.m_pDoc->editList(), false);
         }},
        {ID_HTML_CLIPS_INDEX, withScenes,
         [](View& v, int) {
             if (detection(v))
                 v.m_pHost->htmlIndex(&v.m_pDoc->editList(), true);
         }},
    };
    return table;
}

bool CCutEditView::handlesCommand(int id) const {
    return commands().handles(id);
}

CCommandState CCutEditView::commandState(int id) const {
    return commands().state(*this, id);
}

void CCutEditView::play(const CPositionList& list) {
    if (m_pHost->hasPlayerFrame())
        m_pHost->playScenes(list);
}

void CCutEditView::onCommand(int id) {
    if (commands().run(*this, id))
        m_pHost->commandStateChanged();
}

// ---- mouse and keys -------------------------------------------------------------------------

void CCutEditView::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton)
        return;
    selectByPress(e);
}

void CCutEditView::mouseMoveEvent(QMouseEvent* e) {
    // The scene under the mouse is reported with or without a drag. i is found before the move and
    // the edge scrolling, which can both put another scene under the same point.
    const int i = HitTest(toDocument(e->pos()));
    if (i >= 0 && m_pHost->hasDetectionFrame())
        m_pHost->showSceneInfo(m_pDoc->at(i));
    if (!m_bDragging || !(e->buttons() & Qt::LeftButton))
        return;
    if (i >= 0)
        MoveSelectionTo(i);
    setDragCursor(dragScrollAtEdge(e->pos()));
}

void CCutEditView::mouseReleaseEvent(QMouseEvent*) {
    endDrag();
}

void CCutEditView::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton)
        return;
    const int i = pickCell(e->pos());
    if (i < 0)
        return;
    if (m_pHost->hasPlayerFrame())
        m_pHost->playScene(m_pDoc->at(i));
    m_pHost->commandStateChanged();
}

void CCutEditView::contextMenuEvent(QContextMenuEvent* e) {
    if (m_bDragging)
        return;
    // The command states are refreshed between the pick and the menu, so that the menu opens with
    // the states for the picked item.
    if (pickCell(e->pos()) >= 0) {
        m_pHost->commandStateChanged();
        m_pHost->showContextMenu(IDR_EDIT_SCENE_MENU, e->globalPos());
    } else {
        m_pHost->showContextMenu(IDR_EDIT_SPACE_MENU, e->globalPos());
    }
}

void CCutEditView::keyPressEvent(QKeyEvent* e) {
    if (m_pDoc->isEmpty() || !handleGridKey(e))
        e->ignore();
}

void CCutEditView::keyReleaseEvent(QKeyEvent* e) {
    // Shift and Ctrl are let go also in an empty edit, so that they cannot stay held.
    if (!handleGridKeyRelease(e))
        e->ignore();
}
