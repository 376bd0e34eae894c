// Toolbar, window and application icons, drawn in code (16 x 15 like the toolbar bitmap).
#pragma once

#include <QIcon>

QIcon AppIcon();
QIcon CommandIcon(int id);      // null icon for a command without a button
QIcon ChildFrameIcon(int kind); // 0 detection, 1 edit, 2 player
