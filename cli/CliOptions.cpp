#include "cli/CliOptions.h"

#include <charconv>
#include <cstdio>
#include <sstream>

namespace cli {

namespace {

bool parseInt(const std::string& text, int& out) {
    if (text.empty())
        return false;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && p == end;
}

bool parseIntList(const std::string& text, std::vector<int>& out) {
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        int v = 0;
        if (!parseInt(text.substr(start, comma - start), v) || v < 0)
            return false;
        out.push_back(v);
        if (comma == std::string::npos)
            return true;
        start = comma + 1;
    }
}

} // namespace

ParseResult parseArguments(const std::vector<std::string>& args) {
    ParseResult result;
    CliOptions o;
    auto fail = [&](std::string message) {
        result.error = std::move(message);
        return result;
    };
    std::size_t i = 0;
    auto value = [&](const std::string& option, std::string& out) {
        if (i + 1 >= args.size())
            return false;
        out = args[++i];
        (void)option;
        return true;
    };
    bool haveMovie = false;
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        std::string v;
        if (a == "--help" || a == "-h") {
            result.help = true;
            return result;
        } else if (a == "--threshold") {
            if (!value(a, v) || !parseInt(v, o.threshold) || o.threshold < 0 || o.threshold > 100)
                return fail("--threshold needs a whole number from 0 to 100");
        } else if (a == "--fps") {
            if (!value(a, v))
                return fail("--fps needs a rate or max");
            if (v == "max")
                o.fps = 0;
            else if (!parseInt(v, o.fps) || o.fps < 1 || o.fps > 60)
                return fail("--fps needs a rate from 1 to 60, or max");
        } else if (a == "--interval") {
            int start = 0, count = 0;
            if (i + 2 >= args.size() || !parseInt(args[i + 1], start) ||
                !parseInt(args[i + 2], count) || start < 0 || count < 1)
                return fail("--interval needs a first frame and a frame count of at least 1");
            i += 2;
            o.interval = std::make_pair(start, count);
        } else if (a == "--insert") {
            int f = 0;
            if (!value(a, v) || !parseInt(v, f) || f < 0)
                return fail("--insert needs a frame number");
            o.inserts.push_back(f);
        } else if (a == "--format") {
            if (!value(a, v))
                return fail("--format needs text, csv or json");
            if (v == "text")
                o.format = OutputFormat::Text;
            else if (v == "csv")
                o.format = OutputFormat::Csv;
            else if (v == "json")
                o.format = OutputFormat::Json;
            else
                return fail("--format needs text, csv or json");
        } else if (a == "--streams") {
            if (!value(a, v))
                return fail("--streams needs both, video or audio");
            if (v == "both")
                o.streams = StreamChoice::Both;
            else if (v == "video")
                o.streams = StreamChoice::Video;
            else if (v == "audio")
                o.streams = StreamChoice::Audio;
            else
                return fail("--streams needs both, video or audio");
        } else if (a == "--codec") {
            if (!value(a, v) || v.empty())
                return fail("--codec needs copy or a codec name");
            o.codec = v;
        } else if (a == "--edit") {
            std::vector<int> list;
            if (!value(a, v) || !parseIntList(v, list))
                return fail("--edit needs scene numbers separated by commas");
            o.edit = std::move(list);
        } else if (a == "--save-clips") {
            if (!value(a, o.saveClipsDir) || o.saveClipsDir.empty())
                return fail("--save-clips needs a folder");
        } else if (a == "--save-scene") {
            int n = 0;
            if (i + 2 >= args.size() || !parseInt(args[i + 1], n) || n < 0 || args[i + 2].empty())
                return fail("--save-scene needs a scene number and a file name");
            o.saveScene = std::make_pair(n, args[i + 2]);
            i += 2;
        } else if (a == "--make-movie") {
            if (!value(a, o.makeMovie) || o.makeMovie.empty())
                return fail("--make-movie needs a file name");
        } else if (a == "--extract-audio") {
            if (!value(a, o.extractAudio) || o.extractAudio.empty())
                return fail("--extract-audio needs a file name");
        } else if (a == "--html") {
            if (!value(a, o.html) || o.html.empty())
                return fail("--html needs a file name");
        } else if (a == "--with-clips") {
            o.withClips = true;
        } else if (a == "--edit-list") {
            if (!value(a, o.editList) || o.editList.empty())
                return fail("--edit-list needs a file name");
        } else if (a == "--stats") {
            if (!value(a, o.stats) || o.stats.empty())
                return fail("--stats needs a file name");
        } else if (a == "--exact-cuts") {
            o.exactCuts = true;
        } else if (a == "--guards") {
            o.guards = true;
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            return fail("unknown option " + a);
        } else {
            if (haveMovie)
                return fail("only one movie may be given");
            o.movie = a;
            haveMovie = true;
        }
    }
    if (!haveMovie)
        return fail("no movie given");
    if (o.withClips && o.html.empty())
        return fail("--with-clips needs --html");
    result.options = std::move(o);
    return result;
}

