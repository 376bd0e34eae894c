#include "cli/CliOptions.h"
#include "cli/CliRun.h"
#include "scripted_engine.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace cli;

TEST(CliOptions, ParsesEveryOption) {
    const ParseResult r = parseArguments({"m.avi",        "--threshold",
                                          "20",           "--fps",
                                          "max",          "--interval",
                                          "10",           "50",
                                          "--insert",     "7",
                                          "--insert",     "9",
                                          "--format",     "json",
                                          "--streams",    "video",
                                          "--codec",      "mjpeg",
                                          "--edit",       "2,0,2",
                                          "--save-clips", "d",
                                          "--save-scene", "1",
                                          "s.jpg",        "--make-movie",
                                          "n.avi",        "--extract-audio",
                                          "a.avi",        "--html",
                                          "i.htm",        "--with-clips",
                                          "--edit-list",  "e.txt",
                                          "--stats",      "s.csv"});
    ASSERT_TRUE(r.options) << r.error;
    const CliOptions& o = *r.options;
    EXPECT_EQ(o.movie, "m.avi");
    EXPECT_EQ(o.threshold, 20);
    EXPECT_EQ(o.fps, 0);
    EXPECT_EQ(o.interval, std::make_pair(10, 50));
    EXPECT_EQ(o.inserts, (std::vector<int>{7, 9}));
    EXPECT_EQ(o.format, OutputFormat::Json);
    EXPECT_EQ(o.streams, StreamChoice::Video);
    EXPECT_EQ(o.codec, "mjpeg");
    EXPECT_EQ(*o.edit, (std::vector<int>{2, 0, 2}));
    EXPECT_EQ(o.saveScene, std::make_pair(1, std::string("s.jpg")));
    EXPECT_TRUE(o.withClips);
    EXPECT_EQ(o.stats, "s.csv");
    const CliOptions d = *parseArguments({"m.avi"}).options;
    EXPECT_EQ(d.threshold, 9);
    EXPECT_EQ(d.fps, 5);
    EXPECT_FALSE(d.edit);
}

TEST(CliOptions, RejectsBadUsage) {
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"a.avi", "b.avi"},
        {"m.avi", "--threshold", "101"},
        {"m.avi", "--threshold", "x"},
        {"m.avi", "--fps", "0"},
        {"m.avi", "--fps"},
        {"m.avi", "--interval", "5"},
        {"m.avi", "--interval", "5", "0"},
        {"m.avi", "--format", "xml"},
        {"m.avi", "--streams", "none"},
        {"m.avi", "--edit", "1,,2"},
        {"m.avi", "--edit", "-1"},
        {"m.avi", "--with-clips"},
        {"m.avi", "--bogus"},
        {"m.avi", "--save-scene", "1"},
    };
    for (const auto& args : bad) {
        const ParseResult r = parseArguments(args);
        EXPECT_FALSE(r.options) << (args.empty() ? "(none)" : args.back());
        EXPECT_FALSE(r.error.empty());
    }
}

