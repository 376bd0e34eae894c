/*
 * Turns a movie and a list of its frame ranges into the text of an edit list, an OTIO document or
 * an FCP XML document. write() picks the writer. Each writer checks the rate with timecodeRate(),
 * which throws for a zero rate, and calls place(), which maps clips through spanOf() and drops
 * those of zero length. The kept clips are laid end to end in the order given. The EDL converts
 * spans to timecode frames, OTIO keeps frame counts beside a rate, and FCP XML writes fractions of
 * a second. No state outlives a call.
 */
#include "detection/Timeline.h"

#include "detection/TextExports.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace timeline {

namespace {

// Only '/' separates folders. A path that ends in '/' gives an empty name, which reelName() turns
// into AX.
std::string fileName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The movie's name without folder and extension: the timeline's title.
std::string title(const std::string& path) {
    const std::string name = fileName(path);
    // The last dot splits the name, so a.b.mov becomes a.b. A leading dot starts no extension
    // here: .mov stays .mov instead of leaving an empty title.
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string clipName(const Movie& movie, const Clip& clip) {
    return title(movie.path) + " Scene " + std::to_string(clip.scene);
}

// Clips with frames, each with its span.
struct Placed {
    // Points into the caller's clip vector, so a Placed must not outlive that vector or a change
    // to its size.
    const Clip* clip;
    Span span;
};
std::vector<Placed> place(const Movie& movie, const std::vector<Clip>& clips) {
    std::vector<Placed> out;
    for (const Clip& c : clips) {
        const Span s = spanOf(movie, c);
        // A clip with frames can still have an empty span: with frame times, one much shorter than
        // a nominal frame may round to zero length. The event limit in edl() counts what is left
        // after this.
        if (s.length > 0)
            out.push_back({&c, s});
    }
    return out;
}

// ---- EDL -----------------------------------------------------------------------------------

constexpr const char* kEol = "\r\n";
// edl() prints the event number in three digits, so a larger number would shift the columns.
constexpr std::size_t kMaxEvents = 999;
constexpr std::size_t kMaxTitle = 60;

// The title and event fields are read by column by older systems: printable ASCII only.
// One '_' stands for each character that is not allowed (a UTF-8 character of several bytes
// too).
std::string restricted(const std::string& text, std::size_t maxLength, bool (*allowed)(char)) {
    std::string out;
    for (unsigned char c : text) {
        if (out.size() == maxLength)
            break;
        // The first byte of a longer character is 0xC0 or above and fails either test, which gives
        // its single '_'; the bytes skipped here add nothing. "Über" becomes "_ber", and maxLength
        // counts characters, not input bytes.
        if (c >= 0x80 && c < 0xC0)
            continue; // the rest of a UTF-8 character
        out += allowed(static_cast<char>(c)) ? static_cast<char>(c) : '_';
    }
    return out;
}
bool printableAscii(char c) {
    return c >= 0x20 && c < 0x7F;
}
bool reelCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Comments keep the name's bytes (so that the path finds the file) but no line breaks or other
// control characters, which would end the comment and start a line of their own.
std::string commentText(const std::string& text) {
    std::string out;
    // The unsigned type matters: where char is signed, UTF-8 bytes would be negative, count as
    // less than 0x20 and turn into '_'.
    for (unsigned char c : text)
        out += c < 0x20 || c == 0x7F ? '_' : static_cast<char>(c);
    return out;
}

// ---- JSON and XML --------------------------------------------------------------------------

// A number as JSON writes a double: the shortest form that reads back the same, with ".0"
// on whole numbers so that readers see a float.
std::string jsonNumber(double v) {
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, ec == std::errc() ? end : buf);
    // 25 is printed as "25" and becomes "25.0". 100000 is printed as "1e+05", which must stay as
    // it is, because ".0" after an exponent is not valid JSON.
    if (s.find_first_of(".e") == std::string::npos)
        s += ".0";
    return s;
}

// An attribute value. Control characters other than tab and line ends cannot appear in XML 1.0
// at all, not even as references; those three are kept as references.
std::string xmlAttribute(const std::string& text) {
    std::string out;
    // Escaping has to come before the loop: the '&' of a reference added below would otherwise be
    // escaped itself. A raw tab or line end would be read back from an attribute as a space, hence
    // the references.
    for (char ch : text_export::htmlEscape(text_export::validUtf8(text))) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\t' || c == '\n' || c == '\r')
            out += "&#" + std::to_string(c) + ";";
        else if (c < 0x20)
            out += "\xEF\xBF\xBD";
        else
            out += ch;
    }
    return out;
}

} // namespace

