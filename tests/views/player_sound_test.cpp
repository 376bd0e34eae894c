// The Movie Player with a real sound server: a private PulseAudio server with a null sink whose
// monitor is recorded with parec while the player plays a movie whose picture is white on every
// 25th frame and whose sound clicks at the same instants. The clicks heard are matched with the
// times the player reports showing the white frames. Skips where no sound server can run.
#include "view_test_host.h"
#include "views/MoviePlayer.h"

#include <QAudioDevice>
#include <QEventLoop>
#include <QMediaDevices>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr int kRecordRate = 44100;
constexpr int kFlashEvery = 25;     // frames; the movie runs at 25 frames per second
constexpr double kTolerance = 20.0; // ms between a click heard and its white frame shown

// Runs the event loop as the application does until the condition holds (checked every
// millisecond) or ms pass. (QTest's waits sleep 10 ms at a time, which would hold back the
// player's timer and so its pictures.)
template <typename Condition> bool waitUntil(Condition condition, int ms) {
    if (condition())
        return true;
    QEventLoop loop;
    QTimer check;
    check.setTimerType(Qt::PreciseTimer);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (condition())
            loop.quit();
    });
    check.start(1);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    return condition();
}

void runFor(int ms) {
    waitUntil([] { return false; }, ms);
}

std::int64_t steadyUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// A child process with its standard output on a pipe (or thrown away).
class Child {
public:
    // The child ends with this process (so no server outlives a test that crashed).
    bool start(const std::vector<std::string>& args, bool readOutput) {
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        int fds[2] = {-1, -1};
        if (readOutput && pipe(fds) != 0)
            return false;
        const pid_t parent = getpid();
        m_pid = fork();
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit(127);
            const int null = open("/dev/null", O_WRONLY);
            dup2(readOutput ? fds[1] : null, 1);
            dup2(null, 2);
            if (readOutput) {
                close(fds[0]);
                close(fds[1]);
            }
            execvp(argv[0], argv.data());
            _exit(127);
        }
        if (readOutput) {
            close(fds[1]);
            m_out = fds[0];
        }
        if (m_pid < 0)
            return false;
        // A program that cannot be run ends at once with 127.
        return true;
    }
    int output() const { return m_out; }
    bool running() { return m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0; }
    // Waits for the end of the process; its exit status, or -1.
    int wait() {
        int status = 0;
        if (m_pid <= 0 || waitpid(m_pid, &status, 0) != m_pid)
            return -1;
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void stop() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            wait();
        }
        if (m_out >= 0)
            close(m_out);
        m_out = -1;
    }
    ~Child() { stop(); }

private:
    pid_t m_pid = -1;
    int m_out = -1;
};

// A PulseAudio server of this process only: its own runtime folder, a null sink as the only
// sink, nothing else playing. This process's sound goes there (PULSE_SERVER).
class SoundServer {
public:
    static SoundServer& instance() {
        static SoundServer server;
        return server;
    }
    bool ok() const { return m_bOk; }
    const std::string& why() const { return m_why; }
    const std::string& address() const { return m_address; }

private:
    SoundServer() {
        char pattern[] = "/tmp/scenora-sound-XXXXXX";
        if (!mkdtemp(pattern)) {
            m_why = "no temporary folder";
            return;
        }
        m_dir = pattern;
        m_address = "unix:" + m_dir + "/native";
        setenv("XDG_RUNTIME_DIR", m_dir.c_str(), 1);
        setenv("HOME", m_dir.c_str(), 1); // the server keeps its cookie and state there
        if (!m_server.start(
                {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                 "--disable-shm=yes", "--log-target=stderr", "-L",
                 "module-null-sink sink_name=scenora rate=44100 channels=1", "-L",
                 "module-native-protocol-unix auth-anonymous=1 socket=" + m_dir + "/native"},
                false)) {
            m_why = "pulseaudio cannot be started (install pulseaudio)";
            return;
        }
        for (int i = 0; i < 100 && !m_bOk; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (!m_server.running()) {
                m_why = "pulseaudio ended at once (not installed, or no sound server can run here)";
                return;
            }
            Child info;
            m_bOk =
                info.start({"pactl", "--server=" + m_address, "info"}, false) && info.wait() == 0;
        }
        if (!m_bOk) {
            m_why = "pulseaudio does not answer (or pactl is missing)";
            return;
        }
        setenv("PULSE_SERVER", m_address.c_str(), 1);
    }
    ~SoundServer() {
        m_server.stop();
        if (!m_dir.empty()) {
            std::error_code ec;
            fs::remove_all(m_dir, ec);
        }
    }

    Child m_server;
    std::string m_dir;
    std::string m_address;
    bool m_bOk = false;
    std::string m_why;
};

