// The timeline writers: timecode counting at every rate, frame times, names, and the three
// files compared with golden copies (tests/detection/golden). timeline_readback.py reads the
// files back with independent readers.
#include "detection/Timeline.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

using namespace timeline;

namespace {

// The folder is found through __FILE__, so the source tree must still be in place when the test
// runs. Binary mode keeps the line ends as stored.
std::string golden(const std::string& name) {
    const auto path = std::filesystem::path(__FILE__).parent_path() / "golden" / name;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    // Reading through rdbuf leaves the state of the stream alone, so a file that opened is still
    // good here; one that failed to open has its fail bit set and is reported with its path.
    EXPECT_TRUE(in.good() || in.eof()) << path;
    return s.str();
}

// A 29.97 movie with sound whose name needs escaping in every format; the edit goes out of
// order, repeats a scene and runs over the first minute, where drop-frame skips two labels.
Movie goldenMovie() {
    Movie m;
    m.path = "/films/Été \"cut\" & <one>.avi";
    // 30000 / 1001 is about 29.97 frames a second, a rate that gets drop-frame labels.
    m.rate = 30000;
    m.scale = 1001;
    m.frameCount = 2000;
    m.width = 854;
    m.height = 480;
    m.hasAudio = true;
    return m;
}
// Each entry is scene, first frame, last frame, with the last one included: 210, 45 and 210
// frames. Frame 1800 inside the first clip is where the label jumps from 00:00:59;29 to
// 00:01:00;02. Frame 1999 is the last of the movie's 2000.
const std::vector<Clip> kGoldenClips = {{2, 1790, 1999}, {0, 0, 44}, {2, 1790, 1999}};

} // namespace

TEST(TimelineFiles, MatchTheirGoldenCopies) {
    for (Format f : {Format::Edl, Format::Otio, Format::Fcpxml}) {
        SCOPED_TRACE(extension(f));
        // A deliberate change to a writer needs its golden file changed with it, as the whole text
        // is compared.
        EXPECT_EQ(write(f, goldenMovie(), kGoldenClips),
                  golden(std::string("timeline.") + extension(f)));
    }
}

TEST(TimelineFiles, ClipsWithoutFramesAreLeftOut) {
    // The second clip ends before it starts and the third starts at a negative frame. Only the
    // first gets an event, so number 001 appears and 002 does not.
    const std::vector<Clip> clips = {{0, 0, 9}, {1, 10, 9}, {2, -1, 5}};
    Movie m = goldenMovie();
    m.rate = 25;
    m.scale = 1;
    const std::string text = edl(m, clips);
    EXPECT_NE(text.find("001  "), std::string::npos);
    EXPECT_EQ(text.find("002  "), std::string::npos);
}

TEST(Timecode, CountsAtEachRate) {
    struct Case {
        unsigned rate, scale;
        int fps;
        bool drop;
        // How many timecode frames one movie frame takes. At 25/2, or 12.5 a second, labels count
        // at 25 and each movie frame takes two of them.
        int perFrame;
    };
    // Rates are matched with some tolerance: 2997/100 counts as drop-frame 30 just as 30000/1001
    // does, and 1000000/66667 becomes 15. 24000/1001 is rounded to 24 but drops nothing.
    for (const Case& c : std::vector<Case>{{25, 1, 25, false, 1},
                                           {24, 1, 24, false, 1},
                                           {24000, 1001, 24, false, 1},
                                           {30000, 1001, 30, true, 1},
                                           {2997, 100, 30, true, 1},
                                           {30, 1, 30, false, 1},
                                           {50, 1, 50, false, 1},
                                           {60000, 1001, 60, true, 1},
                                           {25, 2, 25, false, 2},
                                           {15, 1, 15, false, 1},
                                           {1000000, 66667, 15, false, 1}}) {
        SCOPED_TRACE(std::to_string(c.rate) + "/" + std::to_string(c.scale));
        const TimecodeRate r = timecodeRate(c.rate, c.scale);
        EXPECT_EQ(r.fps, c.fps);
        EXPECT_EQ(r.dropFrame, c.drop);
        EXPECT_EQ(r.perFrame, c.perFrame);
    }
    // A zero in either place gives no usable rate and is refused with an Error.
    EXPECT_THROW(timecodeRate(0, 1), Error);
    EXPECT_THROW(timecodeRate(25, 0), Error);
}