std::optional<Format> formatForPath(const std::string& path) {
    const std::string name = fileName(path);
    // The dot is looked for in the file name alone, so one in a folder name does not count. Unlike
    // in title(), a leading dot does: a file named just ".edl" is an EDL.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return std::nullopt;
    std::string ext = name.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    if (ext == "edl")
        return Format::Edl;
    if (ext == "otio")
        return Format::Otio;
    if (ext == "fcpxml")
        return Format::Fcpxml;
    return std::nullopt;
}

const char* extension(Format format) {
    switch (format) {
    case Format::Edl:
        return "edl";
    case Format::Otio:
        return "otio";
    case Format::Fcpxml:
        return "fcpxml";
    }
    return "";
}

// The first test that matches decides. 25/1 gives 25; 30000/1001 gives 30 with drop-frame;
// 24000/1001 gives 24 without; 25/2 gives 25 with two timecode frames per movie frame. 15000/1001
// reaches the last line and counts at 15, so its timecode drifts slowly from the clock.
TimecodeRate timecodeRate(unsigned rate, unsigned scale) {
    if (rate == 0 || scale == 0)
        throw Error("the movie's frame rate is unknown");
    const double fps = static_cast<double>(rate) / scale;
    if (rate % scale == 0)
        return {static_cast<int>(rate / scale), false, 1};
    // The NTSC rates count their timecode at the whole rate; 29.97 and 59.94 drop numbers so
    // that the timecode keeps to the clock.
    for (int n : {24, 30, 48, 60})
        if (std::abs(fps - n * 1000.0 / 1001.0) < 0.005)
            return {n, n == 30 || n == 60, 1};
    // Half rates (12.5) fall on every second frame of the whole rate, so times stay exact.
    if ((2ull * rate) % scale == 0)
        return {static_cast<int>(2ull * rate / scale), false, 2};
    // A rate such as 1/3 rounds to zero; max() keeps fps at 1 because timecode() divides by it.
    return {std::max(1, static_cast<int>(std::lround(fps))), false, 1};
}

namespace {
// Timecode numbers dropped at the start of each minute but every tenth: 2 at 30, 4 at 60.
int droppedPerMinute(const TimecodeRate& r) {
    return r.dropFrame ? r.fps / 15 : 0;
}
} // namespace

std::string timecode(long long frames, const TimecodeRate& r) {
    long long n = frames;
    if (r.dropFrame) {
        // Drop-frame skips numbers, not frames, so the skipped numbers are added back to the count
        // and the label then follows by plain division. At 30, a minute that skips holds 1798
        // frames and ten minutes hold 17982.
        const long long drop = droppedPerMinute(r);
        const long long perMinute = r.fps * 60LL - drop;
        const long long perTenMinutes = r.fps * 600LL - 9 * drop;
        const long long tens = n / perTenMinutes;
        const long long rest = n % perTenMinutes;
        n += 9 * drop * tens;
        // The first minute of each ten skips nothing and is longer by drop, which is why drop is
        // subtracted before dividing. At 30, frame 1799 adds 0 and reads 00:00:59;29; frame 1800
        // adds 2 and reads 00:01:00;02; frame 17982 adds 18 above and reads 00:10:00;00.
        if (rest > drop)
            n += drop * ((rest - drop) / perMinute);
    }
    const long long fps = r.fps;
    char buf[48];
    // Hours do not wrap at 24; edl() refuses such times before it formats them.
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld%c%02lld", n / (fps * 3600),
                  n / (fps * 60) % 60, n / fps % 60, r.dropFrame ? ';' : ':', n % fps);
    return buf;
}

