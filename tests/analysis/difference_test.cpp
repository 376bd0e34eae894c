#include "analysis/DifferenceOP.h"
#include "analysis/Histogram.h"
#include "fakeStream.h"
#include "greyFrames.h"
#include "media/AudioFrame.h"
#include "support/ExpectCode.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <set>

using namespace Quadrel;

namespace {

TEST(Histogram, CountsTheGreyLevelsInsideTheViewport) {
    // 4 x 3 frame, levels row by row: 0 0 1 1 / 2 2 2 2 / 3 4 5 6.
    const auto frame = greyFrame(4, 3, {{0, 2}, {1, 2}, {2, 4}, {3, 1}, {4, 1}, {5, 1}, {6, 1}});
    ImgHistogramOP whole(ImageViewport(0, 0, 4, 3));
    const auto all = whole.newHistogram(*frame);
    ASSERT_EQ(all->length(), 256u);
    EXPECT_EQ((*all)[0], 2u);
    EXPECT_EQ((*all)[2], 4u);
    EXPECT_EQ((*all)[6], 1u);
    Quadrel::ulong total = 0;
    for (Quadrel::ulong i = 0; i < 256; ++i) {
        total += (*all)[i];
    }
    EXPECT_EQ(total, 12u);

    // Bounds are inclusive: rows 1..2, columns 1..3 (the last row and column included).
    ImgHistogramOP part(ImageViewport(1, 1, 3, 2));
    Histogram refill(256);
    refill.fill(99);
    Histogram* target = &refill;
    // Row 1 contributes 2 2 2 and row 2 contributes 4 5 6. Level 3 lies in column 0, outside the
    // viewport, so its count of 0 also shows that the old 99s were cleared and not added to.
    part.apply(*frame, target);
    EXPECT_EQ(refill[2], 3u);
    EXPECT_EQ(refill[4], 1u);
    EXPECT_EQ(refill[6], 1u);
    EXPECT_EQ(refill[3], 0u);
    EXPECT_EQ(refill[99], 0u);
}

// Frames big enough to be counted in bands of rows on several threads: every band's counts,
// and only the viewport's rows and columns, reach the histogram.
TEST(Histogram, LargeFramesCountedInBandsMatchAPlainCount) {
    const Quadrel::ulong width = 1283, height = 721;
    GrayScaleImage<uchar> frame(width, height);
    uchar* p = frame.writablePixels().data();
    for (std::size_t i = 0; i < width * height; ++i) {
        // The multiplication and shift scatter the levels over the frame, so that bands differ in
        // content and a lost or doubled one would change the counts.
        p[i] = static_cast<uchar>((i * 2654435761u) >> 13);
    }
    for (const ImageViewport& v :
         {ImageViewport(0, 0, width, height), ImageViewport(301, 7, width - 20, height - 350)}) {
        Quadrel::ulong plain[256] = {};
        for (Quadrel::ulong r = v.top(); r <= v.bottom(); ++r) {
            for (Quadrel::ulong c = v.left(); c <= v.right(); ++c) {
                ++plain[frame.sample(r, c)];
            }
        }
        const auto counted = ImgHistogramOP(v).newHistogram(frame);
        for (int level = 0; level < 256; ++level) {
            ASSERT_EQ((*counted)[level], plain[level]) << level;
        }
    }
}

// The calls pin the order of the checks: media frame, 8-bit grey image, null histogram, histogram
// length, viewport. Several calls break two rules at once to show which wins: a colour frame with
// a 255-bin histogram gives notAnImage, and a frame too narrow with that same histogram gives
// invalidHistogram. The 7s must survive, so nothing may be cleared before the last check has
// passed.
TEST(Histogram, ChecksInOrderAndLeavesTheHistogramOnFailure) {
    const auto grey = uniform(4, 4, 3);
    const RgbImage<uchar> colour(4, 4);
    const GrayScaleImage<ushort> wide(4, 4);
    ImgHistogramOP op(ImageViewport(0, 0, 4, 4));
    Histogram good(256);
    good.fill(7);
    Histogram shortOne(255);
    Histogram* target = &good;
    Histogram* shortTarget = &shortOne;
    Histogram* none = nullptr;
    EXPECT_CODE(op.apply(FakeStream(), target), notAMediaFrame);
    EXPECT_CODE(op.apply(PcmAudioFrame<uchar>(4, 1, 1), target), notAnImage);
    EXPECT_CODE(op.apply(wide, target), notAnImage);
    EXPECT_CODE(op.apply(colour, shortTarget), notAnImage);
    EXPECT_CODE(op.apply(*grey, none), nullPointer);
    EXPECT_CODE(op.apply(*uniform(3, 4, 1), shortTarget), invalidHistogram);
    EXPECT_CODE(op.apply(*uniform(3, 4, 1), target), invalidViewport);
    EXPECT_CODE(op.apply(*uniform(4, 3, 1)), invalidViewport);
    EXPECT_EQ(good[0], 7u);
    EXPECT_EQ(good[3], 7u);
}

// Pairs of frames (half of a 10 x 10 frame is `a`, half `b`) and the difference they give.
TEST(HistSimpleDiff, MeasuresTheShareOfMovedPixels) {
    struct Case {
        const char* name;
        Levels first, second;
        float expected;
    };
    const Case cases[] = {
        {"identical", {{5, 50}, {9, 50}}, {{5, 50}, {9, 50}}, 0.0f},
        {"black then white", {{0, 100}}, {{255, 100}}, 100.0f},
        {"half black half white then black", {{0, 50}, {255, 50}}, {{0, 100}}, 50.0f},
        {"same histogram, pixels moved", {{0, 50}, {255, 50}}, {{255, 50}, {0, 50}}, 0.0f},
        {"three pixels changed level", {{10, 100}}, {{10, 97}, {20, 3}}, 3.0f},
    };
    const ImageViewport v(0, 0, 10, 10);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImgHistSimpleDiffOP op(v, 100.0f);
        // A pixel that changes level leaves one bin and enters another, so it counts twice and 100
        // pixels give at most 200. Three changed pixels give 3 + 3 = 6, and 6 of 200 is 3 %.
        EXPECT_EQ(op.maxDifference(), 200u);
        EXPECT_EQ(op.apply(*greyFrame(10, 10, c.first)), 100.0f); // no predecessor yet
        EXPECT_FLOAT_EQ(op.apply(*greyFrame(10, 10, c.second)), c.expected);
    }
}

