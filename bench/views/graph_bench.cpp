// The two plotting widgets the difference graph could be built on, on the same data: two lines
// (difference and adaptive threshold) over N frames in a 1200 x 300 widget, painted into an
// image. "Repaint" draws the whole graph again (a scroll, a resize, a zoom); "Fill" adds 500
// frames to the lines and repaints, as a running detection does a few times a second.
// Then the difference graph itself: what the detection worker pays per frame to hand a record
// over, and one take of 500 records into a graph of N frames with its paint.
#include "views/DifferenceGraph.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QLineSeries>
#include <QPainter>
#include <QValueAxis>
#include <benchmark/benchmark.h>
#include <cmath>
#include <qcustomplot.h>
#include <vector>

namespace {

constexpr int kWidth = 1200;
constexpr int kHeight = 300;
constexpr int kFillBatch = 500;

// A difference that looks like a movie's: low noise, a jump every 90 frames.
double differenceAt(int frame) {
    const double noise = 2.0 + 1.5 * std::sin(frame * 0.37) * std::sin(frame * 0.011);
    return frame % 90 == 0 ? 25.0 : noise;
}
double thresholdAt(int frame) {
    return differenceAt(frame > 0 ? frame - 1 : 0) + 9.0;
}

QApplication& benchApp() {
    static int argc = 1;
    static char name[] = "graph_bench";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

struct CustomPlotGraph {
    explicit CustomPlotGraph(int frames) {
        plot.resize(kWidth, kHeight);
        difference = plot.addGraph();
        threshold = plot.addGraph();
        threshold->setPen(QPen(Qt::red));
        append(0, frames);
        plot.yAxis->setRange(0, 30);
        image = QImage(plot.size(), QImage::Format_RGB32);
    }
    void append(int first, int count) {
        QVector<double> keys, d, t;
        keys.reserve(count);
        d.reserve(count);
        t.reserve(count);
        for (int i = first; i < first + count; ++i) {
            keys.append(i);
            d.append(differenceAt(i));
            t.append(thresholdAt(i));
        }
        difference->addData(keys, d, true);
        threshold->addData(keys, t, true);
        plot.xAxis->setRange(0, first + count);
        m_nFrames = first + count;
    }
    void paint() {
        plot.replot(QCustomPlot::rpImmediateRefresh);
        plot.render(&image);
    }
    QCustomPlot plot;
    QCPGraph* difference;
    QCPGraph* threshold;
    QImage image;
    int m_nFrames = 0;
};

struct ChartsGraph {
    explicit ChartsGraph(int frames) {
        difference = new QLineSeries;
        threshold = new QLineSeries;
        chart.addSeries(difference);
        chart.addSeries(threshold);
        chart.legend()->hide();
        chart.addAxis(&xAxis, Qt::AlignBottom);
        chart.addAxis(&yAxis, Qt::AlignLeft);
        for (QLineSeries* s : {difference, threshold}) {
            s->attachAxis(&xAxis);
            s->attachAxis(&yAxis);
        }
        yAxis.setRange(0, 30);
        view.setChart(&chart);
        view.resize(kWidth, kHeight);
        append(0, frames);
        image = QImage(view.size(), QImage::Format_RGB32);
    }
    ~ChartsGraph() {
        // The chart belongs to this object, not to the view.
        chart.removeAxis(&xAxis);
        chart.removeAxis(&yAxis);
        view.setChart(new QChart);
    }
    // Qt Charts 6.4 lays the whole line out again for every point that append() adds; replacing
    // all points at once lays it out once.
    void append(int first, int count) {
        for (int i = first; i < first + count; ++i) {
            m_difference.append(QPointF(i, differenceAt(i)));
            m_threshold.append(QPointF(i, thresholdAt(i)));
        }
        difference->replace(m_difference);
        threshold->replace(m_threshold);
        xAxis.setRange(0, first + count);
        m_nFrames = first + count;
    }
    void paint() {
        QApplication::processEvents(); // the chart lays its series out on the event loop
        QPainter p(&image);
        view.render(&p);
    }
    QChart chart;
    QValueAxis xAxis, yAxis;
    QChartView view;
    QLineSeries* difference;
    QLineSeries* threshold;
    QImage image;
    int m_nFrames = 0;
    QList<QPointF> m_difference, m_threshold;
};

template <class Graph> void BM_Repaint(benchmark::State& state) {
    benchApp();
    Graph g(static_cast<int>(state.range(0)));
    g.paint();
    for (auto _ : state) {
        // Scrolling by one frame makes every widget lay its lines out again.
        g.paint();
    }
}

template <class Graph> void BM_Fill(benchmark::State& state) {
    benchApp();
    Graph g(static_cast<int>(state.range(0)));
    g.paint();
    for (auto _ : state) {
        g.append(g.m_nFrames, kFillBatch);
        g.paint();
    }
}

BENCHMARK_TEMPLATE(BM_Repaint, CustomPlotGraph)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Repaint, ChartsGraph)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Fill, CustomPlotGraph)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Fill, ChartsGraph)->Arg(100000)->Unit(benchmark::kMillisecond);

FrameRecord recordAt(int frame) {
    FrameRecord r;
    r.frame = frame;
    r.exam.difference = static_cast<float>(differenceAt(frame));
    r.exam.threshold = static_cast<float>(thresholdAt(frame));
    r.exam.cut = frame % 90 == 0;
    return r;
}

// The worker's side: one record into the queue (taken now and then, as the view's timer does).
void BM_QueuePush(benchmark::State& state) {
    CFrameRecordQueue queue;
    int frame = 0;
    for (auto _ : state) {
        queue.push(recordAt(frame));
        if (++frame % 4096 == 0)
            benchmark::DoNotOptimize(queue.take());
    }
}
BENCHMARK(BM_QueuePush)->Unit(benchmark::kNanosecond);

void BM_GraphTakeAndPaint(benchmark::State& state) {
    benchApp();
    const int frames = static_cast<int>(state.range(0));
    CDifferenceGraphView graph(nullptr);
    graph.resize(kWidth, kHeight);
    graph.Clear(frames + 100000);
    for (int i = 0; i < frames; ++i)
        graph.queue()->push(recordAt(i));
    graph.Drain();
    QImage image(graph.size(), QImage::Format_RGB32);
    int next = frames;
    for (auto _ : state) {
        for (int i = 0; i < kFillBatch; ++i)
            graph.queue()->push(recordAt(next++));
        graph.Drain();
        graph.plot()->replot(QCustomPlot::rpImmediateRefresh);
        graph.render(&image);
    }
}
BENCHMARK(BM_GraphTakeAndPaint)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchApp();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
