// The run protocol of the detection document: examined frames, progress, scenes, Continue,
// Restart, stop, library errors, destruction, command states and insertion.
#include "detection/CutDetectionDoc.h"
#include "detection/Messages.h"
#include "scripted_engine.h"

#include <chrono>
#include <future>
#include <gtest/gtest.h>

using namespace detection_cmd;

namespace {

// shots[i] = shot number of frame i; cuts where the shot changes.
std::vector<int> shotsWithCuts(int frames, std::vector<int> cuts) {
    std::vector<int> shots(frames);
    int shot = 0;
    std::size_t next = 0;
    for (int i = 0; i < frames; ++i) {
        if (next < cuts.size() && cuts[next] == i) {
            ++shot;
            ++next;
        }
        shots[i] = shot;
    }
    return shots;
}

class DocumentRun : public ::testing::Test {
protected:
    void make(std::vector<int> shots, int durationMs, bool audio = true) {
        auto engine = std::make_unique<ScriptedEngine>(std::move(shots), durationMs, audio);
        m_engine = engine.get();
        doc = std::make_unique<CCutDetectionDoc>(std::move(engine), &host, &loop);
        loop.attach(&doc->handOff());
    }
    void waitIdle() {
        loop.runUntil([&] { return !doc->isRunning(); });
    }
    std::vector<int> firstFrames() {
        std::vector<int> f;
        for (const SceneInfo& s : doc->scenes().infos(nullptr))
            f.push_back(s.frame);
        return f;
    }
    std::vector<int> numbers() {
        std::vector<int> n;
        for (const SceneInfo& s : doc->scenes().infos(nullptr))
            n.push_back(s.scene);
        return n;
    }

    CLoopDispatcher loop;
    RecordingHost host;
    ScriptedEngine* m_engine = nullptr;
    std::unique_ptr<CCutDetectionDoc> doc;
};

} // namespace

TEST_F(DocumentRun, FiftyExaminedFramesReachExactlyHundredPercent) {
    make(shotsWithCuts(250, {52, 120}), 10000);
    ASSERT_TRUE(doc->OnOpenDocument("/movies/holiday.avi"));
    waitIdle();
    EXPECT_EQ(doc->fps(), 25);
    EXPECT_EQ(doc->processingStep(), 5);
    EXPECT_EQ(m_engine->examined, 50);
    EXPECT_EQ(doc->title(), "holiday");
    EXPECT_EQ(host.titles.front(), "Scenora - holiday");
    // Cuts are placed at the first examined frame after the shot change.
    EXPECT_EQ(firstFrames(), (std::vector<int>{0, 55, 120}));
    EXPECT_EQ(numbers(), (std::vector<int>{0, 1, 2}));
    ASSERT_GE(host.statusTexts.size(), 2u);
    EXPECT_EQ(host.statusTexts[host.statusTexts.size() - 2],
              "Detecting Cuts: 100% Complete, 50 Processed Frames, 3 Detected Scenes (Press Esc "
              "to Stop)");
    EXPECT_EQ(host.statusTexts.back(), "Detection Stopped !");
    EXPECT_EQ(host.started, 1);
    EXPECT_EQ(host.ended, 1);
    EXPECT_EQ(doc->currentFrame(), 250); // finished
    EXPECT_FALSE(doc->commandState(ID_DETECTION_START).enabled);
    EXPECT_TRUE(doc->commandState(ID_DETECTION_RESTART).enabled);
    // The pending scene (frames 125..245 after the last cut) was removed and the view told.
    EXPECT_EQ(host.changed.back(), 3);
}

TEST_F(DocumentRun, ProgressNeverPassesHundred) {
    make(shotsWithCuts(10, {}), 667); // 15 fps, processed at 5: step 3
    ASSERT_TRUE(doc->OnOpenDocument("/m/ten.avi"));
    waitIdle();
    EXPECT_EQ(doc->processingStep(), 3);
    EXPECT_EQ(m_engine->examined, 4); // 0, 3, 6, 9
    for (const std::string& t : host.statusTexts)
        if (t.rfind("Detecting Cuts: ", 0) == 0) {
            EXPECT_LE(std::stoi(t.substr(16)), 100) << t;
        }
    EXPECT_NE(std::find(host.statusTexts.begin(), host.statusTexts.end(),
                        "Detecting Cuts: 100% Complete, 4 Processed Frames, 1 Detected Scenes "
                        "(Press Esc to Stop)"),
              host.statusTexts.end());
}

TEST_F(DocumentRun, MinimisedWindowShowsProgressInItsTitle) {
    make(shotsWithCuts(50, {}), 2000);
    host.minimised = true;
    ASSERT_TRUE(doc->OnOpenDocument("/m/a.avi"));
    waitIdle();
    EXPECT_TRUE(host.statusTexts.empty());
    EXPECT_EQ(host.titles[host.titles.size() - 2], "Scenora - 100% Complete");
    EXPECT_EQ(host.titles.back(), "Scenora");
}

