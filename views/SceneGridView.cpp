/*
 * Paints a scrolled grid of scene thumbnails and turns keys and mouse presses into selection
 * changes and scrolling. Subclasses say which items exist and do the layout through update(); this
 * class holds the cell size, column count, scroll range and selection they share. A paint reads
 * the scroll position, walks the exposed cells under the scene list's read(), draws what the cache
 * has and then asks it for the pictures still wanted; the cache's ready callback triggers another
 * paint. Geometry works in document coordinates, so points gain the scroll position on the way in
 * and rectangles lose it on the way out.
 */
#include "views/SceneGridView.h"

#include "views/Plural.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>
#include <algorithm>

using namespace views_layout;

CSceneGridView::CSceneGridView(IViewHost* host, bool clearResetsFocus, QWidget* parent)
    : QAbstractScrollArea(parent), m_pHost(host), m_selection(clearResetsFocus) {
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Tracking delivers mouse moves even with no button held.
    viewport()->setMouseTracking(true);
    // paintCells() fills the exposed area itself, so Qt need not erase it first.
    viewport()->setAutoFillBackground(false);
    m_selection.setRepaint([this](int i) { invalidateCell(i); });
    m_cache.setReaderFactory([this]() -> std::unique_ptr<IFrameReader> {
        return m_pHost->hasDetectionFrame() ? m_pHost->newFrameReader() : nullptr;
    });
    // Many pictures may arrive in a row; update() merges the requests into few paints.
    m_cache.setReadyCallback([this] { viewport()->update(); });
    readColours();
    setEmptyScrollSizes();
}

CGridGeometry CSceneGridView::geometry() const {
    return CGridGeometry{m_nCellWidth, m_nCellHeight, m_nColumns};
}

