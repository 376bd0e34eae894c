// The difference graph: for every examined frame the histogram difference to the frame examined
// before and the adaptive threshold it was compared with, as two lines over the frame axis; the
// cuts as full-height markers (the ones a cut guard dropped in grey, the guard's name in their
// tooltip); the threshold bar's setting as a level line. The wheel zooms along the frame axis,
// dragging or the scroll bar moves along the movie, and a click shows that frame in the Movie
// Player.
//
// The detection worker hands its records to a CFrameRecordQueue (one lock and an append per
// frame); the view takes them on its own timer, so the worker never waits for a paint, and
// paints at most a few times a second however fast the frames come.
#pragma once

#include "detection/CutDetectionDoc.h"
#include "views/ViewHost.h"

#include <QPoint>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QCustomPlot;
class QCPGraph;
class QScrollBar;

// One examined frame as the graph keeps it.
struct CGraphRecord {
    int frame = 0;
    float difference = 0.0f;
    float threshold = 0.0f;
    bool cut = false;      // the cut was kept
    int markerFrame = -1;  // where the cut is shown (the frame it moved to); -1: no cut
    std::string droppedBy; // the guard that dropped the cut; empty when none did
};

// Records on their way from the worker thread to the user-interface thread.
class CFrameRecordQueue {
public:
    void push(const FrameRecord& record); // any thread
    std::vector<CGraphRecord> take();     // everything pushed since the last take
    void clear();

private:
    std::mutex m_mutex;
    std::vector<CGraphRecord> m_pending; // guarded by m_mutex
};

// A cut marker: where it shows, the frame the rule found it at, and the guard that dropped it.
struct CCutMarker {
    int frame = 0;
    int foundAt = 0;
    std::string droppedBy;
};

class CDifferenceGraphView : public QWidget {
    Q_OBJECT
public:
    // host is borrowed and must outlive the view.
    explicit CDifferenceGraphView(IViewHost* host, QWidget* parent = nullptr);
    ~CDifferenceGraphView() override;

    // Shared with the worker's frame observer, which may outlive the view.
    std::shared_ptr<CFrameRecordQueue> queue() const { return m_pQueue; }

    // A fresh run, a restart or another movie: forgets every frame shown and every record not
    // yet taken; the frame axis then spans frames 0 .. frameCount - 1.
    void Clear(int frameCount);
    // The threshold bar's position, in percent.
    void SetThresholdSetting(int percent);
    // Takes the queued records into the lines (the timer does this while the view exists).
    void Drain();

    // Zooms the frame axis by factor (below 1 zooms in) around a frame; the axis stays within
    // the movie.
    void ZoomBy(double factor, double centerFrame);
    // The frames the axis shows.
    double visibleFirst() const;
    double visibleLast() const;
    // The frame under a point of the plot, -1 outside the axes.
    int frameAt(const QPoint& plotPoint) const;
    // The x position in the plot of a frame.
    int xOfFrame(double frame) const;
    // The tooltip of the cut marker nearest a point of the plot (within a few pixels), or empty.
    QString cutToolTip(const QPoint& plotPoint) const;

    int frameCount() const { return m_nFrameCount; }
    int thresholdSetting() const { return m_nThresholdSetting; }
    int pointCount() const;
    const std::vector<CCutMarker>& cuts() const { return m_cuts; }
    QCustomPlot* plot() const { return m_pPlot; }
    QScrollBar* scrollBar() const { return m_pScroll; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(class QShowEvent* event) override;

private:
    double axisLast() const; // the last frame the axis can show
    void keepRangeInMovie();
    void updateScrollBar();
    void updateValueRange();
    void updateSettingLine();
    void replotSoon();

    IViewHost* m_pHost;
    std::shared_ptr<CFrameRecordQueue> m_pQueue;
    QCustomPlot* m_pPlot;
    QScrollBar* m_pScroll;
    QCPGraph* m_pDifference;
    QCPGraph* m_pThreshold;
    QCPGraph* m_pSetting;
    QCPGraph* m_pKeptCuts;
    QCPGraph* m_pDroppedCuts;
    QTimer m_drainTimer;
    std::vector<CCutMarker> m_cuts; // in the order found
    int m_nFrameCount = 0;
    int m_nLastFrame = -1; // the last frame recorded
    int m_nThresholdSetting = 0;
    double m_dMaxValue = 0.0; // the largest difference or threshold recorded
    QPoint m_pressPoint;
    bool m_bPressed = false;
    bool m_bSyncing = false; // the scroll bar and the axis are being brought in line
};
