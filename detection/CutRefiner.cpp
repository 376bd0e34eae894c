#include "detection/CutRefiner.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

// ---- the timeline --------------------------------------------------------------------------

void CSignatureTimeline::add(const FrameSignature& signature) {
    Sample s;
    s.histogram.assign(signature.histogram.begin(), signature.histogram.end());
    double sum = 0.0;
    double weighted = 0.0;
    for (std::size_t i = 0; i < s.histogram.size(); ++i) {
        sum += s.histogram[i];
        weighted += static_cast<double>(i) * s.histogram[i];
    }
    s.pixels = sum;
    s.mean = sum > 0.0 ? weighted / sum : 0.0;
    m_samples[signature.frame] = std::move(s);
}

const CSignatureTimeline::Sample* CSignatureTimeline::at(int frame) const {
    const auto it = m_samples.find(frame);
    return it == m_samples.end() ? nullptr : &it->second;
}

int CSignatureTimeline::before(int frame) const {
    auto it = m_samples.lower_bound(frame);
    if (it == m_samples.begin())
        return -1;
    return std::prev(it)->first;
}

int CSignatureTimeline::after(int frame) const {
    const auto it = m_samples.upper_bound(frame);
    return it == m_samples.end() ? -1 : it->first;
}

int CSignatureTimeline::countAfter(int frame, int limit) const {
    int n = 0;
    for (auto it = m_samples.upper_bound(frame); it != m_samples.end() && n < limit; ++it)
        ++n;
    return n;
}

void CSignatureTimeline::dropBefore(int frame) {
    m_samples.erase(m_samples.begin(), m_samples.lower_bound(frame));
}

float CSignatureTimeline::difference(int a, int b) const {
    const Sample* x = at(a);
    const Sample* y = at(b);
    if (!x || !y || x->pixels <= 0.0)
        return 0.0f;
    double sum = 0.0;
    for (std::size_t i = 0; i < x->histogram.size(); ++i)
        sum += std::abs(static_cast<double>(x->histogram[i]) - y->histogram[i]);
    return static_cast<float>(sum * 100.0 / (2.0 * x->pixels));
}

float CSignatureTimeline::tolerantDifference(int a, int b) const {
    const Sample* x = at(a);
    const Sample* y = at(b);
    if (!x || !y || x->pixels <= 0.0)
        return 0.0f;
    // Sliding sums over five levels; each pixel counts five times.
    auto spread = [](const std::vector<std::uint32_t>& h) {
        std::vector<double> s(h.size(), 0.0);
        const int n = static_cast<int>(h.size());
        for (int i = 0; i < n; ++i)
            for (int j = std::max(0, i - 2); j <= std::min(n - 1, i + 2); ++j)
                s[j] += h[i];
        return s;
    };
    const std::vector<double> sx = spread(x->histogram);
    const std::vector<double> sy = spread(y->histogram);
    double sum = 0.0;
    for (std::size_t i = 0; i < sx.size(); ++i)
        sum += std::abs(sx[i] - sy[i]);
    return static_cast<float>(sum * 100.0 / (2.0 * 5.0 * x->pixels));
}

float CSignatureTimeline::stepDifference(int frame) const {
    const int b = before(frame);
    return b < 0 ? 0.0f : difference(b, frame);
}

float CSignatureTimeline::flatShare(int frame) const {
    const Sample* s = at(frame);
    if (!s || s->pixels <= 0.0)
        return 0.0f;
    double window = 0.0;
    double best = 0.0;
    for (std::size_t i = 0; i < s->histogram.size(); ++i) {
        window += s->histogram[i];
        if (i >= 5)
            window -= s->histogram[i - 5];
        best = std::max(best, window);
    }
    return static_cast<float>(best / s->pixels);
}

// ---- the guards ----------------------------------------------------------------------------