QPoint CSceneGridView::scrollPosition() const {
    return QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

QSize CSceneGridView::clientSize() const {
    return viewport()->size();
}

int CSceneGridView::columnsForClient() const {
    return CGridGeometry::columnsFor(clientSize().width(), m_nCellWidth);
}

int CSceneGridView::HitTest(QPoint docPoint) const {
    // No layout has given the cells a size yet, so no point can hit one.
    if (m_nCellWidth <= 0)
        return -1;
    CGridGeometry g = geometry();
    // m_nColumns is the count of the last layout and can lag behind a resize. Painting and hit
    // testing both take the count from the current width, so a click finds the cell the user sees.
    g.columns = columnsForClient(); // the cells as painted
    return g.hitTest(docPoint, itemCount());
}

void CSceneGridView::readColours() {
    const QPalette& pal = palette();
    m_crSelected = pal.color(QPalette::Highlight);
    m_crBackground = pal.color(QPalette::Window);
    m_crFocus = pal.color(QPalette::Dark);
}

void CSceneGridView::setScrollSizes(int width, int height) {
    m_scrollSize = QSize(width, height);
    const QSize client = clientSize();
    // The range is what does not fit: a height of 1000 in a client of 600 scrolls from 0 to 400.
    // When everything fits the maximum is 0 rather than negative, and the bar hides.
    horizontalScrollBar()->setRange(0, std::max(0, width - client.width()));
    horizontalScrollBar()->setPageStep(client.width());
    horizontalScrollBar()->setSingleStep(kLineStep);
    verticalScrollBar()->setRange(0, std::max(0, height - client.height()));
    verticalScrollBar()->setPageStep(std::max(1, client.height()));
    verticalScrollBar()->setSingleStep(kLineStep);
}

void CSceneGridView::setEmptyScrollSizes() {
    setScrollSizes(1, 1);
}

void CSceneGridView::scrollToY(int y) {
    // The scroll bar clamps the value to its range, so callers may pass positions before the start
    // or past the end.
    verticalScrollBar()->setValue(y);
}

void CSceneGridView::scrollToBottom() {
    const int client = clientSize().height();
    scrollToY(m_scrollSize.height() > client ? m_scrollSize.height() - client : 0);
}

// Accepts -1, so callers can pass the focus without checking whether there is one.
void CSceneGridView::invalidateCell(int i) {
    if (i < 0 || m_nCellWidth <= 0)
        return;
    CGridGeometry g = geometry();
    g.columns = columnsForClient();
    // invalidRect() is in document coordinates, while update() expects viewport ones.
    viewport()->update(g.invalidRect(i).translated(-scrollPosition()));
}

// Repaints items first to last, both included. A negative first is raised to 0 and an empty range
// does nothing.
void CSceneGridView::invalidateRange(int first, int last) {
    if (first < 0)
        first = 0;
    if (last < first)
        return;
    CGridGeometry g = geometry();
    g.columns = columnsForClient();
    const int perRow = g.columns > 0 ? g.columns : 1;
    // Whole rows from the first to the last: a band is cheaper than one rectangle per cell.
    const int top = g.row(first) * g.pitchY();
    const int bottom = (g.row(last) + 1) * g.pitchY();
    // Within one row only the touched columns are repainted. With five columns, items 7 to 8 lie
    // in row 1, columns 2 and 3, giving a rectangle two pitches wide; items 7 to 13 span rows 1
    // and 2 and take the full band below.
    if (g.row(first) == g.row(last) || perRow == 1) {
        QRect r(g.column(first) * g.pitchX(), top,
                (g.row(first) == g.row(last) ? g.column(last) - g.column(first) + 1 : 1) *
                    g.pitchX(),
                bottom - top);
        if (perRow == 1)
            r.setWidth(g.pitchX());
        viewport()->update(r.translated(-scrollPosition()));
        return;
    }
    // The scroll offset is added to the width because the translation takes it off again; without
    // it the band would end short of the right edge when scrolled sideways.
    viewport()->update(QRect(0, top, clientSize().width() + scrollPosition().x(), bottom - top)
                           .translated(-scrollPosition()));
}

// Scrolls by the least amount that shows the whole row, and not at all if it is already in view. A
// row below the view is aligned to the bottom edge, one above it to the top. Uses the column count
// of the last layout.
void CSceneGridView::EnsureVisible(int i) {
    if (i < 0)
        return;
    const CGridGeometry g = geometry();
    const int rowTop = g.rowTop(g.row(i));
    const int bottom = rowTop + g.pitchY();
    const int y = scrollPosition().y();
    const int client = clientSize().height();
    if (bottom > y + client)
        scrollToY(bottom - client);
    else if (rowTop < y)
        scrollToY(rowTop);
}

void CSceneGridView::scrollContentsBy(int, int) {
    // Nothing is shifted on screen: each paint reads the scroll position afresh, so a full repaint
    // is enough.
    viewport()->update();
}

void CSceneGridView::paintEvent(QPaintEvent* e) {
    QPainter p(viewport());
    paintCells(p, e->rect());
}

void CSceneGridView::paintCells(QPainter& p, const QRect& exposed) {
    // Reading the palette at each paint picks up a theme change without handling a separate event.
    readColours();
    // Done before the painter is translated, as exposed is in viewport coordinates. It also leaves
    // a plain background when there is nothing to show.
    p.fillRect(exposed, m_crBackground);
    if (!m_pHost->hasDetectionFrame() || m_nCellWidth <= 0 || m_nCellHeight <= 0)
        return;
    const QPoint origin = scrollPosition();
    p.translate(-origin);
    const QRect docRect = exposed.translated(origin);
    CGridGeometry g = geometry();
    g.columns = columnsForClient();
    const QSize cell(m_nCellWidth, m_nCellHeight);
    // On a HiDPI screen the thumbnail is scaled to the device pixels it covers.
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    // A cell of 160 by 90 at a ratio of 1.5 asks for a picture of 240 by 135, which is then drawn
    // into the 160 by 90 rectangle without losing detail.
    const QSize pixels = dpr == 1.0 ? cell : (QSizeF(cell) * dpr).toSize();
    const BITMAPINFOHEADER& header = m_pHost->thumbnailHeader();
    // Scene pointers are used only inside this callback, while the list is held.
    m_pHost->scenes().read([&](const CSceneList::Items& items) {
        const int n = paintCount(items);
        int first, last;
        g.cellsIn(docRect, n, first, last);
        // The selection is sorted and cells are painted in ascending order: walk both together.
        const auto& sel = m_selection.indices();
        // Skips the selected items before the first exposed cell, so a long selection costs little
        // when only a few cells are painted.
        auto selIt = std::lower_bound(sel.begin(), sel.end(), first);
        for (int i = first; i <= last; ++i) {
            const QRect r = g.cellRect(i);
            if (!r.adjusted(-2, -2, 2, 2).intersects(docRect))
                continue;
            // selIt only moves forward; it must catch up here because cells may be passed over by
            // the check above.
            while (selIt != sel.end() && *selIt < i)
                ++selIt;
            const bool selected = selIt != sel.end() && *selIt == i;
            const POSITION scene = paintScene(items, i);
            if (scene) {
                bool exact = true;
                const QImage& img = m_cache.picture(*scene, header, pixels, exact);
                // A picture of exactly the cell's size is copied as it is. Any other goes through
                // the rectangle overload, which scales it to the cell. A null picture leaves the
                // background showing.
                if (!img.isNull() && img.size() == cell)
                    p.drawImage(r.topLeft(), img);
                else if (!img.isNull())
                    p.drawImage(QRectF(r.topLeft(), QSizeF(cell)), img);
            }
            const COutline o = outlineFor(selected, i == m_selection.focus());
            auto colour = [&](OutlineRole role) {
                return role == OutlineRole::Selected     ? m_crSelected
                       : role == OutlineRole::Background ? m_crBackground
                                                         : m_crFocus;
            };
            // Three one-pixel rings: the inner one, then two of the outer colour, so that a
            // selection stands out in light and dark palettes alike.
            p.setBrush(Qt::NoBrush);
            for (int ring = 1; ring <= 3; ++ring) {
                // One pixel wide whatever the pixel ratio, on the pixel's middle.
                p.setPen(QPen(colour(ring == 1 ? o.inner : o.outer), 1.0));
                // The rings lie just outside the picture. For a cell covering x from 10 to 89,
                // ring 1 has its lines at 9.5 and 90.5, filling pixels 9 and 90, and ring 3 fills
                // 7 and 92. The half pixel keeps each line from straddling two.
                p.drawRect(QRectF(r.adjusted(-ring, -ring, ring - 1, ring - 1))
                               .adjusted(0.5, 0.5, 0.5, 0.5));
            }
        }
        // Called after drawing and still inside read(), because it dereferences scenes.
        wantCells(items, g, n, pixels);
    });
}

void CSceneGridView::wantCells(const CSceneList::Items& items, const CGridGeometry& g, int n,
                               QSize pixels) {
    // Based on the whole view, not the exposed part: a small repaint must not shrink the request,
    // since each one replaces the last.
    const QRect view(scrollPosition(), clientSize());
    int first, last;
    g.cellsIn(view, n, first, last);
    const int onScreen = last >= first ? last - first + 1 : 0;
    // A screen's height of cells above and below is decoded ahead, the cells below first.
    const int perRow = std::max(1, g.columns);
    // Four visible rows of five columns give a margin of (4 + 1) * 5 = 25 cells on each side. The
    // extra row covers one that is partly in view.
    const int margin = std::max(1, g.visibleRows(view.height()) + 1) * perRow;
    std::vector<ThumbnailCache::Want> cells;
    auto add = [&](int from, int to) {
        for (int i = std::max(0, from); i <= std::min(n - 1, to); ++i) {
            if (const POSITION scene = paintScene(items, i))
                cells.push_back({scene, scene->m_nFrame, scene->m_nPicture});
        }
    };
    // The order is the priority: the cache cuts a long request from its end and the worker decodes
    // from its front. If cells 20 to 44 of 100 are visible, the order is 20 to 44, 45 to 69, then
    // 0 to 19.
    if (onScreen > 0) {
        add(first, last);
        add(last + 1, last + margin);
        add(first - margin, first - 1);
    }
    // An empty request is passed on too, as it cancels decoding that is no longer wanted.
    m_cache.want(std::move(cells), pixels, onScreen);
}

bool CSceneGridView::navKeyOf(int qtKey, NavKey& key) {
    switch (qtKey) {
    case Qt::Key_Left:
        key = NavKey::Left;
        return true;
    case Qt::Key_Right:
        key = NavKey::Right;
        return true;
    case Qt::Key_Up:
        key = NavKey::Up;
        return true;
    case Qt::Key_Down:
        key = NavKey::Down;
        return true;
    case Qt::Key_PageUp:
        key = NavKey::PageUp;
        return true;
    case Qt::Key_PageDown:
        key = NavKey::PageDown;
        return true;
    case Qt::Key_Home:
        key = NavKey::Home;
        return true;
    case Qt::Key_End:
        key = NavKey::End;
        return true;
    default:
        return false;
    }
}

void CSceneGridView::applyKeyResult(const CKeyResult& r) {
    // A negative index means no cell to show; a scroll, if there is one, follows from the position
    // this leaves.
    if (r.ensureVisible >= 0)
        EnsureVisible(r.ensureVisible);
    const int client = clientSize().height();
    switch (r.scroll) {
    case KeyScroll::LineUp:
        scrollToY(scrollPosition().y() - kLineStep);
        break;
    case KeyScroll::LineDown:
        scrollToY(scrollPosition().y() + kLineStep);
        break;
    case KeyScroll::PageUp:
        scrollToY(scrollPosition().y() - client);
        break;
    case KeyScroll::PageDown:
        scrollToY(scrollPosition().y() + client);
        break;
    case KeyScroll::Top:
        scrollToY(0);
        break;
    case KeyScroll::Bottom:
        scrollToBottom();
        break;
    case KeyScroll::None:
        break;
    }
}

// Returns true for keys it consumes. Pressing Shift or Ctrl alone just records the state for the
// keys that follow.
bool CSceneGridView::handleGridKey(QKeyEvent* e) {
    const int key = e->key();
    if (key == Qt::Key_Shift) {
        m_bShiftDown = true;
        return true;
    }
    if (key == Qt::Key_Control) {
        m_bCtrlDown = true;
        return true;
    }
    // Either source counts, the recorded press or the modifiers of the event itself.
    const bool ctrl = m_bCtrlDown || (e->modifiers() & Qt::ControlModifier);
    const bool shift = m_bShiftDown || (e->modifiers() & Qt::ShiftModifier);
    const int n = itemCount();
    if (key == Qt::Key_Space) {
        // Space without Ctrl changes no selection but is still consumed, so it does not reach
        // other handlers.
        if (ctrl)
            applyKeyResult(toggleFocus(m_selection, n));
        m_pHost->commandStateChanged();
        return true;
    }
    NavKey nav;
    if (!navKeyOf(key, nav))
        return false;
    // The number of rows that fit tells navigate() how far a page key moves.
    const int rows = geometry().visibleRows(clientSize().height());
    applyKeyResult(navigate(m_selection, nav, ctrl, shift, n, m_nColumns, rows));
    m_pHost->commandStateChanged();
    return true;
}

bool CSceneGridView::handleGridKeyRelease(QKeyEvent* e) {
    if (e->key() == Qt::Key_Shift) {
        m_bShiftDown = false;
        return true;
    }
    if (e->key() == Qt::Key_Control) {
        m_bCtrlDown = false;
        // The focus mark lives while Ctrl is held; letting go removes it and leaves the selected
        // cells alone.
        if (m_selection.focus() >= 0)
            m_selection.setFocus(-1);
        return true;
    }
    return false;
}

void CSceneGridView::ResetSelection() {
    // The cells keep their outline on screen until they are painted again.
    for (int i : m_selection.indices())
        invalidateCell(i);
    invalidateCell(m_selection.focus());
    // Comes last, because the indices invalidated above are gone afterwards.
    m_selection.reset();
}

void CSceneGridView::OnInitialUpdate() {
    m_selection.reset();
    setEmptyScrollSizes();
    OnUpdate(0);
}

void CSceneGridView::setScale(float scale) {
    // From here on chooseStartScale() leaves the size alone.
    m_bScaleChosen = true;
    m_fScale = scale;
    // The old count belongs to the old cell size, so it goes back to its initial value before the
    // new layout.
    m_nColumns = -1;
    OnUpdate(-1);
}

void CSceneGridView::chooseStartScale(QSize frame) {
    // A frame without a width gives nothing to compute from, so the current scale stays.
    if (m_bScaleChosen || frame.width() <= 0)
        return;
    m_fScale = CGridGeometry::startScale(frame.width(), clientSize().width());
}

namespace {
// 1:02:03.456, or 2:03.456 under an hour.
QString clockText(long long ms) {
    if (ms < 0)
        ms = 0;
    // 3723456 ms gives 1 h, 2 min, 3 s and 456 ms; each unit drops what the larger ones already
    // hold.
    const long long h = ms / 3600000, m = ms / 60000 % 60, s = ms / 1000 % 60, f = ms % 1000;
    const QString rest =
        QStringLiteral("%1.%2").arg(s, 2, 10, QLatin1Char('0')).arg(f, 3, 10, QLatin1Char('0'));
    return h > 0 ? QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(rest)
                 : QStringLiteral("%1:%2").arg(m).arg(rest);
}
} // namespace

QString CSceneGridView::cellToolTip(int i) const {
    if (i < 0 || !m_pHost->hasDetectionFrame())
        return {};
    POSITION scene = nullptr;
    // Only the pointer leaves the callback. info() then has to find the scene, and if it fails
    // there is no tooltip.
    m_pHost->scenes().read([&](const CSceneList::Items& items) {
        if (i < paintCount(items))
            scene = paintScene(items, i);
    });
    SceneInfo info;
    if (!scene || !m_pHost->scenes().info(scene, info))
        return {};
    const int last = sceneLastFrame(info, m_pHost->frameCount());
    // Up to the next scene's start; the tail up to the end of the movie.
    const long long length = info.endTime < 0
                                 ? static_cast<long long>(m_pHost->durationMs()) - info.time
                                 : static_cast<long long>(info.endTime) + 1 - info.time;
    QString text = QStringLiteral("Scene %1\nFrames %2 to %3 (%4)")
                       .arg(info.scene)
                       .arg(info.frame)
                       .arg(last)
                       .arg(countText(last - info.frame + 1, "frame", "frames"));
    text +=
        QStringLiteral("\nStarts at %1\nLasts %2").arg(clockText(info.time)).arg(clockText(length));
    return text;
}

bool CSceneGridView::viewportEvent(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        const int i = HitTest(toDocument(help->pos()));
        const QString text = cellToolTip(i);
        if (text.isEmpty()) {
            QToolTip::hideText();
            e->ignore();
        } else {
            CGridGeometry g = geometry();
            g.columns = columnsForClient(); // the cells as painted
            // The cell's rectangle makes Qt hide the tip once the pointer leaves the cell.
            QToolTip::showText(help->globalPos(), text, viewport(),
                               g.cellRect(i).translated(-scrollPosition()));
        }
        return true;
    }
    return QAbstractScrollArea::viewportEvent(e);
}

