// Encoders set up from whatever rate and key-frame interval a source claims.
#include "platform/avi/avi_encoder.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

using namespace avi;

// Puts each extreme setup through both codecs and accepts one of two outcomes: no encoder together
// with an error code, or an encoder that takes three frames and gives back three packets.
TEST(VideoEncoder, AbsurdRatesAndIntervalsStillGiveAnEncoderOrARefusal) {
    struct Case {
        const char* what;
        DWORD rate, scale, keyFrameEvery;
    };
    const Case cases[] = {
        {"4294967295 frames a second", 0xFFFFFFFFu, 1, 0},
        {"2147483647 frames a second", 0x7FFFFFFFu, 1, 0},
        {"a key frame every 4294967295 frames", 25, 1, 0xFFFFFFFFu},
    };
    for (FOURCC fcc : {mmioFOURCC('F', 'M', 'P', '4'), mmioFOURCC('M', 'J', 'P', 'G')}) {
        for (const Case& c : cases) {
            VideoEncoderSetup s;
            s.fccHandler = fcc;
            s.width = 64;
            s.height = 48;
            s.rate = c.rate;
            s.scale = c.scale;
            s.keyFrameEvery = c.keyFrameEvery;
            // Starts as AVIERR_OK so that a refusal which leaves the code untouched fails the
            // check below.
            HRESULT hr = AVIERR_OK;
            auto encoder = createVideoEncoder(s, hr);
            if (!encoder) {
                EXPECT_NE(hr, AVIERR_OK) << c.what;
                continue;
            }
            // A row of 64 pixels is 192 bytes, already a multiple of 4, so the buffer needs no row
            // padding.
            std::vector<std::uint8_t> frame(64 * 48 * 3, 0x80);
            std::vector<EncodedPacket> packets;
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(encoder->encode(frame.data(), packets), AVIERR_OK) << c.what;
            }
            EXPECT_EQ(encoder->flush(packets), AVIERR_OK) << c.what;
            // Counted only after the flush, because an encoder may hold frames back until then.
            EXPECT_EQ(packets.size(), 3u) << c.what;
        }
    }
}

} // namespace
