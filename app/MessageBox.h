// Every message box of the application goes through here, so tests can answer them.
#pragma once

#include "detection/MessageBoxStyles.h"

#include <QString>
#include <functional>

class QWidget;

namespace app_mb = detection_mb;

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
