#include "analysis/DifferenceOP.h"
#include "analysis/Histogram.h"
#include "analysis/Thresholder.h"
#include "fakeStream.h"
#include "greyFrames.h"
#include "media/AudioFrame.h"
#include "support/ExpectCode.h"

#include <gtest/gtest.h>

using namespace Quadrel;

namespace {

std::unique_ptr<ImgPrevDiffDistADThreshOP> detector(float distance, const ImageViewport& v) {
    return std::make_unique<ImgPrevDiffDistADThreshOP>(
        distance, std::make_unique<ImgHistSimpleDiffOP>(v, 100.0f), v);
}

TEST(OperatorFramework, CombinedRolesShareOneInterfaceViewportAndCount) {
    const ImageViewport v(0, 0, 4, 4);
    auto op = detector(20, v);
    // Both paths to the image operator and to the stateful operator meet in one subobject.
    ImageOP<bool>& viaThresholder = static_cast<ImgThresholderOP&>(*op);
    // Equal addresses need virtual inheritance. With plain inheritance each path would carry its
    // own copy of the base, with a separate viewport and count.
    ImageOP<bool>& viaBinary = static_cast<ImgBinaryOP<bool>&>(*op);
    EXPECT_EQ(&viaThresholder, &viaBinary);
    MObjectStatefullOP<bool>& stateful = *op;
    MediaObjectOP<bool>& root = *op;
    EXPECT_EQ(&static_cast<MediaObjectOP<bool>&>(viaThresholder), &root);
    EXPECT_EQ(&static_cast<MediaObjectOP<bool>&>(stateful), &root);

    const ImageViewport other(1, 1, 2, 2);
    root.setViewport(other);
    EXPECT_EQ(static_cast<const ImageViewport&>(viaThresholder.getViewport()), other);
    EXPECT_EQ(static_cast<const ImageViewport&>(viaBinary.getViewport()), other);
    const auto frame = uniform(4, 4, 9);
    // The frame goes in through the root and is counted through the stateful base, which works
    // only if both views reach the same object.
    root.apply(*frame);
    EXPECT_EQ(stateful.operandCount(), 1u);
}

TEST(OperatorFramework, OperandCountStopsAtArityAndSetViewportResetsIt) {
    const ImageViewport v(0, 0, 4, 4);
    ImgHistSimpleDiffOP diff(v, 100.0f);
    auto decide = detector(20, v);
    const auto frame = uniform(4, 4, 1);
    // Three frames against an arity of 2: the count runs 1, 2, 2, so it tells how many operands
    // are held, not how many frames were seen.
    for (int i = 0; i < 3; ++i) {
        diff.apply(*frame);
        decide->apply(*frame);
    }
    EXPECT_EQ(diff.operandCount(), 2u);
    EXPECT_EQ(decide->operandCount(), 2u);
    EXPECT_EQ(diff.arity(), 2u);
    diff.setViewport(v);
    decide->setViewport(v);
    EXPECT_EQ(diff.operandCount(), 0u);
    EXPECT_EQ(decide->operandCount(), 0u);
    // The reset must reach the nested operator too, or the next frame would be compared with one
    // from before the viewport change.
    EXPECT_EQ(decide->differenceOp().operandCount(), 0u);
}

TEST(OperatorFramework, StreamsAndAudioAreRejectedBeforeAnyChange) {
    const ImageViewport v(0, 0, 4, 4);
    ImgHistogramOP histogram(v);
    ImgHistSimpleDiffOP diff(v, 100.0f);
    auto decide = detector(20, v);
    const auto frame = uniform(4, 4, 1);
    diff.apply(*frame);
    decide->apply(*frame);
    // One accepted frame has moved the threshold from 20 to 100, so a reset caused by rejected
    // input would show up below.
    const float threshold = decide->threshold();

    const FakeStream stream;
    const PcmAudioFrame<uchar> audio(16, 1, 8);
    EXPECT_CODE(histogram.apply(stream), notAMediaFrame);
    EXPECT_CODE(histogram.apply(audio), notAnImage);
    EXPECT_CODE(diff.apply(stream), notAMediaFrame);
    EXPECT_CODE(diff.apply(audio), notAnImage);
    // Starts as true so that a rejected call which still wrote false would be noticed.
    bool cut = true;
    EXPECT_CODE(decide->apply(stream, cut), notAMediaFrame);
    EXPECT_CODE(decide->apply(audio, cut), notAnImage);
    EXPECT_TRUE(cut);
    EXPECT_EQ(diff.operandCount(), 1u);
    EXPECT_EQ(decide->operandCount(), 1u);
    EXPECT_EQ(decide->threshold(), threshold);
}

TEST(OperatorFramework, FixedOperandAcceptsNullOrAnImageOnly) {
    const ImageViewport v(0, 0, 4, 4);
    ImgHistSimpleDiffOP diff(v, 100.0f);
    auto decide = detector(20, v);
    const FakeStream stream;
    const PcmAudioFrame<uchar> audio(16, 1, 8);
    const auto frame = uniform(4, 4, 1);
    for (MObjectBinaryOP<float>* op : {static_cast<MObjectBinaryOP<float>*>(&diff)}) {
        // Null is a valid operand and gives the known state that the two refused calls must
        // preserve.
        op->setFixedOperand(nullptr);
        EXPECT_CODE(op->setFixedOperand(&stream), notAMediaFrame);
        EXPECT_CODE(op->setFixedOperand(&audio), notAnImage);
        EXPECT_EQ(op->fixedOperand(), nullptr);
        op->setFixedOperand(frame.get());
        EXPECT_EQ(op->fixedOperand(), frame.get());
    }
    decide->setFixedOperand(nullptr);
    EXPECT_CODE(decide->setFixedOperand(&stream), notAMediaFrame);
    EXPECT_CODE(decide->setFixedOperand(&audio), notAnImage);
    decide->setFixedOperand(frame.get());
    EXPECT_EQ(decide->fixedOperand(), frame.get());
    // The setter passes the operand on, so detector and nested operator report the same pointer.
    EXPECT_EQ(decide->differenceOp().fixedOperand(), frame.get());
}

TEST(OperatorFramework, StreamViewportIsRefusedAndChangesNothing) {
    const ImageViewport v(0, 0, 4, 4);
    auto decide = detector(20, v);
    const auto frame = uniform(4, 4, 1);
    decide->apply(*frame);
    EXPECT_CODE(decide->setViewport(FrameSViewport(0, 5)), invalidViewport);
    EXPECT_CODE(decide->setViewport(ImageViewport(0, 0, 65536, 65536)), nullValue); // too large
    EXPECT_EQ(decide->differenceOp().operandCount(), 1u);
    EXPECT_EQ(decide->operandCount(), 1u);
    EXPECT_EQ(static_cast<const ImageViewport&>(decide->getViewport()), v);
    // The first frame counts as a difference of 100, and 100 + 20 is capped at 100. A reset would
    // have put back 20.
    EXPECT_EQ(decide->threshold(), 100.0f);
}

} // namespace

