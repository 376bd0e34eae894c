/*
 * Plots the difference and threshold of each examined frame, with markers for kept and dropped
 * cuts, and lets the user zoom, scroll and click to a frame. Records enter through a queue guarded
 * by a mutex, so push may run on another thread than the view; a timer has Drain take them in
 * batches, add them to the graphs and ask for a repaint. The frame axis and the scroll bar follow
 * each other, and m_bSyncing is set around changes made by code so that neither handler answers
 * the other. Axis limits, setting line and scroll range all derive from axisLast, so they must be
 * renewed when it changes.
 */
#include "views/DifferenceGraph.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <qcustomplot.h>

namespace {

constexpr int kDrainMs = 150;      // how often the records are taken and the graph painted
constexpr double kMinSpan = 20.0;  // the closest zoom, in frames
constexpr int kClickSlop = 3;      // pixels a press may move and still be a click
constexpr int kMarkerReach = 4;    // pixels between the mouse and a marker for its tooltip
constexpr double kValueFloor = 10; // the value axis shows at least 0 .. 10 %

// Lines stay one pixel wide: a line of 100 000 frames in a pen of 1.2 pixels paints some forty
// times slower.
QPen pen(const QColor& colour, Qt::PenStyle style = Qt::SolidLine) {
    QPen p(colour, 1.0, style);
    p.setCosmetic(true);
    return p;
}

} // namespace

// ---- queue --------------------------------------------------------------------------------------

void CFrameRecordQueue::push(const FrameRecord& record) {
    CGraphRecord r;
    r.frame = record.frame;
    r.difference = record.exam.difference;
    r.threshold = record.exam.threshold;
    r.cut = record.exam.cut;
    // A cut that was moved has its marker at the new frame, while frame keeps the place where it
    // was found: found at 120 and moved to 118, it stands at 118 and its tooltip names both. Drain
    // draws a marker only for a markerFrame of 0 or more.
    if (record.exam.cut || record.droppedBy)
        r.markerFrame = record.movedTo >= 0 ? record.movedTo : record.frame;
    if (record.droppedBy)
        r.droppedBy = record.droppedBy; // the name need not outlive the call
    // Locked only now, when the record is complete, so that copying the name does not hold up
    // take.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pending.push_back(std::move(r));
}

std::vector<CGraphRecord> CFrameRecordQueue::take() {
    // Swapping with an empty vector empties the queue in one short step under the lock, however
    // many records wait, and keeps their order.
    std::vector<CGraphRecord> out;
    std::lock_guard<std::mutex> lock(m_mutex);
    out.swap(m_pending);
    return out;
}

void CFrameRecordQueue::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pending.clear();
}

// ---- view ---------------------------------------------------------------------------------------

