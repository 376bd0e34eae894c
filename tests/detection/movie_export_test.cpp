// Clips, movies, audio, JPEG images and the HTML index written from a real movie, judged by
// ffprobe and ffmpeg.
#include "detection/TextExports.h"
#include "movie_support.h"

#include <fstream>
#include <sstream>
#include <sys/stat.h>

using namespace movie_test;

namespace {
std::string slurp(const std::string& path) {
    // A file that can't be opened reads as an empty string, so a comparison of two such results
    // needs its own check that they hold something.
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}
} // namespace

class MovieExport : public MovieDoc {
protected:
    void SetUp() override {
        MovieDoc::SetUp();
        detect(fixture("cuts.avi"));
        // A fatal failure in SetUp keeps the test body from running, so the bodies can rely on
        // five scenes starting at 0, 25, 55, 85 and 125.
        ASSERT_EQ(firstFrames(), kCutsEveryFifth);
    }
    // Keeps the given order and any repeats. The positions refer to the document's current scenes,
    // so build the list after the detection it belongs to.
    CPositionList scenesByNumber(std::vector<int> numbers) {
        CPositionList list;
        for (int n : numbers)
            list.push_back(doc->scenes().at(n));
        return list;
    }
    TempDir dir;
};

TEST_F(MovieExport, AllClipsHoldTheirScenesFrames) {
    host.dialogAnswer = dir.path();
    // A null list stands for the whole document: all five scenes are written, each to a file named
    // by its scene number in the chosen folder.
    ASSERT_TRUE(doc->saveAllClips(nullptr));
    EXPECT_EQ(host.statusTexts.back(), "Saving Completed !");
    // Each length is the distance to the next scene's start: 25 - 0, 55 - 25, 85 - 55, 125 - 85,
    // and 150 - 125 for the last, which ends with the movie.
    const int frames[] = {25, 30, 30, 40, 25};
    for (int i = 0; i < 5; ++i) {
        const std::string clip = dir / ("scene" + std::to_string(i) + ".avi");
        EXPECT_EQ(videoFrames(clip), frames[i]) << clip;
        EXPECT_EQ(decodeErrors(clip), "") << clip;
        EXPECT_NE(probeStreams(clip).find("audio"), std::string::npos) << clip;
        // Comparing decoded bytes shows that a clip begins exactly on its scene's first frame. A
        // start one frame off or a lossy second encoding would fail here.
        EXPECT_TRUE(frameBytes(clip, 0) == frameBytes(fixture("cuts.avi"), kCutsEveryFifth[i]))
            << clip;
    }
}

TEST_F(MovieExport, StreamFlagsChooseTheWriter) {
    host.dialogAnswer = dir / "video.avi";
    doc->setSaveStreams(true, false);
    ASSERT_TRUE(doc->saveScene(doc->scenes().at(1)));
    EXPECT_EQ(probeStreams(dir / "video.avi"), "video,30\n");

    host.dialogAnswer = dir / "audio.avi";
    doc->setSaveStreams(false, true);
    ASSERT_TRUE(doc->saveScene(doc->scenes().at(1)));
    const std::string audio = probeStreams(dir / "audio.avi");
    EXPECT_EQ(audio.rfind("audio,", 0), 0u) << audio;
    EXPECT_EQ(audio.find("video"), std::string::npos);
    EXPECT_EQ(decodeErrors(dir / "audio.avi"), "");
    // Milliseconds 1000 to 2198 of 8000 Hz audio: about 1.2 s.
    const std::string duration =
        ffprobe("-show_entries stream=duration -of csv=p=0", dir / "audio.avi");
    EXPECT_NEAR(std::stod(duration), 1.2, 0.05);
}

TEST_F(MovieExport, NewMovieJoinsTheEditInOrderWithRepeats) {
    host.dialogAnswer = dir / "new.avi";
    ASSERT_TRUE(doc->makeMovie(scenesByNumber({3, 1, 3})));
    // The last progress text does not stay once the save is over.
    EXPECT_EQ(host.statusTexts.back(), "Saving Completed !");
    const std::string path = dir / "new.avi";
    // Scene 3 has 40 frames and scene 1 has 30, so the three parts begin at frames 0, 40 and 70 of
    // the new movie. These are the places compared with source frames 85, 25 and 85 below.
    EXPECT_EQ(videoFrames(path), 40 + 30 + 40);
    EXPECT_EQ(decodeErrors(path), "");
    EXPECT_TRUE(frameBytes(path, 0) == frameBytes(fixture("cuts.avi"), 85));
    EXPECT_TRUE(frameBytes(path, 40) == frameBytes(fixture("cuts.avi"), 25));
    EXPECT_TRUE(frameBytes(path, 70) == frameBytes(fixture("cuts.avi"), 85));
}

