#include "cli/CliOptions.h"

#include "detection/TextExports.h"
#include "detection/Timeline.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>

#ifndef SCENORA_VERSION
// Used when the build passes no version. It has to be a string literal, because it is appended as
// text, and it goes into the JSON and CSV records unescaped, so it must hold no quote, backslash
// or comma.
#define SCENORA_VERSION "unknown"
#endif

namespace cli {

namespace {

// Accepts a decimal number that fills the whole text: from_chars skips no blanks and takes no plus
// sign, and p == end refuses a tail. "12" passes; " 12", "+12", "12x" and a number too large for
// int fail. A minus sign is accepted, so callers that want no negative number test for it. After
// "12x" out already holds 12 although the result is false.
bool parseInt(const std::string& text, int& out) {
    if (text.empty())
        return false;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && p == end;
}

// Walks from comma to comma and keeps order and repeats: "3,1,3" gives 3, 1, 3. An empty piece
// fails in parseInt, so "", "1,,2" and "1," are refused. Numbers are appended as they are read, so
// after a failure out may hold the first ones.
bool parseIntList(const std::string& text, std::vector<int>& out) {
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        int v = 0;
        // At the last piece comma is npos, and npos - start is still larger than what is left, so
        // substr takes the rest of the text.
        if (!parseInt(text.substr(start, comma - start), v) || v < 0)
            return false;
        out.push_back(v);
        if (comma == std::string::npos)
            return true;
        start = comma + 1;
    }
}

// Lets through digits and at most one point before stod sees the text, since stod alone would also
// take signs, blanks, exponents and "nan" and would ignore a tail. "12", "12.5" and "12." pass;
// ".5" does not.
bool parseSeconds(const std::string& text, double& out) {
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos ||
        text.front() == '.' || text.find('.') != text.rfind('.'))
        return false;
    out = std::stod(text);
    return std::isfinite(out);
}

// Gives the position of v in names, which callers cast straight to an enum. The names must
// therefore stand in the order of the enumerators: "json" is at index 2, the value of
// OutputFormat::Json. index is left alone when nothing matches.
bool pick(const std::string& v, std::initializer_list<const char*> names, int& index) {
    int i = 0;
    for (const char* n : names) {
        if (v == n) {
            index = i;
            return true;
        }
        ++i;
    }
    return false;
}

// One option: its name, how many values follow it, and what it sets; an error text on failure.
struct OptionSpec {
    const char* name;
    int values;
    // Gets exactly as many strings as the values field says, so an entry may index them without a
    // size test. An empty result means success.
    std::function<std::string(CliOptions&, const std::vector<std::string>&)> apply;
};

// Writes out before the range is tested, so 150 for --threshold does land in the options. That has
// no effect, because parseArguments drops them on any error.
std::string needInt(const std::string& v, int& out, int lo, int hi, const char* what) {
    return parseInt(v, out) && out >= lo && out <= hi ? "" : what;
}

// An empty string counts as no value. The run relies on this: it tests with empty() whether a file
// or folder was asked for.
std::string needText(const std::string& v, std::string& out, const char* what) {
    out = v;
    return v.empty() ? what : "";
}