CDifferenceGraphView::CDifferenceGraphView(IViewHost* host, QWidget* parent)
    : QWidget(parent), m_pHost(host), m_pQueue(std::make_shared<CFrameRecordQueue>()),
      m_pPlot(new QCustomPlot(this)), m_pScroll(new QScrollBar(Qt::Horizontal, this)) {
    setObjectName(QStringLiteral("differenceGraph"));
    m_pPlot->setObjectName(QStringLiteral("differencePlot"));
    m_pScroll->setObjectName(QStringLiteral("differenceScroll"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_pPlot, 1);
    layout->addWidget(m_pScroll);

    QCPAxis* x = m_pPlot->xAxis;
    QCPAxis* y = m_pPlot->yAxis;
    x->setLabel(QStringLiteral("Frame"));
    y->setLabel(QStringLiteral("Difference (%)"));
    // Frame numbers are whole: ticks on multiples of one frame.
    QSharedPointer<QCPAxisTickerFixed> ticker(new QCPAxisTickerFixed);
    ticker->setTickStep(1.0);
    ticker->setScaleStrategy(QCPAxisTickerFixed::ssMultiples);
    x->setTicker(ticker);
    // The markers stand on a hidden axis of their own, from the bottom to just below the top.
    m_pPlot->yAxis2->setRange(0.0, 1.04);

    m_pDifference = m_pPlot->addGraph(x, y);
    m_pDifference->setName(QStringLiteral("Difference"));
    m_pDifference->setPen(pen(QColor(31, 119, 180)));
    m_pThreshold = m_pPlot->addGraph(x, y);
    m_pThreshold->setName(QStringLiteral("Adaptive threshold"));
    m_pThreshold->setPen(pen(QColor(255, 127, 14)));
    m_pSetting = m_pPlot->addGraph(x, y);
    m_pSetting->setName(QStringLiteral("Threshold setting"));
    m_pSetting->setPen(pen(QColor(214, 39, 40), Qt::DashLine));
    m_pKeptCuts = m_pPlot->addGraph(x, m_pPlot->yAxis2);
    m_pKeptCuts->setName(QStringLiteral("Cut"));
    m_pKeptCuts->setLineStyle(QCPGraph::lsImpulse);
    m_pKeptCuts->setPen(pen(QColor(44, 130, 44)));
    m_pKeptCuts->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssTriangleInverted, 7));
    m_pDroppedCuts = m_pPlot->addGraph(x, m_pPlot->yAxis2);
    m_pDroppedCuts->setName(QStringLiteral("Dropped cut"));
    m_pDroppedCuts->setLineStyle(QCPGraph::lsImpulse);
    m_pDroppedCuts->setPen(pen(QColor(170, 170, 170), Qt::DashLine));
    m_pDroppedCuts->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssTriangleInverted,
                                                    pen(QColor(150, 150, 150)), Qt::white, 7));

    // The legend runs in one row above the axes, where it hides no frames.
    QCPLegend* legend = m_pPlot->legend;
    legend->setVisible(true);
    legend->setFont(font());
    legend->setBorderPen(Qt::NoPen);
    legend->setFillOrder(QCPLayoutGrid::foColumnsFirst);
    // The new row 0 pushes the axes down to row 1. The tiny stretch factor keeps the legend row at
    // its smallest height and leaves the rest to the graph.
    m_pPlot->plotLayout()->insertRow(0);
    m_pPlot->plotLayout()->addElement(0, 0, legend);
    m_pPlot->plotLayout()->setRowStretchFactor(0, 0.001);

    m_pPlot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    m_pPlot->axisRect()->setRangeDrag(Qt::Horizontal);
    m_pPlot->axisRect()->setRangeZoom(Qt::Horizontal);
    m_pPlot->axisRect()->setRangeZoomFactor(0.8);

    // Reached by dragging, by the wheel and by ZoomBy. The range is limited first, because the
    // scroll bar has to be set from the corrected range.
    connect(x, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this, [this] {
        if (m_bSyncing)
            return;
        keepRangeInMovie();
        updateScrollBar();
    });
    // The bar's value is the first visible frame; the span stays as it is. Without m_bSyncing the
    // change of range would come back through the handler above and set the bar again.
    connect(m_pScroll, &QScrollBar::valueChanged, this, [this](int value) {
        if (m_bSyncing)
            return;
        const double span = m_pPlot->xAxis->range().size();
        m_bSyncing = true;
        m_pPlot->xAxis->setRange(value, value + span);
        m_bSyncing = false;
        replotSoon();
    });
    connect(m_pPlot, &QCustomPlot::mousePress, this, [this](QMouseEvent* e) {
        m_bPressed = e->button() == Qt::LeftButton;
        m_pressPoint = e->pos();
    });
    // With a slop of 3, a press that moved by 2 and 1 pixels still counts as a click, while 2 and
    // 2 make it a drag.
    connect(m_pPlot, &QCustomPlot::mouseRelease, this, [this](QMouseEvent* e) {
        // A press that did not move is a click; one that moved dragged the axis along.
        const bool click = m_bPressed && e->button() == Qt::LeftButton &&
                           (e->pos() - m_pressPoint).manhattanLength() <= kClickSlop;
        m_bPressed = false;
        if (!click)
            return;
        const int frame = frameAt(e->pos());
        if (frame >= 0 && m_pHost)
            m_pHost->showFrameInPlayer(frame);
    });
    m_pPlot->installEventFilter(this);
    m_pPlot->setMouseTracking(true);

    // The timer also runs while the view is hidden, so the queue does not pile up; only the
    // painting is skipped then.
    connect(&m_drainTimer, &QTimer::timeout, this, &CDifferenceGraphView::Drain);
    m_drainTimer.start(kDrainMs);
    // Needs the graphs, axes and scroll bar made above, and gives them their first ranges.
    Clear(0);
}

CDifferenceGraphView::~CDifferenceGraphView() = default;

