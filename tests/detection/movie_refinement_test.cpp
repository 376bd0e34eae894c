// Exact cuts and cut guards on a generated movie: a cut at 22, a two-frame flash at 49-50
// back to the same shot, a cut at 71 and a fade to black at the end (25 fps, 105 frames).
#include "movie_support.h"

#include <mutex>

using namespace movie_test;

namespace {

struct RefinementCase {
    const char* file;
    int fps;
    bool exact;
    bool guards;
    std::vector<int> firstFrames;
};

class MovieRefinement : public MovieDoc, public ::testing::WithParamInterface<RefinementCase> {};

TEST_P(MovieRefinement, FindsTheCutsAndDropsTheFlashAndTheFade) {
    const RefinementCase& c = GetParam();
    std::vector<FrameRecord> records;
    doc->setFrameObserver([&](const FrameRecord& r) { records.push_back(r); });
    doc->setExactCuts(c.exact);
    doc->setCutGuards(c.guards);
    detect(fixture(c.file), c.fps);
    EXPECT_EQ(firstFrames(), c.firstFrames);

    // Every examined frame once, in frame order (frames between examined ones where a cut
    // was located come in their place).
    ASSERT_FALSE(records.empty());
    for (std::size_t i = 1; i < records.size(); ++i)
        EXPECT_LT(records[i - 1].frame, records[i].frame);
    for (const FrameRecord& r : records) {
        if (r.droppedBy) {
            EXPECT_FALSE(r.exam.cut) << r.frame;
        }
        if (r.movedTo >= 0) {
            EXPECT_TRUE(c.exact);
            EXPECT_TRUE(r.exam.cut);
            EXPECT_LT(r.movedTo, r.frame);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rates, MovieRefinement,
    ::testing::Values(RefinementCase{"refine.avi", 25, false, false, {0, 22, 49, 51, 71, 90}},
                      RefinementCase{"refine.avi", 25, false, true, {0, 22, 71}},
                      RefinementCase{"refine.avi", 5, false, false, {0, 25, 50, 75, 90}},
                      RefinementCase{"refine.avi", 5, true, false, {0, 22, 49, 51, 71, 90}},
                      RefinementCase{"refine.avi", 5, true, true, {0, 22, 71}},
                      // The frames between come from the run's decoder.
                      RefinementCase{"refine-mpeg4.avi", 25, false, false, {0, 22, 49, 51, 71, 90}},
                      RefinementCase{"refine-mpeg4.avi", 5, true, false, {0, 22, 49, 51, 71, 90}},
                      RefinementCase{"refine-mpeg4.avi", 5, true, true, {0, 22, 71}}));

// A moved cut's scene is that frame's: number, time and thumbnail.
class MovedCut : public MovieDoc, public ::testing::WithParamInterface<const char*> {};

TEST_P(MovedCut, StartsItsSceneWithThatFrame) {
    std::vector<FrameRecord> records;
    doc->setFrameObserver([&](const FrameRecord& r) { records.push_back(r); });
    doc->setExactCuts(true);
    doc->setCutGuards(true);
    detect(fixture(GetParam()));
    const auto scenes = doc->scenes().infos(nullptr);
    ASSERT_EQ(scenes.size(), 3u);
    EXPECT_EQ(scenes[1].frame, 22);
    EXPECT_EQ(scenes[1].time, 880);
    BITMAPINFOHEADER header{};
    const std::vector<std::uint8_t> expected = doc->engine().frameBits(22, header);
    ASSERT_EQ(expected.size(), doc->thumbHeader().biSizeImage);
    std::vector<std::uint8_t> picture;
    ASSERT_TRUE(doc->scenePicture(doc->scenes().at(1), header, picture));
    EXPECT_TRUE(picture == expected);

    auto at = [&](int frame) {
        for (const FrameRecord& r : records)
            if (r.frame == frame)
                return r;
        FrameRecord none;
        none.frame = -1;
        return none;
    };
    EXPECT_EQ(at(25).movedTo, 22);
    EXPECT_STREQ(at(50).droppedBy, "flash"); // located at 49, then dropped
    EXPECT_STREQ(at(51).droppedBy, "flash"); // located between 50 and 55: back to the shot
    EXPECT_STREQ(at(90).droppedBy, "fade");
}

INSTANTIATE_TEST_SUITE_P(Codecs, MovedCut, ::testing::Values("refine.avi", "refine-mpeg4.avi"));

} // namespace