TEST(CliTable, FormatsAndEscaping) {
    EXPECT_EQ(formatClock(0), "0:00:00.000");
    EXPECT_EQ(formatClock(3723004), "1:02:03.004");
    EXPECT_EQ(jsonEscape("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
    const MovieSummary m{"/x/\"m\".avi", 300, 25, 12000, 320, 240};
    const std::vector<SceneRow> rows = {{0, 0, 99, 0, 3999}, {1, 100, 299, 4000, 12000}};
    EXPECT_EQ(formatTable(OutputFormat::Json, m, rows),
              "{\"movie\": \"/x/\\\"m\\\".avi\", \"frames\": 300, \"fps\": 25, \"duration_ms\": "
              "12000, \"width\": 320, \"height\": 240, \"scenes\": [{\"scene\": 0, "
              "\"first_frame\": 0, \"last_frame\": 99, \"start_ms\": 0, \"end_ms\": 3999}, "
              "{\"scene\": 1, \"first_frame\": 100, \"last_frame\": 299, \"start_ms\": 4000, "
              "\"end_ms\": 12000}]}\n");
    EXPECT_EQ(formatTable(OutputFormat::Csv, m, rows),
              "scene,first_frame,last_frame,start_ms,end_ms,start,end,frames\n"
              "0,0,99,0,3999,0:00:00.000,0:00:03.999,100\n"
              "1,100,299,4000,12000,0:00:04.000,0:00:12.000,200\n");
    const std::string text = formatTable(OutputFormat::Text, m, rows);
    EXPECT_NE(
        text.find(
            "    1      100      299      4000     12000  0:00:04.000  0:00:12.000     200\n"),
        std::string::npos)
        << text;
}

namespace {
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
CliResult run(std::vector<std::string> args, int frames = 250, int every = 50) {
    std::ostringstream out, err;
    const int status = runCli(
        args, std::make_unique<ScriptedEngine>(shots(frames, every), frames * 40), out, err, false);
    return {status, out.str(), err.str()};
}
} // namespace

TEST(CliRun, ExitCodesAndOutputs) {
    const CliResult ok = run({"/m/five.avi", "--format", "csv"});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out, "scene,first_frame,last_frame,start_ms,end_ms,start,end,frames\n"
                      "0,0,49,0,1999,0:00:00.000,0:00:01.999,50\n"
                      "1,50,99,2000,3999,0:00:02.000,0:00:03.999,50\n"
                      "2,100,149,4000,5999,0:00:04.000,0:00:05.999,50\n"
                      "3,150,199,6000,7999,0:00:06.000,0:00:07.999,50\n"
                      "4,200,249,8000,10000,0:00:08.000,0:00:10.000,50\n");
    EXPECT_TRUE(ok.err.empty()) << ok.err; // no progress when stderr is no terminal

    const CliResult usage = run({"/m/five.avi", "--fps", "zero"});
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.err.find("usage: scenora-cli"), std::string::npos);
    EXPECT_TRUE(usage.out.empty());

    const CliResult missing = run({"/m/missing.avi"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "message 9\n");

    const CliResult dup = run({"/m/five.avi", "--insert", "50"});
    EXPECT_EQ(dup.status, 1);
    EXPECT_EQ(dup.err, "This scene is already in the detection view !\n");

    const CliResult noScene = run({"/m/five.avi", "--edit", "9", "--edit-list", "/tmp/x.txt"});
    EXPECT_EQ(noScene.status, 1);
    EXPECT_NE(noScene.err.find("there is no scene 9"), std::string::npos);

    const CliResult badDir = run({"/m/five.avi", "--edit-list", "/nonexistent-dir/e.txt"});
    EXPECT_EQ(badDir.status, 1);
    EXPECT_EQ(badDir.err, "All or part of the path is invalid.\n");
}

TEST(CliRun, IntervalRateAndInsertion) {
    const CliResult r = run({"/m/m.avi", "--fps", "max", "--interval", "20", "100", "--insert",
                             "130", "--format", "json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\"movie\": \"/m/m.avi\", \"frames\": 250, \"fps\": 25, \"duration_ms\": "
                     "10000, \"width\": 4, \"height\": 2, \"scenes\": [{\"scene\": 0, "
                     "\"first_frame\": 20, \"last_frame\": 49, \"start_ms\": 800, \"end_ms\": "
                     "1999}, {\"scene\": 1, \"first_frame\": 50, \"last_frame\": 99, "
                     "\"start_ms\": 2000, \"end_ms\": 3999}, {\"scene\": 2, \"first_frame\": 100, "
                     "\"last_frame\": 129, \"start_ms\": 4000, \"end_ms\": 5199}, {\"scene\": 3, "
                     "\"first_frame\": 130, \"last_frame\": 249, \"start_ms\": 5200, \"end_ms\": "
                     "10000}]}\n");
}

namespace {
// Presses Ctrl-C at frame 100 of the run, or in the middle of a save, which then fails the way
// an aborted AVI save does after writing part of its file.
class InterruptingEngine : public ScriptedEngine {
public:
    using ScriptedEngine::ScriptedEngine;
    FrameExam examineCurrent() override {
        if (position() == 100)
            std::raise(SIGINT);
        // The front end notices Ctrl-C on its own thread; frames after it come slowly so that
        // the run ends long before the next cut at frame 150, however loaded the machine is.
        if (position() > 100)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return ScriptedEngine::examineCurrent();
    }
    void saveJoined(StreamWriter, const std::vector<WriteSpan>&, const std::string& path) override {
        std::ofstream(path) << "partial";
        reportProgress(10);
        std::raise(SIGINT);
        if (reportProgress(20) != 0)
            throw CLibraryError{0};
    }
};
} // namespace

TEST(CliRun, CtrlCStopsDetectionAndAbortsASave) {
    installInterruptHandler();
    char dir[] = "/tmp/scenora-cli-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string movie = std::string(dir) + "/new.avi";
    std::ostringstream out, err;
    const int status =
        runCli({"/m/m.avi", "--fps", "max", "--format", "csv"},
               std::make_unique<InterruptingEngine>(shots(250, 50), 10000), out, err, false);
    EXPECT_EQ(status, 0) << err.str();
    // The run ended just after frame 100 and the scenes found so far are listed.
    EXPECT_EQ(out.str(), "scene,first_frame,last_frame,start_ms,end_ms,start,end,frames\n"
                         "0,0,49,0,1999,0:00:00.000,0:00:01.999,50\n"
                         "1,50,99,2000,3999,0:00:02.000,0:00:03.999,50\n"
                         "2,100,249,4000,10000,0:00:04.000,0:00:10.000,150\n");

    std::ostringstream out3, err3;
    const int aborted =
        runCli({"/m/m.avi", "--make-movie", movie},
               std::make_unique<InterruptingEngine>(shots(90, 50), 3600), out3, err3, false);
    EXPECT_EQ(aborted, 1);
    EXPECT_EQ(err3.str(), "scenora-cli: interrupted\n");
    EXPECT_FALSE(std::filesystem::exists(movie));
    std::filesystem::remove_all(dir);
}
