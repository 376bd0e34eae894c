// Timelines for editing programs: a list of clips of one movie as a CMX 3600 edit decision list
// (.edl), an OpenTimelineIO file (.otio) or a Final Cut Pro XML file (.fcpxml). Pure functions
// over plain data: the caller names the movie, its rate and the clips, and gets the file's text.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace timeline {

enum class Format { Edl, Otio, Fcpxml };

// The format a file name asks for by its extension (any case); none for another extension.
std::optional<Format> formatForPath(const std::string& path);
const char* extension(Format format); // "edl", "otio", "fcpxml"

struct Movie {
    std::string path;              // the movie's full path
    unsigned rate = 25, scale = 1; // frames per second as the fraction rate / scale
    long long frameCount = 0;
    int width = 0, height = 0;
    bool hasAudio = false;
    // For movies whose frames do not follow one rate: the start of every frame in microseconds
    // and, last, the movie's end (frameCount + 1 values). Empty: frame n starts at
    // n * scale / rate seconds.
    std::vector<std::int64_t> frameStartsUs;
};

// One clip of the timeline: frames first..last of the movie, from scene `scene`.
struct Clip {
    int scene = 0;
    long long first = 0;
    long long last = 0;
};

// A clip list the format cannot hold (too many events, a timecode past 24 hours, an empty or
// unknown rate).
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How timecodes count at a movie's rate: `fps` timecode frames a second, drop-frame or not,
// and `perFrame` timecode frames for each of the movie's frames (2 at 12.5 frames a second,
// counted at 25).
struct TimecodeRate {
    int fps = 25;
    bool dropFrame = false;
    int perFrame = 1;
};
TimecodeRate timecodeRate(unsigned rate, unsigned scale);
// HH:MM:SS:FF, or HH:MM:SS;FF in drop-frame, of a count of timecode frames.
std::string timecode(long long frames, const TimecodeRate& rate);
// The count of timecode frames a timecode label stands for (the inverse of timecode()).
long long timecodeFrames(int hours, int minutes, int seconds, int frames, const TimecodeRate& r);

// Where a clip lies in units of the movie's nominal frame (its rate / scale): the start and
// the length. For movies with frame times these come from the times, rounded to frames.
struct Span {
    long long start = 0;
    long long length = 0;
};
Span spanOf(const Movie& movie, const Clip& clip);

// The file's text. Clips without frames are left out. Throws Error.
std::string edl(const Movie& movie, const std::vector<Clip>& clips);
std::string otio(const Movie& movie, const std::vector<Clip>& clips);
std::string fcpxml(const Movie& movie, const std::vector<Clip>& clips);
std::string write(Format format, const Movie& movie, const std::vector<Clip>& clips);

// The pieces the formats share, for tests: a file URL (RFC 8089, percent-encoded UTF-8) and
// the reel name an EDL gives the movie (up to 8 letters, digits and underscores).
std::string fileUrl(const std::string& path);
std::string reelName(const std::string& path);

} // namespace timeline
