// Every message box of the application goes through here, so tests can answer them.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace app_mb {
constexpr unsigned MB_OK = 0x0000;
constexpr unsigned MB_OKCANCEL = 0x0001;
constexpr unsigned MB_YESNO = 0x0004;
constexpr unsigned MB_ICONSTOP = 0x0010;
constexpr unsigned MB_ICONQUESTION = 0x0020;
constexpr unsigned MB_ICONEXCLAMATION = 0x0030;
constexpr unsigned MB_ICONINFORMATION = 0x0040;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;
} // namespace app_mb

// Shows text with the buttons and icon of style (MB_* flags) under a caption (empty: the
// application's name); returns the IDxx answer.
int AppMessageBox(QWidget* parent, const QString& text, unsigned style,
                  const QString& caption = QString());

// Replaces the boxes (tests); an empty function restores them. Returns the previous hook.
using MessageBoxHook = std::function<int(QWidget*, const QString&, unsigned)>;
MessageBoxHook SetMessageBoxHook(MessageBoxHook hook);
// The same with the caption the box would show; it is asked before the plain hook.
using CaptionedMessageBoxHook =
    std::function<int(QWidget*, const QString& text, const QString& caption, unsigned style)>;
CaptionedMessageBoxHook SetCaptionedMessageBoxHook(CaptionedMessageBoxHook hook);
