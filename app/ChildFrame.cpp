/*
 * Hosts a view in an MDI child window that hides instead of closing, and offers commands to the
 * view's target before the document's.
 */
#include "app/ChildFrame.h"

#include "app/Icons.h"

#include <QCloseEvent>
#include <QMdiArea>

CChildFrame::CChildFrame(Kind kind, QWidget* view, CCmdTarget* viewTarget, CCmdTarget* docTarget,
                         QWidget* parent)
    : QMdiSubWindow(parent), m_kind(kind), m_pViewTarget(viewTarget), m_pDocTarget(docTarget) {
    setObjectName(windowName(kind));
    setWindowTitle(windowName(kind)); // fixed, never the document's title
    setWindowIcon(ChildFrameIcon(static_cast<int>(kind)));
    setAttribute(Qt::WA_DeleteOnClose, false);
    if (view)
        setWidget(view);
}

QString CChildFrame::windowName(Kind kind) {
    switch (kind) {
    case Kind::Detection:
        return QStringLiteral("Detection View");
    case Kind::Edit:
        return QStringLiteral("Edit View");
    default:
        return QStringLiteral("Movie Player");
    }
}

// Detection takes the upper half, Player and Edit share the lower. A 1920x1080 screen gives
// 1916x490 at (0, 0), 300x494 at (0, 491) and 1616x494 at (302, 491).
QRect CChildFrame::initialRect(Kind kind, QSize screen) {
    const int w = screen.width(), h = screen.height();
    switch (kind) {
    case Kind::Detection:
        return QRect(0, 0, w - 4, h / 2 - 50);
    case Kind::Edit:
        return QRect(302, h / 2 - 49, w - 304, h / 2 - 46);
    default:
        return QRect(0, h / 2 - 49, 300, h / 2 - 46);
    }
}

bool CChildFrame::RouteCmdMsg(int id, CCmdUI* pUI) {
    if (m_pViewTarget && m_pViewTarget->OnCmdMsg(id, pUI))
        return true;
    return m_pDocTarget && m_pDocTarget->OnCmdMsg(id, pUI);
}

void CChildFrame::SetView(QWidget* view) {
    // setWidget() releases the previous view without deleting it, so its pointer is fetched first
    // and deleted afterwards.
    QWidget* old = widget();
    setWidget(view);
    delete old;
}

void CChildFrame::closeEvent(QCloseEvent* event) {
    event->ignore();
    // Must be read before hide(), which can itself change the area's current window.
    const bool wasCurrent = mdiArea() && mdiArea()->currentSubWindow() == this;
    hide();
    if (wasCurrent && mdiArea())
        mdiArea()->activateNextSubWindow();
    emit hiddenByClose();
}
