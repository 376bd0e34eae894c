// A save past 1 GiB: the first RIFF stays under 1 GiB, the rest goes to AVIX RIFFs with
// OpenDML indexes, and both ffprobe and our reader find every frame.
#include "avi_write_util.h"

#include <fstream>
#include <gtest/gtest.h>

namespace {

using namespace writetest;

TEST(SaveOpenDml, OverOneGigabyteKeepsEveryFrame) {
    const std::string src = writeFixture("rawbig.avi");
    FilePtr in = openRead(src);
    StreamPtr v = getStream(in.get(), streamtypeVIDEO);
    ASSERT_TRUE(v);
    const LONG n = AVIStreamLength(v.get());
    ASSERT_EQ(n, 25);
    StreamPtr e = editable(nullptr);
    const LONG copies = 70; // 70 * 25 frames of 640x360x3 bytes: about 1.13 GiB
    for (LONG i = 0; i < copies; ++i) {
        LONG pos = AVIStreamLength(e.get()), pasted = 0;
        ASSERT_EQ(EditStreamPaste(e.get(), &pos, &pasted, v.get(), 0, n), AVIERR_OK);
    }
    const LONG frames = copies * n;
    ScratchDir dir;
    const std::string out = dir.file("big.avi");
    PAVISTREAM streams[1] = {e.get()};
    ASSERT_EQ(AVISaveV(out.c_str(), nullptr, {}, 1, streams, nullptr), AVIERR_OK);
    ASSERT_GT(std::filesystem::file_size(out), 1ull << 30);

    std::ifstream file(out, std::ios::binary);
    char head[12];
    file.read(head, sizeof head);
    std::uint32_t firstRiff = 0;
    std::memcpy(&firstRiff, head + 4, 4);
    EXPECT_EQ(std::string(head, 4), "RIFF");
    EXPECT_LT(firstRiff, 1u << 30);

    const auto probed = probe(out);
    ASSERT_EQ(probed.size(), 1u);
    EXPECT_EQ(probed[0].nbFrames, frames);
    EXPECT_EQ(probed[0].nbReadPackets, frames);

    FilePtr back = openRead(out);
    StreamPtr bv = getStream(back.get(), streamtypeVIDEO);
    ASSERT_TRUE(bv);
    EXPECT_EQ(AVIStreamLength(bv.get()), frames);
    // The last frame, far into the last RIFF, is the source's last frame.
    std::vector<char> a(640 * 360 * 3), b(640 * 360 * 3);
    LONG ab = 0, bb = 0;
    ASSERT_EQ(AVIStreamRead(v.get(), n - 1, 1, a.data(), LONG(a.size()), &ab, nullptr), AVIERR_OK);
    ASSERT_EQ(AVIStreamRead(bv.get(), frames - 1, 1, b.data(), LONG(b.size()), &bb, nullptr),
              AVIERR_OK);
    EXPECT_EQ(ab, bb);
    EXPECT_EQ(a, b);
}

} // namespace
