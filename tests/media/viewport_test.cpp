#include "media/Viewport.h"
#include "support/ExpectCode.h"

#include <gtest/gtest.h>

using namespace Quadrel;

namespace {

struct RectCase {
    Quadrel::ulong top, left, width, height;
    Quadrel::ulong bottom, right;
};

TEST(ImageViewport, BoundsAreInclusive) {
    // For top 10, left 20, width 5 and height 3 the ends are 10 + 3 - 1 = 12 and 20 + 5 - 1 = 24.
    // The last row is the highest column that still fits, with width 1.
    const RectCase cases[] = {
        {0, 0, 1, 1, 0, 0},
        {10, 20, 5, 3, 12, 24},
        {0, 0, 1920, 1080, 1079, 1919},
        {0, 0xFFFFFFFFu, 1, 1, 0, 0xFFFFFFFFu},
    };
    for (const auto& c : cases) {
        const ImageViewport v(c.top, c.left, c.width, c.height);
        EXPECT_FALSE(v.isStreamViewport());
        EXPECT_EQ(v.top(), c.top);
        EXPECT_EQ(v.left(), c.left);
        EXPECT_EQ(v.bottom(), c.bottom);
        EXPECT_EQ(v.right(), c.right);
        EXPECT_EQ(v.width(), c.width);
        EXPECT_EQ(v.height(), c.height);
    }
}

TEST(ImageViewport, RejectsEmptyAndWrappingRectangles) {
    EXPECT_CODE(ImageViewport(0, 0, 0, 5), nullValue);
    EXPECT_CODE(ImageViewport(0, 0, 5, 0), nullValue);
    EXPECT_CODE(ImageViewport(0, 0, 0, 0), nullValue);
    EXPECT_CODE(ImageViewport(0, 0xFFFFFFFFu, 2, 1), invalidViewport); // right would wrap
    EXPECT_CODE(ImageViewport(0xFFFFFFFFu, 0, 1, 2), invalidViewport);
}

TEST(StreamViewports, KindsAndSpans) {
    const FrameSViewport frames(100, 1);
    EXPECT_TRUE(frames.isStreamViewport());
    EXPECT_EQ(frames.spanKind(), 0);
    EXPECT_EQ(frames.first(), 100u);
    EXPECT_EQ(frames.last(), 100u);

    const TimeSViewport time(1000, 500);
    EXPECT_EQ(time.spanKind(), 1);
    EXPECT_EQ(time.first(), 1000u);
    EXPECT_EQ(time.last(), 1499u);

    const FrameDSViewport discrete(10, 50, 5);
    EXPECT_EQ(discrete.spanKind(), 2);
    EXPECT_EQ(discrete.positionKind(), 0);
    // 10 + 50 - 1 = 59: the step of 5 does not stretch the span.
    EXPECT_EQ(discrete.last(), 59u);
    EXPECT_EQ(discrete.step(), 5u);
}

TEST(StreamViewports, ZeroCountOrStepRaisesNullValue) {
    EXPECT_CODE(FrameSViewport(100, 0), nullValue);
    EXPECT_CODE(TimeSViewport(0, 0), nullValue);
    EXPECT_CODE(FrameDSViewport(0, 50, 0), nullValue);
    EXPECT_CODE(FrameDSViewport(0, 0, 3), nullValue); // the count is tested before the step
    // The last frame would be 0xFFFFFFF0 + 0x1F, which no longer fits in 32 bits.
    EXPECT_CODE(FrameSViewport(0xFFFFFFF0u, 0x20), invalidViewport);
}

TEST(Viewports, CopiesKeepBoundsAndStep) {
    const FrameDSViewport original(3, 7, 2);
    const FrameDSViewport copy = original;
    EXPECT_EQ(copy.first(), 3u);
    EXPECT_EQ(copy.last(), 9u);
    EXPECT_EQ(copy.step(), 2u);
    ImageViewport rect(0, 0, 1, 1);
    rect = ImageViewport(4, 5, 6, 7);
    EXPECT_EQ(rect, ImageViewport(4, 5, 6, 7));
}

} // namespace
