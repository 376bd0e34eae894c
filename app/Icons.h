// Toolbar, window and application icons: the desktop theme's icon where the icon naming
// standard has one for the command, else (and as the theme's fallback) our own, drawn in code
// at 16 x 15 like the toolbar bitmap and again at 2x and 3x for HiDPI screens.
#pragma once

#include <QIcon>
#include <QString>

QIcon AppIcon();
QIcon CommandIcon(int id);            // null icon for a command without a button
QIcon BundledCommandIcon(int id);     // our own drawing alone
QString CommandIconThemeName(int id); // empty: no theme icon is looked for
QIcon ChildFrameIcon(int kind);       // 0 detection, 1 edit, 2 player
