// Dialog units of the resource templates (8-point face: 4 units across a 6-pixel average
// character, 8 units down a 13-pixel line) in pixels.
#pragma once

#include <QRect>
#include <QSize>

inline int dluX(int x) {
    return x * 6 / 4;
}
inline int dluY(int y) {
    return y * 13 / 8;
}
inline QSize dluToPixels(QSize s) {
    return QSize(dluX(s.width()), dluY(s.height()));
}
inline QRect dluToPixels(QRect r) {
    return QRect(dluX(r.x()), dluY(r.y()), dluX(r.width()), dluY(r.height()));
}