// The last frame of the axis: 999 for a declared count of 1000, or 1004 once a record of frame
// 1004 has come in. The floor of 1 keeps the axis from having no length when there is no movie or
// just one frame.
double CDifferenceGraphView::axisLast() const {
    return std::max(
        {static_cast<double>(m_nFrameCount - 1), static_cast<double>(m_nLastFrame), 1.0});
}

void CDifferenceGraphView::Clear(int frameCount) {
    // Records still waiting belong to the previous contents and would otherwise be drawn into the
    // new graph by the next Drain.
    m_pQueue->clear();
    for (QCPGraph* g : {m_pDifference, m_pThreshold, m_pKeptCuts, m_pDroppedCuts})
        g->data()->clear();
    m_cuts.clear();
    // Both values feed axisLast, so they are set before the range, the setting line and the scroll
    // bar are worked out.
    m_nFrameCount = std::max(frameCount, 0);
    m_nLastFrame = -1;
    m_dMaxValue = 0.0;
    m_bSyncing = true;
    m_pPlot->xAxis->setRange(0.0, axisLast());
    m_bSyncing = false;
    updateSettingLine();
    updateValueRange();
    updateScrollBar();
    replotSoon();
}

void CDifferenceGraphView::SetThresholdSetting(int percent) {
    m_nThresholdSetting = percent;
    updateSettingLine();
    updateValueRange();
    replotSoon();
}

void CDifferenceGraphView::Drain() {
    std::vector<CGraphRecord> records = m_pQueue->take();
    if (records.empty())
        return;
    QVector<double> keys, differences, thresholds, kept, dropped;
    keys.reserve(static_cast<int>(records.size()));
    differences.reserve(keys.capacity());
    thresholds.reserve(keys.capacity());
    // Read before the loop, which raises m_nLastFrame and with it axisLast.
    const double oldLast = axisLast();
    for (CGraphRecord& r : records) {
        keys.append(r.frame);
        differences.append(r.difference);
        thresholds.append(r.threshold);
        m_dMaxValue = std::max(
            {m_dMaxValue, static_cast<double>(r.difference), static_cast<double>(r.threshold)});
        m_nLastFrame = std::max(m_nLastFrame, r.frame);
        if (r.markerFrame >= 0) {
            (r.droppedBy.empty() ? kept : dropped).append(r.markerFrame);
            m_cuts.push_back(CCutMarker{r.markerFrame, r.frame, std::move(r.droppedBy)});
        }
    }
    // Records come in frame order within a run; a batch that does not is sorted in.
    const bool sorted = std::is_sorted(keys.cbegin(), keys.cend());
    m_pDifference->addData(keys, differences, sorted);
    m_pThreshold->addData(keys, thresholds, sorted);
    // Markers are added without the sorted flag, since a moved cut can stand before one that was
    // added earlier.
    if (!kept.isEmpty())
        m_pKeptCuts->addData(kept, QVector<double>(kept.size(), 1.0));
    if (!dropped.isEmpty())
        m_pDroppedCuts->addData(dropped, QVector<double>(dropped.size(), 1.0));
    if (axisLast() != oldLast) {
        // Frames beyond the count the movie declared: the axis grows with them.
        updateSettingLine();
        // Only the scroll range grows; the visible part of the axis stays where it was.
        updateScrollBar();
    }
    updateValueRange();
    replotSoon();
}

void CDifferenceGraphView::ZoomBy(double factor, double centerFrame) {
    // A factor below 1 zooms in. The rangeChanged handler then applies the limits and sets the
    // scroll bar.
    m_pPlot->xAxis->scaleRange(factor, centerFrame);
    replotSoon();
}

double CDifferenceGraphView::visibleFirst() const {
    return m_pPlot->xAxis->range().lower;
}

double CDifferenceGraphView::visibleLast() const {
    return m_pPlot->xAxis->range().upper;
}

int CDifferenceGraphView::frameAt(const QPoint& plotPoint) const {
    if (!m_pPlot->axisRect()->rect().contains(plotPoint))
        return -1;
    // Rounds to the nearest whole frame, so 99.6 gives 100, and clamps because a pixel at the edge
    // can lie just outside the movie.
    const double f = std::round(m_pPlot->xAxis->pixelToCoord(plotPoint.x()));
    return static_cast<int>(std::clamp(f, 0.0, axisLast()));
}