// Built on the first call and kept until the program ends, so parseArguments can hold a pointer
// into it. An entry that takes values must refuse empty strings, because parseArguments calls it
// with those to get the message for a value that was left out. Given twice, most options keep the
// last value, while --insert and --timeline collect.
const std::vector<OptionSpec>& optionTable() {
    using V = const std::vector<std::string>&;
    static const std::vector<OptionSpec> table = {
        {"--threshold", 1,
         [](CliOptions& o, V v) {
             return needInt(v[0], o.threshold, 0, 100,
                            "--threshold needs a whole number from 0 to 100");
         }},
        {"--fps", 1,
         [](CliOptions& o, V v) {
             // The word max is stored as 0. The range starts at 1, so "--fps 0" is an error and
             // the special value cannot be typed as a number.
             if (v[0] == "max") {
                 o.fps = 0;
                 return std::string();
             }
             return needInt(v[0], o.fps, 1, 60, "--fps needs a rate from 1 to 60, or max");
         }},
        {"--interval", 2,
         [](CliOptions& o, V v) {
             // Start and length are stored unconverted, as the frame rate is not known before the
             // movie is open. A length in time has to be just above zero here: 0.01s passes and is
             // raised to one frame later if it rounds to none.
             FrameOrTime start, length;
             if (!parseFrameOrTime(v[0], start) || !parseFrameOrTime(v[1], length) ||
                 (!length.isTime() && length.frames < 1) ||
                 (length.isTime() && length.seconds <= 0))
                 return std::string("--interval needs a first frame or time and a length of at "
                                    "least 1 frame");
             o.interval = std::make_pair(start, length);
             return std::string();
         }},
        {"--insert", 1,
         [](CliOptions& o, V v) {
             FrameOrTime f;
             if (!parseFrameOrTime(v[0], f))
                 return std::string("--insert needs a frame number or a time");
             o.inserts.push_back(f);
             return std::string();
         }},
        {"--min-scene-length", 1,
         [](CliOptions& o, V v) {
             FrameOrTime f;
             if (!parseFrameOrTime(v[0], f))
                 return std::string("--min-scene-length needs a frame count or a time");
             o.minSceneLength = f;
             return std::string();
         }},
        {"--format", 1,
         [](CliOptions& o, V v) {
             int i = 0;
             if (!pick(v[0], {"text", "csv", "json"}, i))
                 return std::string("--format needs text, csv or json");
             o.format = static_cast<OutputFormat>(i);
             return std::string();
         }},
        {"--streams", 1,
         [](CliOptions& o, V v) {
             int i = 0;
             if (!pick(v[0], {"both", "video", "audio"}, i))
                 return std::string("--streams needs both, video or audio");
             o.streams = static_cast<StreamChoice>(i);
             return std::string();
         }},
        {"--codec", 1,
         [](CliOptions& o, V v) {
             return needText(v[0], o.codec, "--codec needs copy or a codec name");
         }},
        {"--edit", 1,
         [](CliOptions& o, V v) {
             // A second --edit replaces the first list as a whole. Whether the scenes exist can be
             // told only after detection, in exports.
             std::vector<int> list;
             if (!parseIntList(v[0], list))
                 return std::string("--edit needs scene numbers separated by commas");
             o.edit = std::move(list);
             return std::string();
         }},
        {"--save-clips", 1,
         [](CliOptions& o, V v) {
             return needText(v[0], o.saveClipsDir, "--save-clips needs a folder");
         }},
        {"--save-scene", 2,
         [](CliOptions& o, V v) {
             int n = 0;
             if (!parseInt(v[0], n) || n < 0 || v[1].empty())
                 return std::string("--save-scene needs a scene number and a file name");
             o.saveScene = std::make_pair(n, v[1]);
             return std::string();
         }},
        {"--make-movie", 1,
         [](CliOptions& o, V v) {
             return needText(v[0], o.makeMovie, "--make-movie needs a file name");
         }},
        {"--extract-audio", 1,
         [](CliOptions& o, V v) {
             return needText(v[0], o.extractAudio, "--extract-audio needs a file name");
         }},
        {"--html", 1,
         [](CliOptions& o, V v) { return needText(v[0], o.html, "--html needs a file name"); }},
        {"--with-clips", 0,
         [](CliOptions& o, V) {
             o.withClips = true;
             return std::string();
         }},
        {"--edit-list", 1,
         [](CliOptions& o, V v) {
             return needText(v[0], o.editList, "--edit-list needs a file name");
         }},
        {"--timeline", 1,
         [](CliOptions& o, V v) {
             // exports dereferences the format of the resolved name without a test and relies on
             // this check. Expanding $MOVIE leaves the ending as it was.
             if (!timeline::formatForPath(v[0]))
                 return std::string("--timeline needs a file name ending in .edl, .otio or "
                                    ".fcpxml");
             o.timelines.push_back(v[0]);
             return std::string();
         }},
        {"--stats", 1,
         [](CliOptions& o, V v) { return needText(v[0], o.stats, "--stats needs a file name"); }},
        {"--output-dir", 1,
         [](CliOptions& o, V v) {
             return needText(v[0], o.outputDir, "--output-dir needs a folder");
         }},
        {"--name", 1,
         [](CliOptions& o, V v) {
             // A slash would move clips and pictures out of their folder. The test against
             // overwriting the movie compares a folder and a bare file name, so the template must
             // not bring a folder of its own.
             if (v[0].empty() || v[0].find('/') != std::string::npos)
                 return std::string("--name needs a file name without a folder");
             o.nameTemplate = v[0];
             return std::string();
         }},
        {"--images", 1,
         [](CliOptions& o, V v) {
             return needInt(v[0], o.images, 1, 100, "--images needs a count from 1 to 100");
         }},
        {"--from", 1,
         [](CliOptions& o, V v) { return needText(v[0], o.from, "--from needs a file name"); }},
        {"--jobs", 1,
         [](CliOptions& o, V v) {
             // The upper bound concerns the parser alone; runCli lowers the number to the usable
             // cores and to the number of movies.
             return needInt(v[0], o.jobs, 1, 4096, "--jobs needs a count of at least 1");
         }},
        {"--quiet", 0,
         [](CliOptions& o, V) {
             o.quiet = true;
             return std::string();
         }},
        {"--exact-cuts", 0,
         [](CliOptions& o, V) {
             o.exactCuts = true;
             return std::string();
         }},
        {"--guards", 0,
         [](CliOptions& o, V) {
             o.guards = true;
             return std::string();
         }},
        {"--verbose", 0,
         [](CliOptions& o, V) {
             o.verbose = true;
             return std::string();
         }},
    };
    return table;
}

} // namespace

