#include "media/AudioFrame.h"
#include "media/Image.h"
#include "streams/converters/ImgDIBConverter.h"
#include "support/ExpectCode.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

using namespace Quadrel;
using Q = Quadrel::ulong;

namespace {

using scenora_test::codeOf;

// Every sample differs, so a swapped channel, row or column shows.
std::unique_ptr<RgbImage<uchar>> numbered(Q width, Q height) {
    auto image = std::make_unique<RgbImage<uchar>>(width, height);
    for (Q r = 0; r < height; ++r) {
        for (Q c = 0; c < width; ++c) {
            for (Q s = 0; s < 3; ++s) {
                // The cast keeps the value modulo 256: row 1, column 2, sample 0 gives 57, while
                // row 6, column 0 gives 301 and is stored as 45. Large images therefore repeat
                // values, but neighbouring samples still differ.
                image->setSample(r, c, s, static_cast<uchar>(1 + r * 50 + c * 3 + s));
            }
        }
    }
    return image;
}

// A bitmap block built by hand (4-byte aligned), with a given colour table size and filler.
class BitmapBlock {
public:
    // The size is the 40-byte header, 4 bytes a colour and the rows, rounded up to whole 32-bit
    // words; 5x2 with two colours takes 40 + 8 + 32 = 80 bytes. A negative height counts by its
    // magnitude. Rows are sized by bitmapStride from the width alone, whatever bits says; the
    // blocks of other depths serve to be refused.
    BitmapBlock(LONG width, LONG height, WORD bits = 24, DWORD compression = BI_RGB,
                DWORD colours = 0, std::uint8_t filler = 0)
        : words_((40 + 4 * colours +
                  bitmapStride(width < 0 ? 0 : width) *
                      static_cast<std::uint64_t>(height < 0 ? -height : height) +
                  3) /
                 4) {
        // The filler goes over the whole block before the header is written. Colour table and row
        // padding keep it, so a test can see whether a conversion wrote there.
        std::memset(words_.data(), filler, words_.size() * 4);
        BITMAPINFOHEADER& h = info().bmiHeader;
        // Clears the filler from the header, so fields not set below, such as biSizeImage, are
        // zero.
        h = BITMAPINFOHEADER{};
        h.biSize = 40;
        h.biWidth = width;
        h.biHeight = height;
        h.biPlanes = 1;
        h.biBitCount = bits;
        h.biCompression = compression;
        h.biClrUsed = colours;
    }
    BITMAPINFO& info() { return *reinterpret_cast<BITMAPINFO*>(words_.data()); }
    std::uint8_t* bytes() { return reinterpret_cast<std::uint8_t*>(words_.data()); }
    // Takes the whole block with header, colour table and padding, so comparing two copies shows a
    // change anywhere in it.
    std::vector<std::uint8_t> copy() const {
        const auto* b = reinterpret_cast<const std::uint8_t*>(words_.data());
        return {b, b + words_.size() * 4};
    }

private:
    std::vector<std::uint32_t> words_;
};

// The length is computed from the bitmap's own header, so a wrong header field would also show as
// a wrong number of bytes.
std::vector<std::uint8_t> blockBytes(const PackedBitmap& bitmap) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(bitmap.get());
    return {b, b + packedBitmapSize(bitmap->bmiHeader)};
}

std::vector<uchar> samplesOf(const Image<uchar>& image) {
    return {image.pixels().data(), image.pixels().data() + image.pixels().elementCount()};
}

} // namespace

