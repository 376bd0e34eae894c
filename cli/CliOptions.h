// Command line of scenora-cli: parsing into options, the help text, and the scene records.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cli {

enum class OutputFormat { Text, Csv, Json };
enum class StreamChoice { Both, Video, Audio };

// A frame number, or a time (seconds, or a timecode) that becomes one once the movie is open.
struct FrameOrTime {
    long long frames = 0;
    double seconds = -1; // a time when not negative
    bool isTime() const { return seconds >= 0; }
};

// "120" (frames), "12.5s" (seconds), "01:02.5" or "00:01:02.500" (timecode).
bool parseFrameOrTime(const std::string& text, FrameOrTime& out);
// The frame a time falls in at rate frames per second; a frame number as it is.
long long frameAt(const FrameOrTime& value, double rate);
// A span given as a time, in whole frames (rounded); a frame count as it is.
long long framesIn(const FrameOrTime& value, double rate);

struct CliOptions {
    std::vector<std::string> movies;
    std::string from; // file with one movie path a line; "-" for standard input
    int threshold = 9;
    int fps = 5;                                                 // 0 = every frame (--fps max)
    std::optional<std::pair<FrameOrTime, FrameOrTime>> interval; // start, length
    std::vector<FrameOrTime> inserts;
    std::optional<FrameOrTime> minSceneLength;
    OutputFormat format = OutputFormat::Text;
    StreamChoice streams = StreamChoice::Both;
    std::string codec = "copy";
    std::optional<std::vector<int>> edit; // scene numbers; all scenes when absent
    std::string saveClipsDir;
    std::optional<std::pair<int, std::string>> saveScene;
    std::string makeMovie;
    std::string extractAudio;
    std::string html;
    bool withClips = false;
    std::string editList;
    std::vector<std::string> timelines; // .edl, .otio or .fcpxml, in the order given
    std::string stats;
    std::string outputDir;
    std::string nameTemplate = "scene$SCENE"; // clips and pictures; its extension picks JPEG/PNG
    int images = 0;                           // pictures per scene
    int jobs = 0;                             // 0: chosen by the cores
    bool quiet = false;
    bool verbose = false;
    bool exactCuts = false; // --exact-cuts
    bool guards = false;    // --guards
};

struct ParseResult {
    std::optional<CliOptions> options; // empty on a usage error, --help and --version
    std::string error;                 // what was wrong
    bool help = false;                 // --help: the help text on stdout, exit 0
    bool version = false;              // --version
};

ParseResult parseArguments(const std::vector<std::string>& args); // without the program name
std::string usage(const std::string& program);                    // the short form
std::string helpText(const std::string& program);
std::string versionText();

// One scene as every format reports it: frames first..last and the time startMs <= t < endMs,
// so a scene's end is the next scene's start.
struct SceneRow {
    int scene = 0;
    int firstFrame = 0;
    int lastFrame = 0;
    int startMs = 0;
    int endMs = 0;
};

// One movie's result, with what made it.
struct MovieRecord {
    std::string path;
    int frames = 0;
    unsigned rate = 0, scale = 1; // frames per second as a fraction
    int durationMs = 0;
    int width = 0;
    int height = 0;
    int threshold = 0;
    int step = 1;
    int processingFps = 0;
    int intervalFirst = 0;
    int intervalFrames = 0;
    int minSceneLength = 0;
    bool complete = true;
    int stoppedAt = -1; // the frame an incomplete run ended at
    std::string error;  // why it ended early, empty when it did not fail
    std::vector<SceneRow> rows;
};

std::string formatTimecode(long long ms);              // HH:MM:SS.mmm
std::string formatRate(unsigned rate, unsigned scale); // 25, 12.5, 29.97002997
// A JSON string; bytes that are not UTF-8 become U+FFFD, so the output is always valid JSON.
std::string jsonEscape(const std::string& text);
std::string csvField(const std::string& text);
std::string csvHeader();
std::string formatRecord(OutputFormat format, const MovieRecord& movie);

// $MOVIE (the movie's name without folder and extension) and $SCENE, also as ${MOVIE}.
std::string expandName(const std::string& templ, const std::string& movie, int scene = -1);

} // namespace cli
