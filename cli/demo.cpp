// Runs the adaptive cut detector (distance 9 %) over a generated sequence of colour and grey
// frames with known cuts, printing each frame's difference and decision, then the cuts found.
#include "analysis/DifferenceOP.h"
#include "analysis/Thresholder.h"
#include "media/Image.h"

#include <cstdio>
#include <memory>
#include <vector>

using namespace Quadrel;

namespace {

constexpr Quadrel::ulong width = 160;
constexpr Quadrel::ulong height = 120;

using Colour = RgbImage<uchar>;

// Scene 1: a warm horizontal gradient with a dark square crossing it.
std::unique_ptr<Colour> movingSquare(int t) {
    auto frame = std::make_unique<Colour>(width, height);
    for (Quadrel::ulong r = 0; r < height; ++r) {
        uchar* p = frame->writableRow(r);
        for (Quadrel::ulong c = 0; c < width; ++c, p += 3) {
            const bool inSquare = c >= 10 + 6u * t && c < 30 + 6u * t && r >= 40 && r < 60;
            p[0] = inSquare ? 20 : static_cast<uchar>(100 + c / 2);
            p[1] = inSquare ? 20 : static_cast<uchar>(60 + r / 4);
            p[2] = inSquare ? 20 : 40;
        }
    }
    return frame;
}

// Scene 2: a cool vertical gradient, slightly different texture every frame.
std::unique_ptr<Colour> coolTexture(int t) {
    auto frame = std::make_unique<Colour>(width, height);
    for (Quadrel::ulong r = 0; r < height; ++r) {
        uchar* p = frame->writableRow(r);
        for (Quadrel::ulong c = 0; c < width; ++c, p += 3) {
            const unsigned ripple = ((c * 7 + r * 3 + static_cast<unsigned>(t)) % 5);
            p[0] = 10;
            p[1] = static_cast<uchar>(r + ripple);
            p[2] = static_cast<uchar>(250 - r / 2);
        }
    }
    return frame;
}

// Scene 3: a grey checkerboard, made as a grey frame and shown in colour.
std::unique_ptr<Colour> checkerboard(int t) {
    GrayScaleImage<uchar> grey(width, height);
    for (Quadrel::ulong r = 0; r < height; ++r) {
        uchar* p = grey.writableRow(r);
        for (Quadrel::ulong c = 0; c < width; ++c) {
            p[c] = ((c + static_cast<unsigned>(t)) / 16 + r / 16) % 2 ? 230 : 15;
        }
    }
    return grey.toRgb();
}

// Scene 4: a grey gradient fading in by two levels per frame: no cut while it fades.
std::unique_ptr<Colour> fade(int t) {
    GrayScaleImage<uchar> grey(width, height);
    for (Quadrel::ulong r = 0; r < height; ++r) {
        uchar* p = grey.writableRow(r);
        for (Quadrel::ulong c = 0; c < width; ++c) {
            p[c] = static_cast<uchar>(c / 2 + 2 * t);
        }
    }
    return grey.toRgb();
}

struct Scene {
    std::unique_ptr<Colour> (*make)(int);
    int frames;
};

} // namespace

int main() {
    const Scene scenes[] = {{movingSquare, 12}, {coolTexture, 12}, {checkerboard, 6}, {fade, 10}};
    std::vector<std::unique_ptr<Colour>> movie;
    for (const auto& scene : scenes) {
        for (int t = 0; t < scene.frames; ++t) {
            movie.push_back(scene.make(t));
        }
    }

    try {
        // Built as the detection document builds it: placeholder region, the real one per run.
        const ImageViewport placeholder(0, 0, 1, 1);
        ImgPrevDiffDistADThreshOP detector(
            100.0f, std::make_unique<ImgHistSimpleDiffOP>(placeholder, 100.0f), placeholder);
        detector.setDistance(9.0f);
        detector.setViewport(ImageViewport(0, 0, width, height));

        GrayScaleImage<uchar> grey(width, height);
        std::vector<std::size_t> cuts;
        for (std::size_t i = 0; i < movie.size(); ++i) {
            const float threshold = detector.threshold();
            movie[i]->toGrayScale(grey);
            bool cut = false;
            detector.apply(grey, cut);
            std::printf("frame %3zu  difference %6.2f %%  threshold %6.2f %%  %s\n", i,
                        static_cast<double>(detector.lastDifference()),
                        static_cast<double>(threshold), cut ? "cut" : "-");
            if (cut) {
                cuts.push_back(i);
            }
        }
        std::printf("found cuts:");
        for (std::size_t cut : cuts) {
            std::printf(" %zu", cut);
        }
        std::printf("\n");
    } catch (exceptionCode code) {
        std::fprintf(stderr, "scenora-demo: %s\n", message(code));
        return 1;
    }
    return 0;
}
