// The frame threads of a decoder stay within a bound on the bytes of their pictures, which
// leaves HD movies their full thread count.
#include "platform/memorybudget.h"

#include <cstdint>
#include <gtest/gtest.h>

TEST(MemoryBudget, FrameThreadsFollowThePictureSize) {
    struct Case {
        int threads;
        long width, height;
        int expected;
    };
    const Case cases[] = {
        {16, 1920, 1080, 16}, // HD keeps every thread libavcodec takes
        {16, 3840, 2160, 10}, // 24.9 MB a frame: ten fit
        {4, 3840, 2160, 4},   // fewer asked than fit
        {16, 8192, 8192, 1},  // one picture is past the bound: still one thread
        {0, 320, 240, 1},     // at least one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.width << "x" << c.height);
        const int got = platform::decoderThreadsWithin(c.threads, c.width, c.height);
        EXPECT_EQ(got, c.expected);
        if (got > 1) {
            EXPECT_LE(std::uint64_t(got) * std::uint64_t(c.width) * std::uint64_t(c.height) * 3,
                      platform::kDecoderThreadBytes);
        }
    }
}
