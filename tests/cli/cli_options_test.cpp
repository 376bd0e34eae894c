/*
 * Tests the command line tool inside the test process: argument parsing, the text formats, and
 * whole runs of runCli. The runs use an engine with scripted shots in place of a decoded movie,
 * made by a factory that each test passes in, with both output streams captured as strings.
 * Scripted frames last 40 ms, so a scene's end time is its last frame plus one, times 40. Derived
 * engines throw errors or raise signals in the middle of a run. The signal test installs the
 * process-wide handler before it raises anything and puts the default actions back at the end.
 */
#include "cli/CliOptions.h"
#include "cli/CliRun.h"
#include "scripted_engine.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>

using namespace cli;

// All options go into one call, so the test also shows that none swallows the arguments of the
// next.
TEST(CliOptions, ParsesEveryOption) {
    const ParseResult r = parseArguments({"m.avi",
                                          "--threshold",
                                          "20",
                                          "--fps",
                                          "max",
                                          "--interval",
                                          "10",
                                          "2.5s",
                                          "--insert",
                                          "7",
                                          "--insert",
                                          "00:00:01.5",
                                          "--format",
                                          "json",
                                          "--streams",
                                          "video",
                                          "--codec",
                                          "mjpeg",
                                          "--edit",
                                          "2,0,2",
                                          "--save-clips",
                                          "d",
                                          "--save-scene",
                                          "1",
                                          "s.jpg",
                                          "--make-movie",
                                          "n.avi",
                                          "--extract-audio",
                                          "a.avi",
                                          "--html",
                                          "i.htm",
                                          "--with-clips",
                                          "--edit-list",
                                          "e.txt",
                                          "--stats",
                                          "s.csv",
                                          "--output-dir",
                                          "out",
                                          "--name",
                                          "$MOVIE-$SCENE.png",
                                          "--images",
                                          "3",
                                          "--jobs",
                                          "2",
                                          "--min-scene-length",
                                          "12",
                                          "--quiet",
                                          "--verbose",
                                          "--",
                                          "--odd name.avi"});
    // Has to be fatal, since the options are dereferenced right below.
    ASSERT_TRUE(r.options) << r.error;
    const CliOptions& o = *r.options;
    // After the bare -- even a name that starts with dashes counts as a movie.
    EXPECT_EQ(o.movies, (std::vector<std::string>{"m.avi", "--odd name.avi"}));
    EXPECT_EQ(o.threshold, 20);
    // The word max is stored as 0, while a literal 0 is refused as bad usage in the next test.
    EXPECT_EQ(o.fps, 0);
    ASSERT_TRUE(o.interval);
    // A bare number is kept as frames; one with an s, or in clock form such as 00:00:01.5, is kept
    // as seconds.
    EXPECT_EQ(o.interval->first.frames, 10);
    EXPECT_DOUBLE_EQ(o.interval->second.seconds, 2.5);
    ASSERT_EQ(o.inserts.size(), 2u);
    EXPECT_DOUBLE_EQ(o.inserts[1].seconds, 1.5);
    EXPECT_EQ(o.format, OutputFormat::Json);
    EXPECT_EQ(o.streams, StreamChoice::Video);
    EXPECT_EQ(o.codec, "mjpeg");
    // An edit keeps its order and its repeats: scene 2 is played twice.
    EXPECT_EQ(*o.edit, (std::vector<int>{2, 0, 2}));
    EXPECT_EQ(o.saveScene, std::make_pair(1, std::string("s.jpg")));
    EXPECT_TRUE(o.withClips);
    EXPECT_EQ(o.stats, "s.csv");
    EXPECT_EQ(o.outputDir, "out");
    EXPECT_EQ(o.nameTemplate, "$MOVIE-$SCENE.png");
    EXPECT_EQ(o.images, 3);
    EXPECT_EQ(o.jobs, 2);
    EXPECT_EQ(o.minSceneLength->frames, 12);
    EXPECT_TRUE(o.quiet && o.verbose);
    // The options are copied out before the temporary result dies. With only a movie given, they
    // show the defaults.
    const CliOptions d = *parseArguments({"m.avi"}).options;
    EXPECT_EQ(d.threshold, 9);
    EXPECT_EQ(d.fps, 5);
    EXPECT_FALSE(d.edit);
    // Help and version need no movie, although an empty argument list is an error.
    EXPECT_TRUE(parseArguments({"--help"}).help);
    EXPECT_TRUE(parseArguments({"--version"}).version);
}

