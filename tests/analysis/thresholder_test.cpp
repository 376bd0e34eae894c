#include "analysis/DifferenceOP.h"
#include "analysis/Thresholder.h"
#include "fakeStream.h"
#include "greyFrames.h"
#include "media/AudioFrame.h"
#include "support/ExpectCode.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace Quadrel;

namespace {

// Fits only the 1 x 1 frames of the construction tests; the helper below replaces it before its
// detector sees a frame.
const ImageViewport placeholder(0, 0, 1, 1);

// Built the way the detection document builds it, then started on frames of 10 x 10 pixels, so
// that a difference of d percent means d pixels changed level.
std::unique_ptr<ImgPrevDiffDistADThreshOP> startedDetector(float distance) {
    // The threshold starts at 100 here, and setDistance alone does not change it. The reset inside
    // setViewport copies the distance into the threshold, so setDistance has to come first; the
    // other way round the first frame would be judged against 100.
    auto op = std::make_unique<ImgPrevDiffDistADThreshOP>(
        100.0f, std::make_unique<ImgHistSimpleDiffOP>(placeholder, 100.0f), placeholder, nullptr);
    op->setDistance(distance);
    op->setViewport(ImageViewport(0, 0, 10, 10));
    return op;
}

// One row of the worked example. The threshold is listed before and after the frame because the
// decision uses the old value and the adaptation sets the new one.
struct Step {
    Levels frame;
    float difference, thresholdUsed;
    bool cut;
    float thresholdAfter;
};

TEST(AdaptiveThresholder, WorkedExampleWithDistance20) {
    // Each frame moves as many pixels to a new level as its difference in percent.
    const Step steps[] = {
        {{{10, 100}}, 100.0f, 20, true, 100},
        {{{10, 97}, {20, 3}}, 3.0f, 100, false, 23},
        {{{10, 92}, {20, 3}, {30, 5}}, 5.0f, 23, false, 25},
        {{{10, 52}, {20, 3}, {30, 5}, {40, 40}}, 40.0f, 25, true, 60},
        {{{10, 48}, {20, 3}, {30, 5}, {40, 40}, {50, 4}}, 4.0f, 60, false, 24},
        {{{10, 24}, {20, 3}, {30, 5}, {40, 40}, {50, 4}, {60, 24}}, 24.0f, 24, true, 44},
        {{{40, 10}, {70, 90}}, 90.0f, 44, true, 100},
        {{{200, 100}}, 100.0f, 100, true, 100},
    };
    auto op = startedDetector(20);
    // A twin measure fed the same frames shows the difference each decision was made on.
    ImgHistSimpleDiffOP measure(ImageViewport(0, 0, 10, 10), 100.0f);
    int frameNumber = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(++frameNumber);
        const auto frame = greyFrame(10, 10, s.frame);
        // Read before apply, which overwrites it. In row 4, 40 is compared with 25 and is a cut,
        // then 40 + 20 gives 60; in row 7, 90 + 20 is capped at 100.
        EXPECT_FLOAT_EQ(op->threshold(), s.thresholdUsed);
        EXPECT_FLOAT_EQ(measure.apply(*frame), s.difference);
        // Starts as the opposite of the expected answer, so the check fails if apply leaves the
        // variable alone.
        bool cut = !s.cut;
        op->apply(*frame, cut);
        EXPECT_EQ(cut, s.cut);
        EXPECT_FLOAT_EQ(op->threshold(), s.thresholdAfter);
    }
}

TEST(AdaptiveThresholder, FirstFrameAfterSetViewportIsACutForEveryDistance) {
    const auto frame = uniform(10, 10, 77);
    for (float distance : {0.0f, 0.5f, 9.0f, 20.0f, 99.5f, 100.0f}) {
        SCOPED_TRACE(distance);
        auto op = startedDetector(distance);
        EXPECT_TRUE(op->apply(*frame));
        // Makes the detector hold an earlier frame. Without the reset that follows, the last apply
        // would see a difference of 0 and report a cut only at distance 0.
        op->apply(*frame);
        op->setViewport(ImageViewport(0, 0, 10, 10));
        EXPECT_FLOAT_EQ(op->threshold(), distance);
        EXPECT_TRUE(op->apply(*frame));
    }
}

