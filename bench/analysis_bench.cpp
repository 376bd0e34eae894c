// Per-frame cost of detection on full-HD frames: colour to grey, histogram, difference and the
// cut decision. The allocation counter shows that the loop allocates nothing once the detector
// has seen two frames.
#include "analysis/DifferenceOP.h"
#include "analysis/Thresholder.h"
#include "media/Image.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <new>
#include <vector>

namespace {
// The replaced operator new counts its calls, and BM_DetectFrame compares the count before and
// after its timed loop to report allocations per iteration. The three benchmarks take their input
// from makeFrames: one times the grey conversion together with the detector, the other two time
// the conversion and the histogram alone, so each part can be set against the whole. Frames and
// target images are made before the timed loops and stay out of the figures.
std::atomic<long> allocations{0};
}

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would pass for exhausted memory here, while operator new
    // has to return a non-null pointer even for size 0; so one byte is requested instead.
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop

using namespace Quadrel;

namespace {

constexpr Quadrel::ulong width = 1920;
constexpr Quadrel::ulong height = 1080;

// A few distinct frames (gradients shifted per frame, one hard change) so the histograms differ.
std::vector<std::unique_ptr<RgbImage<uchar>>> makeFrames() {
    std::vector<std::unique_ptr<RgbImage<uchar>>> frames;
    for (int k = 0; k < 6; ++k) {
        auto frame = std::make_unique<RgbImage<uchar>>(width, height);
        uchar* p = frame->writablePixels().data();
        for (Quadrel::ulong r = 0; r < height; ++r) {
            for (Quadrel::ulong c = 0; c < width; ++c, p += 3) {
                // The shift keeps the gradient within a byte: at the last column of frame 5, (1919
                // + 35) >> 3 is 244.
                p[0] = static_cast<uchar>((c + 7 * k) >> 3);
                p[1] = static_cast<uchar>((r + c + 13 * k) >> 4);
                // Frame 3 falls from 255 at the top instead of rising. From row 1024 on the
                // subtraction passes below 0 and the cast wraps modulo 256: row 1079 gives 255 -
                // 269 = -14, stored as 242.
                p[2] = static_cast<uchar>(k == 3 ? 255 - (r >> 2) : (r * 3 + k) >> 4);
            }
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

void BM_DetectFrame(benchmark::State& state) {
    const auto frames = makeFrames();
    const ImageViewport whole(0, 0, width, height);
    ImgPrevDiffDistADThreshOP detector(
        9.0f, std::make_unique<ImgHistSimpleDiffOP>(ImageViewport(0, 0, 1, 1), 100.0f),
        ImageViewport(0, 0, 1, 1));
    // The operators are built over a 1 x 1 viewport, so the full frame has to be set before the
    // first apply.
    detector.setViewport(whole);
    GrayScaleImage<uchar> grey(width, height);
    bool cut = false;
    for (int i = 0; i < 2; ++i) { // the first two frames of a sequence make the histograms
        frames[i]->toGrayScale(grey);
        detector.apply(grey, cut);
    }
    std::size_t i = 2;
    // Read after the warm-up, so that building the frames, the detector and its first histograms
    // is not counted.
    const long before = allocations.load();
    for (auto _ : state) {
        // Goes on from frame 2 and wraps after frame 5, so the hard change is met twice in every
        // six iterations: entering frame 3 and leaving it.
        frames[i++ % frames.size()]->toGrayScale(grey);
        detector.apply(grey, cut);
        benchmark::DoNotOptimize(cut);
    }
    state.counters["allocations_per_frame"] = benchmark::Counter(
        static_cast<double>(allocations.load() - before), benchmark::Counter::kAvgIterations);
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DetectFrame)->Unit(benchmark::kMillisecond);

void BM_ToGrayScale(benchmark::State& state) {
    const auto frames = makeFrames();
    GrayScaleImage<uchar> grey(width, height);
    for (auto _ : state) {
        frames[0]->toGrayScale(grey);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ToGrayScale)->Unit(benchmark::kMillisecond);

void BM_Histogram(benchmark::State& state) {
    const auto frames = makeFrames();
    const auto grey = frames[1]->toGrayScale();
    ImgHistogramOP op(ImageViewport(0, 0, width, height));
    Histogram histogram(256);
    Histogram* target = &histogram;
    for (auto _ : state) {
        op.apply(*grey, target);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Histogram)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
