// The frame threads of a decoder stay within a bound on the bytes of their pictures, which
// leaves HD movies their full thread count, and 4K too when a run reads it.
#include "platform/memorybudget.h"

#include <cstdint>
#include <gtest/gtest.h>

TEST(MemoryBudget, FrameThreadsFollowThePictureSize) {
    struct Case {
        int threads;
        long width, height;
        std::size_t bytes;
        int expected;
    };
    constexpr std::size_t run = platform::kDecoderThreadBytes;
    constexpr std::size_t browsing = platform::kBrowsingThreadBytes;
    const Case cases[] = {
        {16, 1920, 1080, run, 16},      // a run keeps every thread libavcodec takes
        {16, 3840, 2160, run, 16},      // ... also at 4K, where its decoder sets its speed
        {16, 7680, 4320, run, 5},       // 99.5 MB a frame
        {16, 1920, 1080, browsing, 16}, // HD shown to a person: every thread too
        {16, 3840, 2160, browsing, 5},  // 24.9 MB a frame
        {4, 3840, 2160, browsing, 4},   // fewer asked than fit
        {16, 8192, 8192, browsing, 2},  // one picture is past the bound: still two threads
        {1, 3840, 2160, browsing, 1},   // one asked for
        {0, 320, 240, run, 1},          // at least one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.width << "x" << c.height
                                        << ", " << (c.bytes >> 20) << " MiB");
        const int got = platform::decoderThreadsWithin(c.threads, c.width, c.height, c.bytes);
        EXPECT_EQ(got, c.expected);
        if (got > 2) {
            EXPECT_LE(std::uint64_t(got) * std::uint64_t(c.width) * std::uint64_t(c.height) * 3,
                      c.bytes);
        }
    }
}