TEST(ImgDIBConverterSetup, ConstructionAcceptsOnlyByteSamplesModeZeroAndPackedRgb) {
    BitmapBlock rgb24(1, 1), rgb32(1, 1, 32), rle(1, 1, 24, BI_RLE8);
    EXPECT_NO_THROW(ImgDIBConverter(nullptr, 0, 0, typeid(uchar)));
    EXPECT_NO_THROW(ImgDIBConverter(&rgb24.info(), 0, 0, typeid(uchar)));
    // Each row spoils one argument and leaves the others acceptable, so the refusal can be traced
    // to that argument. The code is the same for all of them.
    struct Case {
        const char* what;
        const BITMAPINFO* format;
        int reserved, mode;
        std::type_index type;
    } cases[] = {
        {"16-bit samples", nullptr, 0, 0, typeid(ushort)},
        {"mode 1", nullptr, 0, 1, typeid(uchar)},
        {"32-bit preferred", &rgb32.info(), 0, 0, typeid(uchar)},
        {"compressed preferred", &rle.info(), 0, 0, typeid(uchar)},
        {"reserved 1", nullptr, 1, 0, typeid(uchar)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(codeOf([&] { ImgDIBConverter(c.format, c.reserved, c.mode, c.type); }),
                  invalidPreferredFormat);
    }
    ImgDIBConverter converter;
    // The element type is tested again when it is changed later, with the same code as in the
    // constructor.
    EXPECT_EQ(codeOf([&] { converter.setElementType(typeid(ushort)); }), invalidPreferredFormat);
    EXPECT_NO_THROW(converter.setElementType(typeid(uchar)));
}

// One pixel takes 3 bytes and its row is padded to 4, so header and row make 40 + 4 = 44 bytes.
TEST(ImgDIBConverter, OneRedPixelIsA44ByteBitmap) {
    RgbImage<uchar> red(1, 1);
    red.setSample(0, 0, 0, 255);
    const PackedBitmap bitmap = ImgDIBConverter().toDisplayFormat(red);
    const BITMAPINFOHEADER& h = bitmap->bmiHeader;
    EXPECT_EQ(packedBitmapSize(h), 44u);
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biWidth, 1);
    EXPECT_EQ(h.biHeight, 1);
    EXPECT_EQ(h.biPlanes, 1);
    EXPECT_EQ(h.biBitCount, 24);
    EXPECT_EQ(h.biCompression, BI_RGB);
    EXPECT_EQ(h.biSizeImage, 4u);
    EXPECT_EQ(h.biXPelsPerMeter, 0);
    EXPECT_EQ(h.biYPelsPerMeter, 0);
    EXPECT_EQ(h.biClrUsed, 0u);
    EXPECT_EQ(h.biClrImportant, 0u);
    const auto bytes = blockBytes(bitmap);
    // The channels are stored blue, green, red, so the 255 comes third; the fourth byte is padding
    // and must be zero.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 40, bytes.end()),
              (std::vector<std::uint8_t>{0, 0, 255, 0}));
}

TEST(ImgDIBConverter, RowsAreBottomUpBgrPaddedToFourBytes) {
    struct Case {
        // The stride is 3 * width rounded up to a multiple of 4: width 5 needs 15 bytes and takes
        // 16, width 1283 needs 3849 and takes 3852. Width 4 needs no padding.
        Q width;
        std::uint64_t stride;
        Q height; // 500 rows of 1283: converted in bands of rows on several threads
    } cases[] = {{1, 4, 3},  {2, 8, 3},  {3, 12, 3},       {4, 12, 3},
                 {5, 16, 3}, {7, 24, 3}, {1283, 3852, 500}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const Q height = c.height;
        EXPECT_EQ(bitmapStride(c.width), c.stride);
        const auto owned = numbered(c.width, height);
        const RgbImage<uchar>& image = *owned;
        const PackedBitmap bitmap = ImgDIBConverter().toDisplayFormat(image);
        EXPECT_EQ(bitmap->bmiHeader.biSizeImage, c.stride * height);
        EXPECT_EQ(packedBitmapSize(bitmap->bmiHeader), 40 + c.stride * height);
        const auto bytes = blockBytes(bitmap);
        // The expected block, laid out independently: image row i is bitmap row height-1-i.
        std::vector<std::uint8_t> expected(40 + c.stride * height, 0);
        for (Q i = 0; i < height; ++i) {
            for (Q j = 0; j < c.width; ++j) {
                // For width 5 and height 3, image row 0 is the last bitmap row and starts at 40 +
                // 2 * 16 = 72.
                const std::size_t at = 40 + (height - 1 - i) * c.stride + 3 * j;
                expected[at] = image.sample(i, j, 2);
                expected[at + 1] = image.sample(i, j, 1);
                expected[at + 2] = image.sample(i, j, 0);
            }
        }
        // The first 40 bytes are left out because expected has zeros where the real block has its
        // header. The padding is compared, and must be zero.
        EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 40, bytes.end()),
                  std::vector<std::uint8_t>(expected.begin() + 40, expected.end()));
    }
}

TEST(ImgDIBConverter, RoundTripsAreByteExact) {
    ImgDIBConverter converter;
    for (Q width : {1u, 2u, 3u, 5u, 13u, 1283u}) {
        for (Q height : {1u, 4u, 500u}) {
            SCOPED_TRACE(testing::Message() << width << "x" << height);
            const auto owned = numbered(width, height);
            const RgbImage<uchar>& image = *owned;
            const PackedBitmap bitmap = converter.toDisplayFormat(image);
            const auto frame = converter.toFrame(*bitmap);
            const auto* rgb = dynamic_cast<const RgbImage<uchar>*>(frame.get());
            ASSERT_NE(rgb, nullptr);
            EXPECT_EQ(samplesOf(*rgb), samplesOf(image));
            // Converting the result once more must give the same block, header and padding
            // included, so the round trip is exact from the bitmap side too.
            EXPECT_EQ(blockBytes(converter.toDisplayFormat(*rgb)), blockBytes(bitmap));
        }
    }
}