// Decides by shape, in this order: a final s means seconds, a colon a timecode, anything else a
// frame number. out is reset first, so a time left from before cannot make a frame number look
// like a time. "12.5" without the s is refused, because from_chars stops at the point.
bool parseFrameOrTime(const std::string& text, FrameOrTime& out) {
    out = FrameOrTime{};
    if (text.empty())
        return false;
    if (text.back() == 's')
        return parseSeconds(text.substr(0, text.size() - 1), out.seconds);
    if (text.find(':') != std::string::npos) {
        // [HH:]MM:SS[.mmm]
        std::vector<std::string> parts;
        std::stringstream s(text);
        for (std::string p; std::getline(s, p, ':');)
            parts.push_back(p);
        // getline yields no empty last piece, so "01:02:" would arrive as two parts and pass for
        // 01:02; the test of the last character catches that.
        if (parts.size() < 2 || parts.size() > 3 || text.back() == ':')
            return false;
        double seconds = 0;
        if (!parseSeconds(parts.back(), seconds) || seconds >= 60)
            return false;
        double total = seconds;
        double scale = 60;
        // Goes from the minutes leftwards with scale 60, then 3600: "01:02:03.5" gives 3.5 + 2*60
        // + 1*3600 = 3723.5. Only the leftmost part may reach 60, so "90:00" is 5400 seconds while
        // "1:90:00" is refused. An empty part, as in ":30", fails in parseInt.
        for (std::size_t i = parts.size() - 1; i-- > 0;) {
            int v = 0;
            if (!parseInt(parts[i], v) || v < 0 || (i > 0 && v >= 60))
                return false;
            total += v * scale;
            scale *= 60;
        }
        out.seconds = total;
        return true;
    }
    long long v = 0;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, v);
    if (ec != std::errc() || p != end || v < 0)
        return false;
    out.frames = v;
    return true;
}

// The small addition makes up for products that fall just below a whole number: 0.29 s at 100
// frames per second computes as 28.999999999999996 and would give frame 28 instead of 29. The
// result may lie past the movie's end; detect compares it with the frame count.
long long frameAt(const FrameOrTime& value, double rate) {
    if (!value.isTime())
        return value.frames;
    // A time on a frame boundary belongs to the frame that starts there.
    return static_cast<long long>(std::floor(value.seconds * rate + 1e-6));
}

// Rounds halves up: 0.5s at 25 frames per second is 12.5 and gives 13. A short time can give 0,
// such as 0.01s at 25; detect raises an interval's length to 1 but takes a minimum scene length of
// 0 as it is.
long long framesIn(const FrameOrTime& value, double rate) {
    if (!value.isTime())
        return value.frames;
    return std::llround(value.seconds * rate);
}

