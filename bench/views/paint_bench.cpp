// One screen of the detection view over 2 000 scenes of a 352 x 288 movie at 50 %: the cells
// visible in a 1916 x 490 client (the Detection View frame on a 1920 x 1080 screen), painted
// from the cache of scaled thumbnails, and the same screen with a cold cache.
#include "view_test_host.h"
#include "views/CutDetectionView.h"

#include <QPainter>
#include <QScrollBar>
#include <benchmark/benchmark.h>

namespace {

struct Fixture {
    Fixture() : host(352, 288), view(&host) {
        testApp();
        // Bits of scenes off the screen are never read: leave them untouched (and unpaged).
        for (int i = 0; i < 2000; ++i) {
            auto bits =
                std::unique_ptr<std::uint8_t[]>(new std::uint8_t[host.m_header.biSizeImage]);
            auto scene = std::make_unique<CScene>(std::move(bits));
            scene->m_nScene = i;
            scene->m_nFrame = i * 50;
            host.m_scenes.append(std::move(scene));
        }
        view.resize(1916 + 2 * view.frameWidth(), 490 + 2 * view.frameWidth());
        view.show();
        view.OnInitialUpdate();
        view.OnUpdate(-1);
        view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() / 2);
        client = QRect(QPoint(0, 0), view.viewport()->size());
        // Fill the bits of the visible scenes with a pattern.
        const QPoint origin = view.scrollPosition();
        const CGridGeometry g = view.geometry();
        int first, last;
        g.cellsIn(client.translated(origin), 2000, first, last);
        host.m_scenes.read([&](const CSceneList::Items& items) {
            for (int i = first; i <= last; ++i)
                std::memset(items[i]->m_pBits.get(), i % 256, host.m_header.biSizeImage);
        });
        target = QImage(client.size(), QImage::Format_RGB32);
    }
    TestViewHost host;
    CCutDetectionView view;
    QRect client;
    QImage target;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_PaintScreenCached(benchmark::State& state) {
    Fixture& f = fixture();
    {
        QPainter warm(&f.target);
        f.view.paintCells(warm, f.client);
    }
    for (auto _ : state) {
        QPainter p(&f.target);
        f.view.paintCells(p, f.client);
    }
    state.counters["cells"] = f.view.columns() * 4;
}
BENCHMARK(BM_PaintScreenCached)->Unit(benchmark::kMillisecond);

void BM_PaintScreenCold(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        f.view.thumbnails().clear();
        QPainter p(&f.target);
        f.view.paintCells(p, f.client);
    }
}
BENCHMARK(BM_PaintScreenCold)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    testApp();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
