// Detection on the same movie in other containers and codecs gives the cuts of its AVI form; a
// variable-rate movie's scenes start at their frames' own presentation times. (The HEVC and AV1
// fixtures are left out here: their encoders shift flat colour bars by a grey level at key
// frames, which the histogram rule rightly sees; their frames are checked against ffmpeg's.)
#include "movie_support.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

using namespace movie_test;

namespace {

std::string containerFixture(const std::string& name) {
    return std::string(SCENORA_CONTAINER_FIXTURES) + "/" + name;
}

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::vector<int> sceneTimes(const CCutDetectionDoc& doc) {
    std::vector<int> t;
    for (const SceneInfo& s : doc.scenes().infos(nullptr))
        t.push_back(s.time);
    return t;
}

} // namespace

class ContainerDetection : public MovieDoc, public ::testing::WithParamInterface<const char*> {};

TEST_P(ContainerDetection, FindsTheCutsOfTheAviForm) {
    for (int fps : {25, 5}) {
        detect(containerFixture(GetParam()), fps);
        EXPECT_EQ(firstFrames(), fps == 25 ? kCutsEveryFrame : kCutsEveryFifth) << fps;
        std::vector<int> times;
        for (int frame : firstFrames())
            times.push_back(frame * 40);
        EXPECT_EQ(sceneTimes(*doc), times);
        EXPECT_EQ(doc->frameCount(), 150);
        EXPECT_EQ(doc->durationMs(), 6000);
        EXPECT_TRUE(doc->hasAudio());
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, ContainerDetection,
                         ::testing::Values("cuts.avi", "cuts.mp4", "cuts.mkv", "cuts.mov",
                                           "cuts.ts", "cuts.webm"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string n = info.param;
                             std::replace(n.begin(), n.end(), '.', '_');
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

// Every fifth frame of the shots was dropped and the frames after 2 s last 40 % longer: the cuts
// move to the frames left, and each scene starts at its first frame's presentation time.
TEST_F(MovieDoc, VariableRateScenesStartAtTheirFramesTimes) {
    const std::string path = containerFixture("vfr.mp4");
    const std::string out = ffprobe("-select_streams v -show_entries packet=pts_time "
                                    "-of csv=p=0",
                                    path);
    std::istringstream in(out);
    std::vector<double> pts;
    for (double t; in >> t;)
        pts.push_back(t);
    std::sort(pts.begin(), pts.end());
    ASSERT_EQ(pts.size(), 120u);
    detect(path, 25);
    // Source frames 0, 23, 55 (54 was dropped), 81 and 121, counted without the dropped ones.
    const std::vector<int> cuts = {0, 19, 44, 65, 97};
    EXPECT_EQ(firstFrames(), cuts);
    std::vector<int> times;
    for (int frame : cuts)
        times.push_back(int(std::floor((pts[std::size_t(frame)] - pts[0]) * 1000 + 1e-6)));
    EXPECT_EQ(sceneTimes(*doc), times);
    EXPECT_GT(times[4], 97 * 40 + 500); // well past where a constant rate would put it
    EXPECT_EQ(doc->frameCount(), 120);
}

// Clips of a movie in another container are saved in it, named so by the folder export and the
// HTML index, and hold exactly their scenes' frames (MPEG-2 with B-frames too), with no note.
TEST_F(MovieDoc, ClipsKeepTheMoviesContainer) {
    struct Case {
        const char* movie;
        const char* ext;
    };
    for (const Case& c :
         {Case{"cuts.mp4", ".mp4"}, Case{"cuts.mov", ".mov"}, Case{"cuts.ts", ".ts"}}) {
        SCOPED_TRACE(c.movie);
        detect(containerFixture(c.movie));
        ASSERT_EQ(firstFrames(), kCutsEveryFifth);
        TempDir dir;
        host.dialogAnswer = dir.path();
        host.statusTexts.clear();
        ASSERT_TRUE(doc->saveAllClips(nullptr)) << (host.boxes.empty() ? "" : host.boxes.back());
        const int frames[] = {25, 30, 30, 40, 25};
        for (int i = 0; i < 5; ++i) {
            const std::string clip = dir / ("scene" + std::to_string(i) + c.ext);
            EXPECT_EQ(decodeErrors(clip), "") << clip;
            EXPECT_EQ(videoFrames(clip), frames[i]) << clip;
            EXPECT_NE(probeStreams(clip).find("audio"), std::string::npos) << clip;
        }
        const bool noted =
            std::any_of(host.statusTexts.begin(), host.statusTexts.end(), [](const std::string& t) {
                return t.find("cannot be cut cleanly") != std::string::npos;
            });
        EXPECT_FALSE(noted);

        host.dialogAnswer = dir / "movie.htm";
        ASSERT_TRUE(doc->htmlIndex(nullptr, true));
        EXPECT_NE(slurp(dir / "movie.htm").find(std::string("<A HREF=movie2") + c.ext + ">"),
                  std::string::npos);
        EXPECT_EQ(decodeErrors(dir / ("movie2" + std::string(c.ext))), "");
        host.boxes.clear(); // the index's question
    }
}

// A run lets its decoder go when it stops: continued from the middle of a group of pictures with
// B-frames, it finds the cuts of one whole run (and, as every continued run does, a scene where
// it goes on), and every scene's picture, decoded again, is the frame that whole run saw.
TEST_F(MovieDoc, AStoppedRunContinuesAsOneWholeRun) {
    const std::string path = containerFixture("cuts.mp4");
    auto pictures = [&] {
        std::map<int, std::vector<std::uint8_t>> out;
        for (POSITION s : doc->scenes().positions()) {
            BITMAPINFOHEADER h{};
            EXPECT_TRUE(doc->scenePicture(s, h, out[s->m_nFrame]));
        }
        return out;
    };
    detect(path, 25);
    ASSERT_EQ(firstFrames(), kCutsEveryFrame);
    auto whole = pictures();
    BITMAPINFOHEADER h{};
    whole[37] = doc->engine().frameBits(37, h);

    doc = std::make_unique<CCutDetectionDoc>(makeQuadrelEngine(), &host, &loop);
    loop.attach(&doc->handOff());
    doc->setProcessingFps(25);
    host.onStatus = [&](const std::string& t) {
        if (t.find(" 37 Processed Frames") != std::string::npos)
            doc->OnStop();
    };
    ASSERT_TRUE(doc->OnOpenDocument(path));
    loop.runUntil([&] { return !doc->isRunning(); });
    ASSERT_EQ(doc->currentFrame(), 37); // inside a shot: no key frame there
    EXPECT_EQ(pictures().size(), 2u);   // pictures decoded again between the runs
    host.onStatus = nullptr;
    doc->OnStart();
    loop.runUntil([&] { return !doc->isRunning(); });
    std::vector<int> expected = kCutsEveryFrame;
    expected.insert(expected.begin() + 2, 37);
    EXPECT_EQ(firstFrames(), expected);
    EXPECT_TRUE(pictures() == whole);
}
