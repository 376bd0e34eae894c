// Pictures converted a band of rows at a time give the bitmap one whole-picture conversion
// gives, and the grey levels taken from the bands, and their counts, are those of the finished
// bitmap's pixels.
#include "platform/avi/picture_converter.h"
#include "platform/greylevels.h"

#include <cstring>
#include <gtest/gtest.h>
#include <random>

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace {

struct ConvertCase {
    const char* name;
    AVPixelFormat format;
    int width, height;        // of the picture
    LONG outWidth, outHeight; // of the bitmap; a negative height asks for top-down rows
};

std::ostream& operator<<(std::ostream& os, const ConvertCase& c) {
    return os << c.name;
}

const ConvertCase kCases[] = {
    {"hd-420", AV_PIX_FMT_YUV420P, 1920, 1080, 1920, 1080},
    {"hd-420-top-down", AV_PIX_FMT_YUV420P, 1920, 1080, 1920, -1080},
    {"odd-size-420", AV_PIX_FMT_YUV420P, 321, 239, 321, 239}, // a short last band, padded rows
    {"full-range-422", AV_PIX_FMT_YUVJ422P, 1280, 720, 1280, 720},
    {"444", AV_PIX_FMT_YUV444P, 352, 288, 352, 288},
    {"palette-free-rgb", AV_PIX_FMT_RGB24, 200, 70, 200, 70},
    {"down-scaled", AV_PIX_FMT_YUV420P, 640, 360, 320, 180}, // the scaler waits for rows below
    {"up-scaled", AV_PIX_FMT_YUV420P, 176, 144, 352, 290},
};

FramePtr noisePicture(const ConvertCase& c) {
    FramePtr f(av_frame_alloc());
    f->format = c.format;
    f->width = c.width;
    f->height = c.height;
    if (av_frame_get_buffer(f.get(), 0) < 0) {
        return nullptr;
    }
    std::mt19937 random(unsigned(c.width * 7 + c.height));
    for (int p = 0; p < 4 && f->data[p]; ++p) {
        const int rows = p == 0 || c.format == AV_PIX_FMT_YUV444P || c.format == AV_PIX_FMT_YUVJ422P
                             ? c.height
                             : (c.height + 1) / 2;
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < f->linesize[p]; ++x) {
                // Smooth ramps with noise, so that neighbouring rows matter to a scaler.
                f->data[p][y * f->linesize[p] + x] =
                    std::uint8_t((x * 3 + y * 5 + int(random() % 40)) & 0xFF);
            }
        }
    }
    return f;
}

// The bitmap rows of one sws_scale call over the whole picture, top row first.
std::vector<std::uint8_t> wholeConversion(const AVFrame* f, int w, int h) {
    SwsContext* sws = sws_getContext(f->width, f->height, AVPixelFormat(f->format), w, h,
                                     AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
    FramePtr rgb(av_frame_alloc());
    rgb->format = AV_PIX_FMT_BGR24;
    rgb->width = w;
    rgb->height = h;
    std::vector<std::uint8_t> rows;
    if (sws && av_frame_get_buffer(rgb.get(), 0) >= 0 &&
        sws_scale(sws, f->data, f->linesize, 0, f->height, rgb->data, rgb->linesize) == h) {
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* row = rgb->data[0] + std::size_t(rgb->linesize[0]) * y;
            rows.insert(rows.end(), row, row + 3 * w);
        }
    }
    sws_freeContext(sws);
    return rows;
}

class BandedConversion : public testing::TestWithParam<ConvertCase> {};

