// Clips cut from AVIs that cameras and other programs wrote, saved by direct stream copy:
// cuts at predicted frames, packed B-frames, dropped frames and odd audio must all give files
// that ffmpeg decodes cleanly with exactly the frames asked for.
#include "avi_write_util.h"

#include <fstream>
#include <gtest/gtest.h>

namespace {

using namespace writetest;

// A non-empty environment variable overrides the folder given by the macro; an empty one counts as
// unset.
std::string realDir() {
    const char* env = std::getenv("SCENORA_REAL_AVI");
    return env && *env ? env : SCENORA_REAL_AVI_DIR;
}

class SaveRealTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SaveRealTest, ClipFromTheMiddleDecodesWithItsFrames) {
    const std::string path = realDir() + "/" + GetParam();
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << "real AVI files not present";
    FilePtr f = openRead(path);
    ASSERT_TRUE(f);
    StreamPtr v = getStream(f.get(), streamtypeVIDEO), a = getStream(f.get(), streamtypeAUDIO);
    ASSERT_TRUE(v);
    const LONG len = AVIStreamLength(v.get());
    // From four frames up, the span chosen below stays inside the stream: with len 4 it starts at
    // 2 and takes 2 frames.
    ASSERT_GT(len, 3);
    // For 300 frames this gives 20 frames from 101, well away from the key frame a stream usually
    // starts with.
    LONG start = len / 3 + 1, count = std::min<LONG>(20, len / 2);
    PAVISTREAM parts[2] = {nullptr, nullptr};
    ASSERT_EQ(EditStreamCopy(v.get(), &start, &count, &parts[0]), AVIERR_OK);
    // clip takes ownership while parts keeps the raw pointer for the save, so clip has to outlive
    // AVISaveV.
    StreamPtr clip(parts[0]), audio;
    int n = 1;
    if (a) {
        // The sound is cut by time, from the start of the first frame to the start of the frame
        // after the last: frames 101 to 120 at 25 per second span 4040 to 4840 ms.
        LONG a0 = AVIStreamTimeToSample(a.get(), AVIStreamSampleToTime(v.get(), start));
        LONG a1 = AVIStreamTimeToSample(a.get(), AVIStreamSampleToTime(v.get(), start + count));
        // A negative result means that the end time has no audio sample, so the cut runs to the
        // end of the sound.
        if (a1 < 0)
            a1 = AVIStreamLength(a.get());
        // When no sound falls within the clip, n stays 1 and the video is saved alone, without
        // passing the null second entry.
        if (a0 >= 0 && a1 > a0) {
            LONG alen = a1 - a0;
            ASSERT_EQ(EditStreamCopy(a.get(), &a0, &alen, &parts[1]), AVIERR_OK);
            audio.reset(parts[1]);
            ++n;
        }
    }
    ScratchDir dir;
    const std::string out = dir.file("clip.avi");
    ASSERT_EQ(AVISaveV(out.c_str(), nullptr, {}, n, parts, nullptr), AVIERR_OK);
    EXPECT_EQ(decodeErrors(out), "");
    const auto probed = probe(out);
    // The sound may add a second stream; the video was passed first, so it is entry 0.
    ASSERT_GE(probed.size(), 1u);
    EXPECT_EQ(probed[0].nbFrames, count);
    EXPECT_EQ(probed[0].nbReadPackets, count);
}

INSTANTIATE_TEST_SUITE_P(Real, SaveRealTest,
                         ::testing::Values("canon_MVI_4823.avi", "kodak_100_0306.avi",
                                           "fate_pcitva15.avi", "fate_skating.avi",
                                           "fate_packed_bframes.avi", "videoinfo_simpson.avi",
                                           "dlc_reachingvideoS.avi"),
                         [](const auto& info) {
                             std::string n = info.param;
                             // GoogleTest names allow only letters, digits and underscores, so the
                             // name is cut before the dot.
                             return n.substr(0, n.find('.'));
                         });

