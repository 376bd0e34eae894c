// Every message box of the application goes through here, so tests can answer them.
#pragma once

#include "detection/MessageBoxStyles.h"

#include <QString>
#include <functional>

class QWidget;

namespace app_mb = detection_mb;

// Shows text with the buttons and icon of style (MB_* flags); returns the IDxx answer.
int AppMessageBox(QWidget* parent, const QString& text, unsigned style);

// Replaces the boxes (tests); an empty function restores them. Returns the previous hook.
using MessageBoxHook = std::function<int(QWidget*, const QString&, unsigned)>;
MessageBoxHook SetMessageBoxHook(MessageBoxHook hook);