namespace cut_guards {

namespace {
// A difference below this many percent is a repeated (or still) frame.
constexpr float kRepeatedFrame = 3.0f;
// A frame is flat when this share of its pixels lies within five grey levels.
constexpr float kFlatShare = 0.5f;
// A cut stands out of a fade when its difference is this many times its neighbours'.
constexpr float kSpike = 2.5f;
// The mean level moves steadily when it moves this many levels per frame held, one way.
constexpr double kSteadyLevels = 1.0;
// A picture has come back when it differs by less than this share of the jump.
constexpr float kReturnShare = 0.4f;
} // namespace

// Title cards and black frames hold most pixels in one or two grey levels, so compression
// noise of a single level moves the whole histogram. When the frame or its predecessor is flat,
// the jump must also show on level-tolerant histograms, against the same adaptive threshold.
bool flat(const CSignatureTimeline& t, int c, float distance) {
    const int p = t.before(c);
    if (p < 0 || (t.flatShare(p) <= kFlatShare && t.flatShare(c) <= kFlatShare))
        return false;
    const int pp = t.before(p);
    const float previous = pp < 0 ? 0.0f : t.tolerantDifference(pp, p);
    return t.tolerantDifference(p, c) < std::min(previous + distance, 100.0f);
}

// A flash or a lamp flare is a picture that comes back: the cut into it is dropped when one of
// the next few frames looks like the frame before the cut again, and the cut out of it when
// the frame looks like one shortly before the flash began. "Looks like": less than 40 percent
// of the jump, and by at least the distance less.
bool flash(const CSignatureTimeline& t, int c, float distance, int lookFrames) {
    const int p = t.before(c);
    if (p < 0)
        return false;
    const float jump = t.difference(p, c);
    auto returns = [&](float d) { return d < kReturnShare * jump && d < jump - distance; };
    int j = c;
    for (int n = 0; n < lookFrames; ++n) {
        j = t.after(j);
        if (j < 0)
            break;
        if (returns(t.difference(p, j)))
            return true;
    }
    j = p;
    for (int n = 0; n < lookFrames; ++n) {
        j = t.before(j);
        if (j < 0)
            break;
        // The frame before c must have left the picture at j, else nothing flashed.
        if (returns(t.difference(j, c)) && t.difference(j, p) >= distance)
            return true;
    }
    return false;
}

// Sources with duplicated frames show a near-zero difference at the repeat; the adaptive
// threshold then drops to the distance and the next moving frame fires. After such a frame the
// cut is judged as if the repeat were not there: against the frame before it, with the threshold
// that frame had. A cut right before the repeat is left alone, so close cuts stay.
bool repeat(const CSignatureTimeline& t, int c, float distance, int previousKept) {
    const int p = t.before(c);
    if (p < 0 || t.stepDifference(p) >= kRepeatedFrame)
        return false;
    const int pp = t.before(p);
    if (pp < 0 || t.before(pp) < 0 || pp == previousKept)
        return false;
    return t.difference(pp, c) < std::min(t.stepDifference(pp) + distance, 100.0f);
}

// In a fade or a dissolve the mean level moves one way over several frames and the histogram
// changes a little at every one of them, so the rule fires on the steepest steps. Such a cut is
// kept only where its difference is a spike over both neighbours, the one real jump in it.
bool fade(const CSignatureTimeline& t, int c, float distance) {
    // Frames examined at a step can add up small changes to a cut; when the frames between are
    // at hand and none of them jumps by the rule, the change came gradually.
    const int p = t.before(c);
    if (p >= 0 && t.stepDifference(c) < std::min(t.stepDifference(p) + distance, 100.0f))
        return true;
    // Frames c-3 .. c+2 as held.
    int frames[6];
    frames[3] = c;
    frames[2] = t.before(c);
    frames[1] = frames[2] < 0 ? -1 : t.before(frames[2]);
    frames[0] = frames[1] < 0 ? -1 : t.before(frames[1]);
    frames[4] = t.after(c);
    frames[5] = frames[4] < 0 ? -1 : t.after(frames[4]);
    double steps[5]; // steps[i]: mean of frames[i+1] minus mean of frames[i]
    bool known[5];
    for (int i = 0; i < 5; ++i) {
        known[i] = frames[i] >= 0 && frames[i + 1] >= 0;
        steps[i] = known[i] ? t.at(frames[i + 1])->mean - t.at(frames[i])->mean : 0.0;
    }
    bool steady = false;
    // Three steps in a row that include the step into c (steps[2]).
    for (int a = 0; a <= 2 && !steady; ++a) {
        if (!known[a] || !known[a + 1] || !known[a + 2])
            continue;
        const bool up = steps[a] > kSteadyLevels && steps[a + 1] > kSteadyLevels &&
                        steps[a + 2] > kSteadyLevels;
        const bool down = steps[a] < -kSteadyLevels && steps[a + 1] < -kSteadyLevels &&
                          steps[a + 2] < -kSteadyLevels;
        steady = up || down;
    }
    if (!steady)
        return false;
    const float jump = t.stepDifference(c);
    const float before = frames[1] >= 0 ? t.difference(frames[1], frames[2]) : 0.0f;
    const float after = frames[4] >= 0 ? t.difference(c, frames[4]) : 0.0f;
    return jump < kSpike * std::max(before, after);
}

} // namespace cut_guards

