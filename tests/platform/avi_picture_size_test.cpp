// Pictures of every size decode as ffmpeg decodes them: widths whose rows do not fill the
// converters' vectors, odd widths and heights, and the common sizes, in each usual codec.
#include "avi_test_util.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

using namespace avitest;

namespace {

std::string decodeFixture(const std::string& name) {
    return std::string(SCENORA_DECODE_FIXTURES) + "/" + name;
}

// When exact is false, a decoded byte may differ from the reference by up to 2.
struct SizedMovie {
    std::string file;
    bool exact;
};

// The movies of one codec listed by the fixture script.
std::vector<SizedMovie> moviesOf(const std::string& codec) {
    std::vector<SizedMovie> movies;
    // A list that can't be opened yields no movies, which the caller's minimum of 40 turns into a
    // failure.
    std::ifstream list(decodeFixture("sizes.txt"));
    std::string line;
    while (std::getline(list, line)) {
        std::istringstream fields(line);
        SizedMovie m;
        int exact = 0;
        fields >> m.file >> exact;
        m.exact = exact != 0;
        // Searching backwards from position 0 can match only there, which makes this a starts-with
        // test.
        if (m.file.rfind("sizes/" + codec + "-", 0) == 0) {
            movies.push_back(m);
        }
    }
    return movies;
}

int largestDifference(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
    int most = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Widened to int so that the difference can go negative: 3 against 5 gives -2, then 2,
        // where unsigned bytes would wrap.
        most = std::max(most, std::abs(int(a[i]) - int(b[i])));
    }
    return most;
}

class PictureSizes : public testing::TestWithParam<const char*> {};

// Decodes each movie's three frames in order against a stored reference, then again out of order
// on a fresh decoder against the first pass, so a picture must not depend on how it was reached.
TEST_P(PictureSizes, EveryFrameEqualsFfmpegsDecode) {
    auto movies = moviesOf(GetParam());
    ASSERT_GE(movies.size(), 40u);
    for (const SizedMovie& m : movies) {
        SCOPED_TRACE(m.file);
        FilePtr f = openFile(decodeFixture(m.file));
        ASSERT_TRUE(f);
        StreamPtr s = getStream(f.get(), streamtypeVIDEO, 0);
        ASSERT_TRUE(s);
        BITMAPINFOHEADER own{};
        LONG size = sizeof own;
        ASSERT_EQ(AVIStreamReadFormat(s.get(), 0, &own, &size), AVIERR_OK);
        BITMAPINFOHEADER w{};
        w.biSize = sizeof w;
        w.biWidth = own.biWidth;
        // A stored height can be negative for top-down rows; the absolute value asks for bottom-up
        // output in every case and keeps frameBytes positive.
        w.biHeight = std::abs(own.biHeight);
        w.biPlanes = 1;
        w.biBitCount = 24;
        // Swaps the four-character extension for .bgr, the raw reference pictures beside the
        // movie.
        std::vector<std::uint8_t> ref =
            readAll(decodeFixture(m.file.substr(0, m.file.size() - 4) + ".bgr"));
        std::size_t frameBytes = std::size_t(w.biWidth) * std::size_t(w.biHeight) * 3;
        // The reference holds three packed frames back to back, so frame i begins at frameBytes *
        // i.
        ASSERT_EQ(ref.size(), frameBytes * 3);
        ASSERT_EQ(AVIStreamLength(s.get()), 3);
        GetFramePtr g(AVIStreamGetFrameOpen(s.get(), &w));
        ASSERT_TRUE(g);
        std::vector<std::vector<std::uint8_t>> seq;
        for (LONG i = 0; i < 3; ++i) {
            const void* bits = AVIStreamGetFrame(g.get(), i);
            ASSERT_TRUE(bits) << "frame " << i;
            // Kept as a separate copy per frame, since the next AVIStreamGetFrame call may reuse
            // the buffer behind bits.
            seq.push_back(topDownRows(bits));
            ASSERT_EQ(seq.back().size(), frameBytes);
            const std::uint8_t* want = ref.data() + frameBytes * std::size_t(i);
            if (m.exact) {
                ASSERT_TRUE(std::equal(seq.back().begin(), seq.back().end(), want))
                    << "frame " << i;
            } else {
                ASSERT_LE(largestDifference(seq.back().data(), want, frameBytes), 2)
                    << "frame " << i;
            }
        }
        // Backwards with a new decoder: the same pictures.
        GetFramePtr back(AVIStreamGetFrameOpen(s.get(), &w));
        ASSERT_TRUE(back);
        // Frame 2 is asked for first, so the new decoder must work through whatever it depends on,
        // then return to the start for frame 0.
        for (LONG i : {2, 0, 1}) {
            const void* bits = AVIStreamGetFrame(back.get(), i);
            ASSERT_TRUE(bits) << "frame " << i;
            ASSERT_TRUE(topDownRows(bits) == seq[std::size_t(i)]) << "frame " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, PictureSizes,
                         testing::Values("mpeg4", "mjpeg", "h264", "huffyuv", "huffyuv-rgb", "raw"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so huffyuv-rgb becomes huffyuv_rgb.
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace
