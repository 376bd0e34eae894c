// Clips cut from AVIs that cameras and other programs wrote, saved by direct stream copy:
// cuts at predicted frames, packed B-frames, dropped frames and odd audio must all give files
// that ffmpeg decodes cleanly with exactly the frames asked for.
#include "avi_write_util.h"

#include <gtest/gtest.h>

namespace {

using namespace writetest;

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
    ASSERT_GT(len, 3);
    LONG start = len / 3 + 1, count = std::min<LONG>(20, len / 2);
    PAVISTREAM parts[2] = {nullptr, nullptr};
    ASSERT_EQ(EditStreamCopy(v.get(), &start, &count, &parts[0]), AVIERR_OK);
    StreamPtr clip(parts[0]), audio;
    int n = 1;
    if (a) {
        LONG a0 = AVIStreamTimeToSample(a.get(), AVIStreamSampleToTime(v.get(), start));
        LONG a1 = AVIStreamTimeToSample(a.get(), AVIStreamSampleToTime(v.get(), start + count));
        if (a1 < 0)
            a1 = AVIStreamLength(a.get());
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
                             return n.substr(0, n.find('.'));
                         });

} // namespace