TEST_F(DocumentRun, ContinueStartsANewSceneAndKeepsNumbering_RestartNumbersFromZero) {
    make(shotsWithCuts(250, {50, 100, 150, 200}), 10000);
    // Stop after the 12th examined frame (frame 55).
    host.onStatus = [&](const std::string& t) {
        if (t.find(" 12 Processed Frames") != std::string::npos)
            doc->OnStop();
    };
    ASSERT_TRUE(doc->OnOpenDocument("/m/five.avi"));
    waitIdle();
    EXPECT_EQ(doc->currentFrame(), 60);
    EXPECT_EQ(firstFrames(), (std::vector<int>{0, 50}));
    EXPECT_EQ(doc->commandState(ID_DETECTION_START).text, "Continue\tRet");
    EXPECT_TRUE(doc->commandState(ID_DETECTION_RESTART).enabled);

    host.onStatus = nullptr;
    doc->onCommand(ID_DETECTION_START);
    waitIdle();
    // Frame 60 starts a new scene though it is the same shot; numbers go on from 2.
    EXPECT_EQ(firstFrames(), (std::vector<int>{0, 50, 60, 100, 150, 200}));
    EXPECT_EQ(numbers(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(host.cleared, 1); // only the fresh run cleared the edit view

    doc->onCommand(ID_DETECTION_RESTART);
    waitIdle();
    EXPECT_EQ(firstFrames(), (std::vector<int>{0, 50, 100, 150, 200}));
    EXPECT_EQ(numbers(), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(host.cleared, 2);
}

TEST_F(DocumentRun, StopBeyondTheIntervalFinishesIt) {
    make(shotsWithCuts(12, {}), 480); // 25 fps, step 5: frames 0, 5, 10
    host.onStatus = [&](const std::string& t) {
        if (t.find(" 3 Processed Frames") != std::string::npos)
            doc->OnStop();
    };
    ASSERT_TRUE(doc->OnOpenDocument("/m/short.avi"));
    waitIdle();
    EXPECT_EQ(doc->currentFrame(), 12);
    EXPECT_FALSE(doc->commandState(ID_DETECTION_START).enabled);
}

// A decoding failure ends the run like any other end and shows the library's message.
TEST_F(DocumentRun, LibraryErrorEndsTheRunWithAllEndSteps) {
    make(shotsWithCuts(250, {30}), 10000);
    m_engine->failAtFrame = 100;
    ASSERT_TRUE(doc->OnOpenDocument("/m/broken.avi"));
    waitIdle();
    EXPECT_FALSE(doc->isRunning());
    EXPECT_EQ(host.ended, 1);
    EXPECT_FALSE(m_engine->hasIterator());
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0], "message 17");
    EXPECT_EQ(host.statusTexts.back(), "Detection Stopped !");
    EXPECT_EQ(firstFrames(), (std::vector<int>{0, 30})); // pending scene removed
    EXPECT_EQ(doc->currentFrame(), 105);                 // Continue goes on behind the frame
    m_engine->failAtFrame = -1;
    doc->OnStart();
    waitIdle();
    EXPECT_EQ(firstFrames(), (std::vector<int>{0, 30, 105}));
}

TEST_F(DocumentRun, OpenFailureLeavesNoMovie) {
    make(shotsWithCuts(10, {}), 400);
    EXPECT_FALSE(doc->OnOpenDocument("/m/missing.avi"));
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0], "message 9");
    EXPECT_EQ(doc->frameCount(), 0);
    EXPECT_FALSE(doc->commandState(ID_DETECTION_START).enabled);
    EXPECT_FALSE(doc->commandState(ID_SAVE_VIDEO).enabled);
}

TEST_F(DocumentRun, BadThresholdOrIntervalStartsNothing) {
    make(shotsWithCuts(10, {}), 400);
    host.threshold = 101;
    EXPECT_TRUE(doc->OnOpenDocument("/m/a.avi"));
    EXPECT_FALSE(doc->isRunning());
    EXPECT_EQ(host.boxes.back(), "Error opening video stream !");
    host.threshold = 9;
    // Beyond the movie, also where start + length passes the largest int.
    for (const auto& [start, length] : {std::pair{5, 10}, std::pair{10, INT_MAX}}) {
        doc->setInterval(start, length);
        doc->OnRestart();
        EXPECT_FALSE(doc->isRunning()) << length;
    }
    EXPECT_EQ(host.boxes.size(), 3u);
}

