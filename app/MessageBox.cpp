/*
 * Answers a message request from an installed hook, or else from a modal QMessageBox built from
 * the style bits. The captioned hook is asked before the plain one, and when either is set no box
 * appears. Both hook slots are shared by the whole process, so a caller that sets one puts back
 * the returned function when done.
 */
#include "app/MessageBox.h"

#include <QApplication>
#include <QMessageBox>

using namespace app_mb;

namespace {
MessageBoxHook& hook() {
    static MessageBoxHook h;
    return h;
}

CaptionedMessageBoxHook& captionedHook() {
    static CaptionedMessageBoxHook h;
    return h;
}
} // namespace

MessageBoxHook SetMessageBoxHook(MessageBoxHook h) {
    // The slot is assigned again right after the move, because a moved-from std::function is left
    // in an unspecified state.
    MessageBoxHook old = std::move(hook());
    hook() = std::move(h);
    return old;
}

CaptionedMessageBoxHook SetCaptionedMessageBoxHook(CaptionedMessageBoxHook h) {
    CaptionedMessageBoxHook old = std::move(captionedHook());
    captionedHook() = std::move(h);
    return old;
}

int AppMessageBox(QWidget* parent, const QString& text, unsigned style, const QString& caption) {
    const QString title = caption.isEmpty() ? QStringLiteral("Scenora") : caption;
    if (captionedHook())
        return captionedHook()(parent, text, title, style);
    if (hook())
        return hook()(parent, text, style);
    QMessageBox box(parent ? parent : QApplication::activeWindow());
    box.setWindowTitle(title);
    box.setText(text);
    // Icon and buttons occupy separate hex digits of style, so each switch masks off the other:
    // MB_YESNO | MB_ICONQUESTION picks Question here and Yes/No below.
    switch (style & 0xF0) {
    case MB_ICONSTOP:
        box.setIcon(QMessageBox::Critical);
        break;
    case MB_ICONQUESTION:
        box.setIcon(QMessageBox::Question);
        break;
    case MB_ICONEXCLAMATION:
        box.setIcon(QMessageBox::Warning);
        break;
    case MB_ICONINFORMATION:
        box.setIcon(QMessageBox::Information);
        break;
    default:
        break;
    }
    switch (style & 0x0F) {
    case MB_OKCANCEL:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        break;
    case MB_YESNO:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
    default:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    }
    switch (box.exec()) {
    case QMessageBox::Ok:
        return IDOK;
    case QMessageBox::Yes:
        return IDYES;
    case QMessageBox::No:
        return IDNO;
    // Dismissing an OK/Cancel box without pressing a button also ends here, as Qt reports Cancel
    // for it.
    default:
        return IDCANCEL;
    }
}