// ---- reading windows ----------------------------------------------------------------------

std::future<CWindowReader::Result> CWindowReader::request(IMovieEngine* engine,
                                                          const Request& request) {
    std::lock_guard lock(m_mutex);
    if (!m_thread.joinable()) {
        m_bStopping = false;
        m_bLastSkipped = false;
        m_bLastJump = false;
        m_thread = std::thread([this] { loop(); });
    }
    m_jobs.push_back(Job{engine, request, {}});
    std::future<Result> result = m_jobs.back().promise.get_future();
    m_wake.notify_one();
    return result;
}

void CWindowReader::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_bStopping = true;
        m_wake.notify_one();
    }
    if (m_thread.joinable())
        m_thread.join();
}

void CWindowReader::loop() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_bStopping || !m_jobs.empty(); });
            if (m_jobs.empty())
                return; // stopping, and every window asked for is done
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        Result result;
        try {
            result = read(job);
        } catch (...) {
            result.clear(); // the cuts stay where the rule found them
            m_bLastSkipped = true;
            m_bLastJump = false;
        }
        job.promise.set_value(std::move(result));
    }
}

// Windows are decided and read here, in the order asked, so that the decoder only moves on.
CWindowReader::Result CWindowReader::read(const Job& job) {
    const Request& r = job.request;
    if (r.conditional && !m_bLastJump && r.difference < r.previousDifference) {
        m_bLastSkipped = true;
        m_bLastJump = false;
        return {};
    }
    // After a window left unread this one also needs the frame before its examined one.
    const int first =
        m_bLastSkipped ? std::max(0, std::min(r.first, r.previousExamined - 1)) : r.first;
    Result out;
    m_bLastSkipped = true;
    m_bLastJump = false;
    if (first > r.last || !job.engine)
        return {};
    const int known = r.previous ? r.previous->frame : -1;
    if (known >= first && known <= r.last) {
        if ((known > first && !job.engine->signaturesBetween(first, known - 1, out)) ||
            (known < r.last && !job.engine->signaturesBetween(known + 1, r.last, out)))
            return {};
    } else if (!job.engine->signaturesBetween(first, r.last, out)) {
        return {};
    }
    m_bLastSkipped = false;
    CSignatureTimeline t;
    for (const FrameSignature& s : out)
        t.add(s);
    if (known >= first && known <= r.last)
        t.add(*r.previous);
    FrameSignature examined = r.examined;
    examined.frame = r.last + 1;
    t.add(examined);
    for (int j = first + 1; j <= r.last + 1; ++j)
        m_bLastJump = m_bLastJump || t.stepDifference(j) >= r.distance;
    return out;
}

// ---- the refiner ---------------------------------------------------------------------------

void CCutRefiner::begin(IMovieEngine* engine, const RefinerSettings& settings) {
    m_reader.stop();
    if (m_pEngine && m_bKeeping)
        m_pEngine->keepDecodedFrames(0);
    m_bKeeping = false;
    m_pEngine = engine;
    m_settings = settings;
    m_settings.step = std::max(1, settings.step);
    // At a step the run's decoder passes the frames between examined ones on its way (long
    // groups of pictures) and can keep them for the windows: enough for the frames it decodes
    // ahead and for a reader some windows behind.
    if (m_pEngine && m_settings.exactCuts && m_settings.step > 1) {
        m_pEngine->keepDecodedFrames(kKeepSteps * m_settings.step + 2);
        m_bKeeping = true;
    }
    m_timeline.clear();
    m_queue.clear();
    m_nPrevExamined = -1;
    m_nLastKept = -1;
    m_bPrevOpened = false;
    m_nRequestedUpTo = -1;
    m_fPrevDifference = 0.0f;
}