TEST(HistSimpleDiff, FirstFrameAfterResetOrSetViewportYields100) {
    const ImageViewport v(0, 0, 4, 4);
    ImgHistSimpleDiffOP op(v, 100.0f);
    const auto frame = uniform(4, 4, 8);
    EXPECT_EQ(op.apply(*frame), 100.0f);
    EXPECT_EQ(op.apply(*frame), 0.0f);
    op.reset();
    EXPECT_EQ(op.previousHistogram(), nullptr);
    EXPECT_EQ(op.currentHistogram(), nullptr);
    EXPECT_EQ(op.apply(*frame), 100.0f);
    EXPECT_EQ(op.apply(*frame), 0.0f);
    // A new viewport drops the stored histogram, since counts from regions of different size
    // cannot be compared. The same frame would otherwise give 0; 2 x 2 pixels make the new maximum
    // 8.
    op.setViewport(ImageViewport(0, 0, 2, 2));
    EXPECT_EQ(op.apply(*frame), 100.0f);
    EXPECT_EQ(op.maxDifference(), 8u);
}

TEST(HistSimpleDiff, TheTwoHistogramBuffersAlternate) {
    const ImageViewport v(0, 0, 8, 8);
    ImgHistSimpleDiffOP op(v, 100.0f);
    op.apply(*uniform(8, 8, 1));
    op.apply(*uniform(8, 8, 2));
    // Two frames are needed before both buffers exist. From then on the operator must reuse these
    // two, so the addresses are compared as a set, whichever of them is current.
    const std::set<const Histogram*> buffers = {op.previousHistogram(), op.currentHistogram()};
    ASSERT_EQ(buffers.size(), 2u);
    for (int level = 3; level < 10; ++level) {
        EXPECT_EQ(op.apply(*uniform(8, 8, level)), 100.0f);
        EXPECT_TRUE(buffers.count(op.previousHistogram()));
        EXPECT_TRUE(buffers.count(op.currentHistogram()));
    }
}

