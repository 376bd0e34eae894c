// The built scenora-cli on generated movies: outputs, exit codes, statistics and exports.
#include "movie_support.h"

#include <fstream>
#include <sstream>

using namespace movie_test;

namespace {

// The status starts at -1 so that a result which was never filled in cannot pass for a success.
struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the built program through a shell command, so callers must quote paths themselves. Standard
// error goes to a file in a temporary folder, which keeps it apart from the returned standard
// output; the file is read before the folder object goes out of scope.
Result cli(const std::string& args) {
    TempDir tmp;
    Result r;
    r.out = run(std::string(SCENORA_CLI) + " " + args + " 2>" + quote(tmp / "err"), &r.status);
    std::ifstream e(tmp / "err");
    std::stringstream s;
    s << e.rdbuf();
    r.err = s.str();
    return r;
}

// A file that cannot be opened gives an empty list rather than an error, so callers check the
// number of lines.
std::vector<std::string> lines(const std::string& path) {
    std::ifstream f(path);
    std::vector<std::string> out;
    for (std::string l; std::getline(f, l);)
        out.push_back(l);
    return out;
}

} // namespace

TEST(CliProgram, JsonRecordAtEveryFrame) {
    const Result r = cli(quote(fixture("cuts.avi")) + " --fps max --format json");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, ""); // no progress line: stderr is no terminal
    // Position 0 means that nothing is printed before the record.
    EXPECT_EQ(r.out.find("{\"movie\": \"" + fixture("cuts.avi") +
                         "\", \"complete\": true, \"stopped_at\": null, \"error\": null, "
                         "\"frames\": 150, \"fps\": 25, \"rate\": \"25/1\", \"duration_ms\": 6000, "
                         "\"width\": 160, \"height\": 120, \"tool\": \"scenora-cli\""),
              0u)
        << r.out;
    // With a step of 1 the first cut is found at frame 23. Scene 0 therefore ends with frame 22,
    // at 23 * 40 = 920 ms.
    EXPECT_NE(r.out.find("\"threshold\": 9, \"step\": 1, \"processing_fps\": 25, \"interval\": "
                         "{\"first_frame\": 0, \"frames\": 150}, \"min_scene_length\": 0, "
                         "\"scenes\": [{\"scene\": 0, \"first_frame\": 0, \"last_frame\": 22, "
                         "\"frames\": 23, \"start_ms\": 0, \"end_ms\": 920, \"start\": "
                         "\"00:00:00.000\", \"end\": \"00:00:00.920\"}, {\"scene\": 1, "
                         "\"first_frame\": 23,"),
              std::string::npos)
        << r.out;
    // The closing brackets and the newline are part of the match, which ties scene 4 to the end of
    // the record.
    EXPECT_NE(r.out.find("{\"scene\": 4, \"first_frame\": 121, \"last_frame\": 149, \"frames\": "
                         "29, \"start_ms\": 4840, \"end_ms\": 6000, \"start\": \"00:00:04.840\", "
                         "\"end\": \"00:00:06.000\"}]}\n"),
              std::string::npos)
        << r.out;
}

// At the default 5 fps only every fifth frame is examined, so scenes can begin only at multiples
// of 5, as 25, 55, 85 and 125 do here.
TEST(CliProgram, TextTableAtTheDefaultRate) {
    const Result r = cli(quote(fixture("cuts-noaudio.avi")));
    ASSERT_EQ(r.status, 0) << r.err;
    // The table is taken from its heading onward; the summary line above it is compared
    // separately.
    const std::string table = r.out.substr(r.out.find("Scene"));
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
              "# " + fixture("cuts-noaudio.avi") + ": 150 frames at 25 fps, 00:00:06.000, 160x120");
    EXPECT_EQ(table,
              "Scene    First     Last  Start ms    End ms         Start           End  Frames\n"
              "    0        0       24         0      1000  00:00:00.000  00:00:01.000      25\n"
              "    1       25       54      1000      2200  00:00:01.000  00:00:02.200      30\n"
              "    2       55       84      2200      3400  00:00:02.200  00:00:03.400      30\n"
              "    3       85      124      3400      5000  00:00:03.400  00:00:05.000      40\n"
              "    4      125      149      5000      6000  00:00:05.000  00:00:06.000      25\n");
}