TEST(AdaptiveThresholder, Distance100CutsOnlyWhereNoGreyLevelIsShared) {
    auto op = startedDetector(100);
    // The differences are 100 for the first frame, then 50, 100, 99, 100 and 0. A single shared
    // pixel, as in the fourth frame, is enough to stay below the threshold.
    const Levels frames[] = {{{10, 100}},         {{10, 50}, {20, 50}}, {{30, 100}},
                             {{30, 1}, {40, 99}}, {{50, 100}},          {{50, 100}}};
    const bool cuts[] = {true, false, true, false, true, false};
    for (std::size_t i = 0; i < std::size(frames); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(op->apply(*greyFrame(10, 10, frames[i])), cuts[i]);
        // Any difference plus 100 is capped at 100, so the threshold never moves at this distance.
        EXPECT_EQ(op->threshold(), 100.0f);
    }
}

TEST(AdaptiveThresholder, Distance0CutsEveryStillFrameAfterTheSecond) {
    // With distance 0 the threshold is simply the previous difference, so a frame is a cut when it
    // differs at least as much as the frame before did.
    auto op = startedDetector(0);
    const auto still = uniform(10, 10, 5);
    EXPECT_TRUE(op->apply(*still));  // first frame
    EXPECT_FALSE(op->apply(*still)); // 0 against the threshold 100 left by the first frame
    EXPECT_TRUE(op->apply(*still));  // 0 >= 0
    EXPECT_TRUE(op->apply(*still));
    // A falling difference is no cut, a rising one is.
    EXPECT_TRUE(op->apply(*greyFrame(10, 10, {{5, 70}, {6, 30}})));
    // Ten pixels moved, against the threshold 30 left by the previous frame.
    EXPECT_FALSE(op->apply(*greyFrame(10, 10, {{5, 60}, {6, 40}})));
}

TEST(AdaptiveThresholder, IdenticalFramesAfterTheFirstAreNoCut) {
    auto op = startedDetector(20);
    const auto frame = uniform(10, 10, 1);
    EXPECT_TRUE(op->apply(*frame));
    EXPECT_FALSE(op->apply(*frame));
    EXPECT_FALSE(op->apply(*frame));
    // The still frames gave a difference of 0, and 0 + 20 is 20; the 100 left by the first frame
    // lasted for one comparison only.
    EXPECT_FLOAT_EQ(op->threshold(), 20.0f);
}

TEST(AdaptiveThresholder, NewDistanceReachesAdaptAtOnceAndTheThresholdAtReset) {
    auto op = startedDetector(20);
    op->apply(*uniform(10, 10, 10));
    op->apply(*greyFrame(10, 10, {{10, 97}, {20, 3}}));
    EXPECT_FLOAT_EQ(op->threshold(), 23.0f);
    op->setDistance(50);
    EXPECT_FLOAT_EQ(op->threshold(), 23.0f);
    // The difference is 5 and the new distance applies at once: 5 + 50 = 55. The decision itself
    // was still made against 23.
    op->apply(*greyFrame(10, 10, {{10, 92}, {20, 3}, {30, 5}}));
    EXPECT_FLOAT_EQ(op->threshold(), 55.0f);
    op->reset();
    EXPECT_FLOAT_EQ(op->threshold(), 50.0f);
    EXPECT_EQ(op->operandCount(), 0u);
    EXPECT_EQ(op->differenceOp().operandCount(), 0u);
}

TEST(AdaptiveThresholder, PercentagesOutsideTheRangeAreRefusedAndChangeNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Percent {
        float value;
        bool accepted;
    };
    // Both limits belong to the range. NaN has its own row because its ordered comparisons are all
    // false, so a test for "below 0 or above 100" alone would let it through.
    const Percent percents[] = {{0.0f, true},   {100.0f, true}, {100.5f, false},
                                {-0.5f, false}, {nan, false},   {42.0f, true}};
    for (const auto& p : percents) {
        SCOPED_TRACE(p.value);
        // A new detector for each row, so that the refused values can be checked against the
        // starting value 20.
        auto op = startedDetector(20);
        if (p.accepted) {
            op->setThreshold(p.value);
            EXPECT_EQ(op->threshold(), p.value);
            op->setDistance(p.value);
            EXPECT_EQ(op->distance(), p.value);
            EXPECT_NO_THROW(ImgPrevDiffDistADThreshOP(
                p.value, std::make_unique<ImgHistSimpleDiffOP>(placeholder, 100.0f), placeholder));
        } else {
            EXPECT_CODE(op->setThreshold(p.value), percentageOutOfRange);
            EXPECT_EQ(op->threshold(), 20.0f);
            EXPECT_CODE(op->setDistance(p.value), percentageOutOfRange);
            EXPECT_EQ(op->distance(), 20.0f);
            // The constructor applies the same range as the two setters.
            EXPECT_CODE(ImgPrevDiffDistADThreshOP(
                            p.value, std::make_unique<ImgHistSimpleDiffOP>(placeholder, 100.0f),
                            placeholder),
                        percentageOutOfRange);
        }
    }
}

