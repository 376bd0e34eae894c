/*
 * Checks that a scene's end is worked out from the scene appended after it, not from its place in
 * the list asked for. One test builds three scenes and reads them back whole, through an edit list
 * and as totals. The other runs a writer thread against a reader, which must find neighbouring
 * spans that meet in each snapshot.
 */
#include "detection/Scene.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {
std::unique_ptr<CScene> makeScene(int n, int frame, int time) {
    auto s = std::make_unique<CScene>(std::make_unique<std::uint8_t[]>(4));
    s->m_nScene = n;
    s->m_nFrame = frame;
    s->m_nTime = time;
    return s;
}
} // namespace

TEST(SceneList, SpansFollowTheDetectionOrder) {
    CSceneList list;
    list.append(makeScene(0, 0, 0));
    list.append(makeScene(1, 100, 4000));
    list.append(makeScene(2, 250, 10000));
    const auto all = list.infos(nullptr);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].lastFrame, 99);
    EXPECT_EQ(all[0].endTime, 3999);
    EXPECT_EQ(all[1].lastFrame, 249);
    EXPECT_EQ(all[2].lastFrame, -1);
    EXPECT_EQ(all[2].endTime, -1);
    // The last scene has no follower, so its end stays -1 until the movie's size is given: 300
    // frames make 299 the last frame, while the end time is the duration itself.
    EXPECT_EQ(sceneLastFrame(all[2], 300), 299);
    EXPECT_EQ(sceneEndTime(all[2], 12000), 12000);

    // An edit list in another order, with a repeat, keeps each scene's own span.
    const CPositionList edit = {list.at(2), list.at(0), list.at(2)};
    const auto chosen = list.infos(&edit);
    ASSERT_EQ(chosen.size(), 3u);
    EXPECT_EQ(chosen[0].scene, 2);
    EXPECT_EQ(chosen[1].lastFrame, 99);

    const SceneTotals t = sceneTotals(all, 300, 12000);
    EXPECT_EQ(t.count, 3);
    EXPECT_EQ(t.frames, 300);
    // The middle term is 9999 - 4000, the last one 12000 - 10000.
    EXPECT_EQ(t.milliseconds, 3999 + 5999 + 2000);
    EXPECT_EQ(list.next(list.at(1)), list.at(2));
    EXPECT_EQ(list.next(list.tail()), nullptr);
}

// The user-interface thread reads while the worker appends and trims.
TEST(SceneList, ConcurrentReadersSeeConsistentLists) {
    CSceneList list;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            list.append(makeScene(i, i * 10, i * 400));
            if (i % 3 == 0)
                list.removeTail();
        }
        stop = true;
    });
    // Reads at least once, however late this thread gets the processor.
    bool consistent = true;
    do {
        const auto all = list.infos(nullptr);
        for (std::size_t i = 0; i + 1 < all.size(); ++i)
            consistent = consistent && all[i].lastFrame == all[i + 1].frame - 1;
    } while (!stop && consistent);
    writer.join();
    EXPECT_TRUE(consistent);
}