TEST_F(MovieExport, ExtractedAudioIsTheWholeTrack) {
    host.dialogAnswer = dir / "a.avi";
    ASSERT_TRUE(doc->extractAudio());
    EXPECT_EQ(host.statusTexts.back(), "Saving Completed !");
    const std::string streams = probeStreams(dir / "a.avi");
    EXPECT_EQ(streams.find("video"), std::string::npos) << streams;
    EXPECT_EQ(decodeErrors(dir / "a.avi"), "");
    const std::string duration =
        ffprobe("-show_entries stream=duration -of csv=p=0", dir / "a.avi");
    EXPECT_NEAR(std::stod(duration), 6.0, 0.05);
}

TEST_F(MovieExport, SceneAsJpegAndBadExtension) {
    host.dialogAnswer = dir / "holiday3.JPG";
    ASSERT_TRUE(doc->saveScene(doc->scenes().at(3)));
    EXPECT_EQ(
        ffprobe("-show_entries stream=codec_name,width,height -of csv=p=0", dir / "holiday3.JPG"),
        "mjpeg,160,120\n");
    host.dialogAnswer = dir / "holiday3.bmp";
    EXPECT_FALSE(doc->saveScene(doc->scenes().at(3)));
    EXPECT_EQ(host.boxes.back(),
              "Could not save scene ! Invalid file extension in " + dir / "holiday3.bmp" + "!");
}

// Esc during a save: no message box, the status says so, nothing is left on disk.
TEST_F(MovieExport, AbortedSaveLeavesNoFileAndNoBox) {
    class AbortingHost : public RecordingHost {
    public:
        // The first poll lets the save begin and the second aborts it. The count runs on across
        // saves, so it has to be reset before the next one.
        bool pollSaveAbort() override { return ++calls >= 2; }
        int calls = 0;
    };
    // The fixture's document goes first, because the new one attaches its own hand-off to the same
    // loop.
    doc.reset();
    AbortingHost aborting;
    doc = std::make_unique<CCutDetectionDoc>(makeQuadrelEngine(), &aborting, &loop);
    loop.attach(&doc->handOff());
    doc->setProcessingFps(5);
    ASSERT_TRUE(doc->OnOpenDocument(fixture("cuts.avi")));
    loop.runUntil([&] { return !doc->isRunning(); });
    aborting.dialogAnswer = dir / "aborted.avi";
    EXPECT_FALSE(doc->makeMovie(doc->scenes().positions()));
    EXPECT_TRUE(aborting.boxes.empty()) << aborting.boxes.front();
    EXPECT_EQ(aborting.statusTexts.back(), "AVI File Save Aborted!");
    EXPECT_FALSE(std::filesystem::exists(dir / "aborted.avi"));
    // Save All Clips stops at the aborted clip.
    aborting.calls = 0;
    aborting.dialogAnswer = dir.path();
    EXPECT_FALSE(doc->saveAllClips(nullptr));
    EXPECT_FALSE(std::filesystem::exists(dir / "scene1.avi"));
}

TEST_F(MovieExport, HtmlIndexWithClipsWritesItsFilesAndGoldenText) {
    host.dialogAnswer = dir / "movie.htm";
    // Scene 2 before scene 0: the index must follow the edit's order, not the movie's.
    const CPositionList edit = scenesByNumber({2, 0});
    ASSERT_TRUE(doc->htmlIndex(&edit, true));
    EXPECT_EQ(host.statusTexts.back(), "HTML Index Completed!");
    // The files take the index's name plus the scene number, not the place in the edit, so the
    // first entry is movie2. The number after Span is the scene's start time: frame 55 at 40 ms
    // gives 2200.
    EXPECT_EQ(slurp(dir / "movie.htm"),
              "<HTML>\r\n\r\n<HEAD>\r\n<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; "
              "charset=UTF-8\">\r\n<TITLE>cuts Scene Index</TITLE>\r\n"
              "<H1>cuts Scene Index</H1><HR>\r\n</HEAD>\r\n\r\n<BODY>\r\n"
              "<H4> Scene 2: Frame 55, Span 2200 msec.</H4>\r\n"
              "<A HREF=movie2.avi> <IMG SRC=\"movie2.jpg\"></A>\r\n"
              "<H4> Scene 0: Frame 0, Span 0 msec.</H4>\r\n"
              "<A HREF=movie0.avi> <IMG SRC=\"movie0.jpg\"></A>\r\n"
              "</BODY>\r\n\r\n</HTML>\r\n");
    EXPECT_EQ(videoFrames(dir / "movie2.avi"), 30);
    EXPECT_EQ(videoFrames(dir / "movie0.avi"), 25);
    EXPECT_TRUE(std::filesystem::exists(dir / "movie0.jpg"));
    // Scene 1 is not in the edit, so it gets no picture.
    EXPECT_FALSE(std::filesystem::exists(dir / "movie1.jpg"));
}

