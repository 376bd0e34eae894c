// The cut guards one by one, the refiner's exact cuts and look-ahead, and a run's end, on
// generated histograms of 1000 pixels.
#include "detection/CutDetectionDoc.h"
#include "detection/CutRefiner.h"
#include "scripted_engine.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace {

constexpr float kDistance = 9.0f;

// Pixels spread evenly over levels from..to.
FrameSignature band(int from, int to, int frame = 0) {
    FrameSignature s;
    s.frame = frame;
    const int levels = to - from + 1;
    for (int v = from; v <= to; ++v)
        s.histogram[v] = 1000 / levels;
    s.histogram[from] += 1000 % levels;
    return s;
}
// A flat frame: share of the pixels at level, the rest one level up (compression noise).
FrameSignature flatNoise(int level, int atLevel, int frame = 0) {
    FrameSignature s;
    s.frame = frame;
    s.histogram[level] = atLevel;
    s.histogram[level + 1] = 1000 - atLevel;
    return s;
}
const FrameSignature kShotA = band(0, 99);
const FrameSignature kShotB = band(150, 249);
const FrameSignature kWhite = band(245, 255);

CSignatureTimeline timeline(const std::vector<FrameSignature>& frames) {
    CSignatureTimeline t;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        FrameSignature s = frames[i];
        s.frame = static_cast<int>(i);
        t.add(s);
    }
    return t;
}

TEST(CutGuards, FlatFramesConfirmTheJumpOnLevelTolerantHistograms) {
    // Black with noise of one level: 40 percent by the rule, nothing by the guard.
    const auto noise = timeline({flatNoise(16, 1000), flatNoise(16, 1000), flatNoise(16, 600)});
    EXPECT_GT(noise.difference(1, 2), 30.0f);
    EXPECT_TRUE(cut_guards::flat(noise, 2, kDistance));
    // Black to a picture is a cut, flat or not.
    const auto cut = timeline({flatNoise(16, 1000), flatNoise(16, 1000), kShotB});
    EXPECT_FALSE(cut_guards::flat(cut, 2, kDistance));
    // Neither frame flat: the guard stays out.
    const auto pictures = timeline({kShotA, kShotA, kShotB});
    EXPECT_FALSE(cut_guards::flat(pictures, 2, kDistance));
}

TEST(CutGuards, AFlashThatReturnsIsDroppedOnTheWayInAndOut) {
    const auto flash = timeline({kShotA, kShotA, kShotA, kWhite, kWhite, kShotA, kShotA});
    EXPECT_TRUE(cut_guards::flash(flash, 3, kDistance, 4)); // into the flash
    EXPECT_TRUE(cut_guards::flash(flash, 5, kDistance, 4)); // back to the shot
    // A cut to a shot that stays.
    const auto cut = timeline({kShotA, kShotA, kShotA, kShotB, kShotB, kShotB, kShotB});
    EXPECT_FALSE(cut_guards::flash(cut, 3, kDistance, 4));
    // A return later than the frames looked at is a new shot, not a flash.
    const auto late = timeline({kShotA, kShotA, kWhite, kWhite, kWhite, kWhite, kWhite, kShotA});
    EXPECT_FALSE(cut_guards::flash(late, 2, kDistance, 4));
    EXPECT_FALSE(cut_guards::flash(late, 7, kDistance, 4));
}

TEST(CutGuards, AfterARepeatedFrameTheCutIsJudgedAgainstTheFrameBefore) {
    // A pan: each frame moves the band by ten levels (about 10 percent), frame 4 repeats
    // frame 3, and frame 5 moves on by eleven levels. The rule's threshold fell to the
    // distance at the repeat; against frame 3 the threshold is that of a moving frame.
    const auto pan = timeline(
        {band(0, 99), band(10, 109), band(20, 119), band(30, 129), band(30, 129), band(41, 140)});
    EXPECT_GE(pan.difference(4, 5), kDistance);
    EXPECT_TRUE(cut_guards::repeat(pan, 5, kDistance, -1));
    // A real cut after the repeat.
    const auto cut =
        timeline({band(0, 99), band(10, 109), band(20, 119), band(30, 129), band(30, 129), kShotB});
    EXPECT_FALSE(cut_guards::repeat(cut, 5, kDistance, -1));
    // Close cuts: the frame before the repeat was a kept cut.
    const auto close = timeline({kShotA, kShotA, kWhite, kWhite, kShotB});
    EXPECT_FALSE(cut_guards::repeat(close, 4, kDistance, 2));
}

TEST(CutGuards, InsideAFadeOnlyASpikeIsKept) {
    // The band darkens by 4, 8, 16, 8 levels a frame: steady, no spike.
    const auto fade = timeline({band(100, 199), band(96, 195), band(88, 187), band(72, 171),
                                band(64, 163), band(60, 159)});
    EXPECT_TRUE(cut_guards::fade(fade, 3, kDistance));
    // A cut in the middle of the fade stands out over both neighbours.
    const auto spike = timeline(
        {band(100, 199), band(96, 195), band(92, 191), band(10, 109), band(6, 105), band(2, 101)});
    EXPECT_FALSE(cut_guards::fade(spike, 3, kDistance));
    // No steady movement of the mean level: not a fade.
    const auto cut = timeline({kShotA, kShotA, kShotA, kShotB, kShotB, kShotB});
    EXPECT_FALSE(cut_guards::fade(cut, 3, kDistance));
}