TEST(ImgDIBConverter, FillsExistingBitmapsAndFramesLeavingPaddingAndColourTable) {
    ImgDIBConverter converter;
    const auto owned = numbered(5, 2);
    const RgbImage<uchar>& image = *owned;
    // Two colour entries before the rows, and filler in the padding.
    BitmapBlock block(5, 2, 24, BI_RGB, 2, 0xEE);
    converter.fillDisplayFormat(image, block.info());
    // Two colour entries of 4 bytes lie between the header and the rows, so the pixels start at
    // byte 48.
    const std::uint8_t* bits = block.bytes() + 40 + 8;
    EXPECT_EQ(bits, bitmapBits(block.info()));
    for (std::size_t i = 40; i < 48; ++i) {
        EXPECT_EQ(block.bytes()[i], 0xEE) << "colour table byte " << i;
    }
    for (std::size_t row = 0; row < 2; ++row) {
        // Five pixels use bytes 0 to 14 of a 16-byte row, which leaves byte 15 as padding. Filling
        // an existing bitmap must not write it, unlike toDisplayFormat, which returns zeros there.
        EXPECT_EQ(bits[row * 16 + 15], 0xEE) << "padding of row " << row;
    }
    EXPECT_EQ(bits[0], image.sample(1, 0, 2)); // bottom row first
    // The second row in memory is the top image row, and offset 2 within a pixel is red.
    EXPECT_EQ(bits[16 + 2], image.sample(0, 0, 0));

    RgbImage<uchar> back(5, 2);
    converter.fillFrame(block.info(), back);
    EXPECT_EQ(samplesOf(back), samplesOf(image));
}

TEST(ImgDIBConverter, FramesThatAreNotByteColourImagesGive29) {
    ImgDIBConverter converter;
    GrayScaleImage<uchar> grey(2, 2);
    RgbImage<ushort> wide(2, 2);
    PcmAudioFrame<uchar> audio(4, 1, 8);
    // A proper 24-bit block of the same size as the two images, so the frame type is the reason
    // for the refusal in all three calls.
    BitmapBlock block(2, 2);
    const MediaFrame* frames[] = {&grey, &wide, &audio};
    for (const MediaFrame* frame : frames) {
        EXPECT_EQ(codeOf([&] { converter.toDisplayFormat(*frame); }), notAnImage);
        EXPECT_EQ(codeOf([&] { converter.fillDisplayFormat(*frame, block.info()); }), notAnImage);
        EXPECT_EQ(
            codeOf([&] { converter.fillFrame(block.info(), const_cast<MediaFrame&>(*frame)); }),
            notAnImage);
    }
}

TEST(ImgDIBConverter, MismatchingBitmapsGive43AndTouchNothing) {
    ImgDIBConverter converter;
    const auto owned = numbered(3, 2);
    const RgbImage<uchar>& image = *owned;
    struct Case {
        const char* what;
        LONG width, height;
        WORD bits;
        DWORD compression;
    } cases[] = {{"wider", 4, 2, 24, BI_RGB},     {"shorter", 3, 1, 24, BI_RGB},
                 {"top-down", 3, -2, 24, BI_RGB}, {"32-bit", 3, 2, 32, BI_RGB},
                 {"8-bit", 3, 2, 8, BI_RGB},      {"bit fields", 3, 2, 24, BI_BITFIELDS}};
    // Each row departs from a 24-bit, bottom-up, uncompressed 3x2 bitmap in one respect. Both
    // directions must refuse it before writing a byte.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BitmapBlock block(c.width, c.height, c.bits, c.compression, 0, 0x33);
        const auto before = block.copy();
        EXPECT_EQ(codeOf([&] { converter.fillDisplayFormat(image, block.info()); }),
                  invalidDisplayFormat);
        EXPECT_EQ(block.copy(), before);
        const auto ownedTarget = numbered(3, 2);
        RgbImage<uchar>& target = *ownedTarget;
        EXPECT_EQ(codeOf([&] { converter.fillFrame(block.info(), target); }), invalidDisplayFormat);
        // The target was filled with the same pattern as image, so image serves as its unchanged
        // state.
        EXPECT_EQ(samplesOf(target), samplesOf(image));
    }
}

// When size and writability are both wrong, the size is reported. The read-only code appears once
// the bitmap matches.
TEST(ImgDIBConverter, FillFrameNeedsAWritableFrameAfterTheFormatTests) {
    ImgDIBConverter converter;
    std::vector<uchar> store(3 * 2 * 3, 9);
    // The image uses the caller's 18 bytes instead of its own, which makes it read-only for the
    // converter; store must outlive it.
    RgbImage<uchar> borrowed(3, 2, store.data(), borrowedStore);
    BitmapBlock matching(3, 2), other(4, 2);
    EXPECT_EQ(codeOf([&] { converter.fillFrame(other.info(), borrowed); }), invalidDisplayFormat);
    EXPECT_EQ(codeOf([&] { converter.fillFrame(matching.info(), borrowed); }), readOnlyFrame);
    EXPECT_TRUE(std::all_of(store.begin(), store.end(), [](uchar v) { return v == 9; }));
    // Reading a read-only frame into a bitmap is fine.
    EXPECT_NO_THROW(converter.fillDisplayFormat(borrowed, matching.info()));
}