void CCutRefiner::push(int frame, const FrameExam& exam, const FrameSignature* signature,
                       std::vector<std::uint8_t> bits) {
    // The decoder keeps the frames between for a while only: a reader too far behind makes
    // the run wait, instead of leaving it to decode them a second time.
    if (m_bKeeping)
        waitForReader(frame - kReaderSteps * m_settings.step);
    if (signature) {
        FrameSignature s = *signature;
        s.frame = frame;
        m_timeline.add(s);
    }
    Pending p;
    p.out.frame = frame;
    p.out.exam = exam;
    if (exam.cut)
        p.out.bits = std::move(bits);
    const bool inRun = m_nPrevExamined >= 0 && m_timeline.has(m_nPrevExamined);
    if (!signature || !inRun) {
        if (exam.cut)
            m_nLastKept = frame; // the run's first scene, or nothing to judge it by
    } else {
        if (exam.cut)
            p.candidate = frame;
        // Right after a cut the adaptive threshold is high and can hide the next one: when the
        // frames before were read and held a cut, a change as large as the distance opens
        // these frames too (decided once that earlier window is in).
        const bool open = exam.cut;
        const bool conditional =
            !exam.cut && m_bPrevOpened && exam.difference >= m_settings.distance;
        m_bPrevOpened = false;
        if (m_settings.exactCuts && frame - m_nPrevExamined > 1 && (open || conditional)) {
            m_bPrevOpened = true;
            CWindowReader::Request r;
            // From the frame before the earlier examined one, for its difference, unless an
            // earlier window has it.
            r.first = std::max({0, m_nPrevExamined - 1, m_nRequestedUpTo + 1});
            r.last = frame - 1;
            r.previousExamined = m_nPrevExamined;
            r.conditional = conditional;
            r.difference = exam.difference;
            r.previousDifference = m_fPrevDifference;
            r.distance = m_settings.distance;
            r.examined = *signature;
            if (const CSignatureTimeline::Sample* s = m_timeline.at(m_nPrevExamined)) {
                FrameSignature previous;
                previous.frame = m_nPrevExamined;
                std::copy(s->histogram.begin(), s->histogram.end(), previous.histogram.begin());
                r.previous = previous;
            }
            p.previousExamined = m_nPrevExamined;
            p.windowFirst = m_nPrevExamined + 1;
            p.readFirst = std::min(r.first, std::max(0, m_nPrevExamined - 1));
            p.window = m_reader.request(m_pEngine, r);
            p.waiting = true;
            m_nRequestedUpTo = std::max(m_nRequestedUpTo, frame - 1);
        }
    }
    m_nPrevExamined = frame;
    m_fPrevDifference = exam.difference;
    m_queue.push_back(std::move(p));
    if (m_bKeeping) {
        // Later windows start at the frame before this one at the earliest.
        int needed = frame - 1;
        for (const Pending& q : m_queue)
            if (q.waiting)
                needed = std::min(needed, q.readFirst);
        m_pEngine->releaseDecodedBefore(needed);
    }
}

void CCutRefiner::waitForReader(int from) {
    for (Pending& q : m_queue)
        if (q.waiting && q.windowFirst < from)
            q.window.wait();
}