TEST(CliProgram, ExitCodes) {
    const Result usage = cli(quote(fixture("cuts.avi")) + " --threshold 200");
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.err.find("--threshold"), std::string::npos);
    EXPECT_NE(usage.err.find("usage: scenora-cli"), std::string::npos);
    EXPECT_EQ(usage.out, "");

    const Result none = cli("");
    EXPECT_EQ(none.status, 2);

    // An unknown codec counts as bad usage, status 2, whereas the wrong file extension further
    // down is a failed export, status 1.
    const Result codec = cli(quote(fixture("cuts.avi")) + " --codec nosuch");
    EXPECT_EQ(codec.status, 2);

    const Result missing = cli("/nonexistent/movie.avi");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(
        missing.err,
        "scenora-cli: /nonexistent/movie.avi: A disk error occurred while opening the file.\n");

    const Result ext = cli(quote(fixture("cuts.avi")) + " --make-movie /tmp/x.mov");
    EXPECT_EQ(ext.status, 1);
    EXPECT_EQ(ext.err, "scenora-cli: /tmp/x.mov: Could not make a new movie: An invalid file "
                       "extension was used.\n");

    // The movie has no sound to extract. The empty output shows that the scene table was never
    // printed.
    const Result audio = cli(quote(fixture("cuts-noaudio.avi")) + " --extract-audio /tmp/a.avi");
    EXPECT_EQ(audio.status, 1);
    EXPECT_EQ(audio.out, ""); // refused before the detection
}

TEST(CliProgram, StatisticsHaveOneRowPerExaminedFrame) {
    TempDir dir;
    ASSERT_EQ(cli(quote(fixture("cuts.avi")) + " --stats " + quote(dir / "s.csv")).status, 0);
    const auto rows = lines(dir / "s.csv");
    // 150 frames at a step of 5 give 30 rows, and the header makes 31.
    ASSERT_EQ(rows.size(), 31u);
    EXPECT_EQ(rows[0], "frame,time_ms,difference,threshold,cut");
    // The first frame has nothing before it to compare with; it is listed with the full difference
    // of 100 and counts as a cut.
    EXPECT_EQ(rows[1], "0,0,100.000,9.000,1");
    // Row 6 is the sixth examined frame, 5 * 5 = 25, at 1000 ms.
    EXPECT_EQ(rows[6].substr(0, 8), "25,1000,");

    ASSERT_EQ(cli(quote(fixture("cuts.avi")) + " --fps max --stats " + quote(dir / "m.csv")).status,
              0);
    const auto all = lines(dir / "m.csv");
    ASSERT_EQ(all.size(), 151u);
    std::vector<int> cuts;
    // Starts at 1 to skip the header. The last character of a row is its cut flag, and stoi stops
    // at the first comma, which leaves the frame number.
    for (std::size_t i = 1; i < all.size(); ++i)
        if (all[i].back() == '1')
            cuts.push_back(std::stoi(all[i]));
    EXPECT_EQ(cuts, kCutsEveryFrame);
}

