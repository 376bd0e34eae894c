// Splits the per-pixel loops of one frame over a few threads: the detection worker's steps
// (bitmap rows to the colour image, grey, histogram) each run in bands on the worker and on
// helper threads, so that one frame takes less than one core's time.
#pragma once

#include <cstddef>
#include <type_traits>

namespace Quadrel {

namespace detail {
using BandFunction = void (*)(void* work, std::size_t band, std::size_t begin, std::size_t end);
void runBands(std::size_t count, std::size_t minBand, BandFunction function, void* work) noexcept;
} // namespace detail

// Most bands one call is split into; per-band results (partial histograms) can be arrays of it.
constexpr std::size_t kMaxBands = 4;
// Fewest pixels worth a band of their own: smaller images stay on the calling thread.
constexpr std::size_t kMinBandPixels = std::size_t(1) << 17;

// The fewest rows of width pixels worth a band.
constexpr std::size_t minBandRows(std::size_t width) noexcept {
    return width == 0 ? kMinBandPixels : (kMinBandPixels + width - 1) / width;
}

// Calls work(band, begin, end) for bands that cover [0, count) in order, band < kMaxBands, on the
// calling thread and on helper threads (as many as the cores allow, none on few cores), and
// returns when every band is done. Bands are never
// smaller than minBand items; while another call is splitting (another document's worker) the
// whole range runs on the calling thread as one band. work must not throw.
template <class Work> void forBands(std::size_t count, std::size_t minBand, Work&& work) noexcept {
    using W = std::remove_reference_t<Work>;
    detail::runBands(
        count, minBand,
        [](void* w, std::size_t band, std::size_t begin, std::size_t end) {
            (*static_cast<W*>(w))(band, begin, end);
        },
        const_cast<void*>(static_cast<const void*>(&work)));
}

} // namespace Quadrel