TEST(CliOptions, RejectsBadUsage) {
    // Some rows differ from accepted input by one detail: an interval lacks its length or has
    // length zero in either unit, --with-clips comes without --html, the seconds of a clock time
    // exceed 59, a name template holds a slash.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"m.avi", "--threshold", "101"},
        {"m.avi", "--threshold", "x"},
        {"m.avi", "--fps", "0"},
        {"m.avi", "--fps"},
        {"m.avi", "--interval", "5"},
        {"m.avi", "--interval", "5", "0"},
        {"m.avi", "--interval", "5", "0s"},
        {"m.avi", "--insert", "1:2:3:4"},
        {"m.avi", "--insert", "00:61"},
        {"m.avi", "--insert", "-3"},
        {"m.avi", "--min-scene-length", "x"},
        {"m.avi", "--format", "xml"},
        {"m.avi", "--streams", "none"},
        {"m.avi", "--edit", "1,,2"},
        {"m.avi", "--edit", "-1"},
        {"m.avi", "--with-clips"},
        {"m.avi", "--bogus"},
        {"m.avi", "--save-scene", "1"},
        {"m.avi", "--name", "dir/x"},
        {"m.avi", "--images", "0"},
        {"m.avi", "--jobs", "0"},
    };
    for (const auto& args : bad) {
        const ParseResult r = parseArguments(args);
        // The empty argument list has no last element, so it is labelled separately.
        EXPECT_FALSE(r.options) << (args.empty() ? "(none)" : args.back());
        EXPECT_FALSE(r.error.empty());
    }
}

TEST(CliOptions, FramesAndTimes) {
    struct Case {
        const char* text;
        long long frameAt25;
        long long framesIn2997;
    } cases[] = {
        {"120", 120, 120},       {"12.5s", 312, 375}, {"00:01:02.500", 1562, 1873},
        {"01:02.5", 1562, 1873}, {"0.04s", 1, 1},     {"1:00:00", 90000, 107892},
    };
    for (const Case& c : cases) {
        FrameOrTime f;
        ASSERT_TRUE(parseFrameOrTime(c.text, f)) << c.text;
        EXPECT_EQ(frameAt(f, 25.0), c.frameAt25) << c.text;
        EXPECT_EQ(framesIn(f, 30000.0 / 1001), c.framesIn2997) << c.text;
    }
}

