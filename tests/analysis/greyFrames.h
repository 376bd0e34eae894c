// Grey test frames described by their histogram: (level, pixel count) pairs laid out row by row.
#pragma once

#include "media/Image.h"

#include <memory>
#include <utility>
#include <vector>

using Levels = std::vector<std::pair<int, int>>;

// The counts must not add up to more than width x height, as the write position is not compared
// with the buffer size. Pairs {0, 2}, {1, 2} fill a row of four with 0 0 1 1.
inline std::unique_ptr<Quadrel::GrayScaleImage<Quadrel::uchar>>
greyFrame(Quadrel::ulong width, Quadrel::ulong height, const Levels& levels) {
    auto frame = std::make_unique<Quadrel::GrayScaleImage<Quadrel::uchar>>(width, height);
    Quadrel::uchar* out = frame->writablePixels().data();
    std::size_t at = 0;
    for (const auto& [level, count] : levels) {
        for (int i = 0; i < count; ++i) {
            out[at++] = static_cast<Quadrel::uchar>(level);
        }
    }
    return frame;
}

// A single pair covers the whole area: a 4 x 4 frame of level 8 becomes {8, 16}.
inline std::unique_ptr<Quadrel::GrayScaleImage<Quadrel::uchar>>
uniform(Quadrel::ulong width, Quadrel::ulong height, int level) {
    return greyFrame(width, height, {{level, static_cast<int>(width * height)}});
}
