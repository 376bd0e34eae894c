// Command routing: every command id is offered along a chain of targets. A target that knows the
// id returns true; with a CCmdUI it fills in the command's state instead of running it. A command
// that no target claims is disabled.
#pragma once

#include "detection/CommandTable.h"

#include <QString>

class CCmdUI {
public:
    explicit CCmdUI(int id) : m_nID(id) {}

    void Enable(bool enable = true) { m_bEnabled = enable; }
    void SetCheck(bool check = true) {
        m_bChecked = check;
        m_bCheckSet = true;
        m_bRadio = false;
    }
    void SetRadio(bool on = true) {
        m_bChecked = on;
        m_bCheckSet = true;
        m_bRadio = true;
    }
    // Hides the item (recent-file entries beyond the list).
    void SetVisible(bool visible) { m_bVisible = visible; }
    void SetText(const QString& text) {
        m_strText = text;
        m_bTextSet = true;
    }

    int m_nID;
    bool m_bEnabled = true;
    bool m_bChecked = false;
    bool m_bCheckSet = false;
    bool m_bRadio = false;
    bool m_bTextSet = false;
    bool m_bVisible = true;
    QString m_strText;
};

class CCmdTarget {
public:
    virtual ~CCmdTarget() = default;
    // pUI null: carry the command out. Returns whether this target handles the id.
    virtual bool OnCmdMsg(int nID, CCmdUI* pUI) = 0;
};

// The one translation of a command's state into its menu state: enabled, shown, the mark of a
// checkable command (a plain command gets none) and the text.
inline void ApplyCommandState(const CCommandState& s, CCmdUI* pUI) {
    pUI->Enable(s.enabled);
    pUI->SetVisible(s.visible);
    if (s.kind == CCommandState::Kind::Radio)
        pUI->SetRadio(s.checked);
    else if (s.kind == CCommandState::Kind::Check)
        pUI->SetCheck(s.checked);
    if (!s.text.empty())
        pUI->SetText(QString::fromStdString(s.text));
}

// Routes a command to a target's table: its state into pUI, or (pUI null) runs it.
template <class Target>
bool RouteCommand(const CCommandTable<Target>& table, Target& target, int nID, CCmdUI* pUI) {
    if (!table.handles(nID))
        return false;
    if (pUI)
        ApplyCommandState(table.state(target, nID), pUI);
    else
        table.run(target, nID);
    return true;
}

// The same for a target that answers handlesCommand, commandState and onCommand from its table
// (and does more after a command, like telling the windows its state changed).
template <class Target> bool RouteCommand(Target& target, int nID, CCmdUI* pUI) {
    if (!target.handlesCommand(nID))
        return false;
    if (pUI)
        ApplyCommandState(target.commandState(nID), pUI);
    else
        target.onCommand(nID);
    return true;
}
