// Optional refinements of the cut rule, both off by default. Exact cuts read the frames between
// two examined frames where a change was seen and apply the rule to each of them, so a cut lands
// on the frame where the picture jumps (and two cuts between the same examined frames are both
// found). The cut guards only drop cuts: on flat frames, after repeated frames, on flashes and
// inside fades. The run hands every examined frame to CCutRefiner and takes the decisions back
// in frame order, some frames later when a guard needs to look ahead.
#pragma once

#include "detection/MovieEngine.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// Names of the guards that can drop a cut, as statistics and the difference graph show them.
namespace cut_guard {
inline constexpr const char* kFlat = "flat";            // flat frames, jump not level-tolerant
inline constexpr const char* kFlash = "flash";          // the picture returns to the shot before
inline constexpr const char* kRepeat = "repeat";        // small against the frame before a repeat
inline constexpr const char* kFade = "fade";            // steady change of mean level, no spike
inline constexpr const char* kMinLength = "min-length"; // too close to the previous scene
} // namespace cut_guard

// The histograms seen so far, by frame: every examined frame, and with exact cuts every frame
// between examined ones where a change was seen. Neighbours are the nearest frames held, so the
// guards work at every frame as at a step.
class CSignatureTimeline {
public:
    struct Sample {
        std::vector<std::uint32_t> histogram; // 256 bins
        double pixels = 0.0;
        double mean = 0.0;
    };

    void add(const FrameSignature& signature);
    bool has(int frame) const { return m_samples.count(frame) != 0; }
    const Sample* at(int frame) const;
    // The frame held before / after frame, or -1.
    int before(int frame) const;
    int after(int frame) const;
    int newest() const { return m_samples.empty() ? -1 : m_samples.rbegin()->first; }
    // Frames held after frame, at most limit.
    int countAfter(int frame, int limit) const;
    void dropBefore(int frame);
    void clear() { m_samples.clear(); }

    // The rule's measure between two held frames: half the sum of the absolute bin differences
    // over the pixel count, in percent.
    float difference(int a, int b) const;
    // The same on histograms where every level also counts for its two neighbours on each side,
    // so that noise of a level or two does not move a flat frame's histogram.
    float tolerantDifference(int a, int b) const;
    // Difference of frame to the frame held before it; 0 without one.
    float stepDifference(int frame) const;
    // Share of the pixels in the fullest band of five grey levels.
    float flatShare(int frame) const;

private:
    std::map<int, Sample> m_samples;
};

namespace cut_guards {
// Each guard looks at a cut the rule found at frame c and answers whether to drop it; distance
// is the rule's distance in percent. The timeline must hold c and the frame before it.
bool flat(const CSignatureTimeline& t, int c, float distance);
bool flash(const CSignatureTimeline& t, int c, float distance, int lookFrames);
// previousKept: the latest cut kept before c, -1 for none.
bool repeat(const CSignatureTimeline& t, int c, float distance, int previousKept);
bool fade(const CSignatureTimeline& t, int c, float distance);
} // namespace cut_guards

struct RefinerSettings {
    bool exactCuts = false;
    bool guards = false;
    int step = 1;
    float distance = 100.0f;
};

// One examined frame with its final decision.
struct RefinedFrame {
    int frame = 0;
    FrameExam exam;                  // cut: kept after refinement
    const char* droppedBy = nullptr; // a cut_guard name
    int movedTo = -1;
    std::vector<std::uint8_t> bits; // bitmap of the examined frame, for a kept cut
    // A frame between examined ones where exact cuts located a further cut; its exam is the
    // rule applied at every frame there.
    bool located = false;
};

// Reads the frames between examined ones on a thread of its own, one window after the other
// in the order asked, so that the run goes on examining meanwhile.
class CWindowReader {
public:
    using Result = std::vector<FrameSignature>; // empty when the engine could not read them
    CWindowReader() = default;
    ~CWindowReader() { stop(); }
    CWindowReader(const CWindowReader&) = delete;
    CWindowReader& operator=(const CWindowReader&) = delete;

    struct Request {
        int first = 0;
        int last = -1;
        int previousExamined = -1;
        // Read only if the window before held a jump or the change goes on growing: the
        // examined difference against the one before it.
        bool conditional = false;
        float difference = 0.0f;
        float previousDifference = 0.0f;
        float distance = 100.0f;
        FrameSignature examined; // the frame after the window, for its jump
        // The examined frame before, known already: it is not read again.
        std::optional<FrameSignature> previous;
    };
    // engine is borrowed until stop. An unread window comes back empty.
    std::future<Result> request(IMovieEngine* engine, const Request& request);
    // Finishes the windows asked for and ends the thread.
    void stop();

private:
    struct Job {
        IMovieEngine* engine = nullptr;
        Request request;
        std::promise<Result> promise;
    };
    void loop();
    Result read(const Job& job);

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    bool m_bStopping = false;
    std::thread m_thread;
    // The reading thread's: whether the latest window was skipped, or held a jump.
    bool m_bLastSkipped = false;
    bool m_bLastJump = false;
};

class CCutRefiner {
public:
    // Frames a guard looks ahead and back, in frames held.
    static constexpr int kLook = 4;
    // Steps of frames the run's decoder keeps for the windows, and steps the reader may be
    // behind the run: the decoder runs up to some steps ahead of the run.
    static constexpr int kKeepSteps = 24;
    static constexpr int kReaderSteps = 12;

    // A new run; engine is borrowed until the next begin. Windows still being read are
    // finished first. With exact cuts at a step the engine keeps the frames its decoder passes
    // until the next begin, and push lets go of those no window will read.
    void begin(IMovieEngine* engine, const RefinerSettings& settings);
    // One examined frame in run order: the rule's exam, its histogram (null when the engine
    // has none: the frame passes unchanged), and for a rule cut the bitmap of that frame. The
    // run's first frame is its first scene and passes unchanged.
    void push(int frame, const FrameExam& exam, const FrameSignature* signature,
              std::vector<std::uint8_t> bits);
    // The next frame whose decision is final; with flush also those still waiting for frames
    // that will not come (end of the run or a stop), decided on what was seen. A decision
    // depends only on the frames, never on how fast the windows were read.
    std::optional<RefinedFrame> pop(bool flush);
    bool empty() const { return m_queue.empty(); }

private:
    struct Pending {
        RefinedFrame out;
        int candidate = -1; // frame the guards judge, -1 when the rule found no cut
        // The frames between this examined frame and the one before, while being read.
        std::future<CWindowReader::Result> window;
        bool waiting = false;
        int windowFirst = 0;
        int readFirst = 0; // the window's first frame as the reader may read it
        int previousExamined = -1;
    };
    // Waits for the windows being read that start before frame from.
    void waitForReader(int from);
    // Takes the windows read so far, in queue order; with flush waits for all.
    void harvest(bool flush);
    // Applies the rule at every frame of p's window; further cuts go before p in the queue.
    void locate(std::size_t index);
    bool ready(const Pending& p) const;
    void decide(Pending& p);

    IMovieEngine* m_pEngine = nullptr;
    RefinerSettings m_settings;
    CSignatureTimeline m_timeline;
    std::deque<Pending> m_queue;
    int m_nPrevExamined = -1;
    int m_nLastKept = -1;
    bool m_bPrevOpened = false; // the frames before the latest examined one were read
    int m_nRequestedUpTo = -1;  // last frame of the latest window asked for
    float m_fPrevDifference = 0.0f;
    bool m_bKeeping = false; // the engine keeps decoded frames for this run
    CWindowReader m_reader;
};
