// Command line of scenora-cli: parsing into options, the usage text, and the scene table.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cli {

enum class OutputFormat { Text, Csv, Json };
enum class StreamChoice { Both, Video, Audio };

struct CliOptions {
    std::string movie;
    int threshold = 9;
    int fps = 5;                                 // 0 = every frame (--fps max)
    std::optional<std::pair<int, int>> interval; // start, count
    std::vector<int> inserts;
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
    std::string stats;
    bool exactCuts = false; // --exact-cuts
    bool guards = false;    // --guards
};

struct ParseResult {
    std::optional<CliOptions> options; // empty on a usage error
    std::string error;                 // what was wrong
    bool help = false;                 // --help: usage on stdout, exit 0
};

ParseResult parseArguments(const std::vector<std::string>& args); // without the program name
std::string usage(const std::string& program);

// One row of the scene table, with the spans the exports use.
struct SceneRow {
    int scene = 0;
    int firstFrame = 0;
    int lastFrame = 0;
    int startMs = 0;
    int endMs = 0;
};

struct MovieSummary {
    std::string path;
    int frames = 0;
    int fps = 0;
    int durationMs = 0;
    int width = 0;
    int height = 0;
};

std::string formatClock(long long ms); // h:mm:ss.mmm
std::string jsonEscape(const std::string& text);
std::string formatTable(OutputFormat format, const MovieSummary& movie,
                        const std::vector<SceneRow>& rows);

} // namespace cli
