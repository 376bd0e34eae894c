/*
 * Runs forBands over ranges of different sizes and records where each band began and ended and how
 * often each item was touched. The calling thread checks that record after forBands has returned,
 * so the bands must be finished by then. The item, band and total counters are atomic because
 * bands may run on different threads; the begin and end tables are plain vectors, as each band
 * writes only the slot of its own index.
 */
#include "media/Bands.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace Quadrel;

namespace {

// Every item of the range is visited once, bands come in order of their index and are no
// smaller than asked for; small ranges stay on the calling thread.
TEST(Bands, CoverTheRangeOnceInIndexedBandsOfAtLeastTheMinimum) {
    struct Case {
        std::size_t count, minBand;
    };
    for (const Case c : {Case{0, 1}, Case{1, 1}, Case{7, 100}, Case{100, 1}, Case{1080, 100},
                         Case{5, 0}, Case{1000003, 4096}}) {
        SCOPED_TRACE(c.count);
        std::vector<std::atomic<int>> seen(c.count);
        std::atomic<std::size_t> bands{0};
        // The largest size_t marks a slot no band has filled, so a skipped index fails the
        // comparison of begins with ends below.
        std::vector<std::size_t> begins(kMaxBands, ~std::size_t{0});
        std::vector<std::size_t> ends(kMaxBands, 0);
        const std::thread::id caller = std::this_thread::get_id();
        std::atomic<bool> offCaller{false};
        forBands(c.count, c.minBand, [&](std::size_t band, std::size_t begin, std::size_t end) {
            ASSERT_LT(band, kMaxBands);
            begins[band] = begin;
            ends[band] = end;
            ++bands;
            if (std::this_thread::get_id() != caller) {
                offCaller = true;
            }
            for (std::size_t i = begin; i < end; ++i) {
                ++seen[i];
            }
        });
        for (std::size_t i = 0; i < c.count; ++i) {
            ASSERT_EQ(seen[i].load(), 1) << i;
        }
        const std::size_t n = bands.load();
        for (std::size_t b = 0; b < n; ++b) {
            EXPECT_EQ(begins[b], b == 0 ? 0 : ends[b - 1]);
            if (n > 1) {
                EXPECT_GE(ends[b] - begins[b], c.minBand);
            }
        }
        if (c.count > 0) {
            EXPECT_EQ(ends[n - 1], c.count);
        }
        // Below twice the minimum two full bands cannot fit: 7 items with a minimum of 100 must
        // give one band on the caller. The max lets a minimum of 0 count as 1.
        if (c.count < 2 * std::max<std::size_t>(c.minBand, 1)) {
            EXPECT_EQ(n, c.count == 0 ? 0u : 1u);
            EXPECT_FALSE(offCaller.load());
        }
    }
}

// Two threads splitting at once (two documents' workers): both finish with every item counted.
TEST(Bands, CallsFromSeveralThreadsAtOnceAllComplete) {
    constexpr std::size_t count = 1 << 16;
    auto run = [&](std::atomic<long>& total) {
        for (int round = 0; round < 200; ++round) {
            forBands(count, 1024, [&](std::size_t, std::size_t begin, std::size_t end) {
                total += static_cast<long>(end - begin);
            });
        }
    };
    std::atomic<long> a{0}, b{0};
    std::thread other([&] { run(b); });
    run(a);
    other.join();
    EXPECT_EQ(a.load(), 200L * count);
    EXPECT_EQ(b.load(), 200L * count);
}

} // namespace
