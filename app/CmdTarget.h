// Command routing: every command id is offered along a chain of targets. A target that knows the
// id returns true; with a CCmdUI it fills in the command's state instead of running it. A command
// that no target claims is disabled.
#pragma once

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