// Records the null sink's monitor: mono 16-bit samples, and the steady-clock time of the first
// one. Each read gives an upper bound of that time (the samples read were there by then); the
// smallest of them is within a few milliseconds of the truth.
class MonitorRecorder {
public:
    bool start(const std::string& server) {
        if (!m_parec.start({"parec", "--server=" + server, "--device=scenora.monitor", "--raw",
                            "--format=s16le", "--rate=44100", "--channels=1", "--latency-msec=2"},
                           true))
            return false;
        m_thread = std::thread([this] { run(); });
        return true;
    }
    void stop() {
        m_parec.stop();
        if (m_thread.joinable())
            m_thread.join();
    }
    ~MonitorRecorder() { stop(); }

    // Steady-clock microseconds of sample 0.
    std::int64_t firstSampleUs() {
        std::lock_guard lock(m_mutex);
        return m_nFirstUs;
    }
    std::vector<std::int16_t> samples() {
        std::lock_guard lock(m_mutex);
        return m_samples;
    }
    bool waitForSamples(std::size_t n, int ms) {
        return waitUntil(
            [&] {
                std::lock_guard lock(m_mutex);
                return m_samples.size() >= n;
            },
            ms);
    }

private:
    void run() {
        std::vector<std::int16_t> buffer(2048);
        std::size_t odd = 0;
        char carry = 0;
        for (;;) {
            char* dst = reinterpret_cast<char*>(buffer.data());
            if (odd)
                dst[0] = carry;
            const ssize_t got = read(m_parec.output(), dst + odd, buffer.size() * 2 - odd);
            const std::int64_t t = steadyUs();
            if (got <= 0)
                return;
            const std::size_t bytes = odd + static_cast<std::size_t>(got);
            const std::size_t n = bytes / 2;
            odd = bytes % 2;
            if (odd)
                carry = dst[bytes - 1];
            std::lock_guard lock(m_mutex);
            m_samples.insert(m_samples.end(), buffer.begin(), buffer.begin() + n);
            const std::int64_t bound =
                t - static_cast<std::int64_t>((m_samples.size() - 1) * 1000000.0 / kRecordRate);
            m_nFirstUs = std::min(m_nFirstUs, bound);
        }
    }

    Child m_parec;
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::int16_t> m_samples;
    std::int64_t m_nFirstUs = INT64_MAX;
};

// Steady-clock times (µs) at which clicks start in the recording: the first sample louder than
// the tone under them after 200 ms without one.
std::vector<std::int64_t> clickTimes(const std::vector<std::int16_t>& s, std::int64_t firstUs) {
    std::vector<std::int64_t> out;
    long last = -1000000;
    for (long i = 0; i < static_cast<long>(s.size()); ++i) {
        if (std::abs(s[static_cast<std::size_t>(i)]) < 0.45 * 32768)
            continue;
        if (i - last > kRecordRate / 5)
            out.push_back(firstUs + static_cast<std::int64_t>(i * 1000000.0 / kRecordRate));
        last = i;
    }
    return out;
}

// Whether the tone sounds in each 10 ms from..to (steady-clock µs).
bool soundsThroughout(const std::vector<std::int16_t>& s, std::int64_t firstUs, std::int64_t from,
                      std::int64_t to, std::string& where) {
    const long window = kRecordRate / 100;
    for (std::int64_t t = from; t + 10000 <= to; t += 10000) {
        const long i = static_cast<long>((t - firstUs) * kRecordRate / 1000000);
        if (i < 0 || i + window > static_cast<long>(s.size()))
            return false;
        double sum = 0;
        for (long k = i; k < i + window; ++k)
            sum += double(s[static_cast<std::size_t>(k)]) * s[static_cast<std::size_t>(k)];
        if (std::sqrt(sum / window) < 0.03 * 32768) {
            where = std::to_string((t - from) / 1000) + " ms in";
            return false;
        }
    }
    return true;
}

// The last time (steady-clock µs) at which anything sounds, or -1.
std::int64_t lastSound(const std::vector<std::int16_t>& s, std::int64_t firstUs) {
    for (long i = static_cast<long>(s.size()) - 1; i >= 0; --i)
        if (std::abs(s[static_cast<std::size_t>(i)]) > 0.03 * 32768)
            return firstUs + static_cast<std::int64_t>(i * 1000000.0 / kRecordRate);
    return -1;
}

struct Shown {
    int frame;
    std::int64_t us;
};

struct Movie {
    const char* file;
    const char* name;
};
void PrintTo(const Movie& m, std::ostream* os) {
    *os << m.name;
}