int CDifferenceGraphView::xOfFrame(double frame) const {
    return static_cast<int>(std::lround(m_pPlot->xAxis->coordToPixel(frame)));
}

QString CDifferenceGraphView::cutToolTip(const QPoint& plotPoint) const {
    if (!m_pPlot->axisRect()->rect().contains(plotPoint))
        return {};
    const CCutMarker* nearest = nullptr;
    // The half pixel lets a marker exactly 4 pixels away still count under the strict comparison.
    // Of two markers at the same distance the one added first wins.
    double best = kMarkerReach + 0.5;
    for (const CCutMarker& c : m_cuts) {
        const double d = std::abs(m_pPlot->xAxis->coordToPixel(c.frame) - plotPoint.x());
        if (d < best) {
            best = d;
            nearest = &c;
        }
    }
    if (!nearest)
        return {};
    QString text = QStringLiteral("Frame %1: ").arg(nearest->frame);
    if (!nearest->droppedBy.empty())
        text += QStringLiteral("cut dropped by the %1 guard")
                    .arg(QString::fromStdString(nearest->droppedBy));
    else
        text += QStringLiteral("cut");
    if (nearest->foundAt != nearest->frame)
        text += QStringLiteral(" (found at frame %1)").arg(nearest->foundAt);
    return text;
}

int CDifferenceGraphView::pointCount() const {
    return m_pDifference->dataCount();
}

bool CDifferenceGraphView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_pPlot && event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString text = cutToolTip(help->pos());
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text, m_pPlot);
        // The event ends here, so the plot does not handle the tooltip a second time.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void CDifferenceGraphView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Drain returns early when nothing is waiting, although earlier drains may have added data
    // while the view was hidden, so the plot is painted here in either case.
    Drain();
    m_pPlot->replot();
}

void CDifferenceGraphView::keepRangeInMovie() {
    const QCPRange r = m_pPlot->xAxis->range();
    const double last = axisLast();
    // With last at 999, a range from -50 to 150 keeps its span of 200 and becomes 0 to 200; a zoom
    // to 5 frames is widened to 20. If last is only 9, the smallest span is 9 too, which keeps the
    // clamp's bounds in order.
    const double span = std::clamp(r.size(), std::min(kMinSpan, last), last);
    const double lower = std::clamp(r.lower, 0.0, last - span);
    if (lower != r.lower || span != r.size()) {
        m_bSyncing = true;
        m_pPlot->xAxis->setRange(lower, lower + span);
        m_bSyncing = false;
    }
}

void CDifferenceGraphView::updateScrollBar() {
    const QCPRange r = m_pPlot->xAxis->range();
    const int span = static_cast<int>(std::lround(r.size()));
    // Setting range or value can emit valueChanged, whose handler would snap the axis to the
    // rounded frame. With last at 999 and a span of 200 the bar runs from 0 to 799; when the whole
    // movie shows, it runs from 0 to 0.
    m_bSyncing = true;
    m_pScroll->setRange(0, std::max(0, static_cast<int>(std::lround(axisLast())) - span));
    m_pScroll->setPageStep(std::max(1, span));
    m_pScroll->setSingleStep(std::max(1, span / 10));
    m_pScroll->setValue(static_cast<int>(std::lround(r.lower)));
    m_bSyncing = false;
}

void CDifferenceGraphView::updateValueRange() {
    // Leaves a tenth of headroom above the highest curve or the setting: 40 gives an axis up to
    // 44, while 5 gives 5.5 and is raised to the floor of 10.
    const double top = std::max({m_dMaxValue, static_cast<double>(m_nThresholdSetting), 1.0});
    m_pPlot->yAxis->setRange(0.0, std::max(kValueFloor, top * 1.1));
}

void CDifferenceGraphView::updateSettingLine() {
    const double s = m_nThresholdSetting;
    // Two points are enough for a level line, but its right end is fixed at the current axisLast,
    // so it has to be set again when the axis grows.
    m_pSetting->setData(QVector<double>{0.0, axisLast()}, QVector<double>{s, s}, true);
}

void CDifferenceGraphView::replotSoon() {
    // A queued replot merges several requests into one paint. A hidden view asks for none, as
    // showEvent repaints it.
    if (isVisible())
        m_pPlot->replot(QCustomPlot::rpQueuedReplot);
}
