// Reading at a step skips the B-frames no one reads, and reading short windows up to a limit
// decodes nothing past them: every picture read is the one a full decode gives, and the skipping
// really happens where the codec allows it.
#include "avi_test_util.h"
#include "platform/avi/avi_internal.h"
#include "platform/greylevels.h"
#include "platform/threadbudget.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <thread>
#include <vector>

using namespace avitest;

namespace {

struct SkipCase {
    const char* file;
    bool skips; // pictures that no picture refers to are left out where the fixture has them
    bool eachShown = true; // the decoder puts out every picture (none repeats the one before)
    // Key frames far enough apart that, given the cores, runs between them are decoded side by
    // side by decoders of their own.
    bool sideRuns = false;
};

std::ostream& operator<<(std::ostream& os, const SkipCase& c) {
    return os << c.file;
}

const SkipCase kSkipCases[] = {
    {"xvid-bframes-mp3cbr.avi", true}, // closed groups, two B-frames
    {"xvid-open-gop.avi", true},       // B-frames before key frames refer to the group before
    {"xvid-long.avi", true},           // 300 frames: well past the decoder threads' delay
    {"dx50.avi", false},
    {"mpeg2-long-open-gop.avi", true}, // B-frames shown before key frames; slice threads only
    {"h264-open-gop.avi", true},
    {"h264-mulaw.avi", true},
    {"h264-bframes.avi", true},         // B-frames that are no references
    {"h264-strict-pyramid.avi", true},  // references among the B-frames
    {"h264-weighted-slices.avi", true}, // four slices a picture
    {"h264-pyramid.mp4", true},         // length-prefixed units
    // Headers that place the pictures left out wrongly; the decoder drops the pictures shown
    // out of its reordering's reach.
    {"h264-shown-reversed.avi", true, false},
    {"h264-no-bframes.avi", false},      // every picture a reference
    {"h264-interlaced.avi", false},      // fields: their order is not read
    {"h264-long.avi", true, true, true}, // IDR pictures: each run stops at the next one
    // Key frames that are no IDR pictures: runs decode on past their end, and B-frames shown
    // before a run's key frame need the run before.
    {"h264-long-open-gop.avi", true, true, true},
};

// Reads every step-th frame from start in order with a reader of its own (into g), each
// picture checked against full.
void readInOrderAtAStep(AviStream* s, const BITMAPINFOHEADER& w,
                        const std::vector<std::vector<std::uint8_t>>& full, LONG step, LONG start,
                        GetFramePtr& g) {
    g = GetFramePtr(AVIStreamGetFrameOpen(s, &w));
    ASSERT_TRUE(g);
    for (LONG pos = start; pos < LONG(full.size()); pos += step) {
        const void* bits = AVIStreamGetFrame(g.get(), pos);
        ASSERT_TRUE(bits) << "frame " << pos;
        ASSERT_TRUE(topDownRows(bits) == full[pos]) << "frame " << pos;
    }
}

class StepSkip : public testing::TestWithParam<SkipCase> {
protected:
    // Opens the case's movie and decodes every frame in order (every chunk decoded) into full.
    void SetUp() override {
        f = openFile(fixture(GetParam().file));
        ASSERT_TRUE(f);
        s = getStream(f.get(), streamtypeVIDEO, 0);
        ASSERT_TRUE(s);
        frames = AVIStreamLength(s.get());
        w = want24(s.get());
        GetFramePtr all(AVIStreamGetFrameOpen(s.get(), &w));
        ASSERT_TRUE(all);
        for (LONG i = 0; i < frames; ++i) {
            const void* bits = AVIStreamGetFrame(all.get(), i);
            ASSERT_TRUE(bits) << "frame " << i;
            full.push_back(topDownRows(bits));
        }
        ASSERT_EQ(all->skippedChunks(), 0);
    }

    FilePtr f;
    StreamPtr s;
    LONG frames = 0;
    BITMAPINFOHEADER w{};
    std::vector<std::vector<std::uint8_t>> full;
};

TEST_P(StepSkip, PicturesReadAtAStepEqualAFullDecode) {
    const SkipCase& c = GetParam();
    LONG skipped = 0;
    LONG sideRuns = 0;
    for (LONG step : {2, 3, 5}) {
        for (LONG start : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "step " << step << " from " << start);
            GetFramePtr g;
            ASSERT_NO_FATAL_FAILURE(readInOrderAtAStep(s.get(), w, full, step, start, g));
            // Back to frames whose B-frames were skipped: decoded again from their key frame.
            for (LONG pos : {frames / 2 + 1, LONG(1), frames - 2}) {
                const void* bits = AVIStreamGetFrame(g.get(), pos);
                ASSERT_TRUE(bits) << "frame " << pos;
                ASSERT_TRUE(topDownRows(bits) == full[pos]) << "frame " << pos;
            }
            skipped += g->skippedChunks();
            sideRuns += g->sideRuns();
        }
    }
    if (c.skips) {
        EXPECT_GT(skipped, 0);
    }
    if (c.sideRuns && platform::threadBudget(platform::usableCores(), 2).segmentLanes > 1) {
        EXPECT_GT(sideRuns, 0);
    }
}

