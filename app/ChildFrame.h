// One of the three fixed MDI child windows. Closing it hides it; it lives as long as the
// application.
#pragma once

#include "app/CmdTarget.h"

#include <QMdiSubWindow>

class CChildFrame : public QMdiSubWindow {
    Q_OBJECT
public:
    enum class Kind { Detection, Edit, Player };
    // viewTarget and docTarget are borrowed; either may be null.
    CChildFrame(Kind kind, QWidget* view, CCmdTarget* viewTarget, CCmdTarget* docTarget,
                QWidget* parent = nullptr);

    Kind kind() const { return m_kind; }
    static QString windowName(Kind kind);
    // The frame's place when it is created: from the primary screen's size.
    static QRect initialRect(Kind kind, QSize screen);

    // The frame's routing: its view, then its document.
    bool RouteCmdMsg(int id, CCmdUI* pUI);
    void SetTargets(CCmdTarget* viewTarget, CCmdTarget* docTarget) {
        m_pViewTarget = viewTarget;
        m_pDocTarget = docTarget;
    }
    // Replaces the hosted view (the frame takes ownership of it).
    void SetView(QWidget* view);

signals:
    // Its close box hid it (View shows it unchecked now).
    void hiddenByClose();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    Kind m_kind;
    CCmdTarget* m_pViewTarget;
    CCmdTarget* m_pDocTarget;
};
