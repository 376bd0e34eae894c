// Detection on generated movies with known cuts, through the real media library.
#include "detection/Messages.h"
#include "movie_support.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>

using namespace movie_test;

TEST_F(MovieDoc, EveryFrameFindsTheKnownCuts) {
    detect(fixture("cuts.avi"), 25);
    EXPECT_EQ(doc->processingStep(), 1);
    EXPECT_EQ(firstFrames(), kCutsEveryFrame);
    const auto scenes = doc->scenes().infos(nullptr);
    ASSERT_EQ(scenes.size(), 5u);
    EXPECT_EQ(scenes[1].time, 920); // 23 frames at 25 fps
    // The last scene carries -1 as its end instead of frame 149, so code that needs a length must
    // work it out from the frame count.
    EXPECT_EQ(scenes[4].lastFrame, -1);
    EXPECT_EQ(doc->frameCount(), 150);
    EXPECT_EQ(doc->durationMs(), 6000);
    EXPECT_EQ(doc->fps(), 25);
    EXPECT_TRUE(doc->hasAudio());
}

TEST_F(MovieDoc, DefaultRatePlacesCutsAtTheNextExaminedFrame) {
    detect(fixture("cuts-noaudio.avi"));
    // 25 fps examined at 5 per second gives a step of 5. A cut then shows at the next multiple of
    // 5: 23 at 25, 54 at 55, 81 at 85 and 121 at 125.
    EXPECT_EQ(doc->processingStep(), 5);
    EXPECT_EQ(firstFrames(), kCutsEveryFifth);
    EXPECT_FALSE(doc->hasAudio());
    EXPECT_EQ(host.statusTexts.back(), "Detection Stopped !");
    // The stop message comes last, so the final progress text is the one before it. Its 30
    // processed frames are 150 / 5.
    const std::string last = host.statusTexts[host.statusTexts.size() - 2];
    EXPECT_EQ(last, "Detecting Cuts: 100% Complete, 30 Processed Frames, 5 Detected Scenes (Press "
                    "Esc to Stop)");
}

// The frames first, as a run sees them: read in order through the run's own iterator.
std::map<int, std::vector<std::uint8_t>> framesInOrder(IMovieEngine& e, int count,
                                                       const std::vector<int>& wanted) {
    std::map<int, std::vector<std::uint8_t>> out;
    // Step 1 visits each frame from 0 to count - 1, so the decoder reads straight through as in a
    // run, with no seeking to the wanted frames.
    e.newIterator(0, count, 1);
    const BITMAPINFOHEADER h = e.buildWorkingBitmap();
    for (;;) {
        const int pos = e.position();
        if (std::find(wanted.begin(), wanted.end(), pos) != wanted.end()) {
            e.fillWorkingBitmap();
            // The bits are copied, so the pictures outlive the iterator that is deleted at the
            // end.
            out[pos].assign(e.workingBits(), e.workingBits() + h.biSizeImage);
        }
        // Leaves before advancing past the end: with a count of 150 the last position handled is
        // 149.
        if (pos + 1 >= count)
            break;
        e.advance();
    }
    e.deleteIterator();
    return out;
}