TEST(HistSimpleDiff, RejectedFramesLeaveTheSequenceIntact) {
    const ImageViewport v(0, 0, 10, 10);
    ImgHistSimpleDiffOP op(v, 100.0f);
    const auto a = uniform(10, 10, 10);
    // The numbers tell the possible predecessors apart: b differs from a by 10 + 10 = 20 of 200,
    // or 10 %. c differs from b by 30 + 30, or 30 %, but would give 40 % against a.
    const auto b = greyFrame(10, 10, {{10, 90}, {20, 10}});
    const auto c = greyFrame(10, 10, {{10, 60}, {20, 40}});
    EXPECT_EQ(op.apply(*a), 100.0f);
    EXPECT_CODE(op.apply(RgbImage<uchar>(10, 10)), notAnImage);
    EXPECT_CODE(op.apply(*uniform(9, 10, 1)), invalidViewport);
    EXPECT_EQ(op.operandCount(), 1u);
    EXPECT_FLOAT_EQ(op.apply(*b), 10.0f); // still compared with a
    EXPECT_CODE(op.apply(RgbImage<uchar>(10, 10)), notAnImage);
    EXPECT_FLOAT_EQ(op.apply(*c), 30.0f); // still compared with b
}

TEST(HistSimpleDiff, ViewportLargerThanTheNextFrameRaises30) {
    ImgHistSimpleDiffOP op(ImageViewport(0, 0, 1, 1), 100.0f);
    op.setViewport(ImageViewport(0, 0, 5, 5));
    EXPECT_CODE(op.apply(*uniform(4, 5, 0)), invalidViewport);
    EXPECT_CODE(op.apply(*uniform(5, 4, 0)), invalidViewport);
    // The first frame that fits still counts as the first one, because the two refused frames were
    // not stored as predecessors.
    EXPECT_EQ(op.apply(*uniform(5, 5, 0)), 100.0f);
}

TEST(HistSimpleDiff, FixedOperandIsComparedWithEveryFrame) {
    const ImageViewport v(0, 0, 10, 10);
    const auto fixed = uniform(10, 10, 0);
    // With a fixed operand even the first frame is really measured and does not get the 100 of a
    // missing predecessor.
    ImgHistSimpleDiffOP op(v, 100.0f, fixed.get());
    EXPECT_FLOAT_EQ(op.apply(*greyFrame(10, 10, {{0, 80}, {1, 20}})), 20.0f); // first frame too
    EXPECT_FLOAT_EQ(op.apply(*greyFrame(10, 10, {{0, 70}, {1, 30}})), 30.0f); // not 10
    EXPECT_FLOAT_EQ(op.apply(*uniform(10, 10, 0)), 0.0f);
    op.reset(); // the fixed operand survives reset
    EXPECT_FLOAT_EQ(op.apply(*greyFrame(10, 10, {{0, 95}, {1, 5}})), 5.0f);

    // Set in the middle of a sequence, it takes effect at the next frame; null goes back.
    ImgHistSimpleDiffOP running(v, 100.0f);
    running.apply(*uniform(10, 10, 50));
    running.apply(*uniform(10, 10, 60));
    running.setFixedOperand(fixed.get());
    // Against the fixed black frame 40 pixels moved, giving 40 %; against the previous frame, all
    // at level 60, it would be 60 %.
    EXPECT_FLOAT_EQ(running.apply(*greyFrame(10, 10, {{0, 60}, {60, 40}})), 40.0f);
    running.setFixedOperand(nullptr);
    // The histograms of the sequence are kept up while a fixed operand is in use: this frame is
    // compared with the one just before it, where 10 pixels fewer were at level 60.
    EXPECT_FLOAT_EQ(running.apply(*greyFrame(10, 10, {{0, 50}, {60, 50}})), 10.0f);

    const RgbImage<uchar> colour(10, 10);
    // The constructor accepts a colour image as fixed operand; it is refused only when a frame is
    // applied, and that frame is then not counted as an operand.
    ImgHistSimpleDiffOP badFixed(v, 100.0f, &colour);
    const auto grey = uniform(10, 10, 0);
    EXPECT_CODE(badFixed.apply(*grey), notAnImage);
    EXPECT_EQ(badFixed.operandCount(), 0u);
}