class PlayerSoundTest : public ::testing::TestWithParam<Movie> {
protected:
    void SetUp() override {
        SoundServer& server = SoundServer::instance();
        if (!server.ok())
            GTEST_SKIP() << "no sound server: " << server.why();
        testApp();
        const std::string path = std::string(VIEWS_FIXTURE_DIR) + "/" + GetParam().file;
        if (!fs::exists(path))
            GTEST_SKIP() << "fixtures missing: run the views_fixtures test first";
        if (QMediaDevices::defaultAudioOutput().isNull())
            GTEST_SKIP() << "the sound server offers no output";
        ASSERT_TRUE(recorder.start(server.address())) << "parec cannot be started";
        ASSERT_TRUE(recorder.waitForSamples(kRecordRate / 10, 30000)) << "the monitor is silent";
        host.setSceneFrames({0, 50, 100, 150, 200, 250, 300});
        view = std::make_unique<CMoviePlayerView>(&doc, &host);
        view->resize(400, 400);
        view->show();
        view->movie().setFrameShownHook([this](int frame, std::int64_t us) {
            shown.push_back({frame, us});
        });
        ASSERT_TRUE(doc.OnOpenDocument(QString::fromStdString(path)));
        ASSERT_TRUE(waitUntil([&] { return view->movie().ImageSourceWidth() > 0; }, 60000));
        ASSERT_TRUE(view->movie().hasAudioOutput());
    }

    // Waits until the play list has played and the player stands at its start.
    bool waitForEnd(int ms) {
        return waitUntil([&] { return view->movie().CurrentState() == 0; }, ms);
    }

    // Offsets (ms, click heard minus white frame shown) of the white frames shown since index
    // `from` of the frame log; a white frame without a click within 300 ms counts as silent.
    std::vector<double> offsets(std::size_t from, int& silent) {
        const auto clicks = clickTimes(recorder.samples(), recorder.firstSampleUs());
        std::vector<double> out;
        offsetFrames.clear();
        silent = 0;
        for (std::size_t i = from; i < shown.size(); ++i) {
            const Shown& s = shown[i];
            if (s.frame % kFlashEvery != 0 ||
                (s.frame == 0 && std::string(GetParam().name) == "MP3"))
                continue;
            std::int64_t best = INT64_MAX;
            for (std::int64_t c : clicks)
                if (std::llabs(c - s.us) < std::llabs(best))
                    best = c - s.us;
            if (std::llabs(best) > 300000)
                ++silent;
            else {
                out.push_back(best / 1000.0);
                offsetFrames.push_back(s.frame);
            }
        }
        return out;
    }

    TestViewHost host;
    CMoviePlayerDoc doc{&host};
    std::unique_ptr<CMoviePlayerView> view;
    MonitorRecorder recorder;
    std::vector<Shown> shown;
    std::vector<int> offsetFrames; // the white frame of each offset
};

std::string figures(const std::vector<double>& v) {
    if (v.empty())
        return "none";
    std::vector<double> a = v;
    std::sort(a.begin(), a.end());
    double worst = 0;
    for (double x : a)
        worst = std::max(worst, std::abs(x));
    char text[96];
    std::snprintf(text, sizeof text, "median %+.1f ms, max |%.1f| ms, n %zu", a[a.size() / 2],
                  worst, a.size());
    return text;
}

TEST_P(PlayerSoundTest, EveryPlaySoundsWithItsPictures) {
    constexpr int kPlays = 4;
    int sounding = 0;
    std::vector<double> all;
    for (int play = 0; play < kPlays; ++play) {
        const std::size_t from = shown.size();
        const std::int64_t start = steadyUs();
        doc.SetPlayScene(host.scene(1)); // frames 50 .. 99: white at 50 and 75
        ASSERT_EQ(view->movie().CurrentState(), 2);
        ASSERT_TRUE(waitForEnd(30000)) << "play " << play;
        const std::int64_t end = steadyUs();
        runFor(100); // the end of the sound reaches the recording
        // The play sounds when both its clicks are heard while it plays. The first click
        // sounds the moment the play starts, and the recording's times are known only to a few
        // milliseconds: it may seem to come just before the play was asked for.
        const auto clicks = clickTimes(recorder.samples(), recorder.firstSampleUs());
        const std::int64_t heardFrom = start - static_cast<std::int64_t>(kTolerance * 1000);
        if (std::count_if(clicks.begin(), clicks.end(),
                          [&](std::int64_t c) { return c >= heardFrom && c <= end; }) == 2)
            ++sounding;
        int silent = 0;
        const auto o = offsets(from, silent);
        EXPECT_EQ(silent, 0) << "play " << play;
        all.insert(all.end(), o.begin(), o.end());
        for (std::size_t i = 0; i < o.size(); ++i)
            EXPECT_LE(std::abs(o[i]), kTolerance)
                << "play " << play << ", frame " << offsetFrames[i];
    }
    std::printf("%s: sound in %d of %d plays; click to white frame: %s\n", GetParam().name,
                sounding, kPlays, figures(all).c_str());
    EXPECT_EQ(sounding, kPlays);
}

