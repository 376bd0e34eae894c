#include "fakeStream.h"
#include "media/AudioFrame.h"
#include "media/Image.h"
#include "support/ExpectCode.h"

#include <gtest/gtest.h>
#include <vector>

using namespace Quadrel;
using Pcm8 = PcmAudioFrame<uchar>;
using Pcm16 = PcmAudioFrame<ushort>;

namespace {

// Sample value = position x 10 + channel, so every misplaced position shows.
std::unique_ptr<Pcm16> numbered(Quadrel::ulong count, Quadrel::ulong channels,
                                Quadrel::ulong perMs) {
    // The formula keeps samples apart only for fewer than ten channels, and while the values fit
    // in 16 bits.
    auto frame = std::make_unique<Pcm16>(count, channels, perMs);
    for (Quadrel::ulong p = 0; p < count; ++p) {
        for (Quadrel::ulong c = 0; c < channels; ++c) {
            frame->setSample(p, c, static_cast<ushort>(p * 10 + c));
        }
    }
    return frame;
}

TEST(AudioFrame, RateAndDuration) {
    // The rate is held in whole positions per millisecond: 44100 / 1000 gives 44. Dividing back,
    // 44100 / 44 is 1002.3, so one second of sound reports 1002 ms. 8000 a second divides evenly
    // and gives 1000.
    const Pcm16 cd(44100, 2, 44100 / 1000);
    EXPECT_EQ(cd.samplesPerMs(), 44u);
    EXPECT_EQ(cd.durationMs(), 1002u);
    EXPECT_TRUE(cd.isStereo());
    EXPECT_TRUE(cd.isAudio());
    EXPECT_FALSE(cd.isCompressed());
    // The buffer counts single samples: 44100 positions times 2 channels.
    EXPECT_EQ(cd.samples().length(), 88200u);
    EXPECT_EQ(Pcm8(8000, 1, 8).durationMs(), 1000u);
}

TEST(AudioFrame, ConstructionAndAccessChecks) {
    // The arguments are positions, channels and positions per millisecond; a zero in any of them
    // is refused.
    EXPECT_CODE(Pcm8(0, 2, 8), nullValue);
    EXPECT_CODE(Pcm8(10, 0, 8), nullValue);
    EXPECT_CODE(Pcm8(10, 1, 0), nullValue);
    Pcm8 frame(4, 2, 8);
    EXPECT_CODE(frame.sample(4, 0), invalidIndex);
    EXPECT_CODE(frame.sample(0, 2), invalidIndex);
    EXPECT_CODE(frame.newMediaObject(0, 7), invalidDimensions);
    // The first argument is the number of positions. The second has no effect on the result, since
    // channels and rate come from the frame that makes the object.
    const auto made = frame.newMediaObject(3, 999);
    const auto& pcm = dynamic_cast<const Pcm8&>(*made);
    EXPECT_EQ(pcm.sampleCount(), 3u);
    EXPECT_EQ(pcm.channels(), 2u);
    EXPECT_EQ(pcm.samplesPerMs(), 8u);
}

TEST(AudioFrame, SampleRegionsMoveWholePositions) {
    const auto source = numbered(6, 2, 1);
    // The region is a start and a count. Both channels come along, so a region of one position
    // holds two samples.
    const auto one = source->extract(FrameSViewport(0, 1));
    const auto& first = dynamic_cast<const Pcm16&>(*one);
    EXPECT_EQ(first.sampleCount(), 1u);
    EXPECT_EQ(first.channels(), 2u);
    EXPECT_EQ(first.sample(0, 1), 1);

    Pcm16 middle(3, 2, 1);
    source->copyTo(FrameSViewport(3, 3), middle); // up to the last position
    EXPECT_EQ(middle.sample(0, 0), 30);
    EXPECT_EQ(middle.sample(2, 1), 51);

    Pcm16 whole(6, 2, 1);
    whole.paste(FrameSViewport(0, 6), FrameSViewport(0, 6), *source);
    EXPECT_EQ(whole.sample(5, 1), 51);

    Pcm16 shifted(6, 2, 1);
    // The destination region comes first, then the source. Positions 1 and 2 land at 4 and 5, and
    // position 3 keeps the zero it was created with.
    shifted.paste(FrameSViewport(4, 2), FrameSViewport(1, 2), *source);
    EXPECT_EQ(shifted.sample(4, 0), 10);
    EXPECT_EQ(shifted.sample(5, 1), 21);
    EXPECT_EQ(shifted.sample(3, 0), 0);
}

TEST(AudioFrame, CopyToChecksInOrder) {
    const auto source = numbered(8, 2, 2);
    // The store is declared before the frame that borrows it, so it outlives that frame.
    std::vector<ushort> store(16, 0);
    Pcm16 readOnly(8, 2, 2, store.data(), borrowedStore);
    FakeStream stream;
    RgbImage<uchar> image(2, 2);
    Pcm8 narrowType(8, 2, 2);
    Pcm16 mono(8, 1, 2);
    Pcm16 otherRate(8, 2, 4);
    Pcm16 four(4, 2, 2);

    // An image region never suits sound, so each of the calls down to the one on "four" carries
    // that fault too. Getting another code shows that the target's type, its writability and its
    // channels and rate are checked before the region.
    EXPECT_CODE(source->copyTo(ImageViewport(0, 0, 1, 1), stream), mediaObjectTypeMismatch);
    EXPECT_CODE(source->copyTo(ImageViewport(0, 0, 1, 1), image), mediaFrameTypeMismatch);
    EXPECT_CODE(source->copyTo(ImageViewport(0, 0, 1, 1), narrowType), mediaFrameTypeMismatch);
    EXPECT_CODE(source->copyTo(ImageViewport(0, 0, 1, 1), readOnly), readOnlyFrame);
    EXPECT_CODE(source->copyTo(ImageViewport(0, 0, 1, 1), mono), audioFrameTypeMismatch);
    EXPECT_CODE(source->copyTo(ImageViewport(0, 0, 1, 1), otherRate), audioFrameTypeMismatch);
    EXPECT_CODE(source->copyTo(ImageViewport(0, 0, 1, 1), four), invalidSourceViewport);
    // Positions 5 to 8 run one past the end of 8, though the count of 4 would fit the target. In
    // the next call the region is valid, but its 3 positions do not fill the target's 4 exactly.
    EXPECT_CODE(source->copyTo(FrameSViewport(5, 4), four), invalidSourceViewport);
    EXPECT_CODE(source->copyTo(FrameSViewport(0, 3), four), invalidDestinationViewport);
    EXPECT_CODE(source->copyTo(FrameDSViewport(0, 4, 1), four), invalidSourceViewport);
    // A refused copy must leave its target as it was.
    EXPECT_EQ(store, std::vector<ushort>(16, 0));
    EXPECT_EQ(four.sample(0, 0), 0);
    EXPECT_EQ(mono.sample(0, 0), 0);
}

TEST(AudioFrame, PasteChecksInOrder) {
    const auto source = numbered(8, 2, 2);
    Pcm16 target(8, 2, 2);
    std::vector<ushort> store(16, 0);
    Pcm16 readOnly(8, 2, 2, store.data(), borrowedStore);
    const Pcm16 mono(8, 1, 2);
    const FrameSViewport two(0, 2);

    EXPECT_CODE(target.paste(two, two, FakeStream()), mediaObjectTypeMismatch);
    EXPECT_CODE(target.paste(two, two, RgbImage<uchar>(1, 1)), mediaFrameTypeMismatch);
    EXPECT_CODE(target.paste(two, two, Pcm8(8, 2, 2)), mediaFrameTypeMismatch);
    // The mono source is wrong as well, so this shows that writability is checked before channels
    // and rate.
    EXPECT_CODE(readOnly.paste(two, two, mono), readOnlyFrame);
    EXPECT_CODE(target.paste(two, two, mono), audioFrameTypeMismatch);
    // With both regions of the wrong kind, the destination is the one reported.
    EXPECT_CODE(target.paste(ImageViewport(0, 0, 1, 1), ImageViewport(0, 0, 1, 1), *source),
                invalidDestinationViewport);
    // The destination runs past the end, 7 + 2 > 8, yet the source is reported: the kinds of both
    // regions are checked before the bounds of either.
    EXPECT_CODE(target.paste(FrameSViewport(7, 2), ImageViewport(0, 0, 1, 1), *source),
                invalidSourceViewport);
    EXPECT_CODE(target.paste(FrameSViewport(7, 2), two, *source), invalidDestinationViewport);
    EXPECT_CODE(target.paste(two, TimeSViewport(0, 1), *source), invalidSourceViewport);
    EXPECT_CODE(target.paste(two, FrameSViewport(7, 2), *source), invalidSourceViewport);
    // Both regions fit their own frames here, so only the difference between 2 and 3 positions is
    // left to report.
    EXPECT_CODE(target.paste(two, FrameSViewport(0, 3), *source), viewportTypeMismatch);
    EXPECT_EQ(target.sample(0, 0), 0);
    EXPECT_EQ(target.sample(1, 1), 0);
    EXPECT_EQ(store, std::vector<ushort>(16, 0));
}

// Time regions cover whole milliseconds: n ms are n x samplesPerMs positions.
TEST(AudioFrame, TimeRegionsCoverWholeMilliseconds) {
    const auto source = numbered(43, 1, 4); // 10 whole ms and 3 spare positions
    ASSERT_EQ(source->durationMs(), 10u);

    // Milliseconds 2 to 4 are positions 8 to 19, 12 in all.
    const auto part = source->extract(TimeSViewport(2, 3));
    const auto& frame = dynamic_cast<const Pcm16&>(*part);
    EXPECT_EQ(frame.sampleCount(), 12u);
    EXPECT_EQ(frame.durationMs(), 3u);
    EXPECT_EQ(frame.sample(0), 80);   // position 2 x 4
    EXPECT_EQ(frame.sample(11), 190); // the last position of ms 4

    const auto last = source->extract(TimeSViewport(9, 1));
    EXPECT_EQ(dynamic_cast<const Pcm16&>(*last).sample(3), 390);

    // A start at or past the duration is a bad time index, while a valid start whose length runs
    // over, 8 + 3 > 10, is a bad region. The 3 spare positions belong to no millisecond and cannot
    // be reached by time.
    EXPECT_CODE(source->extract(TimeSViewport(10, 1)), invalidTimeIndex);
    EXPECT_CODE(source->extract(TimeSViewport(8, 3)), invalidSourceViewport);

    Pcm16 threeMs(13, 1, 4); // 3 ms plus one spare position, left as it is
    threeMs.setSample(12, 0, 7);
    // Milliseconds 5 to 7 are positions 20 to 31. The target needs the same number of whole
    // milliseconds, not of positions, so 13 positions will do.
    source->copyTo(TimeSViewport(5, 3), threeMs);
    EXPECT_EQ(threeMs.sample(0), 200);
    EXPECT_EQ(threeMs.sample(11), 310);
    EXPECT_EQ(threeMs.sample(12), 7);
    Pcm16 twoMs(8, 1, 4);
    EXPECT_CODE(source->copyTo(TimeSViewport(5, 3), twoMs), invalidDestinationViewport);
}

TEST(AudioFrame, TimePasteNeedsTimeRegionsOfOneRateAndLength) {
    const auto source = numbered(40, 1, 4);
    Pcm16 target(20, 1, 4); // 5 ms
    // Source positions 0 to 7 go to 12 to 19, so the last sample is 7 * 10 = 70.
    target.paste(TimeSViewport(3, 2), TimeSViewport(0, 2), *source);
    EXPECT_EQ(target.sample(12), 0);
    EXPECT_EQ(target.sample(19), 70);
    EXPECT_EQ(target.sample(11), 0);

    Pcm16 fresh(20, 1, 4);
    EXPECT_CODE(fresh.paste(TimeSViewport(5, 1), TimeSViewport(0, 1), *source), invalidTimeIndex);
    EXPECT_CODE(fresh.paste(TimeSViewport(4, 2), TimeSViewport(0, 2), *source),
                invalidDestinationViewport);
    // Eight positions are exactly 2 ms at this rate, but regions of positions and of time may not
    // be mixed.
    EXPECT_CODE(fresh.paste(TimeSViewport(0, 2), FrameSViewport(0, 8), *source),
                invalidSourceViewport);
    // Here 2 ms would be 16 positions in the source against 8 in the target, so the rates have to
    // agree.
    EXPECT_CODE(fresh.paste(TimeSViewport(0, 2), TimeSViewport(0, 2), Pcm16(40, 1, 8)),
                audioFrameTypeMismatch);
    EXPECT_CODE(fresh.paste(TimeSViewport(0, 2), TimeSViewport(10, 1), *source), invalidTimeIndex);
    EXPECT_CODE(fresh.paste(TimeSViewport(0, 2), TimeSViewport(9, 2), *source),
                invalidSourceViewport);
    EXPECT_CODE(fresh.paste(TimeSViewport(0, 2), TimeSViewport(0, 3), *source),
                viewportTypeMismatch);
    // None of the refused calls above may have written even a part of its region.
    for (Quadrel::ulong p = 0; p < 20; ++p) {
        EXPECT_EQ(fresh.sample(p), 0);
    }
}

TEST(AudioFrame, ReadOnlyFrameNeverWritesItsBorrowedSamples) {
    std::vector<uchar> store = {1, 2, 3, 4};
    {
        // The inner block ends the view before the store is compared, so its destruction is
        // covered by the check too.
        Pcm8 view(2, 2, 1, store.data(), borrowedStore);
        EXPECT_FALSE(view.writable());
        EXPECT_EQ(view.sample(1, 1), 4);
        EXPECT_CODE(view.setSample(0, 0, 9), readOnlyFrame);
        EXPECT_CODE(view.writableSamples(), readOnlyFrame);
        // Extracting from a read-only frame is allowed, as it only reads; the result can be
        // written although its source cannot.
        const auto copy = view.extract(FrameSViewport(0, 2));
        EXPECT_TRUE(dynamic_cast<const Pcm8&>(*copy).writable());
    }
    EXPECT_EQ(store, (std::vector<uchar>{1, 2, 3, 4}));
}

} // namespace