void CCutRefiner::harvest(bool flush) {
    for (std::size_t i = 0; i < m_queue.size(); ++i) {
        Pending& p = m_queue[i];
        if (!p.waiting)
            continue;
        if (!flush && p.window.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            return; // later windows come after this one
        for (const FrameSignature& s : p.window.get())
            if (!m_timeline.has(s.frame))
                m_timeline.add(s);
        p.waiting = false;
        const std::size_t before = m_queue.size();
        locate(i);
        i += m_queue.size() - before; // past the cuts put before it
    }
}

// Applies the rule to every frame between the two examined ones: each frame where it fires is a
// cut, the latest one taking the place of the cut found at the examined frame, earlier ones
// coming as frames of their own. Where the rule fired at the examined frame but no single frame
// between shows a jump, the change was gradual and the cut stays where it was found.
void CCutRefiner::locate(std::size_t index) {
    Pending& p = m_queue[index];
    const int k = p.out.frame;
    const int previousExamined = p.previousExamined;
    for (int j = previousExamined + 1; j < k; ++j)
        if (!m_timeline.has(j))
            return; // the decoder could not give every frame between, or it was not read
    const int before = m_timeline.before(previousExamined);
    float threshold =
        before < 0 ? m_settings.distance
                   : std::min(m_timeline.difference(before, previousExamined) + m_settings.distance,
                              100.0f);
    std::vector<std::pair<int, FrameExam>> cuts;
    for (int j = previousExamined + 1; j <= k; ++j) {
        FrameExam e;
        e.difference = m_timeline.stepDifference(j);
        e.threshold = threshold;
        e.cut = e.difference >= threshold;
        threshold = std::min(e.difference + m_settings.distance, 100.0f);
        if (e.cut)
            cuts.emplace_back(j, e);
    }
    if (cuts.empty())
        return; // gradual: the cut, if any, stays at k
    const auto [latest, latestExam] = cuts.back();
    cuts.pop_back();
    if (p.candidate >= 0) {
        if (latest != k) {
            p.candidate = latest;
            p.out.movedTo = latest;
        }
    } else if (latest == k) {
        p.candidate = k; // the rule at every frame fires at k itself
        p.out.exam.cut = true;
    } else {
        cuts.emplace_back(latest, latestExam);
    }
    std::vector<Pending> extras;
    for (const auto& [j, e] : cuts) {
        Pending extra;
        extra.out.frame = j;
        extra.out.exam = e;
        extra.out.located = true;
        extra.candidate = j;
        extras.push_back(std::move(extra));
    }
    m_queue.insert(m_queue.begin() + static_cast<std::ptrdiff_t>(index),
                   std::make_move_iterator(extras.begin()), std::make_move_iterator(extras.end()));
}

// A decision waits until every frame the guards may look at is known: the examined frames up
// to the look-ahead and the windows among them.
bool CCutRefiner::ready(const Pending& p) const {
    if (p.waiting)
        return false;
    if (p.candidate < 0 || !m_settings.guards)
        return true;
    const int horizon = p.candidate + kLook * m_settings.step;
    if (m_nPrevExamined < horizon)
        return false;
    for (const Pending& q : m_queue)
        if (q.waiting && q.windowFirst <= horizon)
            return false;
    return true;
}

void CCutRefiner::decide(Pending& p) {
    const int c = p.candidate;
    if (c < 0 || !m_settings.guards) {
        if (c >= 0)
            m_nLastKept = c;
        return;
    }
    const float d = m_settings.distance;
    const char* guard = nullptr;
    if (cut_guards::flat(m_timeline, c, d))
        guard = cut_guard::kFlat;
    else if (cut_guards::flash(m_timeline, c, d, kLook))
        guard = cut_guard::kFlash;
    else if (cut_guards::repeat(m_timeline, c, d, m_nLastKept))
        guard = cut_guard::kRepeat;
    else if (cut_guards::fade(m_timeline, c, d))
        guard = cut_guard::kFade;
    if (guard) {
        p.out.exam.cut = false;
        p.out.droppedBy = guard;
        p.out.movedTo = -1;
        p.out.bits.clear();
    } else {
        m_nLastKept = c;
    }
}

std::optional<RefinedFrame> CCutRefiner::pop(bool flush) {
    harvest(flush);
    if (m_queue.empty() || (!flush && !ready(m_queue.front())))
        return std::nullopt;
    Pending p = std::move(m_queue.front());
    m_queue.pop_front();
    decide(p);
    // What the guards and a later window can still reach.
    const int keepFrom = std::min(p.out.frame, p.candidate < 0 ? p.out.frame : p.candidate) -
                         (kLook + 2) * m_settings.step;
    m_timeline.dropBefore(keepFrom);
    return std::move(p.out);
}
