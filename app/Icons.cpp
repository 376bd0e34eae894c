/*
 * Paints small pictures with QPainter and packs them into QIcon objects. A command id goes to
 * draw, which picks a picture in 16 x 15 units and paints it at one scale; BundledCommandIcon
 * collects three scales, and CommandIcon puts the desktop theme's icon in front of them where
 * themeName has a name. A null pixmap from draw means the id has no picture and ends as a null
 * icon in both functions. AppIcon works apart from these, on its own 48-unit grid.
 */
#include "app/Icons.h"

#include "app/Commands.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

using namespace app_cmd;

namespace {

// The 16 x 15 drawing at `scale` device pixels per pixel, so that it is sharp on HiDPI screens.
QPixmap canvas(int scale) {
    QPixmap pm(16 * scale, 15 * scale);
    // A new QPixmap has undefined content, so it is cleared before anything is drawn; what stays
    // unpainted remains see-through.
    pm.fill(Qt::transparent);
    return pm;
}

void filmStrip(QPainter& p, const QRect& r, const QColor& c) {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRect(r);
    p.setBrush(Qt::white);
    // One hole every 3 units along both edges: for QRect(0, 2, 16, 11) right() is 15, so x takes
    // 1, 4, 7, 10 and 13, with holes at y 3 and y 11.
    for (int x = r.left() + 1; x < r.right(); x += 3) {
        p.drawRect(x, r.top() + 1, 1, 1);
        p.drawRect(x, r.bottom() - 1, 1, 1);
    }
}

void triangle(QPainter& p, int x, int y, int h, const QColor& c) {
    QPainterPath path;
    path.moveTo(x, y);
    path.lineTo(x + h * 0.8, y + h / 2.0);
    path.lineTo(x, y + h);
    path.closeSubpath();
    p.fillPath(path, c);
}

void sheet(QPainter& p, const QRect& r) {
    p.setPen(QColor(60, 60, 60));
    p.setBrush(Qt::white);
    p.drawRect(r);
    p.setPen(QColor(150, 150, 150));
    // The lines keep clear of the top and bottom edges: QRect(1, 1, 8, 10) has bottom() 10, so
    // they lie at y 4, 6 and 8.
    for (int y = r.top() + 3; y < r.bottom() - 1; y += 2)
        p.drawLine(r.left() + 2, y, r.right() - 2, y);
}

// The two directions are mirror images about x 7.5, so matching x values add up to 15, such as 12
// and 3 or 2 and 13. A change to one branch needs its mirror in the other.
void arrow(QPainter& p, bool left) {
    QPainterPath path;
    if (left) {
        path.moveTo(12, 11);
        path.cubicTo(12, 4, 8, 3, 5, 5);
    } else {
        path.moveTo(3, 11);
        path.cubicTo(3, 4, 7, 3, 10, 5);
    }
    p.setPen(QPen(QColor(0, 0, 160), 2));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    QPainterPath head;
    if (left) {
        head.moveTo(2, 6);
        head.lineTo(7, 2);
        head.lineTo(7, 9);
    } else {
        head.moveTo(13, 6);
        head.lineTo(8, 2);
        head.lineTo(8, 9);
    }
    head.closeSubpath();
    p.fillPath(head, QColor(0, 0, 160));
}

QPixmap draw(int id, int scale) {
    QPixmap pm = canvas(scale);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // From here on coordinates are in 16 x 15 units at any scale; at scale 3 one unit covers 3 x 3
    // pixels.
    p.scale(scale, scale);
    const QColor green(0, 140, 0), red(200, 0, 0), blue(0, 60, 200), dark(40, 40, 40);
    switch (id) {
    case ID_FILE_OPEN:
        p.setPen(dark);
        p.setBrush(QColor(230, 190, 60));
        p.drawRect(1, 4, 12, 9);
        p.setBrush(QColor(250, 220, 110));
        p.drawPolygon(QPolygon({QPoint(3, 7), QPoint(15, 7), QPoint(13, 13), QPoint(1, 13)}));
        break;
    case ID_FILE_PRINT:
        p.setPen(dark);
        p.setBrush(QColor(200, 200, 200));
        p.drawRect(1, 6, 14, 6);
        p.setBrush(Qt::white);
        p.drawRect(4, 1, 8, 5);
        p.drawRect(4, 10, 8, 4);
        break;
    case ID_EDIT_CUT:
        p.setPen(QPen(dark, 1.5));
        p.drawLine(5, 1, 10, 9);
        p.drawLine(11, 1, 6, 9);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(5, 11.5), 2.5, 2.5);
        p.drawEllipse(QPointF(11, 11.5), 2.5, 2.5);
        break;
    case ID_EDIT_COPY:
        sheet(p, QRect(1, 1, 8, 10));
        sheet(p, QRect(6, 4, 8, 10));
        break;
    case ID_EDIT_PASTE:
        p.setPen(dark);
        p.setBrush(QColor(170, 120, 60));
        p.drawRect(1, 2, 10, 12);
        sheet(p, QRect(6, 5, 8, 9));
        break;
    case ID_EDIT_UNDO:
        arrow(p, true);
        break;
    case ID_EDIT_REDO:
        arrow(p, false);
        break;
    case ID_DETECTION_START:
        triangle(p, 4, 2, 11, green);
        break;
    case ID_DETECTION_STOP:
        p.fillRect(3, 3, 10, 10, red);
        break;
    case ID_DETECTION_RESTART:
        p.fillRect(2, 2, 2, 11, green);
        triangle(p, 6, 2, 11, green);
        break;
    case ID_SCENES_PLAY:
        filmStrip(p, QRect(0, 2, 16, 11), QColor(60, 60, 60));
        triangle(p, 6, 4, 7, QColor(120, 230, 120));
        break;
    case ID_SCENES_PLAY_SELECTION:
        filmStrip(p, QRect(0, 2, 16, 11), blue);
        triangle(p, 6, 4, 7, QColor(120, 230, 120));
        break;
    case ID_SCENES_PROPERTIES:
    case ID_SCENES_SELECTION_PROPERTIES:
        sheet(p, QRect(2, 1, 11, 13));
        p.fillRect(4, 3, 7, 2, id == ID_SCENES_PROPERTIES ? dark : blue);
        break;
    case ID_APP_ABOUT: {
        p.setPen(Qt::NoPen);
        p.setBrush(blue);
        p.drawEllipse(1, 0, 14, 14);
        p.setPen(Qt::white);
        QFont f = p.font();
        f.setBold(true);
        f.setPixelSize(11);
        p.setFont(f);
        p.drawText(QRect(1, 0, 14, 14), Qt::AlignCenter, QStringLiteral("?"));
        break;
    }
    default:
        p.end();
        return QPixmap();
    }
    p.end();
    // Set after painting, because a ratio set earlier would act on top of p.scale and enlarge the
    // drawing twice. With it the 48 x 45 pixmap still counts as 16 x 15.
    pm.setDevicePixelRatio(scale);
    return pm;
}