// A grey image that brings its level counts gives them as the histogram of the whole image;
// a smaller region is counted from its pixels, so wrong counts show there and only there.
TEST(CountedGreyImages, WholeImageTakesTheCountsRegionsCountPixels) {
    const Quadrel::ulong w = 6, h = 4;
    std::vector<uchar> pixels(w * h);
    for (Quadrel::ulong i = 0; i < pixels.size(); ++i)
        pixels[i] = uchar(i % 3 == 0 ? 10 : 200);
    std::uint32_t counts[histogramLength] = {};
    counts[10] = 8;
    counts[200] = 16;
    const CountedGreyImage counted(w, h, pixels.data(), counts);
    const GrayScaleImage<uchar> plain(w, h, pixels.data(), borrowedStore);

    ImgHistogramOP whole(ImageViewport(0, 0, w, h));
    std::unique_ptr<Histogram> fromCounts = whole.newHistogram(counted);
    std::unique_ptr<Histogram> fromPixels = whole.newHistogram(plain);
    for (Quadrel::ulong v = 0; v < histogramLength; ++v)
        EXPECT_EQ((*fromCounts)[v], (*fromPixels)[v]) << "level " << v;

    counts[10] = 0; // no longer the image's counts: the whole image shows them, a region not
    counts[200] = 24;
    EXPECT_EQ((*whole.newHistogram(counted))[200], 24u);
    ImgHistogramOP region(ImageViewport(0, 0, w, h - 1));
    std::unique_ptr<Histogram> part = region.newHistogram(counted);
    EXPECT_EQ((*part)[10], 6u);
    EXPECT_EQ((*part)[200], 12u);
}