TEST_F(MovieExport, EditListFollowsTheEditWithDetectionEnds) {
    host.dialogAnswer = dir / "e.txt";
    ASSERT_TRUE(doc->saveEditList(scenesByNumber({4, 0})));
    // SIZE counts the entries. Scene 4 starts at 125 * 40 = 5000 ms and, being last, keeps -1 as
    // its end. Scene 0 ends at 999, one millisecond before scene 1 starts at 1000.
    EXPECT_EQ(slurp(dir / "e.txt"), "FILE: " + fixture("cuts.avi") +
                                        "\r\nSIZE: 2\r\nEDIT LIST:\r\n5000\t-1\r\n0\t999\r\n");
}

// A text file takes an older one's place only once complete: through a link to it, with its
// permissions, and without a private file left beside it. A device is written as it is.
TEST_F(MovieExport, EditListReplacesAnOlderFileWhole) {
    const std::string target = dir / "kept.txt";
    const std::string link = dir / "link.txt";
    std::ofstream(target) << "older";
    // An owner-only mode differs from what a new file usually gets, so a lost mode would show in
    // the check below.
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    host.dialogAnswer = link;
    ASSERT_TRUE(doc->saveEditList(scenesByNumber({0})));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    // Read through the target's own name, which proves that the text went to the linked file and
    // did not replace the link.
    EXPECT_EQ(slurp(target).substr(0, 6), "FILE: ");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask removes the file-type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (const auto& e : std::filesystem::directory_iterator(dir / "."))
        EXPECT_EQ(e.path().filename().string().rfind("~qd", 0), std::string::npos) << e.path();
    host.dialogAnswer = std::string("/dev/null");
    EXPECT_TRUE(doc->saveEditList(scenesByNumber({0})));
}

TEST_F(MovieExport, IndexIntoAMissingFolderShowsTheFileMessage) {
    host.dialogAnswer = dir / "no/such/index.htm";
    EXPECT_FALSE(doc->htmlIndex(nullptr, false));
    EXPECT_EQ(host.boxes.back(), "All or part of the path is invalid.");
}

// The sound track ends at 4 s, inside scene 3: its audio clip ends with the track; scene 4 has
// no sound at all and is refused.
TEST_F(MovieDoc, AudioClipsStopAtAShortSoundTrack) {
    detect(fixture("cuts-short-audio.avi"));
    ASSERT_EQ(firstFrames(), kCutsEveryFifth);
    TempDir dir;
    doc->setSaveStreams(false, true);
    host.dialogAnswer = dir / "s3.avi";
    ASSERT_TRUE(doc->saveScene(doc->scenes().at(3)))
        << (host.boxes.empty() ? "" : host.boxes.back());
    const std::string duration =
        ffprobe("-show_entries stream=duration -of csv=p=0", dir / "s3.avi");
    EXPECT_NEAR(std::stod(duration), 0.6, 0.05); // 3400 ms to the end of the track
    EXPECT_EQ(decodeErrors(dir / "s3.avi"), "");
    host.dialogAnswer = dir / "s4.avi";
    EXPECT_FALSE(doc->saveScene(doc->scenes().at(4)));
    EXPECT_EQ(host.boxes.back(), "Could not extract scene audio stream! An invalid source viewport "
                                 "was used: please check its dimensions.");
}

// A run that keeps no scene pictures (batch use) still writes each scene's picture, decoded
// from the movie again, byte for byte as a run that kept them.
TEST_F(MovieExport, ScenePictureWithoutKeptPicturesIsTheSame) {
    host.dialogAnswer = dir / "kept.jpg";
    ASSERT_TRUE(doc->saveScene(doc->scenes().at(3)));
    // Set before the new detection, because it governs what a run stores with its scenes. The JPEG
    // above was made under the default setting.
    doc->setKeepSceneImages(false);
    detect(fixture("cuts.avi"));
    ASSERT_EQ(firstFrames(), kCutsEveryFifth);
    for (POSITION scene : doc->scenes().positions()) {
        EXPECT_EQ(scene->m_pBits, nullptr);
        EXPECT_TRUE(scene->m_preview.empty());
    }
    host.dialogAnswer = dir / "decoded.jpg";
    // The scene is looked up again, since the second detection built a new scene list.
    ASSERT_TRUE(doc->saveScene(doc->scenes().at(3)));
    const std::string kept = slurp(dir / "kept.jpg");
    // Two unreadable files would also compare equal, so the reference must not be empty.
    EXPECT_FALSE(kept.empty());
    EXPECT_EQ(slurp(dir / "decoded.jpg"), kept);
}