// Each bad byte gets its own replacement character: in the second JSON string E9, C0, AF, E2 and
// 82 make five, while the valid pair C3 A9 stays as it is.
TEST(CliTable, FormatsAndEscaping) {
    EXPECT_EQ(formatTimecode(0), "00:00:00.000");
    // 3723004 ms is 3600000 + 120000 + 3000 + 4, so one hour, two minutes, three seconds and four
    // milliseconds.
    EXPECT_EQ(formatTimecode(3723004), "01:02:03.004");
    // The rate comes as a fraction; it is printed with up to eight decimals here, and without
    // trailing zeros, as 12.5 shows.
    EXPECT_EQ(formatRate(30000, 1001), "29.97002997");
    EXPECT_EQ(formatRate(25, 2), "12.5");
    EXPECT_EQ(jsonEscape("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
    // UTF-8 stays; stray bytes, overlong forms and cut sequences become U+FFFD.
    EXPECT_EQ(jsonEscape("\xC3\xA9t\xE9\xC0\xAF\xE2\x82"),
              "\"\xC3\xA9t\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");
    EXPECT_EQ(csvField("a,b \"c\""), "\"a,b \"\"c\"\"\"");
    // A placeholder ends where its name ends, not at the end of the word, so $SCENERY becomes the
    // scene number followed by RY.
    EXPECT_EQ(expandName("$MOVIE-${SCENE}x$SCENERY", "holiday", 7), "holiday-7x7RY");
    MovieRecord m;
    m.path = "/x/\"m\".avi";
    m.frames = 300;
    m.rate = 25;
    m.durationMs = 12000;
    // Each row holds scene, first frame, last frame, start and end in ms. The last frame is
    // included, so 100 to 299 counts 200 frames and ends at 300 * 40 = 12000 ms.
    m.rows = {{0, 0, 99, 0, 4000}, {1, 100, 299, 4000, 12000}};
    const std::string json = formatRecord(OutputFormat::Json, m);
    EXPECT_NE(json.find("\"movie\": \"/x/\\\"m\\\".avi\", \"complete\": true"), std::string::npos);
    EXPECT_NE(json.find("{\"scene\": 1, \"first_frame\": 100, \"last_frame\": 299, \"frames\": "
                        "200, \"start_ms\": 4000, \"end_ms\": 12000, \"start\": \"00:00:04.000\", "
                        "\"end\": \"00:00:12.000\"}"),
              std::string::npos)
        << json;
    EXPECT_EQ(json.back(), '\n');
    EXPECT_EQ(json.find('\n'), json.size() - 1); // one line a movie
    // Drops the first twelve characters and the last one, hence the size less 13; what remains
    // must equal the last CSV column.
    const std::string version = versionText().substr(12, versionText().size() - 13);
    EXPECT_EQ(formatRecord(OutputFormat::Csv, m),
              "0,0,99,0,4000,00:00:00.000,00:00:04.000,100,\"/x/\"\"m\"\".avi\",1,0,1,0,0," +
                  version +
                  "\n1,100,299,4000,12000,00:00:04.000,00:00:12.000,200,\"/x/\"\"m\"\".avi\","
                  "1,0,1,0,0," +
                  version + "\n");
}

namespace {
// Gives each frame the number of its shot by integer division. With 250 frames and a shot every
// 50, frames 0 to 49 get 0 and 200 to 249 get 4, so the cuts fall at 50, 100, 150 and 200. The
// divisor must not be 0.
std::vector<int> shots(int frames, int every) {
    std::vector<int> s(frames);
    for (int i = 0; i < frames; ++i)
        s[i] = i / every;
    return s;
}

struct CliResult {
    int status;
    std::string out, err;
};
// Runs the tool on a scripted movie and returns its exit status with both streams. The default
// failAt of -1 matches no frame, so nothing fails unless a test asks for it. The factory captures
// by reference, which holds because runCli returns before the arguments go out of scope.
CliResult run(std::vector<std::string> args, int frames = 250, int every = 50, int failAt = -1) {
    std::ostringstream out, err;
    const int status = runCli(
        args,
        [&] {
            auto e = std::make_unique<ScriptedEngine>(shots(frames, every), frames * 40);
            e->failAtFrame = failAt;
            return e;
        },
        out, err, false);
    return {status, out.str(), err.str()};
}

// The scene rows of CSV output, without the columns that say how they were made.
std::string rowsOf(const std::string& csv) {
    std::istringstream in(csv);
    std::string line, rows;
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        // Splits at every comma without regard to quotes, so the movie paths used with this helper
        // must not contain one.
        std::vector<std::string> fields;
        std::istringstream f(line);
        for (std::string field; std::getline(f, field, ',');)
            fields.push_back(field);
        std::string row;
        // Keeps the eight columns from the scene number to the frame count; at() throws if a row
        // is too short. Column 8, the path, is left out.
        for (int i = 0; i < 8; ++i)
            row += (i ? "," : "") + fields.at(i);
        // Column 9 is 1 for a complete run; any other value marks the row.
        rows += row + (fields.at(9) == "1" ? "" : " incomplete") + "\n";
    }
    return rows;
}
} // namespace

// The default of 5 fps looks at every fifth frame of a 25 fps movie. The scripted cuts are
// multiples of 50, so they are still found at their exact frames.
TEST(CliRun, ExitCodesAndOutputs) {
    const CliResult ok = run({"/m/five.avi", "--format", "csv"});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out.substr(0, ok.out.find('\n') + 1), csvHeader());
    EXPECT_EQ(rowsOf(ok.out), "0,0,49,0,2000,00:00:00.000,00:00:02.000,50\n"
                              "1,50,99,2000,4000,00:00:02.000,00:00:04.000,50\n"
                              "2,100,149,4000,6000,00:00:04.000,00:00:06.000,50\n"
                              "3,150,199,6000,8000,00:00:06.000,00:00:08.000,50\n"
                              "4,200,249,8000,10000,00:00:08.000,00:00:10.000,50\n");
    EXPECT_TRUE(ok.err.empty()) << ok.err; // no progress when stderr is no terminal

    // Status 2 stands for arguments that cannot be right, even when this shows only once the
    // movie's length is known; status 1 is for work that failed. The interval of 9 s for 2 s
    // starts at frame 225 and takes 50 frames, so it would end at 274, past the last frame 249.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err; // a part of stderr
    } cases[] = {
        {{"/m/five.avi", "--fps", "zero"}, 2, "usage: scenora-cli"},
        {{"/m/missing.avi"}, 1, "scenora-cli: /m/missing.avi: message 9\n"},
        {{"/m/five.avi", "--insert", "50"},
         1,
         "scenora-cli: /m/five.avi: This scene is already in the detection view !\n"},
        {{"/m/five.avi", "--insert", "250"}, 2, "the movie's last frame is 249"},
        {{"/m/five.avi", "--interval", "200", "60"}, 2, "lies outside the movie's frames 0 to 249"},
        {{"/m/five.avi", "--interval", "9s", "2s"}, 2, "frames 225 to 274"},
        {{"/m/five.avi", "--edit", "9", "--edit-list", "/tmp/x.txt"}, 1, "there is no scene 9"},
        {{"/m/five.avi", "--edit-list", "/nonexistent-dir/e.txt"},
         1,
         "scenora-cli: /nonexistent-dir/e.txt: the folder /nonexistent-dir does not exist\n"},
        {{"/m/a.avi", "/m/b.avi", "--make-movie", "/tmp/x.avi"}, 2, "needs $MOVIE"},
    };
    for (const Case& c : cases) {
        const CliResult r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.back() << ": " << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args.back() << ": " << r.err;
    }
}