TEST_P(PlayerSoundTest, APlayListPlaysEachScenesOwnFramesAndSound) {
    const CPositionList list = host.scenesAt({3, 1}); // frames 150 .. 199, then 50 .. 99
    doc.SetPlayList(&list);
    ASSERT_TRUE(waitForEnd(30000));
    runFor(150);
    // Each span shows its own frames only, up to its last one.
    std::vector<int> spanOf;
    for (const Shown& s : shown)
        if (s.frame >= 150 && s.frame <= 199)
            spanOf.push_back(0);
        else if (s.frame >= 50 && s.frame <= 99)
            spanOf.push_back(1);
        else
            ADD_FAILURE() << "frame " << s.frame << " is in neither span";
    ASSERT_FALSE(shown.empty());
    EXPECT_TRUE(std::is_sorted(spanOf.begin(), spanOf.end()));
    auto shownAt = [&](int frame) {
        for (const Shown& s : shown)
            if (s.frame == frame)
                return s.us;
        return std::int64_t(-1);
    };
    ASSERT_GE(shownAt(199), 0) << "the first span's last frame";
    ASSERT_GE(shownAt(99), 0) << "the second span's last frame";
    int silent = 0;
    const auto o = offsets(0, silent);
    EXPECT_EQ(silent, 0);
    for (std::size_t i = 0; i < o.size(); ++i)
        EXPECT_LE(std::abs(o[i]), kTolerance) << "frame " << offsetFrames[i];
    // The sound runs without a gap from the first white frame to the last frame's end, and
    // stops with it.
    const auto samples = recorder.samples();
    const std::int64_t end = shownAt(99) + 40000;
    std::string where;
    EXPECT_TRUE(
        soundsThroughout(samples, recorder.firstSampleUs(), shownAt(150), end - 20000, where))
        << "a gap " << where;
    const std::int64_t soundEnd = lastSound(samples, recorder.firstSampleUs());
    std::printf("%s: play list: sound ends %+.1f ms after the last frame's time\n", GetParam().name,
                (soundEnd - end) / 1000.0);
    EXPECT_LE(std::abs(soundEnd - end), kTolerance * 1000);
}

TEST_P(PlayerSoundTest, NoDriftOverTwentySeconds) {
    doc.onCommand(views_cmd::ID_PLAY_MOVIE);
    ASSERT_TRUE(waitUntil([&] { return !shown.empty() && shown.back().frame >= 20 * 25; }, 60000));
    view->movie().Stop();
    runFor(100);
    int silent = 0;
    const auto o = offsets(0, silent);
    EXPECT_EQ(silent, 0);
    ASSERT_GE(o.size(), 20u);
    for (std::size_t i = 0; i < o.size(); ++i)
        EXPECT_LE(std::abs(o[i]), kTolerance) << "frame " << offsetFrames[i];
    // The drift: the mean offset of the last five clicks less that of the first five. (The
    // device's latency estimate settles in the first seconds, which moves the offsets by a few
    // milliseconds; the clock itself must not run away.)
    double head = 0, tail = 0;
    for (int i = 0; i < 5; ++i) {
        head += o[static_cast<std::size_t>(i)] / 5;
        tail += o[o.size() - 1 - static_cast<std::size_t>(i)] / 5;
    }
    std::printf("%s: over 20 s: %s; drift %+.1f ms\n", GetParam().name, figures(o).c_str(),
                tail - head);
    EXPECT_LE(std::abs(tail - head), 10.0);
}

// A device that takes the sound but never plays it (here a suspended sink) is given up on: the
// status bar says so and the pictures go on by the wall clock.
TEST_P(PlayerSoundTest, ADeviceThatNeverPlaysIsGivenUpOnAndSaysSo) {
    auto suspend = [](bool on) {
        Child pactl;
        return pactl.start({"pactl", "--server=" + SoundServer::instance().address(),
                            "suspend-sink", "scenora", on ? "1" : "0"},
                           false) &&
               pactl.wait() == 0;
    };
    ASSERT_TRUE(suspend(true));
    doc.SetPlayScene(host.scene(2)); // frames 100 .. 149
    const bool ended = waitForEnd(30000);
    suspend(false);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(host.m_status.startsWith(QStringLiteral("Playing without sound: the sound device")))
        << host.m_status.toStdString();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().frame, 149); // the scene played to its end without sound
}

INSTANTIATE_TEST_SUITE_P(Sound, PlayerSoundTest,
                         ::testing::Values(Movie{"clicks.avi", "PCM"},
                                           Movie{"clicks-mp3.avi", "MP3"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