TEST(HistSimpleDiff, CutOffStopsTheSumOnceItIsPassed) {
    const ImageViewport v(0, 0, 10, 10);
    const auto black = uniform(10, 10, 0);
    const auto white = uniform(10, 10, 255);
    ImgHistSimpleDiffOP full(v, 100.0f);
    EXPECT_EQ(full.cutoff(), full.maxDifference());
    full.apply(*black);
    EXPECT_EQ(full.apply(*white), 100.0f);

    // Bin 0 alone already passes 10 %: the sum stops there, at half the full difference.
    ImgHistSimpleDiffOP early(v, 10.0f);
    // 10 % of 200 is 20. Bin 0 adds |0 - 100| = 100, which is more than 20, so bin 255 is never
    // added and the result is 100 of 200.
    EXPECT_EQ(early.cutoff(), 20u);
    early.apply(*black);
    EXPECT_EQ(early.apply(*white), 50.0f);

    // A sum equal to the cut-off has not passed it yet: summing goes on to bin 255.
    ImgHistSimpleDiffOP atLimit(v, 50.0f);
    // The comparison is strict: after bin 0 the sum is 100, not above 100, so bin 255 brings it to
    // 200.
    EXPECT_EQ(atLimit.cutoff(), 100u);
    atLimit.apply(*black);
    EXPECT_EQ(atLimit.apply(*white), 100.0f);

    // A difference below the cut-off is summed completely.
    early.apply(*greyFrame(10, 10, {{255, 95}, {7, 5}}));
    EXPECT_FLOAT_EQ(early.apply(*white), 5.0f);
}

TEST(HistSimpleDiff, SetViewportKeepsTheCutOffPercentage) {
    ImgHistSimpleDiffOP op(ImageViewport(0, 0, 1, 1), 50.0f);
    EXPECT_EQ(op.maxDifference(), 2u);
    EXPECT_EQ(op.cutoff(), 1u);
    op.setViewport(ImageViewport(0, 0, 10, 10));
    EXPECT_EQ(op.maxDifference(), 200u);
    EXPECT_EQ(op.cutoff(), 100u);

    // The one-pixel placeholder cannot hold most percentages as a raw cut-off (2 x 10 % of 2
    // truncates to 0); the real region still gets the percentage it was built with.
    struct Case {
        float percent;
        Quadrel::ulong cutoff;
    } const cases[] = {{10.0f, 20u}, {30.0f, 60u}, {75.0f, 150u}, {0.0f, 0u}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.percent);
        ImgHistSimpleDiffOP placeholder(ImageViewport(0, 0, 1, 1), c.percent);
        placeholder.setViewport(ImageViewport(0, 0, 10, 10));
        EXPECT_EQ(placeholder.cutoff(), c.cutoff);
        // A second change must again start from the percentage: half the area gives a maximum of
        // 100, so 30 % becomes 30.
        placeholder.setViewport(ImageViewport(0, 0, 5, 10));
        EXPECT_EQ(placeholder.cutoff(), c.cutoff / 2);
    }
    // Black then white: bin 0 alone passes 10 %, so the sum stops there, at 50 %.
    ImgHistSimpleDiffOP early(ImageViewport(0, 0, 1, 1), 10.0f);
    early.setViewport(ImageViewport(0, 0, 10, 10));
    early.apply(*uniform(10, 10, 0));
    EXPECT_EQ(early.apply(*uniform(10, 10, 255)), 50.0f);

    ImgHistSimpleDiffOP program(ImageViewport(0, 0, 1, 1), 100.0f);
    program.setViewport(ImageViewport(0, 0, 1920, 1080));
    // At full HD size the maximum is 4,147,200, and a cut-off of 100 % must match it exactly,
    // without rounding loss.
    EXPECT_EQ(program.maxDifference(), 2u * 1920 * 1080);
    EXPECT_EQ(program.cutoff(), program.maxDifference());
}