// The checks run in a fixed order: bitmap format, then empty size, then mode. A caller with
// several things wrong sees the earliest of them.
TEST(ImgDIBConverter, ToFrameChecksFormatThenModeAndType) {
    BitmapBlock rgb32(2, 2, 32), topDown(2, -2), empty(0, 2), good(2, 2);
    ImgDIBConverter converter;
    EXPECT_EQ(codeOf([&] { converter.toFrame(rgb32.info()); }), invalidDisplayFormat);
    EXPECT_EQ(codeOf([&] { converter.toFrame(topDown.info()); }), invalidDisplayFormat);
    EXPECT_EQ(codeOf([&] { converter.toFrame(empty.info()); }), nullValue);
    // Unlike the constructor, setMode accepts 1 without complaint; the refusal comes when toFrame
    // is called with a good bitmap.
    converter.setMode(1);
    EXPECT_EQ(converter.mode(), 1);
    // Both the depth and the mode are unacceptable here, and the format code must win.
    EXPECT_EQ(codeOf([&] { converter.toFrame(rgb32.info()); }), invalidDisplayFormat);
    EXPECT_EQ(codeOf([&] { converter.toFrame(good.info()); }), notAnImage);
    converter.setMode(0);
    EXPECT_NO_THROW(converter.toFrame(good.info()));
}

// The detection run takes grey and kept pixels straight from the decoded bitmap: both must equal
// the path through the colour image, on widths with row padding and on frames split into bands.
TEST(ImgDIBConverter, GreyAndPixelCopyFromBitmapsMatchThePathThroughTheColourImage) {
    ImgDIBConverter converter;
    // A fixed start value makes the pseudo-random bytes the same on each run, so a failure can be
    // repeated.
    std::uint32_t seed = 12345;
    for (const auto& [width, height] :
         {std::pair<LONG, LONG>{1, 1}, {318, 240}, {426, 240}, {854, 480}, {1283, 7}}) {
        SCOPED_TRACE(testing::Message() << width << "x" << height);
        BitmapBlock decoded(width, height, 24, BI_RGB, 0, 0xEE);
        std::uint8_t* bits = bitmapBits(decoded.info());
        const std::size_t stride = bitmapStride(Q(width));
        for (LONG row = 0; row < height; ++row) {
            // Just the 3 * width pixel bytes are written, so the padding keeps 0xEE and a routine
            // that read or copied it would give a different result.
            for (std::size_t i = 0; i < 3 * std::size_t(width); ++i) {
                seed = seed * 1664525u + 1013904223u;
                bits[row * stride + i] = static_cast<std::uint8_t>(seed >> 24);
            }
        }
        RgbImage<uchar> colour{Q(width), Q(height)};
        converter.fillFrame(decoded.info(), colour);
        GrayScaleImage<uchar> expected{Q(width), Q(height)}, grey{Q(width), Q(height)};
        // The way through the colour image sets the expected grey values; the direct routine has
        // to match them exactly, rounding included.
        colour.toGrayScale(expected);
        bitmapToGrey(decoded.info(), grey);
        EXPECT_EQ(samplesOf(grey), samplesOf(expected));

        // Both targets start with identical headers and zero filler, so whole blocks can be
        // compared afterwards.
        BitmapBlock viaColour(width, height), copied(width, height);
        converter.fillDisplayFormat(colour, viaColour.info());
        copyBitmapPixels(decoded.info(), copied.info());
        EXPECT_EQ(copied.copy(), viaColour.copy()); // padding stays zero, not the source's 0xEE
    }
    BitmapBlock small(3, 2), other(4, 2), rgb32(3, 2, 32);
    GrayScaleImage<uchar> grey(3, 2);
    EXPECT_EQ(codeOf([&] { bitmapToGrey(other.info(), grey); }), invalidDisplayFormat);
    EXPECT_EQ(codeOf([&] { bitmapToGrey(rgb32.info(), grey); }), invalidDisplayFormat);
    // The source comes first and the destination second. Their sizes must agree, and the next line
    // shows that a 32-bit source is refused even when they do.
    EXPECT_EQ(codeOf([&] { copyBitmapPixels(small.info(), other.info()); }), invalidDisplayFormat);
    EXPECT_EQ(codeOf([&] { copyBitmapPixels(rgb32.info(), small.info()); }), invalidDisplayFormat);
}