TEST(Timecode, DropFrameSkipsTheFirstLabelsOfMostMinutes) {
    // At 30 a second two labels are skipped in each minute not divisible by ten, at 60 four. Ten
    // minutes thus hold 18000 - 9 * 2 = 17982 frames and an hour 6 * 17982 = 107892; at 60 they
    // hold 35964 and 215784.
    const TimecodeRate df30{30, true, 1}, df60{60, true, 1}, nd25{25, false, 1};
    struct Case {
        TimecodeRate rate;
        long long frames;
        const char* label;
    };
    for (const Case& c : std::vector<Case>{{df30, 0, "00:00:00;00"},
                                           {df30, 1799, "00:00:59;29"},
                                           {df30, 1800, "00:01:00;02"},
                                           {df30, 3597, "00:01:59;29"},
                                           {df30, 3598, "00:02:00;02"},
                                           {df30, 17981, "00:09:59;29"},
                                           {df30, 17982, "00:10:00;00"},
                                           {df30, 17984, "00:10:00;02"},
                                           {df30, 19782, "00:11:00;02"},
                                           {df30, 107892, "01:00:00;00"},
                                           {df60, 3599, "00:00:59;59"},
                                           {df60, 3600, "00:01:00;04"},
                                           {df60, 35964, "00:10:00;00"},
                                           {df60, 215784, "01:00:00;00"},
                                           {nd25, 90000, "01:00:00:00"},
                                           {nd25, 1524, "00:01:00:24"}}) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(timecode(c.frames, c.rate), c.label);
        int h = 0, m = 0, s = 0, f = 0;
        // The %*c takes the colon or the semicolon before the frame field without storing it, so
        // four conversions are counted for both kinds of label. The parsed fields are then turned
        // back into the frame count.
        ASSERT_EQ(std::sscanf(c.label, "%d:%d:%d%*c%d", &h, &m, &s, &f), 4);
        EXPECT_EQ(timecodeFrames(h, m, s, f, c.rate), c.frames);
    }
}

TEST(Timecode, FrameTimesPlaceClipsOfVariableRateMovies) {
    Movie m;
    m.rate = 25;
    m.scale = 1;
    m.frameCount = 4;
    // Frames of 40, 80, 40 and 120 ms.
    m.frameStartsUs = {0, 40000, 120000, 160000, 280000};
    // Frames 1 and 2 take 40..160 ms: frames 1 to 3 at 25 a second.
    EXPECT_EQ(spanOf(m, {0, 1, 2}).start, 1);
    EXPECT_EQ(spanOf(m, {0, 1, 2}).length, 3);
    // The whole movie lasts 280 ms, which is 7 frames of 40 ms although it has only 4 of its own.
    EXPECT_EQ(spanOf(m, {0, 0, 3}).length, 7);
    EXPECT_EQ(spanOf(m, {0, 3, 3}).start, 4);
    // With no start times the movie counts as constant-rate, and frame numbers are used as they
    // are.
    m.frameStartsUs.clear();
    EXPECT_EQ(spanOf(m, {0, 1, 2}).start, 1);
    EXPECT_EQ(spanOf(m, {0, 1, 2}).length, 2);
}

TEST(TimelineNames, FormatsByExtensionUrlsAndReels) {
    // The extension is matched without regard to case and only in the file name, so the ".edl" of
    // a folder below does not count.
    EXPECT_EQ(formatForPath("/a/b.EDL"), Format::Edl);
    EXPECT_EQ(formatForPath("cut.otio"), Format::Otio);
    EXPECT_EQ(formatForPath("x.y/cut.FcpXml"), Format::Fcpxml);
    EXPECT_FALSE(formatForPath("cut.xml"));
    EXPECT_FALSE(formatForPath("x.edl/cut"));
    // Slashes stay, while é is written as its two UTF-8 bytes. An unescaped # or ? would end the
    // path of the URL.
    EXPECT_EQ(fileUrl("/a b/é#?.avi"), "file:///a%20b/%C3%A9%23%3F.avi");
    // At most eight characters are kept and the space turns into an underscore. The next case
    // gives one underscore for each character, not for each of its bytes; a path with no file name
    // gives AX.
    EXPECT_EQ(reelName("/x/Holiday 2024.avi"), "Holiday_");
    EXPECT_EQ(reelName("/x/東京.avi"), "__");
    EXPECT_EQ(reelName("/x/"), "AX");
}