// Reads from left to right and stops at the first --help, --version or error. The result holds
// options exactly when all went well; otherwise one of help, version and error says why not. An
// argument taken as a value is not looked at as an option, so "--fps --help" is a wrong rate, not
// a call for help.
ParseResult parseArguments(const std::vector<std::string>& args) {
    ParseResult result;
    CliOptions o;
    auto fail = [&](std::string message) {
        result.error = std::move(message);
        return result;
    };
    bool onlyMovies = false; // after "--"
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (!onlyMovies && (a == "--help" || a == "-h")) {
            result.help = true;
            return result;
        }
        if (!onlyMovies && a == "--version") {
            result.version = true;
            return result;
        }
        if (!onlyMovies && a == "--") {
            onlyMovies = true;
            continue;
        }
        // A lone "-" and an empty argument are too short for an option and count as movies.
        if (onlyMovies || a.size() < 2 || a[0] != '-') {
            o.movies.push_back(a);
            continue;
        }
        const OptionSpec* spec = nullptr;
        // Names match as whole words, so neither "--fps=5" nor an abbreviation is found.
        for (const OptionSpec& s : optionTable())
            if (a == s.name)
                spec = &s;
        if (!spec)
            return fail("unknown option " + a);
        std::vector<std::string> values;
        for (int k = 0; k < spec->values; ++k) {
            // With too few arguments the entry runs on empty strings, fails, and so supplies its
            // own message. Values already collected are not used: "--save-scene 3" at the end
            // reports what the option needs rather than judging the 3.
            if (i + 1 >= args.size())
                return fail(spec->apply(o, std::vector<std::string>(spec->values)));
            values.push_back(args[++i]);
        }
        if (std::string error = spec->apply(o, values); !error.empty())
            return fail(error);
    }
    // A list file may still turn out to be empty, so runCli counts the movies again after reading
    // it.
    if (o.movies.empty() && o.from.empty())
        return fail("no movie given");
    // Tested after the loop so that the two options may come in either order.
    if (o.withClips && o.html.empty())
        return fail("--with-clips needs --html");
    result.options = std::move(o);
    return result;
}

std::string usage(const std::string& program) {
    return "usage: " + program +
           " [OPTIONS] MOVIE... (or --from LIST)\n"
           "Try '" +
           program + " --help' for the options, output names and exit codes.\n";
}

std::string helpText(const std::string& program) {
    return "usage: " + program + " [OPTIONS] MOVIE...\n" +
           "Finds the cuts of each movie and prints its scenes; the options write clips, a new\n"
           "movie, the audio, pictures, an HTML index, an edit list, timelines or per-frame\n"
           "statistics.\n"
           "Movies: AVI, MP4, MOV, MKV, WebM, MPEG-TS or MPEG-PS files.\n"
           "\n"
           "Detection:\n"
           "  --threshold N          cut distance in percent, 0..100 (default 9)\n"
           "  --fps N|max            frames examined per second, 1..60 (default 5; max: every\n"
           "                         frame)\n"
           "  --interval START LEN   examine only LEN frames from START; both take frames, "
           "seconds\n"
           "                         (12.5s) or timecodes (00:01:02.500)\n"
           "  --insert FRAME|TIME    add a scene starting there (repeatable)\n"
           "  --min-scene-length N|TIME\n"
           "                         merge a cut that comes sooner than this after the previous\n"
           "                         one (default: off)\n"
           "  --exact-cuts           move each cut found between examined frames to the frame\n"
           "                         where the picture jumps (decodes the frames around cuts)\n"
           "  --guards               drop cuts on flat frames, repeated frames, flashes and fades\n"
           "\n"
           "Output on stdout:\n"
           "  --format text|csv|json one table (text), CSV rows or one JSON object a movie (JSON\n"
           "                         Lines with several movies)\n"
           "  --quiet                no progress line (it shows on a terminal only)\n"
           "  --verbose              let the codec libraries report damaged frames on stderr\n"
           "\n"
           "Files written (names may hold $MOVIE, the movie's name without folder and extension;\n"
           "relative names go into --output-dir):\n"
           "  --output-dir DIR       folder of every file written (made when missing)\n"
           "  --edit N,N,...         scenes the exports use, in this order (default: all)\n"
           "  --save-clips DIR       one clip a scene, named by --name, in the movie's container\n"
           "                         (MP4, MOV, MKV, WebM, TS; AVI for the others)\n"
           "  --name TEMPLATE        name of clips and pictures; $SCENE is the scene number\n"
           "                         (default scene$SCENE; clips add .avi or the movie's own\n"
           "                         extension, pictures -K.jpg, or\n"
           "                         -K.png when the template ends in .png)\n"
           "  --images N             N pictures a scene, spread from its first to its last frame\n"
           "  --save-scene N FILE    scene N as a clip (FILE.avi, or FILE with the movie's own\n"
           "                         extension) or FILE.jpg (its first frame)\n"
           "  --make-movie FILE      the scenes joined into one movie (an AVI for FILE.avi,\n"
           "                         else in the movie's container)\n"
           "  --extract-audio FILE   the whole sound track as an AVI file, or in the movie's\n"
           "                         container when FILE has its extension\n"
           "  --html FILE            an HTML index with a JPEG a scene (FILE without extension\n"
           "                         followed by the scene number and .jpg)\n"
           "  --with-clips           the index also links one clip a scene (beside it, named\n"
           "                         like --save-clips clips)\n"
           "  --edit-list FILE       a text edit list (start and end milliseconds a scene)\n"
           "  --timeline FILE        the scenes as a timeline for editing programs, its format\n"
           "                         by extension: .edl (CMX 3600), .otio (OpenTimelineIO),\n"
           "                         .fcpxml (Final Cut Pro XML); repeatable\n"
           "  --stats FILE           CSV of every examined frame: difference, threshold, cut;\n"
           "                         with --guards the guard that dropped a cut, with\n"
           "                         --exact-cuts the frame a cut moved to\n"
           "  --streams both|video|audio\n"
           "                         streams written to clips and movies (default both)\n"
           "  --codec copy|NAME      video codec of clips and movies: copy (default, the movie's\n"
           "                         own), mjpeg, mpeg4, h264, ffv1, huffyuv, rawvideo\n"
           "\n"
           "Several movies:\n"
           "  --from FILE            also the movies listed in FILE, one path a line (- : stdin)\n"
           "  --jobs N               movies examined at once (default: one per four cores;\n"
           "                         never more than the cores)\n"
           "\n"
           "Scenes: a scene covers frames first_frame..last_frame and the time start <= t < end,\n"
           "so its end is the next scene's start; the last scene ends with the movie. A run\n"
           "that was stopped or failed says \"complete\": false and ends its last scene at the\n"
           "frame it stopped at.\n"
           "\n"
           "Exit status: 0 success; 1 a movie or file could not be read or written; 2 wrong\n"
           "usage; 130 (129, 143) stopped by SIGINT (SIGHUP, SIGTERM). With several movies, the\n"
           "highest status of all.\n"
           "  --                     every later argument is a movie, also one starting with -\n"
           "  --help                 this text\n"
           "  --version              the version\n";
}

