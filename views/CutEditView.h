// The edit view: the edit document's scenes as a thumbnail grid, with a selection, drag moves,
// cut, copy, paste and delete on an internal clipboard, and up to 30 undo and 30 redo records.
#pragma once

#include "detection/CutDetectionDoc.h"
#include "views/CutEditDoc.h"
#include "views/SceneGridView.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

constexpr std::int32_t EDITOP_COPY = 0;
constexpr std::int32_t EDITOP_INSERT = 1;
constexpr std::int32_t EDITOP_DELETE = 2;
constexpr std::int32_t EDITOP_MOVE = 4;

// One recorded edit operation.
struct CEditOP {
    // Indices in the edit of the items concerned, ascending; for a move, after the move.
    std::unique_ptr<std::vector<std::int32_t>> m_pIndices;
    // For a move: the moved items' indices before the move; null otherwise.
    std::unique_ptr<std::vector<std::int32_t>> m_pOldIndices;
    // The scenes concerned, in edit order.
    std::unique_ptr<std::vector<POSITION>> m_pScenes;
    std::int32_t m_nKind = EDITOP_COPY;
};

class CCutEditView : public CSceneGridView {
    Q_OBJECT
public:
    static constexpr int kMaxRecords = 30;

    // doc and host are borrowed and must outlive the view.
    CCutEditView(CCutEditDoc* doc, IViewHost* host, QWidget* parent = nullptr);
    ~CCutEditView() override;

    CCutEditDoc* GetDocument() const { return m_pDoc; }

    // WM_ADD_SCENES_TO_EDIT: inserts before the thumbnail at a screen point, else appends.
    void OnAddScenesToEdit(const CPositionList& list, const QPoint* screenPoint);
    // WM_CLEAR_EDIT: drops every record, the clipboard and the edit.
    void OnClearEdit();

    void Copy();
    void Delete();
    void Paste();
    void Undo();
    void Redo();
    void SelectAll();
    // Moves the selection to the item at target (one step of a drag).
    void MoveSelectionTo(int target);

    // Commands of the view and of its document (ids in views_cmd).
    static const CCommandTable<CCutEditView>& commands();
    bool handlesCommand(int id) const;
    CCommandState commandState(int id) const;
    void onCommand(int id);

    const std::deque<std::unique_ptr<CEditOP>>& undoList() const { return m_undo; }
    const std::deque<std::unique_ptr<CEditOP>>& redoList() const { return m_redo; }
    const CEditOP* clipboard() const { return m_pClipboard; }
    CPositionList selectedPositions() const;

protected:
    int itemCount() const override { return m_pDoc->count(); }
    int paintCount(const CSceneList::Items&) const override { return m_pDoc->count(); }
    POSITION paintScene(const CSceneList::Items&, int i) const override { return m_pDoc->at(i); }

    void resizeEvent(class QResizeEvent* e) override;
    void paintEvent(class QPaintEvent* e) override;
    void mousePressEvent(class QMouseEvent* e) override;
    void mouseMoveEvent(class QMouseEvent* e) override;
    void mouseReleaseEvent(class QMouseEvent* e) override;
    void mouseDoubleClickEvent(class QMouseEvent* e) override;
    void keyPressEvent(class QKeyEvent* e) override;
    void keyReleaseEvent(class QKeyEvent* e) override;
    void contextMenuEvent(class QContextMenuEvent* e) override;

private:
    using Records = std::deque<std::unique_ptr<CEditOP>>;

    void update(int hint, int depth) override;
    void fullLayout(int depth);
    // Inserts the positions at index (after or before it) and selects them.
    void insertAndSelect(const std::vector<POSITION>& list, int index, bool after);
    void removeAtIndices(const std::vector<std::int32_t>& indices);
    void insertAtIndices(const std::vector<POSITION>& scenes,
                         const std::vector<std::int32_t>& indices);
    // Builds a record; null (after the memory message) when it cannot be allocated.
    std::unique_ptr<CEditOP> newRecord(std::int32_t kind, const std::vector<std::int32_t>& indices,
                                       const std::vector<POSITION>& scenes,
                                       const std::vector<std::int32_t>* oldIndices = nullptr);
    void PushRecord(Records& list, std::unique_ptr<CEditOP> record);
    void discard(std::unique_ptr<CEditOP> record);
    void discardAll(Records& list);
    void repaintFrom(int first);
    void play(const CPositionList& list);

    CCutEditDoc* m_pDoc;
    CEditOP* m_pClipboard = nullptr; // a record of m_undo or m_redo, not owned
    Records m_undo;                  // newest first
    Records m_redo;                  // newest first
};