TEST(HistSimpleDiff, RegionTooLargeToMeasureIsRefused) {
    ImgHistSimpleDiffOP op(ImageViewport(0, 0, 4, 4), 100.0f);
    op.apply(*uniform(4, 4, 1));
    // The refusal has to come before any member changes: the maximum stays at 2 x 16 = 32 and the
    // stored frame still counts.
    EXPECT_CODE(op.setViewport(ImageViewport(0, 0, 65536, 65536)), nullValue);
    EXPECT_EQ(op.maxDifference(), 32u);
    EXPECT_EQ(op.operandCount(), 1u);
    // Doubling these 2^30 pixels gives 2^31, one more than a signed 32-bit integer can hold; the
    // constructor refuses it just as setViewport does.
    EXPECT_CODE(ImgHistSimpleDiffOP(ImageViewport(0, 0, 65536, 16384), 100.0f), nullValue);
}

TEST(DifferenceOP, ConstructionChecksInOrder) {
    const ImageViewport v(0, 0, 2, 2);
    const PcmAudioFrame<uchar> audio(4, 1, 1);
    const FakeStream stream;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The fixed operand is checked first, then the maximum of 0, then the percentage: 100.5 is out
    // of range in the first three calls, yet none of them reports it.
    EXPECT_CODE(ImgDifferenceOP(0, v, 100.5f, &audio), notAnImage);
    EXPECT_CODE(ImgDifferenceOP(0, v, 100.5f, &stream), notAMediaFrame);
    EXPECT_CODE(ImgDifferenceOP(0, v, 100.5f, nullptr), nullValue);
    EXPECT_CODE(ImgHistDiffOP(0, v, 50.0f, nullptr), nullValue);
    struct Percent {
        float value;
        bool accepted;
    };
    // NaN needs its own case because all ordered comparisons with it are false, so a test for too
    // small or too large alone would let it pass.
    const Percent percents[] = {{0.0f, true},   {100.0f, true}, {100.5f, false},
                                {-0.5f, false}, {nan, false},   {50.0f, true}};
    for (const auto& p : percents) {
        SCOPED_TRACE(p.value);
        if (p.accepted) {
            EXPECT_NO_THROW(ImgHistSimpleDiffOP(v, p.value));
        } else {
            EXPECT_CODE(ImgHistSimpleDiffOP(v, p.value), percentageOutOfRange);
        }
    }
    const ImgDifferenceOP base(8, v, 25.0f, nullptr);
    EXPECT_EQ(base.cutoff(), 2u);
}

TEST(DifferenceOP, IntermediateLevelsYieldZero) {
    const ImageViewport v(0, 0, 2, 2);
    ImgDifferenceOP base(8, v, 100.0f, nullptr);
    ImgHistDiffOP keeping(8, v, 100.0f, nullptr);
    const auto frame = uniform(2, 2, 1);
    // Neither class computes a difference of its own, so the result is 0 even when all pixels
    // change. ImgHistDiffOP still keeps the histograms: after the second frame, the 4 pixels of
    // level 1 are in the previous one and those of level 200 in the current one.
    EXPECT_EQ(base.apply(*frame), 0.0f);
    EXPECT_EQ(keeping.apply(*frame), 0.0f);
    EXPECT_EQ(keeping.apply(*uniform(2, 2, 200)), 0.0f);
    ASSERT_NE(keeping.previousHistogram(), nullptr);
    EXPECT_EQ((*keeping.previousHistogram())[1], 4u);
    EXPECT_EQ((*keeping.currentHistogram())[200], 4u);
}

} // namespace