struct SpanCase {
    const char* file;
    // Spans may overlap or go back in the source; their order here is their order in the saved
    // movie.
    std::vector<std::pair<LONG, LONG>> spans; // start, length
};

std::ostream& operator<<(std::ostream& os, const SpanCase& c) {
    return os << c.file;
}

class SaveRealSpansTest : public ::testing::TestWithParam<SpanCase> {};

// Spans cut at predicted frames and joined: smart rendering copies from key frames (packed
// B-frames unpacked) and re-encodes the rest; every span keeps its frames.
TEST_P(SaveRealSpansTest, JoinKeepsEverySpan) {
    const SpanCase& c = GetParam();
    const std::string path = realDir() + "/" + c.file;
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << "real AVI files not present";
    FilePtr f = openRead(path);
    ASSERT_TRUE(f);
    StreamPtr v = getStream(f.get(), streamtypeVIDEO);
    ASSERT_TRUE(v);
    AVISTREAMINFO si{};
    ASSERT_EQ(AVIStreamInfo(v.get(), &si, sizeof si), AVIERR_OK);
    const int w = si.rcFrame.right - si.rcFrame.left, h = si.rcFrame.bottom - si.rcFrame.top;
    PAVISTREAM e = nullptr;
    ASSERT_EQ(CreateEditableStream(&e, nullptr), AVIERR_OK);
    // edit owns the stream, and e remains as the raw pointer that the pastes and the save use.
    StreamPtr edit(e);
    LONG total = 0;
    for (const auto& [start, length] : c.spans) {
        // Pasting at the running total appends each span after the one before.
        LONG at = total, len = 0;
        ASSERT_EQ(EditStreamPaste(e, &at, &len, v.get(), start, length), AVIERR_OK);
        total += length;
    }
    ScratchDir dir;
    const std::string out = dir.file("spans.avi");
    ASSERT_EQ(AVISaveV(out.c_str(), nullptr, {}, 1, &e, nullptr), AVIERR_OK);
    EXPECT_EQ(decodeErrors(out), "");
    const auto probed = probe(out);
    ASSERT_EQ(probed.size(), 1u);
    EXPECT_EQ(probed[0].nbFrames, total);
    EXPECT_EQ(probed[0].nbReadPackets, total);
    const auto want = decodeFrames(path, w, h), got = decodeFrames(out, w, h);
    ASSERT_EQ(got.size(), std::size_t(total));
    LONG at = 0;
    for (const auto& [start, length] : c.spans) {
        // got is indexed by place in the saved movie and want by source frame. For spans {0, 5},
        // {7, 4}, {2, 8} the third starts at 9, so got[9] is compared with want[2] and got[16]
        // with want[9].
        EXPECT_GE(psnr(got[at], want[start]), 35.0) << "first frame of span at " << start;
        EXPECT_GE(psnr(got[at + length - 1], want[start + length - 1]), 35.0)
            << "last frame of span at " << start;
        at += length;
    }
    // Nothing is left packed.
    std::ifstream written(out, std::ios::binary);
    // Reads the whole file as raw bytes, so the search covers every chunk as well as the headers.
    const std::string bytes((std::istreambuf_iterator<char>(written)),
                            std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find("DivX999b000p"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Real, SaveRealSpansTest,
    ::testing::Values(SpanCase{"fate_packed_bframes.avi", {{0, 5}, {7, 4}, {2, 8}}},
                      SpanCase{"fate_packed_bframes.avi", {{0, 15}, {3, 3}}},
                      SpanCase{"dlc_reachingvideoS.avi", {{0, 9}, {13, 6}, {4, 5}}}),
    [](const auto& info) {
        std::string n = info.param.file;
        // One file can appear in several cases, and the index keeps their test names unique.
        return n.substr(0, n.find('.')) + std::to_string(info.index);
    });

} // namespace