long long timecodeFrames(int hours, int minutes, int seconds, int frames, const TimecodeRate& r) {
    const long long totalMinutes = 60LL * hours + minutes;
    const long long labels = (totalMinutes * 60 + seconds) * r.fps + frames;
    // At 30 drop-frame, 01:00:00;00 is label 108000 less 2 * (60 - 6) = 108, so frame 107892.
    // Labels that drop-frame skips, such as 00:01:00;00, stand for no frame and must not be
    // passed.
    return labels - droppedPerMinute(r) * (totalMinutes - totalMinutes / 10);
}

Span spanOf(const Movie& movie, const Clip& clip) {
    // The writers ask for the whole movie as 0..frameCount - 1, so a movie without frames arrives
    // with last = -1 and gets the empty span.
    if (clip.last < clip.first || clip.first < 0)
        return {};
    const auto& t = movie.frameStartsUs;
    // A frame ends where the next one starts, so the table must have an entry after the clip's
    // last frame. Without it the frame numbers themselves are used.
    if (!t.empty() && clip.last + 1 < static_cast<long long>(t.size()) && movie.scale != 0) {
        const long double perUs = static_cast<long double>(movie.rate) / movie.scale / 1e6L;
        // Both ends are rounded, never the length, so a clip ending at frame n and one starting at
        // n + 1 meet at the same value without gap or overlap. At 25 frames a second, a start of
        // 80000 us becomes 80000 * 25 / 1e6 = 2.
        const long long start = std::llround(t[static_cast<std::size_t>(clip.first)] * perUs);
        const long long end = std::llround(t[static_cast<std::size_t>(clip.last + 1)] * perUs);
        return {start, end - start};
    }
    return {clip.first, clip.last - clip.first + 1};
}

std::string fileUrl(const std::string& path) {
    std::string out = "file://";
    // An absolute path brings the third slash itself. Any other path gets one here, or its first
    // part would be read as the host name.
    if (path.empty() || path.front() != '/')
        out += '/';
    return out + text_export::urlEscape(path, true);
}

std::string reelName(const std::string& path) {
    const std::string reel = restricted(title(path), 8, reelCharacter);
    return reel.empty() ? "AX" : reel; // AX: a source without a reel
}

std::string edl(const Movie& movie, const std::vector<Clip>& clips) {
    const TimecodeRate tc = timecodeRate(movie.rate, movie.scale);
    const std::vector<Placed> placed = place(movie, clips);
    if (placed.size() > kMaxEvents)
        throw Error("an EDL holds at most 999 events, not " + std::to_string(placed.size()) +
                    " (OTIO and FCP XML hold any number)");
    // One day in timecode frames: 2160000 at 25, 2589408 at 30 drop-frame.
    const long long dayEnd = timecodeFrames(24, 0, 0, 0, tc);
    const std::string reel = reelName(movie.path);
    const char* channels = movie.hasAudio ? "AA/V" : "V";

    std::string s = "TITLE: " + restricted(title(movie.path), kMaxTitle, printableAscii) + kEol;
    s += std::string("FCM: ") + (tc.dropFrame ? "DROP FRAME" : "NON-DROP FRAME") + kEol;
    // The record side starts at one hour, as masters do.
    long long record = timecodeFrames(1, 0, 0, 0, tc);
    int event = 0;
    for (const Placed& p : placed) {
        // Spans count movie frames. At 12.5 frames a second perFrame is 2, so a clip at frame 10
        // with 5 frames becomes 20 and 10.
        const long long sourceIn = p.span.start * tc.perFrame;
        const long long length = p.span.length * tc.perFrame;
        // Out points name the frame after the clip, so one that would read 24:00:00:00 is refused
        // too. This also holds each timecode to 11 characters, which the fixed columns rely on.
        if (sourceIn + length >= dayEnd || record + length >= dayEnd)
            throw Error("a timecode of scene " + std::to_string(p.clip->scene) +
                        " passes 24 hours");
        char line[128];
        // The strings from timecode() are temporaries that live until this call ends, so their
        // c_str() pointers may be used here but not kept.
        std::snprintf(line, sizeof line, "%03d  %-8s %-4s  %-4s %3s %s %s %s %s", ++event,
                      reel.c_str(), channels, "C", "", timecode(sourceIn, tc).c_str(),
                      timecode(sourceIn + length, tc).c_str(), timecode(record, tc).c_str(),
                      timecode(record + length, tc).c_str());
        s += kEol;
        s += line;
        s += kEol;
        s += "* FROM CLIP NAME: " + commentText(fileName(movie.path)) + kEol;
        s += "* SOURCE FILE: " + commentText(movie.path) + kEol;
        // The next event's record-in is this event's record-out, which leaves no gaps on the
        // record side.
        record += length;
    }
    return s;
}

