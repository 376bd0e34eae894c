// Detection and clip export on AVI files written by cameras and other encoders.
#include "movie_support.h"

#include <cstdlib>

using namespace movie_test;

namespace {

std::string realDir() {
    // The environment variable wins over the folder built into the test, so the files can live
    // elsewhere without a rebuild. A variable that is set but empty still counts.
    const char* env = std::getenv("SCENORA_REAL_AVI_DIR");
    return env ? env : SCENORA_REAL_AVI_DIR;
}

class RealAvi : public MovieDoc, public ::testing::WithParamInterface<const char*> {};

} // namespace

TEST_P(RealAvi, DetectsAndWritesEveryScene) {
    const std::string path = realDir() + "/" + GetParam();
    // A file that isn't there skips its case and does not fail it.
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << "no " << path;
    detect(path, 60);
    const auto scenes = doc->scenes().infos(nullptr);
    ASSERT_FALSE(scenes.empty());
    EXPECT_EQ(scenes.front().frame, 0);
    TempDir dir;
    // Video only, so the frame checks below don't depend on a movie having sound.
    doc->setSaveStreams(true, false);
    host.dialogAnswer = dir.path();
    ASSERT_TRUE(doc->saveAllClips(nullptr)) << host.boxes.back();
    int total = 0;
    for (const SceneInfo& s : scenes) {
        const std::string clip = dir / ("scene" + std::to_string(s.scene) + ".avi");
        const int frames = videoFrames(clip);
        // sceneLastFrame turns the open end of the last scene into a real frame number. Both ends
        // are inclusive, hence the + 1: frames 0 to 24 make 25.
        EXPECT_EQ(frames, sceneLastFrame(s, doc->frameCount()) - s.frame + 1) << clip;
        EXPECT_EQ(decodeErrors(clip), "") << clip;
        total += frames;
    }
    // Adding up to the whole movie shows that the clips leave no frame out between scenes and
    // write none twice.
    EXPECT_EQ(total, doc->frameCount());
}

INSTANTIATE_TEST_SUITE_P(Files, RealAvi,
                         ::testing::Values("canon_MVI_4823.avi", "kodak_100_0306.avi",
                                           "fate_pcitva15.avi", "fate_skating.avi",
                                           "fate_packed_bframes.avi", "videoinfo_simpson.avi",
                                           "dlc_reachingvideoS.avi"));

TEST_F(MovieDoc, HeaderOnlyCameraFileFailsCleanly) {
    const std::string path = realDir() + "/exiftool_Pentax.avi";
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << "no " << path;
    EXPECT_FALSE(doc->OnOpenDocument(path));
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0], "An invalid file format was detected while opening it.");
}