// An engine whose frames between examined ones are a table of histograms.
class TableEngine : public ScriptedEngine {
public:
    explicit TableEngine(std::vector<FrameSignature> frames)
        : ScriptedEngine(std::vector<int>(frames.size(), 0), 1000), m_frames(std::move(frames)) {}
    bool signaturesBetween(int first, int last, std::vector<FrameSignature>& out) override {
        for (int n = first; n <= last; ++n) {
            FrameSignature s = m_frames.at(n);
            s.frame = n;
            out.push_back(s);
        }
        return true;
    }

private:
    std::vector<FrameSignature> m_frames;
};

struct Examined {
    int frame;
    bool cut;
};

// Pushes examined frames at step 5 as the rule saw them and collects every decision.
std::vector<RefinedFrame> refine(TableEngine& engine, bool guards,
                                 const std::vector<Examined>& examined) {
    CCutRefiner refiner;
    refiner.begin(&engine, RefinerSettings{true, guards, 5, kDistance});
    std::vector<RefinedFrame> out;
    for (const Examined& e : examined) {
        std::vector<FrameSignature> one;
        engine.signaturesBetween(e.frame, e.frame, one);
        FrameExam exam;
        exam.cut = e.cut;
        exam.difference = e.cut ? 100.0f : 0.0f;
        refiner.push(e.frame, exam, &one[0], {});
        while (auto d = refiner.pop(false))
            out.push_back(*d);
    }
    while (auto d = refiner.pop(true))
        out.push_back(*d);
    return out;
}

std::vector<FrameSignature> shots(const std::vector<std::pair<int, FrameSignature>>& runs) {
    std::vector<FrameSignature> frames;
    for (const auto& [length, picture] : runs)
        frames.insert(frames.end(), static_cast<std::size_t>(length), picture);
    return frames;
}

TEST(CutRefiner, ExactCutsMoveTheCutToTheFrameOfTheJump) {
    TableEngine engine(shots({{8, kShotA}, {12, kShotB}}));
    const auto out = refine(engine, false, {{0, true}, {5, false}, {10, true}, {15, false}});
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[2].frame, 10);
    EXPECT_TRUE(out[2].exam.cut);
    EXPECT_EQ(out[2].movedTo, 8);
    EXPECT_EQ(out[0].movedTo, -1); // the run's first frame stays
}

TEST(CutRefiner, TwoCutsBetweenExaminedFramesAreBothFound) {
    // Half way to B for one frame, then B: the second jump is larger than the first.
    TableEngine engine(shots({{7, kShotA}, {1, band(50, 149)}, {12, kShotB}}));
    const auto out = refine(engine, false, {{0, true}, {5, false}, {10, true}, {15, false}});
    std::vector<std::pair<int, int>> cuts; // frame, moved to
    for (const RefinedFrame& d : out)
        if (d.exam.cut)
            cuts.emplace_back(d.frame, d.movedTo);
    const std::vector<std::pair<int, int>> expected = {{0, -1}, {7, -1}, {10, 8}};
    EXPECT_EQ(cuts, expected);
    EXPECT_TRUE(out[2].located);
}

TEST(CutRefiner, AGradualChangeStaysWhereFoundAndTheFadeGuardDropsIt) {
    // The band moves by four levels a frame from frame 5 on: small steps, a large total.
    std::vector<FrameSignature> frames;
    for (int n = 0; n < 20; ++n) {
        const int shift = n <= 5 ? 0 : 4 * (n - 5);
        frames.push_back(band(shift, 99 + shift));
    }
    TableEngine engine(frames);
    const auto kept = refine(engine, false, {{0, true}, {5, false}, {10, true}, {15, false}});
    ASSERT_EQ(kept.size(), 4u);
    EXPECT_TRUE(kept[2].exam.cut);
    EXPECT_EQ(kept[2].movedTo, -1);
    const auto guarded = refine(engine, true, {{0, true}, {5, false}, {10, true}, {15, false}});
    ASSERT_EQ(guarded.size(), 4u);
    EXPECT_FALSE(guarded[2].exam.cut);
    EXPECT_STREQ(guarded[2].droppedBy, cut_guard::kFade);
}

// The run's decoder keeps frames for the windows: from the run's start to the next begin, and
// lets go only of frames no window still to be read asks for, however slowly they are read.
class KeepingEngine : public TableEngine {
public:
    using TableEngine::TableEngine;
    void keepDecodedFrames(int frames) override { keeping.push_back(frames); }
    void releaseDecodedBefore(int frame) override {
        std::lock_guard lock(mutex);
        released = std::max(released, frame);
    }
    bool signaturesBetween(int first, int last, std::vector<FrameSignature>& out) override {
        if (std::this_thread::get_id() != runThread) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2)); // a slow reader
            std::lock_guard lock(mutex);
            if (first < released)
                readReleased = true;
        }
        return TableEngine::signaturesBetween(first, last, out);
    }
    std::vector<int> keeping;
    std::mutex mutex;
    int released = 0;
    bool readReleased = false;
    std::thread::id runThread = std::this_thread::get_id();
};