TEST(AdaptiveThresholder, ColourFrameRaises29AndLeavesTheDecisionState) {
    auto op = startedDetector(20);
    op->apply(*uniform(10, 10, 10));
    op->apply(*greyFrame(10, 10, {{10, 97}, {20, 3}}));
    const RgbImage<uchar> colour(10, 10);
    bool cut = true;
    EXPECT_CODE(op->apply(colour, cut), notAnImage);
    // A grey frame of 5 x 5 pixels cannot hold the 10 x 10 viewport, so the kind of frame is right
    // but its size is refused.
    EXPECT_CODE(op->apply(*uniform(5, 5, 0), cut), invalidViewport);
    EXPECT_TRUE(cut);
    EXPECT_FLOAT_EQ(op->threshold(), 23.0f);
    EXPECT_EQ(op->operandCount(), 2u);
    // The run goes on as if the rejected frames had not been offered.
    op->apply(*greyFrame(10, 10, {{10, 92}, {20, 3}, {30, 5}}), cut);
    // The difference is 5, measured from the last accepted frame and compared with 23. A histogram
    // kept from a rejected frame would give another number.
    EXPECT_FALSE(cut);
    EXPECT_FLOAT_EQ(op->threshold(), 25.0f);
}

TEST(DiffThresholder, ConstructionChecksInOrder) {
    const PcmAudioFrame<uchar> audio(4, 1, 1);
    const FakeStream stream;
    // Several arguments are bad at once, and the code raised shows which check runs first: the
    // percentage, then the fixed operand's kind, then the missing difference operator.
    EXPECT_CODE(ImgPrevDiffDistADThreshOP(100.5f, nullptr, placeholder, &audio),
                percentageOutOfRange);
    EXPECT_CODE(ImgPrevDiffDistADThreshOP(20.0f, nullptr, placeholder, &audio), notAnImage);
    EXPECT_CODE(ImgPrevDiffDistADThreshOP(20.0f, nullptr, placeholder, nullptr), nullPointer);
    EXPECT_CODE(
        ImgPrevDiffDistADThreshOP(20.0f, std::make_unique<ImgHistSimpleDiffOP>(placeholder, 100.0f),
                                  placeholder, &stream),
        notAMediaFrame);

    const auto fixed = uniform(1, 1, 0);
    // Takes a plain pointer, so the frame stays owned by the test and is declared first to outlive
    // the operator.
    ImgPrevDiffDistADThreshOP op(20.0f, std::make_unique<ImgHistSimpleDiffOP>(placeholder, 100.0f),
                                 placeholder, fixed.get());
    EXPECT_EQ(op.fixedOperand(), nullptr); // only the difference operator holds it
    EXPECT_EQ(op.differenceOp().fixedOperand(), fixed.get());
    EXPECT_EQ(op.operandCount(), 0u);
    // With a fixed operand the first frame is compared with it, not treated as a first frame.
    EXPECT_FALSE(op.apply(*uniform(1, 1, 0)));
}

TEST(DiffThresholder, StandaloneInstanceCountsButNeverCuts) {
    // With threshold 0 even equal frames would reach the threshold, so the false results show that
    // this class counts operands without deciding on cuts.
    ImgDiffThreshOP op(0.0f, std::make_unique<ImgHistSimpleDiffOP>(placeholder, 100.0f),
                       placeholder, nullptr);
    const auto frame = uniform(1, 1, 0);
    EXPECT_FALSE(op.apply(*frame));
    EXPECT_FALSE(op.apply(*uniform(1, 1, 255)));
    EXPECT_FALSE(op.apply(*frame));
    EXPECT_EQ(op.operandCount(), 2u);
    EXPECT_CODE(op.apply(FakeStream()), notAMediaFrame);
}

} // namespace