// The edit selects scenes 4 and 0, and the clips, the joined movie and the HTML pictures are
// limited to these two.
TEST(CliProgram, ExportsFollowTheEdit) {
    TempDir dir;
    const Result r =
        cli(quote(fixture("cuts.avi")) + " --edit 4,0 --save-clips " + quote(dir / "clips") +
            " --make-movie " + quote(dir / "new.avi") + " --html " + quote(dir / "idx.htm") +
            " --edit-list " + quote(dir / "e.txt") + " --save-scene 2 " + quote(dir / "s2.jpg"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(videoFrames(dir / "clips/scene4.avi"), 25);
    EXPECT_EQ(videoFrames(dir / "clips/scene0.avi"), 25);
    EXPECT_FALSE(std::filesystem::exists(dir / "clips/scene1.avi"));
    // Scene 0 covers frames 0 to 24 and scene 4 covers 125 to 149, so the joined movie has 25 + 25
    // frames.
    EXPECT_EQ(videoFrames(dir / "new.avi"), 50);
    EXPECT_TRUE(std::filesystem::exists(dir / "idx4.jpg"));
    EXPECT_TRUE(std::filesystem::exists(dir / "idx0.jpg"));
    EXPECT_FALSE(std::filesystem::exists(dir / "idx4.avi")); // images only
    EXPECT_EQ(lines(dir / "e.txt").size(), 5u);
    // Scene 2 is not in the edit, so saving a single scene does not depend on it.
    EXPECT_TRUE(std::filesystem::exists(dir / "s2.jpg"));
}

TEST(CliProgram, StreamsAndCodecOfTheWrittenFiles) {
    TempDir dir;
    Result r = cli(quote(fixture("cuts.avi")) + " --streams video --codec ffv1 --make-movie " +
                   quote(dir / "v.avi") + " --edit 1");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ffprobe("-show_entries stream=codec_name -of csv=p=0", dir / "v.avi"), "ffv1\n");
    EXPECT_EQ(videoFrames(dir / "v.avi"), 30);
    EXPECT_EQ(decodeErrors(dir / "v.avi"), "");

    r = cli(quote(fixture("cuts.avi")) + " --streams audio --save-scene 3 " + quote(dir / "a.avi") +
            " --extract-audio " + quote(dir / "all.avi"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(probeStreams(dir / "a.avi").find("video"), std::string::npos);
    EXPECT_EQ(decodeErrors(dir / "all.avi"), "");
}

TEST(CliProgram, InsertedScenesJoinTheTable) {
    const Result r = cli(quote(fixture("cuts.avi")) + " --insert 40 --insert 140 --format csv");
    ASSERT_EQ(r.status, 0) << r.err;
    // The leading newline ties the match to the start of a row. Frame 40 splits the scene 25 to 54
    // into 25 to 39 and 40 to 54.
    EXPECT_NE(r.out.find("\n1,25,39,1000,1600,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n2,40,54,1600,2200,"), std::string::npos) << r.out;
    // Two insertions turn five scenes into seven, so the scene from frame 140 gets number 6 and
    // starts at 140 * 40 = 5600 ms.
    EXPECT_NE(r.out.find("\n6,140,149,5600,6000,"), std::string::npos) << r.out;
    // Frame 25 already begins scene 1, and a duplicate is refused rather than ignored.
    const Result dup = cli(quote(fixture("cuts.avi")) + " --insert 25");
    EXPECT_EQ(dup.status, 1);
    EXPECT_EQ(dup.err, "scenora-cli: " + fixture("cuts.avi") +
                           ": This scene is already in the detection view !\n");
}

// Exact cuts give the every-frame cuts at the default rate; the statistics name the frame a cut
// moved to and the guard column.
TEST(CliProgram, ExactCutsAndGuardsShowInTheStatistics) {
    TempDir dir;
    const Result r = cli(quote(fixture("cuts.avi")) +
                         " --exact-cuts --guards --format csv --stats " + quote(dir / "s.csv"));
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<int> firsts;
    std::istringstream table(r.out);
    std::string row;
    std::getline(table, row); // header
    while (std::getline(table, row))
        firsts.push_back(std::stoi(row.substr(row.find(',') + 1)));
    EXPECT_EQ(firsts, kCutsEveryFrame);
    const auto rows = lines(dir / "s.csv");
    ASSERT_EQ(rows.size(), 31u);
    EXPECT_EQ(rows[0], "frame,time_ms,difference,threshold,cut,dropped_by,moved_to");
    EXPECT_EQ(rows[1], "0,0,100.000,9.000,1,,");
    EXPECT_EQ(rows[6].substr(0, 8), "25,1000,");
    EXPECT_EQ(rows[6].substr(rows[6].size() - 6), ",1,,23");
}
