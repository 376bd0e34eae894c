// Speed of writing one full-HD colour frame to a JPEG file at the export quality (100).
#include "media/Image.h"
#include "streams/jpeg/ImgJPEGIO.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace Quadrel;

namespace {

// Writes one synthetic frame again and again to the same file in a new temporary folder, and
// reports the time, the rate of raw pixels and the size of the file. The frame is built once,
// before the timed loop, so only the write is measured.
std::unique_ptr<RgbImage<uchar>> testFrame() {
    constexpr Quadrel::ulong width = 1920, height = 1080;
    auto image = std::make_unique<RgbImage<uchar>>(width, height);
    uchar* p = image->writablePixels().data();
    // Gradients with some texture, closer to a movie frame than a flat colour.
    for (Quadrel::ulong r = 0; r < height; ++r) {
        for (Quadrel::ulong c = 0; c < width; ++c, p += 3) {
            // Stays below 255, as r ends at 1079: 1079 * 255 / 1080 is 254.
            p[0] = static_cast<uchar>((r * 255) / height);
            p[1] = static_cast<uchar>((c * 255) / width);
            p[2] = static_cast<uchar>((r * 7 + c * 13) ^ (r * c));
        }
    }
    return image;
}

void BM_WriteFullHdQuality100(benchmark::State& state) {
    const auto frame = testFrame();
    std::string folder = (std::filesystem::temp_directory_path() / "scenora-bench-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so from here on the string holds the real
    // folder name.
    if (mkdtemp(folder.data()) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string name = folder + "/frame.jpg";
    ImgJPEGIO io(100.0f, 0.0f);
    for (auto _ : state) {
        io.write(name, *frame);
    }
    // Counts uncompressed pixels, 6 220 800 bytes per write, not the bytes that reach the file.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 1920 * 1080 * 3);
    // Has to be read before the folder is removed.
    state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(name));
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_WriteFullHdQuality100)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