// Nobody serves the worker's calls: the destructor must still return.
TEST(DocumentLifetime, DestroyingWhileTheWorkerWaitsForTheUiThreadDoesNotHang) {
    class NeverDrains : public IUiDispatcher {
        void wake() override {}
    } silent;
    RecordingHost host;
    auto run = std::async(std::launch::async, [&] {
        auto engine = std::make_unique<ScriptedEngine>(shotsWithCuts(250, {}), 10000);
        // Built on this thread, which then never drains: the worker blocks in its first call.
        auto doc = std::make_unique<CCutDetectionDoc>(std::move(engine), &host, &silent);
        doc->OnOpenDocument("/m/a.avi");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        doc.reset();
    });
    ASSERT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST_F(DocumentRun, CommandStatesFollowTheSettings) {
    make(shotsWithCuts(250, {}), 50000);                         // 5 fps
    EXPECT_FALSE(doc->commandState(ID_DETECTION_START).enabled); // no movie
    ASSERT_TRUE(doc->OnOpenDocument("/m/slow.avi"));
    waitIdle();
    EXPECT_EQ(doc->fps(), 5);
    // At 5 fps "5 FPS" shows no mark, "Maximum" does.
    EXPECT_TRUE(doc->commandState(ID_FPS_MAXIMUM).checked);
    EXPECT_FALSE(doc->commandState(ID_FPS_5).checked);
    EXPECT_FALSE(doc->commandState(ID_FPS_OTHER).checked);
    doc->setProcessingFps(60);
    EXPECT_EQ(doc->processingStep(), 1);
    EXPECT_TRUE(doc->commandState(ID_FPS_OTHER).checked);
    EXPECT_TRUE(doc->commandState(ID_INTERVAL_ALL).checked);
    doc->setInterval(10, 20);
    EXPECT_TRUE(doc->commandState(ID_INTERVAL_OTHER).checked);

    // Video off with audio off turns audio on when there is audio.
    doc->onCommand(ID_SAVE_AUDIO);
    EXPECT_FALSE(doc->saveAudio());
    doc->onCommand(ID_SAVE_VIDEO);
    EXPECT_TRUE(doc->saveAudio());
    EXPECT_FALSE(doc->saveVideo());
    doc->onCommand(ID_SAVE_AUDIO); // both off: video comes back
    EXPECT_TRUE(doc->saveVideo());
    EXPECT_FALSE(doc->saveAudio());
}

TEST_F(DocumentRun, VideoStaysOnWithoutAudio) {
    make(shotsWithCuts(25, {}), 1000, /*audio=*/false);
    ASSERT_TRUE(doc->OnOpenDocument("/m/silent.avi"));
    waitIdle();
    EXPECT_FALSE(doc->commandState(ID_SAVE_AUDIO).enabled);
    EXPECT_FALSE(doc->commandState(ID_EXTRACT_AUDIO).enabled);
    doc->setSaveStreams(true, false); // audio turned off while another movie was open
    doc->onCommand(ID_SAVE_VIDEO);
    EXPECT_TRUE(doc->saveVideo());
}

TEST_F(DocumentRun, InsertionAppendsInsertsAndRefusesDuplicates) {
    make(shotsWithCuts(300, {100, 250}), 12000);
    doc->setProcessingFps(60);
    ASSERT_TRUE(doc->OnOpenDocument("/m/ins.avi"));
    waitIdle();
    ASSERT_EQ(firstFrames(), (std::vector<int>{0, 100, 250}));

    EXPECT_TRUE(doc->insertScene(280)); // after the last: appended with the count
    EXPECT_EQ(firstFrames(), (std::vector<int>{0, 100, 250, 280}));
    EXPECT_EQ(numbers(), (std::vector<int>{0, 1, 2, 3}));

    EXPECT_TRUE(doc->insertScene(40)); // before scene 1: takes its number, the rest renumbered
    EXPECT_EQ(firstFrames(), (std::vector<int>{0, 40, 100, 250, 280}));
    EXPECT_EQ(numbers(), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(doc->scenes().infos(nullptr)[1].time, 1600);

    EXPECT_FALSE(doc->insertScene(0));
    EXPECT_EQ(host.boxes.back(), "This scene is already in the detection view !");
    EXPECT_EQ(doc->scenes().count(), 5);

    EXPECT_FALSE(doc->insertScene(300)); // beyond the movie: the library's message
    EXPECT_EQ(host.boxes.back(), "message 28");
}

TEST_F(DocumentRun, SpansAndTotalsOfTheScenes) {
    make(shotsWithCuts(300, {100, 250}), 12000);
    doc->setProcessingFps(60);
    ASSERT_TRUE(doc->OnOpenDocument("/m/t.avi"));
    waitIdle();
    doc->onCommand(ID_SCENES_PROPERTIES);
    EXPECT_EQ(host.lastProperties.title, "Detection View Scenes Properties");
    EXPECT_EQ(host.lastProperties.totals.count, 3);
    EXPECT_EQ(host.lastProperties.totals.frames, 300);
    EXPECT_EQ(host.lastProperties.totals.milliseconds, 3999 + 5999 + 2000);
    const POSITION first = doc->scenes().head();
    EXPECT_EQ(doc->sceneLastFrame(first), 99);
    EXPECT_EQ(doc->sceneLastFrame(doc->scenes().tail()), -1);
    EXPECT_EQ(doc->sceneEndTime(first), 3999);
    doc->showSceneInfo(doc->scenes().at(1));
    EXPECT_EQ(host.statusTexts.back(),
              "Scene: 1, Frame: 100, Time: 4000 msec (Double Click to Play)");
}

TEST_F(DocumentRun, ExportsAndInsertionAreRefusedWhileRunning) {
    make(shotsWithCuts(250, {}), 10000);
    host.dialogAnswer = "/tmp/never.avi";
    // Ask for everything from inside the run, on the UI thread, as the edit view could.
    bool asked = false;
    host.onStatus = [&](const std::string& t) {
        if (asked || t.find("Detecting") != 0)
            return;
        asked = true;
        CPositionList all = doc->scenes().positions();
        EXPECT_FALSE(doc->insertScene(3));
        EXPECT_FALSE(doc->makeMovie(all));
        EXPECT_FALSE(doc->saveAllClips(nullptr));
        EXPECT_FALSE(doc->htmlIndex(nullptr, false));
        EXPECT_FALSE(doc->saveEditList(all));
        EXPECT_FALSE(doc->saveScene(doc->scenes().head()));
        EXPECT_FALSE(doc->extractAudio());
        EXPECT_FALSE(doc->commandState(ID_SAVE_ALL_CLIPS).enabled);
        EXPECT_TRUE(doc->commandState(ID_DETECTION_STOP).enabled);
    };
    ASSERT_TRUE(doc->OnOpenDocument("/m/busy.avi"));
    waitIdle();
    EXPECT_TRUE(asked);
    EXPECT_TRUE(m_engine->saved.empty());
    ASSERT_EQ(host.boxes.size(), 7u);
    for (const std::string& b : host.boxes)
        EXPECT_EQ(b, "Please stop the detection before using the scenes.");
}

TEST(DocumentLifetime, WorkerWithoutDocumentEndsAtOnce) {
    EXPECT_EQ(DetectionWorker(nullptr), -1);
}

// Opening another movie while a run is active stops that run first and starts afresh.
TEST_F(DocumentRun, OpeningDuringARunStopsItFirst) {
    make(shotsWithCuts(2500, {1000}), 100000);
    ASSERT_TRUE(doc->OnOpenDocument("/m/first.avi"));
    EXPECT_TRUE(doc->isRunning());
    ASSERT_TRUE(doc->OnOpenDocument("/m/second.avi"));
    waitIdle();
    EXPECT_EQ(doc->title(), "second");
    EXPECT_EQ(host.started, 2);
    EXPECT_EQ(host.ended, 2);
    EXPECT_EQ(firstFrames(), (std::vector<int>{0, 1000}));
    EXPECT_EQ(doc->currentFrame(), 2500);
}

// With or without the live preview a scene's preview and its full picture are its first frame;
// only the scene finished last may still hold the full picture, which goes on to the next
// pending scene.
TEST_F(DocumentRun, ThumbnailsAreTheCutFramesWithAndWithoutPreview) {
    for (bool preview : {true, false}) {
        make(shotsWithCuts(250, {52, 120}), 10000);
        doc->setLivePreview(preview);
        ASSERT_TRUE(doc->OnOpenDocument("/m/p.avi"));
        waitIdle();
        ASSERT_EQ(firstFrames(), (std::vector<int>{0, 55, 120}));
        doc->scenes().read([&](const CSceneList::Items& items) {
            for (const auto& s : items) {
                ASSERT_EQ(s->m_preview.bits.size(), 24u) << "preview " << preview;
                for (std::uint8_t b : s->m_preview.bits)
                    ASSERT_EQ(b, s->m_nFrame & 0xFF) << "preview " << preview;
                if (s != items.back()) {
                    EXPECT_EQ(s->m_pBits, nullptr) << "preview " << preview;
                }
            }
        });
        for (POSITION pos : doc->scenes().positions()) {
            BITMAPINFOHEADER h{};
            std::vector<std::uint8_t> bits;
            ASSERT_TRUE(doc->scenePicture(pos, h, bits));
            EXPECT_EQ(bits, std::vector<std::uint8_t>(24, pos->m_nFrame & 0xFF));
        }
        doc.reset();
    }
}