// A frame between those read at a step, read next, gives its own picture though the decoder
// passed it leaving pictures out. The limit ends the decoding ahead at the last frame read at
// the step, so the decoder has passed the frame by exactly as far as that read took it.
TEST_P(StepSkip, AFrameBetweenThoseReadAtAStepGivesItsOwnPicture) {
    GetFramePtr g(AVIStreamGetFrameOpen(s.get(), &w));
    ASSERT_TRUE(g);
    for (LONG between = 7; between < frames; ++between) {
        AVIStreamGetFrameLimit(g.get(), between + 1);
        for (LONG pos : {between - 7, between - 5, between - 3, between - 1, between}) {
            const void* bits = AVIStreamGetFrame(g.get(), pos);
            ASSERT_TRUE(bits) << "frame " << pos << " after reading up to " << between;
            ASSERT_TRUE(topDownRows(bits) == full[pos])
                << "frame " << pos << " after reading up to " << between;
        }
    }
}

// Reading on in order at a step decodes on through key frames: starting again at one costs a
// fresh decoder, and in an open group a run from the key frame cannot give the B-frames shown
// before it, so the group before would be decoded twice.
TEST_P(StepSkip, ReadingOnAtAStepStartsOneRun) {
    if (GetParam().sideRuns &&
        platform::threadBudget(platform::usableCores(), 2).segmentLanes > 1) {
        GTEST_SKIP() << "runs side by side start at key frames of their own";
    }
    if (!GetParam().eachShown) {
        GTEST_SKIP() << "pictures left out that were wanted after all: the run starts again";
    }
    for (LONG step : {2, 3, 5}) {
        SCOPED_TRACE(testing::Message() << "step " << step);
        GetFramePtr g(AVIStreamGetFrameOpen(s.get(), &w));
        ASSERT_TRUE(g);
        for (LONG pos = 0; pos < frames; pos += step) {
            const void* bits = AVIStreamGetFrame(g.get(), pos);
            ASSERT_TRUE(bits) << "frame " << pos;
            ASSERT_TRUE(topDownRows(bits) == full[pos]) << "frame " << pos;
        }
        EXPECT_EQ(g->runsStarted(), 1);
    }
}

// Windows of frames in order, each up to a limit, far enough apart that most start again from a
// key frame, as the frames around cuts are read.
TEST_P(StepSkip, WindowsReadUpToALimitEqualAFullDecode) {
    GetFramePtr windows(AVIStreamGetFrameOpen(s.get(), &w));
    ASSERT_TRUE(windows);
    for (LONG first = 3; first < frames; first += 11) {
        const LONG end = std::min(frames, first + 6);
        AVIStreamGetFrameLimit(windows.get(), end);
        for (LONG pos = first; pos < end; ++pos) {
            const void* bits = AVIStreamGetFrame(windows.get(), pos);
            ASSERT_TRUE(bits) << "frame " << pos;
            ASSERT_TRUE(topDownRows(bits) == full[pos]) << "frame " << pos;
        }
    }
    // Lifting the limit gives back reading ahead, still frame-exact.
    AVIStreamGetFrameLimit(windows.get(), std::numeric_limits<LONG>::max());
    for (LONG pos = 0; pos < frames; ++pos) {
        const void* bits = AVIStreamGetFrame(windows.get(), pos);
        ASSERT_TRUE(bits) << "frame " << pos;
        ASSERT_TRUE(topDownRows(bits) == full[pos]) << "frame " << pos;
    }
}