// The desktop's icon for a command, where the icon naming standard has one that means it.
const char* themeName(int id) {
    switch (id) {
    case ID_FILE_OPEN:
        return "document-open";
    case ID_FILE_PRINT:
        return "document-print";
    case ID_EDIT_CUT:
        return "edit-cut";
    case ID_EDIT_COPY:
        return "edit-copy";
    case ID_EDIT_PASTE:
        return "edit-paste";
    case ID_EDIT_UNDO:
        return "edit-undo";
    case ID_EDIT_REDO:
        return "edit-redo";
    case ID_DETECTION_STOP:
        return "process-stop";
    case ID_SCENES_PLAY:
        return "media-playback-start";
    case ID_SCENES_PROPERTIES:
        return "document-properties";
    case ID_APP_ABOUT:
        return "help-about";
    default:
        return nullptr;
    }
}

} // namespace

QIcon BundledCommandIcon(int id) {
    QIcon icon;
    for (int scale : {1, 2, 3}) {
        const QPixmap pm = draw(id, scale);
        if (pm.isNull())
            return QIcon();
        icon.addPixmap(pm);
    }
    return icon;
}

QIcon CommandIcon(int id) {
    const QIcon bundled = BundledCommandIcon(id);
    // A command without our own picture stops here, before the theme is asked, so a name in
    // themeName is not enough to give it an icon.
    if (bundled.isNull())
        return bundled;
    const char* name = themeName(id);
    return name ? QIcon::fromTheme(QString::fromLatin1(name), bundled) : bundled;
}

QString CommandIconThemeName(int id) {
    const char* name = themeName(id);
    return name ? QString::fromLatin1(name) : QString();
}

QIcon AppIcon() {
    QIcon icon;
    for (int size : {16, 32, 48, 64, 96, 128}) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        // The picture is designed on 48 x 48 units and repainted for each size: size 96 doubles
        // it, size 16 reduces it to a third.
        p.scale(size / 48.0, size / 48.0);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(40, 40, 48));
        p.drawRoundedRect(2, 8, 44, 32, 4, 4);
        p.setBrush(Qt::white);
        // x runs 6, 13, 20, 27, 34, 41; the last hole ends at 45, inside the body's right edge at
        // 46.
        for (int x = 6; x < 44; x += 7) {
            p.drawRect(x, 11, 4, 3);
            p.drawRect(x, 34, 4, 3);
        }
        p.setBrush(QColor(90, 160, 230));
        p.drawRect(7, 17, 15, 14);
        p.setBrush(QColor(240, 170, 60));
        p.drawRect(26, 17, 15, 14);
        p.setPen(QPen(QColor(230, 40, 40), 3));
        // The red line stands in the gap from 22 to 26 between the two frames and sticks out 4
        // units above and below the body.
        p.drawLine(24, 4, 24, 44);
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

QIcon ChildFrameIcon(int kind) {
    switch (kind) {
    case 0:
        return BundledCommandIcon(ID_DETECTION_START);
    case 1:
        return CommandIcon(ID_EDIT_CUT);
    default:
        return CommandIcon(ID_SCENES_PLAY);
    }
}