std::string otio(const Movie& movie, const std::vector<Clip>& clips) {
    timecodeRate(movie.rate, movie.scale); // refuses an unknown rate
    // This is the movie's true rate, about 29.97 for 30000/1001, not the whole rate its timecode
    // counts at.
    const std::string rate = jsonNumber(static_cast<double>(movie.rate) / movie.scale);
    auto time = [&](long long value, const std::string& indent) {
        return "{\n" + indent + "    \"OTIO_SCHEMA\": \"RationalTime.1\",\n" + indent +
               "    \"rate\": " + rate + ",\n" + indent +
               "    \"value\": " + jsonNumber(static_cast<double>(value)) + "\n" + indent + "}";
    };
    // The indent is that of the line the object opens on; the closing brace returns to it.
    auto range = [&](long long start, long long length, const std::string& indent) {
        const std::string in = indent + "    ";
        return "{\n" + in + "\"OTIO_SCHEMA\": \"TimeRange.1\",\n" + in +
               "\"duration\": " + time(length, in) + ",\n" + in +
               "\"start_time\": " + time(start, in) + "\n" + indent + "}";
    };
    const std::string name = text_export::jsonString(title(movie.path));
    std::string s = "{\n"
                    "    \"OTIO_SCHEMA\": \"Timeline.1\",\n"
                    "    \"metadata\": {},\n"
                    "    \"name\": " +
                    name +
                    ",\n"
                    "    \"global_start_time\": null,\n"
                    "    \"tracks\": {\n"
                    "        \"OTIO_SCHEMA\": \"Stack.1\",\n"
                    "        \"metadata\": {},\n"
                    "        \"name\": \"tracks\",\n"
                    "        \"source_range\": null,\n"
                    "        \"effects\": [],\n"
                    "        \"markers\": [],\n"
                    "        \"enabled\": true,\n"
                    "        \"children\": [\n"
                    "            {\n"
                    "                \"OTIO_SCHEMA\": \"Track.1\",\n"
                    "                \"metadata\": {},\n"
                    "                \"name\": \"V1\",\n"
                    "                \"source_range\": null,\n"
                    "                \"effects\": [],\n"
                    "                \"markers\": [],\n"
                    "                \"enabled\": true,\n"
                    "                \"children\": [";
    const std::vector<Placed> placed = place(movie, clips);
    const std::string in = std::string(24, ' ');
    for (std::size_t i = 0; i < placed.size(); ++i) {
        const Placed& p = placed[i];
        // The comma goes before each clip but the first, since JSON allows none after the last.
        s += i ? ",\n" : "\n";
        s += "                    {\n";
        s += in + "\"OTIO_SCHEMA\": \"Clip.2\",\n";
        s += in + "\"metadata\": {\n" + in + "    \"scenora\": {\n" + in +
             "        \"scene\": " + std::to_string(p.clip->scene) + "\n" + in + "    }\n" + in +
             "},\n";
        s += in + "\"name\": " + text_export::jsonString(clipName(movie, *p.clip)) + ",\n";
        // No position in the track is written: the order of the children places the clips one
        // after another.
        s += in + "\"source_range\": " + range(p.span.start, p.span.length, in) + ",\n";
        s += in + "\"effects\": [],\n";
        s += in + "\"markers\": [],\n";
        s += in + "\"enabled\": true,\n";
        s += in + "\"media_references\": {\n";
        s += in + "    \"DEFAULT_MEDIA\": {\n";
        const std::string ref = in + "        ";
        s += ref + "\"OTIO_SCHEMA\": \"ExternalReference.1\",\n";
        s += ref + "\"metadata\": {},\n";
        s += ref + "\"name\": " + text_export::jsonString(fileName(movie.path)) + ",\n";
        s += ref + "\"available_range\": " +
             range(0, spanOf(movie, {0, 0, movie.frameCount - 1}).length, ref) + ",\n";
        s += ref + "\"available_image_bounds\": null,\n";
        s += ref + "\"target_url\": " + text_export::jsonString(fileUrl(movie.path)) + "\n";
        s += in + "    }\n";
        s += in + "},\n";
        s += in + "\"active_media_reference_key\": \"DEFAULT_MEDIA\"\n";
        s += "                    }";
    }
    // Closes the bracket left open above; without clips the two join into "[]".
    s += placed.empty() ? "],\n" : "\n                ],\n";
    s += "                \"kind\": \"Video\"\n"
         "            }\n"
         "        ]\n"
         "    }\n"
         "}\n";
    return s;
}