std::string versionText() {
    return std::string("scenora-cli ") + SCENORA_VERSION + "\n";
}

// Each remainder cuts off what the larger unit has used: 3723500 ms is 1 hour, 62 % 60 = 2
// minutes, 3723 % 60 = 3 seconds and 500 ms, so 01:02:03.500. Hours are not wrapped and grow past
// two digits. Negative input is shown as zero.
std::string formatTimecode(long long ms) {
    if (ms < 0)
        ms = 0;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60,
                  ms / 1000 % 60, ms % 1000);
    return buf;
}

// Ten significant digits without trailing zeros: 25/1 prints 25 and 30000/1001 prints 29.97002997.
// A scale of zero gives 0, as a division could print inf, which is no JSON number.
std::string formatRate(unsigned rate, unsigned scale) {
    if (scale == 0)
        return "0";
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.10g", static_cast<double>(rate) / scale);
    return buf;
}

std::string jsonEscape(const std::string& text) {
    return text_export::jsonString(text);
}

// Quotes a field only when a comma, a quote or a line break would split it, and doubles the quotes
// inside: a"b,c becomes "a""b,c".
std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string out = "\"";
    for (char c : text)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// The columns must stay in step with the Csv branch of formatRecord, which writes the first eight
// for each scene and the rest as the movie's tail. runCli prints this line once for all movies.
std::string csvHeader() {
    return "scene,first_frame,last_frame,start_ms,end_ms,start,end,frames,movie,complete,"
           "threshold,step,interval_first,interval_frames,version\n";
}