std::string usage(const std::string& program) {
    return "usage: " + program +
           " MOVIE.avi [--threshold N] [--fps N|max] [--interval START COUNT]\n"
           "       [--insert FRAME]... [--format text|csv|json] [--streams both|video|audio]\n"
           "       [--codec copy|NAME] [--edit N,N,...] [--save-clips DIR] [--save-scene N FILE]\n"
           "       [--make-movie FILE] [--extract-audio FILE] [--html FILE [--with-clips]]\n"
           "       [--edit-list FILE] [--stats FILE] [--exact-cuts] [--guards]\n"
           "Finds the cuts of MOVIE.avi and prints its scenes; the options write clips, a new\n"
           "movie, the audio, an HTML index, an edit list or per-frame statistics.\n"
           "  --threshold N   cut distance in percent, 0..100 (default 9)\n"
           "  --fps N|max     frames examined per second (default 5; max: every frame)\n"
           "  --edit N,...    scenes used by the exports, in order (default: all)\n"
           "  --exact-cuts    move each cut to the exact frame between examined frames\n"
           "  --guards        drop cuts on flat frames, repeated frames, flashes and fades\n";
}

std::string formatClock(long long ms) {
    if (ms < 0)
        ms = 0;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60,
                  ms / 1000 % 60, ms % 1000);
    return buf;
}

std::string jsonEscape(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string formatTable(OutputFormat format, const MovieSummary& movie,
                        const std::vector<SceneRow>& rows) {
    std::ostringstream s;
    switch (format) {
    case OutputFormat::Json: {
        s << "{\"movie\": " << jsonEscape(movie.path) << ", \"frames\": " << movie.frames
          << ", \"fps\": " << movie.fps << ", \"duration_ms\": " << movie.durationMs
          << ", \"width\": " << movie.width << ", \"height\": " << movie.height
          << ", \"scenes\": [";
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const SceneRow& r = rows[i];
            s << (i ? ", " : "") << "{\"scene\": " << r.scene
              << ", \"first_frame\": " << r.firstFrame << ", \"last_frame\": " << r.lastFrame
              << ", \"start_ms\": " << r.startMs << ", \"end_ms\": " << r.endMs << "}";
        }
        s << "]}\n";
        break;
    }
    case OutputFormat::Csv:
        s << "scene,first_frame,last_frame,start_ms,end_ms,start,end,frames\n";
        for (const SceneRow& r : rows)
            s << r.scene << ',' << r.firstFrame << ',' << r.lastFrame << ',' << r.startMs << ','
              << r.endMs << ',' << formatClock(r.startMs) << ',' << formatClock(r.endMs) << ','
              << (r.lastFrame - r.firstFrame + 1) << '\n';
        break;
    case OutputFormat::Text: {
        char line[160];
        std::snprintf(line, sizeof line, "%5s %8s %8s %9s %9s %12s %12s %7s\n", "Scene", "First",
                      "Last", "Start ms", "End ms", "Start", "End", "Frames");
        s << line;
        for (const SceneRow& r : rows) {
            std::snprintf(line, sizeof line, "%5d %8d %8d %9d %9d %12s %12s %7d\n", r.scene,
                          r.firstFrame, r.lastFrame, r.startMs, r.endMs,
                          formatClock(r.startMs).c_str(), formatClock(r.endMs).c_str(),
                          r.lastFrame - r.firstFrame + 1);
            s << line;
        }
        break;
    }
    }
    return s.str();
}

} // namespace cli
