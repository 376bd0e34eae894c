// Peak resident memory of the desktop application (offscreen) detecting a movie at every frame:
// the peak when the run ends at the default image size, then again after the detection view is
// switched to "Original Size" and scrolled through every scene (each screen waited for until its
// cells have come in). Prints one line of key=value figures; bench/scene-memory.sh runs it.
// Usage: views_memory_bench MOVIE
#include "app/AppComposition.h"
#include "app/DetectionDocument.h"
#include "app/MainFrame.h"
#include "app/MessageBox.h"
#include "app/ScenoraApp.h"
#include "views/CutDetectionView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTemporaryDir>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// A field of /proc/self/status in bytes (VmHWM: peak, VmRSS: now).
long long statusBytes(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    // The colon makes the whole field name match, not just its beginning.
    const std::string key = std::string(field) + ":";
    // The kernel states these fields in kB: a line with 2048 kB gives 2 097 152. stoll skips the
    // leading blanks and stops at the unit.
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::stoll(line.substr(key.size())) * 1024;
    // The field was not found, or the file could not be read.
    return -1;
}

// Serves events for about ms milliseconds, so that timers and queued results still get through
// while main waits.
void serveFor(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: views_memory_bench MOVIE\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    SetMessageBoxHook([](QWidget*, const QString& text, unsigned) {
        std::fprintf(stderr, "message: %s\n", text.toLocal8Bit().constData());
        return 1;
    });
    QTemporaryDir settings;
    CAppOptions options;
    options.settingsFolder = settings.path();
    CScenoraApp app(options, makeSceneViewsFactory());
    if (!app.InitInstance({})) {
        std::fprintf(stderr, "the application did not start\n");
        return 1;
    }
    app.mainFrame()->resize(1600, 1000);
    auto* detection = dynamic_cast<CDetectionDocument*>(app.document(DocTemplateId::Detection));
    CCutDetectionView* view = nullptr;
    for (QWidget* w : QApplication::allWidgets())
        if (auto* v = dynamic_cast<CCutDetectionView*>(w))
            view = v;
    if (!detection || !view) {
        std::fprintf(stderr, "no detection %s\n", detection ? "view" : "document");
        return 1;
    }
    CCutDetectionDoc& doc = detection->doc();
    if (qEnvironmentVariableIsSet("NO_CELL_DECODING")) // what the background decoding costs
        view->thumbnails().setReaderFactory([] { return std::unique_ptr<IFrameReader>(); });
    doc.setProcessingFps(60); // every frame
    const long long before = statusBytes("VmRSS");
    QElapsedTimer clock;
    clock.start();
    app.OpenDocumentFile(QString::fromLocal8Bit(argv[1]));
    // Resident memory every 25 scenes while the run goes on.
    std::vector<std::pair<int, long long>> samples;
    while (app.IsDetectionRunning()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const int n = doc.scenes().count();
        if (n >= (samples.empty() ? 25 : samples.back().first + 25))
            samples.emplace_back(n, statusBytes("VmRSS"));
    }
    serveFor(500);
    const double detectSeconds = clock.elapsed() / 1000.0;
    const int scenes = doc.scenes().count();
    const long long detectPeak = statusBytes("VmHWM");
    // Growth from 40 % of the scenes on, when every decoder is open and the view's cache is at
    // its bound, to the last sample of the run.
    double perScene = 0.0;
    for (const auto& [n, rss] : samples)
        if (n >= scenes * 2 / 5 && samples.back().first > n) {
            perScene = double(samples.back().second - rss) / (samples.back().first - n);
            break;
        }
    // What the scene list itself holds a scene.
    std::size_t held = 0;
    doc.scenes().read([&](const CSceneList::Items& items) {
        for (const auto& s : items)
            held += sizeof(CScene) + s->m_preview.bits.capacity() +
                    (s->m_pBits ? doc.thumbHeader().biSizeImage : 0);
    });

    std::printf("scenes=%d detect_s=%.1f detect_peak_mb=%.0f rss_bytes_per_scene=%.0f "
                "scene_bytes=%.0f ",
                scenes, detectSeconds, detectPeak / 1048576.0, perScene,
                scenes > 0 ? double(held) / scenes : 0.0);
    std::fflush(stdout);
    view->onCommand(detection_cmd::ID_IMAGESIZE_ORIGINAL);
    clock.restart();
    QScrollBar* bar = view->verticalScrollBar();
    int screens = 0;
    for (int y = 0;; y += std::max(1, bar->pageStep())) {
        bar->setValue(std::min(y, bar->maximum()));
        // Paint, then serve the decoded cells until the screen's cells are all in.
        for (int k = 0; k < 2000; ++k) {
            view->viewport()->repaint();
            view->thumbnails().waitIdle();
            QCoreApplication::processEvents();
            int first, last;
            CGridGeometry g = view->geometry();
            g.cellsIn(QRect(view->scrollPosition(), view->viewport()->size()), scenes, first, last);
            bool ready = true;
            doc.scenes().read([&](const CSceneList::Items& items) {
                for (int i = first; i <= last && ready; ++i)
                    ready = items[i]->m_pBits ||
                            view->thumbnails().ready(*items[i],
                                                     QSize(view->cellWidth(), view->cellHeight()));
            });
            if (ready)
                break;
        }
        ++screens;
        if (bar->value() >= bar->maximum())
            break;
    }
    const double scrollSeconds = clock.elapsed() / 1000.0;
    std::printf("start_rss_mb=%.0f screens=%d scroll_s=%.1f original_peak_mb=%.0f "
                "cache_mb=%.0f cache_bound_mb=%.0f\n",
                before / 1048576.0, screens, scrollSeconds, statusBytes("VmHWM") / 1048576.0,
                view->thumbnails().totalBytes() / 1048576.0,
                view->thumbnails().maxBytes() / 1048576.0);
    app.ExitInstance();
    return 0;
}