std::string slurp(const std::string& path) {
    // Binary mode keeps the bytes as they are on disk. A file that can't be opened gives an empty
    // string, not an error.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Finished scenes keep a preview only. The full-size picture of every scene, decoded again or
// read through a reader of its own, is bit for bit the frame the run saw, and its JPEG is the
// one written from that frame: with the live preview, for which every frame's bitmap is made,
// and without it, when only the cuts' bitmaps are made, from the pictures weighed into grey.
TEST_F(MovieDoc, ScenePicturesAreTheFramesTheRunSawBitForBit) {
    struct Run {
        bool preview;
        int fps;
    };
    for (const Run run : {Run{true, 25}, Run{false, 25}, Run{false, 5}}) {
        SCOPED_TRACE(testing::Message()
                     << (run.preview ? "preview" : "no preview") << ", " << run.fps << " fps");
        doc = std::make_unique<CCutDetectionDoc>(makeQuadrelEngine(), &host, &loop);
        loop.attach(&doc->handOff());
        doc->setLivePreview(run.preview);
        detect(fixture("cuts.avi"), run.fps);
        const BITMAPINFOHEADER h = doc->thumbHeader();
        EXPECT_EQ(h.biSize, 40u);
        EXPECT_EQ(h.biWidth, 160);
        EXPECT_EQ(h.biHeight, 120);
        EXPECT_EQ(h.biBitCount, 24);
        EXPECT_EQ(h.biSizeImage, 160u * 3 * 120);
        EXPECT_EQ(doc->width(), 160);
        EXPECT_EQ(firstFrames(), run.fps == 25 ? kCutsEveryFrame : kCutsEveryFifth);
        const auto frames = framesInOrder(doc->engine(), doc->frameCount(), firstFrames());
        std::unique_ptr<IFrameReader> reader = doc->newFrameReader();
        ASSERT_TRUE(reader);
        TempDir dir;
        const std::vector<POSITION> scenes = doc->scenes().positions();
        ASSERT_EQ(scenes.size(), 5u);
        for (std::size_t i = 0; i < scenes.size(); ++i) {
            const CScene& s = *scenes[i];
            const std::vector<std::uint8_t>& seen = frames.at(s.m_nFrame);
            if (i + 1 < scenes.size()) {
                EXPECT_EQ(s.m_pBits, nullptr) << "scene " << i;
            }
            EXPECT_EQ(s.m_preview.bits, makeScenePreview(h, seen.data()).bits) << "scene " << i;
            BITMAPINFOHEADER got{};
            std::vector<std::uint8_t> bits;
            ASSERT_TRUE(doc->scenePicture(scenes[i], got, bits));
            EXPECT_EQ(std::memcmp(&got, &h, sizeof h), 0);
            EXPECT_TRUE(bits == seen) << "scene " << i;
            EXPECT_TRUE(reader->frameBits(s.m_nFrame, got) == seen) << "scene " << i;
            doc->engine().writeJpeg(h, seen.data(), dir / "seen.jpg");
            host.dialogAnswer = dir / "scene.jpg";
            ASSERT_TRUE(doc->saveScene(scenes[i]));
            EXPECT_EQ(slurp(dir / "scene.jpg"), slurp(dir / "seen.jpg")) << "scene " << i;
        }
        EXPECT_FALSE(slurp(dir / "seen.jpg").empty());
    }
}

TEST_F(MovieDoc, IntervalContinueAndInsertionOnARealMovie) {
    doc->setProcessingFps(25);
    doc->setAutoStart(false);
    ASSERT_TRUE(doc->OnOpenDocument(fixture("cuts.avi")));
    doc->setInterval(10, 100); // frames 10..109
    doc->OnRestart();
    // The stop comes from inside a status update. Starting at frame 10 with step 1, 40 processed
    // frames are 10 to 49, which leaves the run at 50. The leading space in the search text keeps
    // a count such as 140 from matching.
    host.onStatus = [&](const std::string& t) {
        if (t.find(" 40 Processed Frames") != std::string::npos)
            doc->OnStop();
    };
    loop.runUntil([&] { return !doc->isRunning(); });
    EXPECT_EQ(firstFrames(), (std::vector<int>{10, 23}));
    EXPECT_EQ(doc->currentFrame(), 50);
    // Without this, a progress text of the continued run could match and stop it again.
    host.onStatus = nullptr;
    doc->OnStart();
    loop.runUntil([&] { return !doc->isRunning(); });
    // The continued run opens a scene at 50, where it picks up, though no cut lies there. The cut
    // at 121 is beyond the interval's last frame, 109, and is not found.
    EXPECT_EQ(firstFrames(), (std::vector<int>{10, 23, 50, 54, 81}));
    EXPECT_EQ(doc->currentFrame(), 150);

    EXPECT_TRUE(doc->insertScene(100));
    EXPECT_EQ(firstFrames(), (std::vector<int>{10, 23, 50, 54, 81, 100}));
    // Frame 100 at 40 ms a frame starts at 4000 ms. It follows 81, so the new scene is also the
    // tail used below.
    EXPECT_EQ(doc->scenes().infos(nullptr).back().time, 4000);
    BITMAPINFOHEADER hdr{};
    const auto bits = doc->engine().frameBits(100, hdr);
    std::vector<std::uint8_t> inserted;
    ASSERT_TRUE(doc->scenePicture(doc->scenes().tail(), hdr, inserted));
    EXPECT_TRUE(inserted == bits);
    EXPECT_EQ(doc->scenes().tail()->m_preview.bits, makeScenePreview(hdr, bits.data()).bits);
    // Frame 54 already starts a scene, so the insertion is refused with a message and no duplicate
    // appears.
    EXPECT_FALSE(doc->insertScene(54));
    EXPECT_EQ(host.boxes.back(), "This scene is already in the detection view !");
}

TEST_F(MovieDoc, UnreadableMovieShowsTheLibraryMessage) {
    TempDir dir;
    auto write = [&](const char* name, const char* text) {
        FILE* f = fopen((dir / name).c_str(), "wb");
        fputs(text, f);
        fclose(f);
    };
    write("junk.avi", "not a movie at all");
    write("x.avi", "hi\n"); // shorter than a RIFF header, and not the start of one
    // Five bytes: the RIFF signature and one byte of the size field. The signature matches but the
    // header ends early, so another message is due than for plain junk.
    write("cut.avi", "RIFF\x10");
    const std::string invalid = "An invalid file format was detected while opening it.";
    EXPECT_FALSE(doc->OnOpenDocument(dir / "junk.avi"));
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0], invalid);
    EXPECT_FALSE(doc->OnOpenDocument(dir / "x.avi"));
    ASSERT_EQ(host.boxes.size(), 2u);
    EXPECT_EQ(host.boxes[1], invalid);
    EXPECT_FALSE(doc->OnOpenDocument(dir / "cut.avi"));
    ASSERT_EQ(host.boxes.size(), 3u);
    EXPECT_NE(host.boxes[2], invalid) << "a cut RIFF header is a read error";
    EXPECT_FALSE(doc->OnOpenDocument(dir / "absent.avi"));
    EXPECT_EQ(host.boxes.size(), 4u);
    EXPECT_FALSE(doc->isOpen());
}

// A failed open after a movie leaves nothing of it: no scenes, title or path, the edit
// emptied before its scenes went, and one message.
TEST_F(MovieDoc, AFailedOpenAfterAMovieLeavesTheDocumentEmpty) {
    detect(fixture("cuts.avi"));
    ASSERT_GT(doc->scenes().count(), 1);
    TempDir dir;
    {
        FILE* f = fopen((dir / "x.avi").c_str(), "wb");
        fputs("x\n", f);
        fclose(f);
    }
    // Emptied so that the count below covers the failed open alone.
    host.boxes.clear();
    // The counter has been running since the document was set up, so the test compares against its
    // value here and not against zero.
    const int cleared = host.cleared;
    EXPECT_FALSE(doc->OnOpenDocument(dir / "x.avi"));
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0], "An invalid file format was detected while opening it.");
    EXPECT_EQ(host.cleared, cleared + 1);
    EXPECT_TRUE(doc->scenes().isEmpty());
    EXPECT_EQ(doc->title(), "");
    EXPECT_EQ(doc->pathName(), "");
    EXPECT_FALSE(doc->isOpen());
    EXPECT_FALSE(doc->commandState(detection_cmd::ID_SCENES_PLAY).enabled);
}