// The interval starts at 0.8 * 25 = frame 20 and covers 100 frames, up to 119, so only the cuts at
// 50 and 100 are found. The last scene still runs to the movie's end. The insertion at 5.2 s,
// frame 130, lies beyond the interval and splits that scene in two.
TEST(CliRun, IntervalRateAndInsertion) {
    const CliResult r = run({"/m/m.avi", "--fps", "max", "--interval", "0.8s", "100", "--insert",
                             "5.2s", "--format", "csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(rowsOf(r.out), "0,20,49,800,2000,00:00:00.800,00:00:02.000,30\n"
                             "1,50,99,2000,4000,00:00:02.000,00:00:04.000,50\n"
                             "2,100,129,4000,5200,00:00:04.000,00:00:05.200,30\n"
                             "3,130,249,5200,10000,00:00:05.200,00:00:10.000,120\n");
}

// The cuts at 50 and 100 come before the failure at 120, so three scenes are listed. The last one
// ends at 119, the last frame that could be examined, and its end time is 120 * 40 = 4800 ms.
TEST(CliRun, AnUndecodableFrameEndsTheRunWithTheScenesFoundSoFar) {
    const CliResult r = run({"/m/m.avi", "--fps", "max", "--format", "csv"}, 250, 50, 120);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("scenora-cli: /m/m.avi: frame 120: message 17\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(rowsOf(r.out), "0,0,49,0,2000,00:00:00.000,00:00:02.000,50 incomplete\n"
                             "1,50,99,2000,4000,00:00:02.000,00:00:04.000,50 incomplete\n"
                             "2,100,119,4000,4800,00:00:04.000,00:00:04.800,20 incomplete\n");
}

namespace {
// Engines that fail where no caller expects it: in the movie's length, or with an exception
// the library never throws.
class ThrowingEngine : public ScriptedEngine {
public:
    // Kind 0 fails with the library's own error type when asked for the length, kind 1 with a
    // standard exception when asked for the frame count.
    explicit ThrowingEngine(int kind) : ScriptedEngine(shots(250, 50), 10000), m_nKind(kind) {}
    int durationMs() const override {
        if (m_nKind == 0)
            throw CLibraryError{14};
        return ScriptedEngine::durationMs();
    }
    int frameCount() const override {
        if (m_nKind == 1)
            throw std::runtime_error("broken engine");
        return ScriptedEngine::frameCount();
    }

private:
    int m_nKind;
};
} // namespace

TEST(CliRun, NoFailureLeavesTheToolUncaught) {
    const struct {
        int kind;
        const char* err;
    } cases[] = {
        {0, "scenora-cli: /m/odd.avi: message 14\n"},
        {1, "scenora-cli: /m/odd.avi: unexpected failure: broken engine\n"},
    };
    for (const auto& c : cases) {
        // One job runs in this process and two jobs use children, so both paths must turn the
        // exception into status 1.
        for (const char* jobs : {"1", "2"}) {
            std::ostringstream out, err;
            const int status = runCli(
                {"/m/odd.avi", "/m/odd2.avi", "--jobs", jobs},
                [&] { return std::make_unique<ThrowingEngine>(c.kind); }, out, err, false);
            EXPECT_EQ(status, 1) << err.str();
            // Children report on the process's own stderr.
            if (std::string(jobs) == "1") {
                EXPECT_NE(err.str().find(c.err), std::string::npos) << err.str();
            }
        }
    }
}

namespace {
// Sends a signal at frame 100 of the run, or in the middle of a save, which then fails the way
// an aborted AVI save does: without touching its target.
class InterruptingEngine : public ScriptedEngine {
public:
    InterruptingEngine(std::vector<int> shots, int ms, int signal)
        : ScriptedEngine(std::move(shots), ms), m_nSignal(signal) {}
    FrameExam examineCurrent() override {
        // std::raise returns only after the handler has run, so the interrupt is already noted
        // when frame 100 is examined.
        if (position() == 100)
            std::raise(m_nSignal);
        // The front end notices the signal on its own thread; frames after it come slowly so
        // that the run ends long before the next cut at frame 150, however loaded the machine is.
        if (position() > 100)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return ScriptedEngine::examineCurrent();
    }
    void saveJoined(StreamWriter, const std::vector<WriteSpan>&, const std::string&) override {
        reportProgress(10);
        std::raise(m_nSignal);
        // A nonzero answer to the progress report is the request to stop. If the signal went
        // unnoticed, the save would end normally and the expected exit status would not come.
        if (reportProgress(20) != 0)
            throw CLibraryError{0};
    }
    int m_nSignal;
};
} // namespace

TEST(CliRun, SignalsStopDetectionAndAbortASave) {
    // Without the handler the default action of these signals would end the test program itself.
    // It serves all six runs below, so no run may inherit the interrupt of the one before it.
    installInterruptHandler();
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // mkdtemp writes the final name into this buffer, so it must be a writable array and be
        // filled afresh for each signal.
        char dir[] = "/tmp/scenora-cli-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        const std::string movie = std::string(dir) + "/new.avi";
        const std::string list = std::string(dir) + "/e.txt";
        std::ostringstream out, err;
        const int status = runCli(
            {"/m/m.avi", "--fps", "max", "--format", "csv", "--edit-list", list},
            [&] { return std::make_unique<InterruptingEngine>(shots(250, 50), 10000, signal); },
            out, err, false);
        // The shell's convention for a process ended by a signal: SIGINT, number 2, gives 130.
        EXPECT_EQ(status, 128 + signal) << err.str();
        // The run ended soon after frame 100, at the frame it names; the scenes found so far
        // are listed as incomplete, the last one ending there, and no export ran.
        const std::string said = "scenora-cli: /m/m.avi: Stopped at frame ";
        const std::size_t at = err.str().find(said);
        ASSERT_NE(at, std::string::npos) << err.str();
        // stoi reads the digits and ignores the text after them.
        const int stopped = std::stoi(err.str().substr(at + said.size()));
        EXPECT_GE(stopped, 100);
        // At frame 150 a fourth scene would begin and the three rows below would no longer fit.
        EXPECT_LT(stopped, 150);
        // The third row follows from the frame reported: stopped at 103, it ends at 104 * 40 =
        // 4160 ms and has 103 - 99 = 4 frames.
        EXPECT_EQ(rowsOf(out.str()), "0,0,49,0,2000,00:00:00.000,00:00:02.000,50 incomplete\n"
                                     "1,50,99,2000,4000,00:00:02.000,00:00:04.000,50 incomplete\n"
                                     "2,100," +
                                         std::to_string(stopped) + ",4000," +
                                         std::to_string((stopped + 1) * 40) + ",00:00:04.000," +
                                         formatTimecode((stopped + 1) * 40) + "," +
                                         std::to_string(stopped - 99) + " incomplete\n")
            << signal;
        EXPECT_FALSE(std::filesystem::exists(list));

        // A save stopped half-way keeps the file it would have replaced.
        std::ofstream(movie) << "older";
        std::ostringstream out3, err3;
        // With 90 frames the detection never reaches frame 100, so the signal is first raised
        // inside the save.
        const int aborted = runCli(
            {"/m/m.avi", "--make-movie", movie, "--edit-list", list},
            [&] { return std::make_unique<InterruptingEngine>(shots(90, 50), 3600, signal); }, out3,
            err3, false);
        EXPECT_EQ(aborted, 128 + signal);
        // Compared as a whole, so the interruption is reported once and nothing else is said.
        EXPECT_EQ(err3.str(), "scenora-cli: " + movie + ": interrupted; nothing more is written\n");
        std::ifstream in(movie);
        std::string kept;
        in >> kept;
        EXPECT_EQ(kept, "older");
        EXPECT_FALSE(std::filesystem::exists(list)); // no later export
        std::filesystem::remove_all(dir);
    }
    // Signal actions belong to the whole process and would otherwise carry over into later tests.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
}