std::optional<float> CSceneGridView::scaleForCommand(int id) const {
    switch (id) {
    case views_cmd::ID_IMAGESIZE_ORIGINAL:
        return 1.0f;
    case views_cmd::ID_IMAGESIZE_50:
        return 0.5f;
    case views_cmd::ID_IMAGESIZE_25:
        return 0.25f;
    case views_cmd::ID_IMAGESIZE_OTHER:
        // The dialog starts from the current percentage and returns a percentage: 40 becomes 0.4.
        // A cancelled dialog gives no value, so nothing changes.
        if (auto pct = m_pHost->imageSizeDialog(CGridGeometry::percentOf(m_fScale)))
            return *pct / 100.0f;
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

bool CSceneGridView::scaleChecked(int id) const {
    switch (id) {
    case views_cmd::ID_IMAGESIZE_ORIGINAL:
        // Exact comparison works because 1, 0.5 and 0.25 have exact float values. Typing 50 in the
        // dialog also gives 0.5 and marks the 50 percent entry.
        return m_fScale == 1.0f;
    case views_cmd::ID_IMAGESIZE_50:
        return m_fScale == 0.5f;
    case views_cmd::ID_IMAGESIZE_25:
        return m_fScale == 0.25f;
    case views_cmd::ID_IMAGESIZE_OTHER:
        return m_fScale != 1.0f && m_fScale != 0.5f && m_fScale != 0.25f;
    default:
        return false;
    }
}

void CSceneGridView::selectByPress(QMouseEvent* e) {
    const int i = HitTest(toDocument(e->pos()));
    // Ctrl is tested before Shift, so with both held the cell is toggled.
    if (i < 0) {
        m_selection.clear();
    } else if (e->modifiers() & Qt::ControlModifier) {
        m_selection.addOrToggle(i, true);
    } else if (e->modifiers() & Qt::ShiftModifier) {
        extendTo(m_selection, i);
    } else {
        // Pressing a cell that is already selected keeps the whole selection, so several cells can
        // be dragged together.
        if (!m_selection.isSelected(i))
            m_selection.selectSingle(i);
        startDrag();
    }
    m_pHost->commandStateChanged();
}

int CSceneGridView::pickCell(QPoint viewportPoint) {
    const int i = HitTest(toDocument(viewportPoint));
    if (i >= 0 && !m_selection.isSelected(i))
        m_selection.selectSingle(i);
    return i;
}

bool CSceneGridView::dragScrollAtEdge(QPoint viewportPoint) {
    const QSize client = clientSize();
    if (!QRect(QPoint(0, 0), client).contains(viewportPoint))
        return false;
    // The edge zones are three pixels high: in a client of 600, y from 0 to 2 scrolls up and 597
    // to 599 scrolls down.
    if (viewportPoint.y() <= 2)
        scrollToY(scrollPosition().y() - kLineStep);
    else if (viewportPoint.y() >= client.height() - 3)
        scrollToY(scrollPosition().y() + kLineStep);
    return true;
}

void CSceneGridView::startDrag() {
    m_bDragging = true;
    // With the mouse grabbed, moves and the release arrive here even outside the viewport.
    viewport()->grabMouse();
    QApplication::setOverrideCursor(Qt::DragMoveCursor);
}

void CSceneGridView::endDrag() {
    // Override cursors form a stack. Without this check a second call would pop a cursor that
    // startDrag() did not push.
    if (!m_bDragging)
        return;
    m_bDragging = false;
    QApplication::restoreOverrideCursor();
    viewport()->releaseMouse();
}

void CSceneGridView::setDragCursor(bool allowed) {
    // Replaces the top cursor instead of pushing another, so the single restore in endDrag() still
    // balances. Call it only during a drag.
    QApplication::changeOverrideCursor(allowed ? Qt::DragMoveCursor : Qt::ForbiddenCursor);
}

bool CSceneGridView::isOverWindow(QWidget* window, QPoint globalPos) {
    if (!window || !window->isVisible())
        return false;
    if (!window->rect().contains(window->mapFromGlobal(globalPos)))
        return false;
    // Covered by another top-level window: not a visible point of this one.
    QWidget* top = QApplication::widgetAt(globalPos);
    // widgetAt() sees only this application's widgets, so null counts as uncovered. A child or a
    // parent of the window at that point does not cover it either.
    return !top || top == window || window->isAncestorOf(top) || top->isAncestorOf(window);
}