std::string fcpxml(const Movie& movie, const std::vector<Clip>& clips) {
    const TimecodeRate tc = timecodeRate(movie.rate, movie.scale);
    // Times are rational seconds: frame n of rate / scale starts at n * scale / rate s.
    auto time = [&](long long frames) {
        if (frames == 0)
            return std::string("0s");
        // The fraction is exact and not reduced: at 30000/1001, frame 10 is 10010/30000s. A
        // decimal would be rounded, and clip edges could then miss frame boundaries.
        return std::to_string(frames * static_cast<long long>(movie.scale)) + "/" +
               std::to_string(movie.rate) + "s";
    };
    const std::string tcFormat = tc.dropFrame ? "DF" : "NDF";
    const std::string name = xmlAttribute(title(movie.path));
    const std::vector<Placed> placed = place(movie, clips);
    // The sequence states its duration before its clips, so the sum is needed ahead of the loop
    // that writes them.
    long long total = 0;
    for (const Placed& p : placed)
        total += p.span.length;

    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<!DOCTYPE fcpxml>\n"
                    "<fcpxml version=\"1.9\">\n"
                    "    <resources>\n";
    s += "        <format id=\"r1\" frameDuration=\"" + time(1) + "\"";
    if (movie.width > 0 && movie.height > 0)
        s += " width=\"" + std::to_string(movie.width) + "\" height=\"" +
             std::to_string(movie.height) + "\"";
    s += "/>\n";
    s += "        <asset id=\"r2\" name=\"" + name + "\" start=\"0s\" duration=\"" +
         time(spanOf(movie, {0, 0, movie.frameCount - 1}).length) + "\" hasVideo=\"1\"";
    if (movie.hasAudio)
        s += " hasAudio=\"1\" audioSources=\"1\"";
    s += " format=\"r1\">\n";
    s += "            <media-rep kind=\"original-media\" src=\"" +
         xmlAttribute(fileUrl(movie.path)) + "\"/>\n";
    s += "        </asset>\n"
         "    </resources>\n"
         "    <library>\n";
    s += "        <event name=\"" + name + "\">\n";
    s += "            <project name=\"" + name + "\">\n";
    s += "                <sequence format=\"r1\" duration=\"" + time(total) +
         "\" tcStart=\"0s\" tcFormat=\"" + tcFormat + "\">\n";
    s += "                    <spine>\n";
    long long offset = 0;
    for (const Placed& p : placed) {
        // offset is the place in the timeline and start the place in the movie. At 25/1, clips of
        // 50 and 25 frames get the offsets 0s and 50/25s, wherever they start in the movie.
        s += "                        <asset-clip ref=\"r2\" name=\"" +
             xmlAttribute(clipName(movie, *p.clip)) + "\" offset=\"" + time(offset) +
             "\" start=\"" + time(p.span.start) + "\" duration=\"" + time(p.span.length) +
             "\" tcFormat=\"" + tcFormat + "\"/>\n";
        offset += p.span.length;
    }
    s += "                    </spine>\n"
         "                </sequence>\n"
         "            </project>\n"
         "        </event>\n"
         "    </library>\n"
         "</fcpxml>\n";
    return s;
}

std::string write(Format format, const Movie& movie, const std::vector<Clip>& clips) {
    switch (format) {
    case Format::Edl:
        return edl(movie, clips);
    case Format::Otio:
        return otio(movie, clips);
    case Format::Fcpxml:
        return fcpxml(movie, clips);
    }
    // Reached only by a value outside the enum.
    return {};
}

} // namespace timeline