// Reading at a step with pictures kept: nothing is skipped, every frame passed on the way is
// given without decoding again and equals a full decode, on another thread while the reads go
// on; released frames are given no more.
TEST_P(StepSkip, KeptPicturesEqualAFullDecode) {
    if (!GetParam().eachShown) {
        GTEST_SKIP() << "a picture kept for frames that repeat it outlives the release";
    }
    const LONG step = 5;
    GetFramePtr g(AVIStreamGetFrameOpen(s.get(), &w));
    ASSERT_TRUE(g);
    std::vector<std::uint8_t> out;
    EXPECT_FALSE(AVIStreamGetKeptFrame(g.get(), 0, out)); // nothing kept before it is asked
    AVIStreamGetFrameKeep(g.get(), 16 * step);
    LONG kept = 0;
    for (LONG pos = 0; pos < frames; pos += step) {
        ASSERT_TRUE(AVIStreamGetFrame(g.get(), pos)) << "frame " << pos;
        // The frames between this read and the one before, from a thread of their own.
        std::thread between([&] {
            for (LONG n = std::max<LONG>(0, pos - step + 1); n < pos; ++n) {
                if (AVIStreamGetKeptFrame(g.get(), n, out)) {
                    ++kept;
                    EXPECT_TRUE(topDownRows(out.data()) == full[n]) << "frame " << n;
                }
            }
        });
        between.join();
        if (pos >= 2 * step) {
            AVIStreamGetFrameRelease(g.get(), pos - step);
            EXPECT_FALSE(AVIStreamGetKeptFrame(g.get(), pos - step - 1, out)) << "frame " << pos;
        }
    }
    EXPECT_EQ(g->skippedChunks(), 0);
    // Reading in order from the first frame, every frame between was on the way.
    EXPECT_EQ(kept, (frames - 1) / step * (step - 1));
    AVIStreamGetFrameKeep(g.get(), 0);
    EXPECT_FALSE(AVIStreamGetKeptFrame(g.get(), frames - 2, out));
}

// Frames read for their grey levels alone, every frame and at a step, give the grey levels and
// counts of the full decode's bitmaps. A bitmap asked for afterwards, as a cut's is, is the
// full decode's, and the reads after it go on without decoding again from a key frame.
TEST_P(StepSkip, GreyAloneIsTheBitmapsGreyAndGivesItsRowsWhenAsked) {
    const std::size_t pixels = std::size_t(w.biWidth) * std::size_t(std::abs(w.biHeight));
    for (LONG step : {1, 3}) {
        SCOPED_TRACE(testing::Message() << "step " << step);
        GetFramePtr g(AVIStreamGetFrameOpen(s.get(), &w));
        ASSERT_TRUE(g);
        AVIStreamGetFrameWantGrey(g.get(), 1);
        LONG read = 0;
        for (LONG pos = 0; pos < frames; pos += step, ++read) {
            const BITMAPINFOHEADER* header = AVIStreamGetFrameGreyOnly(g.get(), pos);
            ASSERT_TRUE(header) << "frame " << pos;
            EXPECT_EQ(header->biWidth, w.biWidth);
            EXPECT_EQ(header->biHeight, w.biHeight);
            std::vector<std::uint8_t> grey(pixels);
            platform::bgrToGrey(full[pos].data(), grey.data(), pixels);
            std::uint32_t counts[256] = {};
            for (std::uint8_t v : grey) {
                ++counts[v];
            }
            const BYTE* levels = AVIStreamGetFrameGrey(g.get());
            const DWORD* given = AVIStreamGetFrameGreyCounts(g.get());
            ASSERT_TRUE(levels && given) << "frame " << pos;
            ASSERT_EQ(std::memcmp(levels, grey.data(), pixels), 0) << "frame " << pos;
            ASSERT_EQ(std::memcmp(given, counts, sizeof counts), 0) << "frame " << pos;
            if (read % 4 == 2) {
                const void* bits = AVIStreamGetFrame(g.get(), pos);
                ASSERT_TRUE(bits) << "frame " << pos;
                ASSERT_TRUE(topDownRows(bits) == full[pos]) << "frame " << pos;
                levels = AVIStreamGetFrameGrey(g.get());
                ASSERT_TRUE(levels) << "frame " << pos;
                ASSERT_EQ(std::memcmp(levels, grey.data(), pixels), 0) << "frame " << pos;
            }
        }
        if (GetParam().skips && step > 1) {
            EXPECT_GT(g->skippedChunks(), 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, StepSkip, testing::ValuesIn(kSkipCases));

// A damaged picture is made good from the pictures decoded before it, and after B-frames left
// out it comes out otherwise: reading on in order at a step gives the pictures of a full decode
// all the same. (A picture in one slice, so that no slice threads make the damage come out
// differently from run to run.)
TEST(DamagedStepSkip, PicturesReadInOrderAtAStepEqualAFullDecode) {
    FilePtr f = openFile(fixture("mpeg2-one-slice-damaged.avi"));
    ASSERT_TRUE(f);
    StreamPtr s = getStream(f.get(), streamtypeVIDEO, 0);
    ASSERT_TRUE(s);
    const LONG frames = AVIStreamLength(s.get());
    const BITMAPINFOHEADER w = want24(s.get());
    const auto full = decodeAll(s.get(), w);
    ASSERT_EQ(LONG(full.size()), frames);
    LONG skipped = 0;
    for (LONG step : {2, 3, 5}) {
        for (LONG start : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "step " << step << " from " << start);
            GetFramePtr g;
            ASSERT_NO_FATAL_FAILURE(readInOrderAtAStep(s.get(), w, full, step, start, g));
            skipped += g->skippedChunks();
        }
    }
    EXPECT_GT(skipped, 0); // before the damage
}

} // namespace
