// A file past 1 GiB: its frames beyond the first RIFF are found through the OpenDML indexes.
#include "avi_test_util.h"

#include <gtest/gtest.h>

using namespace avitest;

namespace {

// Asks one decoder for four frames out of order and compares each byte for byte with what ffmpeg
// extracts for the same frame number.
TEST(LargeOpenDml, FramesPastOneGibibyteDecode) {
    std::string path = fixture("large/large-opendml.avi");
    // A smaller fixture would let the test pass without reaching beyond the first gibibyte.
    ASSERT_GT(std::filesystem::file_size(path), std::uintmax_t(1) << 30);
    FilePtr f = openFile(path);
    ASSERT_TRUE(f);
    StreamPtr s = getStream(f.get(), streamtypeVIDEO, 0);
    ASSERT_TRUE(s);
    ASSERT_EQ(AVIStreamLength(s.get()), 400);
    BITMAPINFOHEADER w{};
    w.biSize = sizeof w;
    w.biWidth = 1280;
    w.biHeight = 720;
    w.biPlanes = 1;
    w.biBitCount = 24;
    GetFramePtr g(AVIStreamGetFrameOpen(s.get(), &w));
    ASSERT_TRUE(g);
    // The last frame comes first, so it has to be located with nothing read before it.
    for (int n : {399, 0, 390, 200}) {
        const void* bits = AVIStreamGetFrame(g.get(), n);
        ASSERT_TRUE(bits) << n;
        std::vector<std::uint8_t> ref =
            runCommand("ffmpeg -nostdin -v fatal -i '" + path + "' -vf 'select=eq(n\\," +
                       std::to_string(n) + ")' -frames:v 1 -f rawvideo -pix_fmt bgr24 -");
        // Stops here if ffmpeg failed and gave short output; rows of 3840 bytes carry no padding.
        ASSERT_EQ(ref.size(), 1280u * 720 * 3);
        EXPECT_TRUE(topDownRows(bits) == ref) << "frame " << n;
    }
}

} // namespace
