// The muxer's files as other readers see them: frame counts, clean decoding, exact pixels, and
// the OpenDML layout once a file outgrows its first RIFF.
#include "avi_write_util.h"
#include "platform/avi/avi_muxer.h"

#include <gtest/gtest.h>

namespace {

using namespace writetest;

constexpr int kW = 32, kH = 16;
constexpr unsigned kRowBytes = unsigned(dibRowBytes(kW));

avi::MuxStream videoStream() {
    avi::MuxStream s;
    s.info.fccType = streamtypeVIDEO;
    s.info.dwScale = 1;
    s.info.dwRate = 25;
    s.info.dwQuality = 0xFFFFFFFF;
    const BITMAPINFOHEADER bih = bgr24Header(kW, kH);
    s.format.resize(40);
    std::memcpy(s.format.data(), &bih, 40);
    return s;
}

// Rate over scale is 16000 / 2 = 8000 samples a second, in agreement with the wave format's 8000
// Hz and its 2-byte blocks.
avi::MuxStream audioStream() {
    avi::MuxStream s;
    s.info.fccType = streamtypeAUDIO;
    s.info.dwScale = 2;
    s.info.dwRate = 16000;
    s.info.dwSampleSize = 2;
    WAVEFORMATEX wf{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
    s.format.resize(sizeof wf);
    std::memcpy(s.format.data(), &wf, sizeof wf);
    return s;
}

// Frame n: a bottom-up bitmap whose pixels depend on n, so frames can be told apart.
std::vector<unsigned char> frameBits(int n) {
    // Values wrap at 256, so neighbouring frames differ by 7 in every byte and a picture repeats
    // only after 256 frames.
    std::vector<unsigned char> bits(kRowBytes * kH, 0);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW * 3; ++x)
            bits[y * kRowBytes + x] = static_cast<unsigned char>(n * 7 + x * 3 + y * 11);
    return bits;
}

// The same frame as ffmpeg hands it back: packed, top row first.
std::vector<unsigned char> topDown(const std::vector<unsigned char>& bits) {
    std::vector<unsigned char> out;
    // Walks from the last stored row up and copies only the 96 pixel bytes of each, leaving out
    // any padding.
    for (int y = kH - 1; y >= 0; --y)
        out.insert(out.end(), bits.begin() + y * kRowBytes, bits.begin() + y * kRowBytes + kW * 3);
    return out;
}

// One layout to write; riffLimit goes to the muxer's constructor, and expectOpenDml says whether
// the file must end up with more than one RIFF.
struct MuxCase {
    const char* name;
    bool audio;
    std::uint64_t riffLimit;
    int frames;
    bool expectOpenDml;
};

class MuxerTest : public ::testing::TestWithParam<MuxCase> {};

// Writes the streams through the muxer, then judges the finished file only through the probing and
// decoding helpers, apart from the RIFF count, which comes from the muxer itself.
TEST_P(MuxerTest, FramesCountAndDecodeExactly) {
    const MuxCase& c = GetParam();
    ScratchDir dir;
    const std::string out = dir.file("out.avi");
    std::vector<avi::MuxStream> streams{videoStream()};
    if (c.audio)
        streams.push_back(audioStream());
    avi::AviMuxer mux(streams, c.riffLimit);
    ASSERT_EQ(mux.open(out), AVIERR_OK);
    std::vector<short> second(8000);
    for (int n = 0; n < c.frames; ++n) {
        // At 25 frames a second this puts one second of sound (8000 samples, 16000 bytes) ahead of
        // the frames it accompanies; 60 frames get blocks at 0, 25 and 50.
        if (c.audio && n % 25 == 0) {
            for (std::size_t i = 0; i < second.size(); ++i)
                second[i] = static_cast<short>((i * 37 + n) % 2000);
            ASSERT_EQ(mux.write(1, second.data(), 16000, true, 8000), AVIERR_OK);
        }
        const auto bits = frameBits(n);
        ASSERT_EQ(mux.write(0, bits.data(), static_cast<std::uint32_t>(bits.size()), true, 1),
                  AVIERR_OK);
    }
    // Has to come before the file is probed or decoded, since the muxer is still writing it until
    // then.
    ASSERT_EQ(mux.finish(), AVIERR_OK);
    EXPECT_EQ(mux.riffCount() > 1, c.expectOpenDml);

    EXPECT_EQ(decodeErrors(out), "");
    const auto probed = probe(out);
    ASSERT_EQ(probed.size(), c.audio ? 2u : 1u);
    EXPECT_EQ(probed[0].nbFrames, c.frames);
    EXPECT_EQ(probed[0].nbReadPackets, c.frames);
    if (c.audio) {
        EXPECT_EQ(probed[1].codecName, "pcm_s16le");
    }
    const auto frames = decodeFrames(out, kW, kH);
    ASSERT_EQ(frames.size(), std::size_t(c.frames));
    // With 300 frames these are 0, 150 and 299, so pictures from late in a split file are compared
    // too.
    for (int n : {0, c.frames / 2, c.frames - 1})
        EXPECT_EQ(frames[n], topDown(frameBits(n))) << "frame " << n;
}

// A frame is 96 * 16 = 1536 bytes, so 300 frames hold 460800 bytes and must outgrow the
// 102400-byte limit.
INSTANTIATE_TEST_SUITE_P(
    Layouts, MuxerTest,
    ::testing::Values(MuxCase{"SingleRiff", false, avi::AviMuxer::kRiffLimit, 50, false},
                      MuxCase{"SingleRiffWithAudio", true, avi::AviMuxer::kRiffLimit, 60, false},
                      MuxCase{"OpenDml", false, 100 * 1024, 300, true},
                      MuxCase{"OpenDmlWithAudio", true, 100 * 1024, 300, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Follows the muxer's states: a write before open is refused, stream 1 is refused when only stream
// 0 exists, and a second finish is refused once the first has closed the file.
TEST(Muxer, RejectsBadStreamNumberAndUnopenedFile) {
    avi::AviMuxer mux({videoStream()});
    const char byte = 0;
    EXPECT_EQ(mux.write(0, &byte, 1, true, 1), AVIERR_BADPARAM);
    ScratchDir dir;
    ASSERT_EQ(mux.open(dir.file("x.avi")), AVIERR_OK);
    EXPECT_EQ(mux.write(1, &byte, 1, true, 1), AVIERR_BADPARAM);
    EXPECT_EQ(mux.finish(), AVIERR_OK);
    EXPECT_EQ(mux.finish(), AVIERR_BADPARAM);
}

TEST(Muxer, UnwritableFolderFailsToOpen) {
    avi::AviMuxer mux({videoStream()});
    EXPECT_EQ(mux.open("/nonexistent-folder/x.avi"), AVIERR_FILEOPEN);
}

} // namespace