TEST_P(BandedConversion, EqualsAWholeConversionAndItsGrey) {
    const ConvertCase& c = GetParam();
    FramePtr picture = noisePicture(c);
    ASSERT_TRUE(picture);
    const BITMAPINFOHEADER target = bgr24Header(c.outWidth, c.outHeight);
    const int h = int(c.outHeight < 0 ? -c.outHeight : c.outHeight);
    const int w = int(c.outWidth);
    const std::vector<std::uint8_t> expected = wholeConversion(picture.get(), w, h);
    ASSERT_EQ(expected.size(), std::size_t(3 * w) * std::size_t(h));

    PictureConverter converter;
    std::vector<std::uint8_t> withRows;
    // The bitmap alone; with its grey levels; the grey levels alone, which must be those that
    // come with the rows.
    enum Mode { Bitmap, BitmapAndGrey, GreyAlone };
    for (Mode mode : {Bitmap, BitmapAndGrey, GreyAlone}) {
        const bool grey = mode != Bitmap;
        const bool rowsWanted = mode != GreyAlone;
        SCOPED_TRACE(mode == Bitmap ? "bitmap only" : rowsWanted ? "with grey" : "grey alone");
        // Twice: the second conversion reuses the scaler, whose slice state must start afresh.
        for (int round = 0; round < 2; ++round) {
            std::vector<std::uint8_t> out;
            bool withGrey = !grey;
            ASSERT_TRUE(
                converter.convert(picture.get(), target, out, 0, grey, &withGrey, rowsWanted));
            EXPECT_EQ(withGrey, grey);
            BITMAPINFOHEADER header;
            std::memcpy(&header, out.data(), sizeof header);
            const std::size_t stride = (std::size_t(w) * 3 + 3) / 4 * 4;
            ASSERT_EQ(header.biSizeImage, stride * std::size_t(h));
            const std::size_t rowBytes = rowsWanted ? header.biSizeImage : 0;
            const std::size_t greyEnd = sizeof header + rowBytes + std::size_t(w) * std::size_t(h);
            ASSERT_EQ(out.size(), grey ? (greyEnd + 3) / 4 * 4 + 256 * sizeof(std::uint32_t)
                                       : sizeof header + header.biSizeImage);
            if (!rowsWanted) {
                const std::size_t pixels = std::size_t(w) * std::size_t(h);
                ASSERT_EQ(std::memcmp(greyAfterBitmap(out.data(), false),
                                      greyAfterBitmap(withRows.data()), pixels),
                          0);
                ASSERT_EQ(std::memcmp(greyCountsAfterBitmap(out.data(), false),
                                      greyCountsAfterBitmap(withRows.data()),
                                      256 * sizeof(std::uint32_t)),
                          0);
                continue;
            }
            std::uint32_t counts[256] = {};
            const std::uint8_t* rows = out.data() + sizeof header;
            std::vector<std::uint8_t> level(static_cast<std::size_t>(w));
            for (int y = 0; y < h; ++y) {
                const std::uint8_t* row =
                    rows + stride * std::size_t(c.outHeight > 0 ? h - 1 - y : y);
                ASSERT_EQ(std::memcmp(row, expected.data() + std::size_t(3 * w) * y, 3 * w), 0)
                    << "row " << y;
                for (std::size_t pad = 3 * std::size_t(w); pad < stride; ++pad) {
                    ASSERT_EQ(row[pad], 0) << "row " << y;
                }
                if (grey) {
                    platform::bgrToGrey(row, level.data(), level.size());
                    ASSERT_EQ(std::memcmp(greyAfterBitmap(out.data()) + std::size_t(w) * y,
                                          level.data(), level.size()),
                              0)
                        << "grey row " << y;
                    for (std::uint8_t v : level) {
                        ++counts[v];
                    }
                }
            }
            if (grey) {
                const std::uint32_t* given = greyCountsAfterBitmap(out.data());
                for (int v = 0; v < 256; ++v) {
                    ASSERT_EQ(given[v], counts[v]) << "level " << v;
                }
                withRows = out;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Pictures, BandedConversion, testing::ValuesIn(kCases),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& ch : name) {
                                 if (ch == '-') {
                                     ch = '_';
                                 }
                             }
                             return name;
                         });

// A turned picture gives its bitmap but no grey levels; the decoder's caller weighs the bitmap.
TEST(BandedConversion, TurnedPicturesComeWithoutGrey) {
    const ConvertCase c{"turned", AV_PIX_FMT_YUV420P, 64, 48, 48, 64};
    FramePtr picture = noisePicture(c);
    ASSERT_TRUE(picture);
    const BITMAPINFOHEADER target = bgr24Header(48, 64);
    PictureConverter converter;
    std::vector<std::uint8_t> out;
    bool withGrey = true;
    ASSERT_TRUE(converter.convert(picture.get(), target, out, 90, true, &withGrey, false));
    EXPECT_FALSE(withGrey);
    EXPECT_EQ(out.size(), sizeof target + std::size_t(48 * 3) * 64);

    // The same converter on pictures of one size turned and not: a picture turned half round
    // is converted whole, one not turned a band at a time, and each gives all its rows.
    const BITMAPINFOHEADER upright = bgr24Header(64, -48);
    const std::vector<std::uint8_t> expected = wholeConversion(picture.get(), 64, 48);
    for (int rotation : {0, 180, 0}) {
        SCOPED_TRACE(rotation);
        ASSERT_TRUE(converter.convert(picture.get(), upright, out, rotation, true, &withGrey));
        EXPECT_EQ(withGrey, rotation == 0);
        const std::uint8_t* rows = out.data() + sizeof upright;
        for (int y = 0; y < 48; ++y) {
            const std::uint8_t* want =
                expected.data() + std::size_t(3 * 64) * std::size_t(rotation ? 47 - y : y);
            for (int x = 0; x < 64; ++x) {
                const std::uint8_t* pixel = want + 3 * (rotation ? 63 - x : x);
                ASSERT_EQ(std::memcmp(rows + 3 * 64 * y + 3 * x, pixel, 3), 0)
                    << "row " << y << " pixel " << x;
            }
        }
    }
}

// The grey weighing of the bitmap rows: each of the fast loop's lanes and the scalar tail.
TEST(GreyLevels, WeighEveryPixelAsTheDefinitionSays) {
    std::vector<std::uint8_t> bgr;
    for (int b : {0, 1, 127, 254, 255}) {
        for (int g : {0, 1, 128, 255}) {
            for (int r : {0, 2, 129, 255}) {
                bgr.insert(bgr.end(), {std::uint8_t(b), std::uint8_t(g), std::uint8_t(r)});
            }
        }
    }
    // 80 pixels end on a whole fast step (of 32 or 16 pixels); the other counts end in shorter
    // steps and scalar tails.
    const std::size_t pixels = bgr.size() / 3;
    for (std::size_t n :
         {pixels, pixels - 1, std::size_t(48), std::size_t(33), std::size_t(15), std::size_t(1)}) {
        std::vector<std::uint8_t> grey(n, 0xAA);
        platform::bgrToGrey(bgr.data(), grey.data(), n);
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned b = bgr[3 * i], g = bgr[3 * i + 1], r = bgr[3 * i + 2];
            ASSERT_EQ(grey[i], (11 * r + 16 * g + 5 * b) >> 5) << n << " pixels, pixel " << i;
        }
    }
}

} // namespace