TEST(CutRefiner, FramesKeptForWindowsAreLetGoOnlyWhenNoWindowNeedsThem) {
    // Cuts every 7 frames: every examined frame at step 5 opens a window.
    std::vector<std::pair<int, FrameSignature>> runs;
    for (int i = 0; i < 30; ++i)
        runs.emplace_back(7, i % 2 ? kShotB : kShotA);
    KeepingEngine engine(shots(runs));
    std::vector<Examined> examined;
    for (int n = 0; n < 200; n += 5)
        examined.push_back({n, true});
    const auto out = refine(engine, true, examined);
    EXPECT_FALSE(engine.readReleased);
    // A reader far behind made the run wait: frames up to about that far back were let go.
    EXPECT_GT(engine.released, 195 - 5 * CCutRefiner::kReaderSteps - 10);
    ASSERT_EQ(engine.keeping.size(), 1u);
    EXPECT_GE(engine.keeping[0], 5 * CCutRefiner::kReaderSteps);
    int moved = 0;
    for (const RefinedFrame& d : out)
        moved += d.movedTo >= 0 ? 1 : 0;
    EXPECT_GT(moved, 5);
    // Every frame or without exact cuts, nothing is kept; a new run ends the keeping before.
    CCutRefiner refiner;
    refiner.begin(&engine, RefinerSettings{true, true, 5, kDistance});
    refiner.begin(&engine, RefinerSettings{true, true, 1, kDistance});
    refiner.begin(&engine, RefinerSettings{false, true, 5, kDistance});
    EXPECT_EQ(engine.keeping, (std::vector<int>{engine.keeping[0], engine.keeping[0], 0}));
}

TEST(CutRefiner, GuardsWaitForTheFramesAheadAndTheEndDecidesOnWhatWasSeen) {
    TableEngine engine(shots({{3, kShotA}, {3, kShotB}}));
    CCutRefiner refiner;
    refiner.begin(&engine, RefinerSettings{false, true, 1, kDistance});
    std::vector<int> frames;
    for (int n = 0; n < 5; ++n) {
        FrameExam exam;
        exam.cut = n == 0 || n == 3;
        refiner.push(n, exam, n < 3 ? &kShotA : &kShotB, {});
        while (auto d = refiner.pop(false))
            frames.push_back(d->frame);
    }
    // Frames 0..2 are final; the cut at 3 waits for four frames after it.
    EXPECT_EQ(frames, (std::vector<int>{0, 1, 2}));
    std::vector<std::optional<RefinedFrame>> rest;
    while (auto d = refiner.pop(true))
        rest.push_back(d);
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[0]->frame, 3);
    EXPECT_TRUE(rest[0]->exam.cut);
    EXPECT_EQ(rest[0]->droppedBy, nullptr);
    EXPECT_EQ(rest[1]->frame, 4);
    EXPECT_TRUE(refiner.empty());
}

} // namespace

namespace {

// The scripted shots with a histogram each: shot n fills a band of its own.
class ShotHistogramEngine : public ScriptedEngine {
public:
    ShotHistogramEngine(std::vector<int> shots, int durationMs)
        : ScriptedEngine(shots, durationMs), m_shots(std::move(shots)) {}
    bool currentSignature(FrameSignature& out) override {
        const int shot = m_shots.at(position());
        out = shot % 2 ? kShotB : kShotA;
        return true;
    }

private:
    std::vector<int> m_shots;
};

// A run that ends early still decides the cut that waited for frames ahead, on what it saw,
// and reports every examined frame once, in order.
TEST(CutRefiner, ARunEndingEarlyDecidesTheCutsStillWaiting) {
    std::vector<int> shots(20, 0);
    for (int i = 10; i < 20; ++i)
        shots[i] = 1;
    auto engine = std::make_unique<ShotHistogramEngine>(shots, 800); // 25 fps
    ShotHistogramEngine* scripted = engine.get();
    scripted->failAtFrame = 12; // the run ends with the library's error there
    CLoopDispatcher loop;
    RecordingHost host;
    CCutDetectionDoc doc(std::move(engine), &host, &loop);
    loop.attach(&doc.handOff());
    doc.setCutGuards(true);
    doc.setProcessingFps(25);
    std::vector<int> frames;
    doc.setFrameObserver([&](const FrameRecord& r) { frames.push_back(r.frame); });
    ASSERT_TRUE(doc.OnOpenDocument("movie.avi"));
    loop.runUntil([&] { return !doc.isRunning(); });
    EXPECT_EQ(frames, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    std::vector<int> first;
    for (const SceneInfo& s : doc.scenes().infos(nullptr))
        first.push_back(s.frame);
    EXPECT_EQ(first, (std::vector<int>{0, 10}));
    ASSERT_FALSE(host.boxes.empty());
    EXPECT_EQ(host.boxes.back(), "message 17");
}

} // namespace