// A JSON record has one line break, at its end, so the records of several movies in a row form
// JSON Lines.
std::string formatRecord(OutputFormat format, const MovieRecord& m) {
    std::ostringstream s;
    switch (format) {
    case OutputFormat::Json: {
        s << "{\"movie\": " << jsonEscape(m.path)
          << ", \"complete\": " << (m.complete ? "true" : "false") << ", \"stopped_at\": ";
        // No stop frame is kept as a negative number and written as null, so a reader cannot take
        // it for a frame.
        if (m.stoppedAt >= 0)
            s << m.stoppedAt;
        else
            s << "null";
        s << ", \"error\": " << (m.error.empty() ? "null" : jsonEscape(m.error))
          << ", \"frames\": " << m.frames << ", \"fps\": " << formatRate(m.rate, m.scale)
          << ", \"rate\": \"" << m.rate << '/' << m.scale << "\", \"duration_ms\": " << m.durationMs
          << ", \"width\": " << m.width << ", \"height\": " << m.height
          << ", \"tool\": \"scenora-cli\", \"version\": \"" << SCENORA_VERSION
          << "\", \"threshold\": " << m.threshold << ", \"step\": " << m.step
          << ", \"processing_fps\": " << m.processingFps
          << ", \"interval\": {\"first_frame\": " << m.intervalFirst
          << ", \"frames\": " << m.intervalFrames << "}, \"min_scene_length\": " << m.minSceneLength
          << ", \"scenes\": [";
        for (std::size_t i = 0; i < m.rows.size(); ++i) {
            const SceneRow& r = m.rows[i];
            s << (i ? ", " : "") << "{\"scene\": " << r.scene
              << ", \"first_frame\": " << r.firstFrame << ", \"last_frame\": " << r.lastFrame
              << ", \"frames\": " << (r.lastFrame - r.firstFrame + 1)
              << ", \"start_ms\": " << r.startMs << ", \"end_ms\": " << r.endMs << ", \"start\": \""
              << formatTimecode(r.startMs) << "\", \"end\": \"" << formatTimecode(r.endMs) << "\"}";
        }
        s << "]}\n";
        break;
    }
    case OutputFormat::Csv: {
        // The columns that are the same for each of the movie's scenes are built once. They appear
        // in scene rows only, so a movie without scenes adds nothing to the CSV output.
        const std::string tail = ',' + csvField(m.path) + ',' + (m.complete ? "1" : "0") + ',' +
                                 std::to_string(m.threshold) + ',' + std::to_string(m.step) + ',' +
                                 std::to_string(m.intervalFirst) + ',' +
                                 std::to_string(m.intervalFrames) + ',' + SCENORA_VERSION;
        for (const SceneRow& r : m.rows)
            s << r.scene << ',' << r.firstFrame << ',' << r.lastFrame << ',' << r.startMs << ','
              << r.endMs << ',' << formatTimecode(r.startMs) << ',' << formatTimecode(r.endMs)
              << ',' << (r.lastFrame - r.firstFrame + 1) << tail << '\n';
        break;
    }
    case OutputFormat::Text: {
        s << "# " << m.path << ": " << m.frames << " frames at " << formatRate(m.rate, m.scale)
          << " fps, " << formatTimecode(m.durationMs) << ", " << m.width << 'x' << m.height << '\n';
        s << "# scenora-cli " << SCENORA_VERSION << ", threshold " << m.threshold << ", step "
          << m.step << ", frames " << m.intervalFirst << '-'
          << (m.intervalFirst + m.intervalFrames - 1);
        if (m.minSceneLength > 0)
            s << ", min scene length " << m.minSceneLength;
        s << '\n';
        char line[160];
        std::snprintf(line, sizeof line, "%5s %8s %8s %9s %9s %13s %13s %7s\n", "Scene", "First",
                      "Last", "Start ms", "End ms", "Start", "End", "Frames");
        s << line;
        for (const SceneRow& r : m.rows) {
            std::snprintf(line, sizeof line, "%5d %8d %8d %9d %9d %13s %13s %7d\n", r.scene,
                          r.firstFrame, r.lastFrame, r.startMs, r.endMs,
                          formatTimecode(r.startMs).c_str(), formatTimecode(r.endMs).c_str(),
                          r.lastFrame - r.firstFrame + 1);
            s << line;
        }
        if (!m.complete)
            s << "# incomplete: stopped at frame " << m.stoppedAt << '\n';
        break;
    }
    }
    return s.str();
}

// Goes through the template once and does not read inserted values again within the call.
// "$MOVIE-$SCENE" with trip and 3 gives "trip-3". Names match as prefixes, so $MOVIES becomes the
// title and an S, while ${MOVIE}S makes the end plain. With a negative scene $SCENE stays in the
// text, which lets the overwrite test turn it into a pattern.
std::string expandName(const std::string& templ, const std::string& movie, int scene) {
    std::string out;
    for (std::size_t i = 0; i < templ.size();) {
        auto take = [&](const char* var, const std::string& value) {
            const std::string plain = std::string("$") + var;
            const std::string braced = std::string("${") + var + "}";
            for (const std::string& form : {braced, plain})
                if (templ.compare(i, form.size(), form) == 0) {
                    out += value;
                    i += form.size();
                    return true;
                }
            return false;
        };
        // take moves i past the variable, so the loop header has no step of its own.
        if (templ[i] == '$' &&
            (take("MOVIE", movie) || (scene >= 0 && take("SCENE", std::to_string(scene)))))
            continue;
        out += templ[i++];
    }
    return out;
}

} // namespace cli
