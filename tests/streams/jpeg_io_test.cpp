#include "jpeg_test_support.h"
#include "media/AudioFrame.h"
#include "media/Image.h"
#include "streams/jpeg/ImgJPEGIO.h"
#include "streams/jpeg/JpegContextPool.h"
#include "support/ExpectCode.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <sys/stat.h>
#include <thread>

using namespace Quadrel;
using namespace jpegtest;
using ::testing::HasSubstr;
using Q = Quadrel::ulong;

namespace {

// A smooth picture: JPEG keeps it within a few levels at high quality.
std::unique_ptr<RgbImage<uchar>> gradient(Q width, Q height, int seed = 0) {
    auto image = std::make_unique<RgbImage<uchar>>(width, height);
    for (Q r = 0; r < height; ++r) {
        for (Q c = 0; c < width; ++c) {
            image->setSample(r, c, 0, static_cast<uchar>((r * 255) / height));
            image->setSample(r, c, 1, static_cast<uchar>((c * 255) / width));
            // Blue is flat and set by the seed alone, so pictures of neighbouring seeds can be
            // told apart: seed 1 gives 37, seed 2 gives 74, and seed 7 wraps to 259 % 256 = 3.
            image->setSample(r, c, 2, static_cast<uchar>((seed * 37) % 256));
        }
    }
    return image;
}

// Brightness rises along both axes. Since r + c is at most width + height - 2, the value fits a
// byte: the last pixel of a 40 x 30 picture gets 68 * 255 / 70 = 247.
std::unique_ptr<GrayScaleImage<uchar>> greyRamp(Q width, Q height) {
    auto image = std::make_unique<GrayScaleImage<uchar>>(width, height);
    for (Q r = 0; r < height; ++r) {
        for (Q c = 0; c < width; ++c) {
            image->setSample(r, c, 0, static_cast<uchar>(((r + c) * 255) / (width + height)));
        }
    }
    return image;
}

// Largest difference of any sample of two images of the same kind and size.
int maxDifference(const Image<uchar>& a, const Image<uchar>& b) {
    // These are EXPECT checks because the ASSERT macros return without a value and cannot be used
    // in a function that returns int.
    EXPECT_EQ(a.width(), b.width());
    EXPECT_EQ(a.height(), b.height());
    EXPECT_EQ(a.channels(), b.channels());
    int worst = 0;
    const std::size_t n = a.pixels().elementCount();
    for (std::size_t i = 0; i < n; ++i) {
        // Both samples are promoted to int before the subtraction, so a negative difference does
        // not wrap: 10 - 200 is -190 and counts as 190.
        worst = std::max(worst, std::abs(a.pixels().data()[i] - b.pixels().data()[i]));
    }
    return worst;
}
// Takes what read returns, whose static type does not say whether it holds byte samples, and
// forwards to the overload above after a checked cast.
int maxDifference(const Image<uchar>& a, const MediaFrame& b) {
    const auto* image = dynamic_cast<const Image<uchar>*>(&b);
    EXPECT_NE(image, nullptr);
    // 256 is more than two bytes can differ by, so a frame of the wrong type also fails the
    // caller's tolerance check.
    return image == nullptr ? 256 : maxDifference(a, *image);
}

using scenora_test::codeOf;

// A stream stands in where the file classes must refuse one.
class FakeStream : public MediaObject {
public:
    bool isStream() const override { return true; }
    std::unique_ptr<MediaObject> newMediaObject(Q, Q) const override { return nullptr; }
    std::unique_ptr<MediaObject> extract(const Viewport&) const override { return nullptr; }
};

// JPEG files made by another encoder, generated once per build directory.
std::string fixture(const std::string& name) {
    // The static initialiser runs the script on the first call in the process, and later calls
    // reuse the path. A script that fails is reported in whichever test called first and is not
    // tried again.
    static const std::string dir = [] {
        const std::string out = (fs::current_path() / "jpeg_fixtures").string();
        const std::string command =
            quoted(std::string(SCENORA_FIXTURE_DIR) + "/make_jpeg_fixtures.sh") + " " + quoted(out);
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return out;
    }();
    return dir + "/" + name;
}

class JpegIO : public ::testing::Test {
protected:
    // Reading a file that has a comment changes static state which later writes put into their
    // files. Without this reset, tests that expect an empty comment segment would depend on the
    // order in which the tests run.
    void SetUp() override { ImgJPEGIO::clearCommentText(); }
    TempDir dir;
};

} // namespace

// --- settings and arguments ------------------------------------------------------------------

TEST(JpegIOSettings, PercentagesOutsideZeroToHundredAreRefused) {
    // NaN compares false with everything, so a range check of the form "below 0 or above 100"
    // would let it pass. The NaN cases demand that it is refused for both settings.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float quality, smoothing;
        bool valid;
    } cases[] = {{100.0f, 0.0f, true},    {0.0f, 100.0f, true},  {99.9f, 50.0f, true},
                 {100.5f, 0.0f, false},   {-0.1f, 0.0f, false},  {nan, 0.0f, false},
                 {50.0f, 100.01f, false}, {50.0f, -1.0f, false}, {50.0f, nan, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.quality << " / " << c.smoothing);
        if (c.valid) {
            EXPECT_NO_THROW(ImgJPEGIO(c.quality, c.smoothing));
        } else {
            // The constructor itself must throw; no file operation is needed to find a bad
            // percentage.
            EXPECT_EQ(codeOf([&] { ImgJPEGIO(c.quality, c.smoothing); }), percentageOutOfRange);
        }
    }
}

TEST(JpegIOSettings, SettersAcceptOnlyKnownModelsAndByteSamples) {
    ImgJPEGIO io(100, 0);
    EXPECT_NO_THROW(io.setColorModel(1));
    EXPECT_EQ(io.colorModel(), 1);
    EXPECT_EQ(codeOf([&] { io.setColorModel(2); }), invalidPreferredFormat);
    EXPECT_EQ(codeOf([&] { io.setColorModel(-1); }), invalidPreferredFormat);
    // A refused value leaves the model set before it in place.
    EXPECT_EQ(io.colorModel(), 1);
    EXPECT_NO_THROW(io.setElementType(typeid(uchar)));
    EXPECT_EQ(codeOf([&] { io.setElementType(typeid(ushort)); }), invalidPreferredFormat);
}

TEST_F(JpegIO, ExtensionIsCheckedBeforeTheFileIsTouched) {
    const auto image = gradient(8, 8);
    ImgJPEGIO io(90, 0);
    // The names cover a longer extension, none at all, .jpg that is not last, a shortened one, the
    // letters without a dot, and another format.
    for (const char* name : {"a.jpeg", "a", "a.jpg.bak", "a.jp", "jpg", "a.png"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(codeOf([&] { io.write(dir.file(name), *image); }), invalidFileExtension);
        // The refusal has to come before the output file is created, or a rejected write would
        // leave an empty file behind.
        EXPECT_FALSE(fs::exists(dir.file(name)));
        // A missing file would give 9 if it were opened.
        EXPECT_EQ(codeOf([&] { io.read(dir.file(name)); }), invalidFileExtension);
        RgbImage<uchar> target(8, 8);
        EXPECT_EQ(codeOf([&] { io.readInto(dir.file(name), target); }), invalidFileExtension);
    }
    // Letter case does not matter, and only the part after the last dot counts, so c.d.jpg is
    // accepted.
    for (const char* name : {"b.jpg", "b.JPG", "b.JpG", "c.d.jpg"}) {
        SCOPED_TRACE(name);
        EXPECT_NO_THROW(io.write(dir.file(name), *image));
        EXPECT_NO_THROW(io.read(dir.file(name)));
    }
}

TEST_F(JpegIO, OnlyEightBitImagesAreWritten) {
    ImgJPEGIO io(90, 0);
    const std::string name = dir.file("x.jpg");
    EXPECT_EQ(codeOf([&] { io.write(name, FakeStream()); }), notAMediaFrame);
    EXPECT_EQ(codeOf([&] { io.write(name, PcmAudioFrame<uchar>(16, 1, 8)); }), notAnImage);
    // This is an image, but with 16-bit samples, and it gets the same code as audio: only byte
    // images count as images here.
    EXPECT_EQ(codeOf([&] { io.write(name, RgbImage<ushort>(4, 4)); }), notAnImage);
    // The frame checks come before the extension check.
    EXPECT_EQ(codeOf([&] { io.write(dir.file("x.bmp"), PcmAudioFrame<uchar>(16, 1, 8)); }),
              notAnImage);
    EXPECT_FALSE(fs::exists(name));
}

TEST_F(JpegIO, UncreatableFilesGiveTwelve) {
    const auto image = gradient(8, 8);
    ImgJPEGIO io(90, 0);
    const std::string plainFile = dir.file("plain.jpg");
    // The file has to exist before the loop, because the second name below uses it as if it were a
    // directory. The three names cover a missing parent, a parent that is a regular file, and a
    // target that is itself a directory.
    io.write(plainFile, *image);
    fs::create_directory(dir.file("folder.jpg"));
    for (const std::string& name :
         {dir.file("missing-folder/x.jpg"), plainFile + "/x.jpg", dir.file("folder.jpg")}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(codeOf([&] { io.write(name, *image); }), diskCreateError);
    }
}

TEST_F(JpegIO, AFullDiskGivesTenAndLeavesThePartialFile) {
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    const std::string name = dir.file("full.jpg");
    // /dev/full can be opened but fails every write with "no space left", so the error arises
    // after creation has succeeded. The link gives the device a name that passes the extension
    // check.
    fs::create_symlink("/dev/full", name);
    ImgJPEGIO io(100, 0);
    EXPECT_EQ(codeOf([&] { io.write(name, *gradient(640, 480)); }), diskWriteError);
    // The link would be gone if the failed write had deleted its output.
    EXPECT_TRUE(fs::is_symlink(name));
    EXPECT_EQ(jpeg::JpegContextPool::instance().busyCount(), 0);
}

TEST_F(JpegIO, AnEncoderFailureGivesTenAndLeavesThePartialFile) {
    // Wider than a JPEG frame can be.
    const std::string name = dir.file("wide.jpg");
    // A JPEG frame header stores the width in 16 bits, so 70000 cannot be expressed. The file is
    // already open when the encoder gives up, which is why it exists afterwards and the code is
    // the one for writing, not creating.
    EXPECT_EQ(codeOf([&] { ImgJPEGIO(100, 0).write(name, RgbImage<uchar>(70000, 1)); }),
              diskWriteError);
    EXPECT_TRUE(fs::exists(name));
    EXPECT_EQ(jpeg::JpegContextPool::instance().busyCount(), 0);
    // The same name is written again to show that the leftover file can be replaced and that
    // encoding works after the failure.
    EXPECT_NO_THROW(ImgJPEGIO(100, 0).write(name, *gradient(8, 8)));
}

// --- what the written files hold, seen by other readers --------------------------------------

TEST_F(JpegIO, ColourFileHasTheJfifLayoutAndSettings) {
    const std::string name = dir.file("colour.jpg");
    ImgJPEGIO(100, 0).write(name, *gradient(64, 48));
    const auto bytes = readBytes(name);
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xD8);
    const auto segments = headerSegments(bytes);
    ASSERT_GE(segments.size(), 3u);

    // JFIF 1.01, density unit 0, density 1 x 1, no thumbnail.
    ASSERT_EQ(segments[0].marker, 0xE0);
    EXPECT_EQ(segments[0].payload,
              (std::vector<std::uint8_t>{'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}));
    // The comment segment follows at once and holds only its length field.
    ASSERT_EQ(segments[1].marker, 0xFE);
    EXPECT_EQ(segments[1].offset, 2u + 18u);
    EXPECT_EQ(bytes[segments[1].offset + 2], 0);
    EXPECT_EQ(bytes[segments[1].offset + 3], 2);

    // Baseline frame: 3 components, Y sampled 2 x 2, Cb and Cr 1 x 1.
    const Segment* frame = findSegment(segments, 0xC0);
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(frame->payload.size(), 6u + 3 * 3);
    EXPECT_EQ(frame->payload[0], 8);
    EXPECT_EQ((frame->payload[1] << 8) | frame->payload[2], 48);
    EXPECT_EQ((frame->payload[3] << 8) | frame->payload[4], 64);
    EXPECT_EQ(frame->payload[5], 3);
    EXPECT_EQ(frame->payload[7], 0x22);
    EXPECT_EQ(frame->payload[10], 0x11);
    EXPECT_EQ(frame->payload[13], 0x11);
    EXPECT_EQ(findSegment(segments, 0xC2), nullptr) << "progressive";
    EXPECT_EQ(findSegment(segments, 0xDD), nullptr) << "restart interval";
    // One interleaved scan of all three components.
    EXPECT_EQ(segments.back().marker, 0xDA);
    EXPECT_EQ(segments.back().payload[0], 3);

    // Standard tables: the DC luminance table has the code counts of the JPEG standard, which an
    // optimised table for this picture would not.
    bool sawDcLuminance = false;
    for (const Segment& s : segments) {
        if (s.marker != 0xC4) {
            continue;
        }
        for (std::size_t at = 0; at + 17 <= s.payload.size();) {
            const std::uint8_t tableClassAndId = s.payload[at];
            std::vector<std::uint8_t> counts(s.payload.begin() + at + 1,
                                             s.payload.begin() + at + 17);
            std::size_t values = 0;
            for (auto c : counts) {
                values += c;
            }
            if (tableClassAndId == 0x00) {
                sawDcLuminance = true;
                EXPECT_EQ(counts, (std::vector<std::uint8_t>{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0,
                                                             0, 0, 0}));
            }
            if (tableClassAndId == 0x10) {
                EXPECT_EQ(values, 162u) << "AC luminance of the standard";
            }
            at += 17 + values;
        }
    }
    EXPECT_TRUE(sawDcLuminance);
    EXPECT_EQ(bytes[bytes.size() - 2], 0xFF);
    EXPECT_EQ(bytes[bytes.size() - 1], 0xD9);

    const std::string identify =
        run("identify -format '%m|%w|%h|%Q|%[jpeg:sampling-factor]|%[colorspace]|%[interlace]' " +
            quoted(name));
    EXPECT_EQ(identify, "JPEG|64|48|100|2x2,1x1,1x1|sRGB|None");
    // FFmpeg's decoder, at debug level, reports the JFIF header and the segment order it parses.
    const std::string log = run("ffmpeg -hide_banner -nostdin -v debug -debug pict -i " +
                                quoted(name) + " -f null - 2>&1");
    EXPECT_THAT(log, HasSubstr("JFIF header found (version: 1.1) SAR=1/1"));
    EXPECT_THAT(log, HasSubstr("comment: ''"));
    const auto e0 = log.find("marker=e0");
    const auto fe = log.find("marker=fe");
    const auto db = log.find("marker=db");
    EXPECT_LT(log.find("marker=d8"), e0);
    EXPECT_LT(e0, fe);
    EXPECT_LT(fe, db);
    EXPECT_EQ(log.find("marker=dd"), std::string::npos) << "restart interval";
    const std::string probe =
        ffprobe("-show_entries stream=codec_name,width,height,pix_fmt -of csv=p=0", name);
    EXPECT_EQ(probe, "mjpeg,64,48,yuvj420p\n");
}

TEST_F(JpegIO, QualityIsTruncatedAndScaledAsTheStandardTables) {
    // identify estimates the quality from the quantisation tables.
    const auto image = gradient(32, 32);
    struct Case {
        float quality;
        // The fractional cases tell truncation from rounding: 99.9 must come out as 99 and not
        // 100.
        const char* estimate;
    } cases[] = {{100.0f, "100"}, {99.9f, "99"}, {75.0f, "75"}, {50.5f, "50"}, {25.0f, "25"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quality);
        const std::string name = dir.file("q.jpg");
        ImgJPEGIO(c.quality, 0).write(name, *image);
        EXPECT_EQ(run("identify -format %Q " + quoted(name)), c.estimate);
    }
    // At 100 every quantiser step is 1.
    ImgJPEGIO(100, 0).write(dir.file("q100.jpg"), *image);
    const auto segments = headerSegments(readBytes(dir.file("q100.jpg")));
    const Segment* tables = findSegment(segments, 0xDB);
    ASSERT_NE(tables, nullptr);
    ASSERT_GE(tables->payload.size(), 65u);
    // Byte 0 holds the table's precision and id; the 64 quantiser steps follow at 1 to 64.
    for (std::size_t i = 1; i < 65; ++i) {
        EXPECT_EQ(tables->payload[i], 1) << i;
    }
}

TEST_F(JpegIO, SmoothingChangesTheCodedPicture) {
    auto image = std::make_unique<RgbImage<uchar>>(32, 32);
    for (Q r = 0; r < 32; ++r) {
        for (Q c = 0; c < 32; ++c) {
            // A one-pixel checkerboard has the strongest possible contrast between neighbours, so
            // smoothing is bound to alter it.
            const uchar v = ((r + c) % 2) ? 255 : 0;
            image->setSample(r, c, 0, v);
            image->setSample(r, c, 1, v);
            image->setSample(r, c, 2, v);
        }
    }
    ImgJPEGIO(90, 0).write(dir.file("plain.jpg"), *image);
    ImgJPEGIO(90, 100).write(dir.file("smooth.jpg"), *image);
    EXPECT_NE(readBytes(dir.file("plain.jpg")), readBytes(dir.file("smooth.jpg")));
    // Smoothing 0.9 truncates to 0.
    ImgJPEGIO(90, 0.9f).write(dir.file("almost.jpg"), *image);
    // Comparing whole files works because the same picture with the same effective settings is
    // encoded to the same bytes.
    EXPECT_EQ(readBytes(dir.file("plain.jpg")), readBytes(dir.file("almost.jpg")));
}

TEST_F(JpegIO, GreyImageIsOneComponentAndReadsBackInEitherModel) {
    const auto image = greyRamp(40, 30);
    const std::string name = dir.file("grey.jpg");
    ImgJPEGIO(100, 0).write(name, *image);

    const auto segments = headerSegments(readBytes(name));
    ASSERT_EQ(segments[1].marker, 0xFE);
    const Segment* frame = findSegment(segments, 0xC0);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->payload[5], 1);
    EXPECT_EQ(frame->payload[7], 0x11);
    EXPECT_EQ(run("identify -format '%[colorspace]|%Q' " + quoted(name)), "Gray|100");
    EXPECT_EQ(ffprobe("-show_entries stream=pix_fmt -of csv=p=0", name), "gray\n");

    ImgJPEGIO greyReader(100, 0, ImageIO::colorModelGray);
    const auto grey = greyReader.read(name);
    ASSERT_TRUE(dynamic_cast<GrayScaleImage<uchar>*>(grey.get()));
    EXPECT_LE(maxDifference(*image, *grey), 2);

    const auto colour = ImgJPEGIO(100, 0, ImageIO::colorModelRgb).read(name);
    const auto* rgb = dynamic_cast<RgbImage<uchar>*>(colour.get());
    ASSERT_NE(rgb, nullptr);
    for (Q r = 0; r < 30; ++r) {
        for (Q c = 0; c < 40; ++c) {
            ASSERT_EQ(rgb->sample(r, c, 0), rgb->sample(r, c, 1));
            ASSERT_EQ(rgb->sample(r, c, 1), rgb->sample(r, c, 2));
            ASSERT_EQ(rgb->sample(r, c, 0),
                      static_cast<GrayScaleImage<uchar>&>(*grey).sample(r, c));
        }
    }
}

TEST_F(JpegIO, ColourRoundTripKeepsTheRowsInOrder) {
    // A picture whose top and bottom halves differ shows flipped or shifted rows at once.
    auto image = std::make_unique<RgbImage<uchar>>(48, 32);
    for (Q r = 0; r < 32; ++r) {
        for (Q c = 0; c < 48; ++c) {
            // Red marks the row half and green the column half, so each quadrant has its own
            // colour. In a flipped picture row 2 would show red 20 where 220 is expected.
            image->setSample(r, c, 0, r < 16 ? 220 : 20);
            image->setSample(r, c, 1, c < 24 ? 40 : 200);
            image->setSample(r, c, 2, 120);
        }
    }
    const std::string name = dir.file("halves.jpg");
    ImgJPEGIO(100, 0).write(name, *image);
    const auto back = ImgJPEGIO(100, 0).read(name);
    auto* rgb = dynamic_cast<RgbImage<uchar>*>(back.get());
    ASSERT_NE(rgb, nullptr);
    // Away from the edges, where chroma subsampling blurs, the colours come back closely.
    for (Q r : {2u, 13u, 18u, 29u}) {
        for (Q c : {2u, 21u, 26u, 45u}) {
            for (Q s = 0; s < 3; ++s) {
                EXPECT_NEAR(rgb->sample(r, c, s), image->sample(r, c, s), 4)
                    << r << "," << c << "," << s;
            }
        }
    }
    // The reading model turns colour into the library's grey.
    const auto grey = ImgJPEGIO(100, 0, ImageIO::colorModelGray).read(name);
    ASSERT_TRUE(dynamic_cast<GrayScaleImage<uchar>*>(grey.get()));
    // The tolerance is zero: reading as grey has to give exactly what toGrayScale makes of the
    // colour read of the same file, so both must go through the same conversion.
    EXPECT_EQ(maxDifference(*rgb->toGrayScale(), *grey), 0);
}

// --- reading files of other encoders ---------------------------------------------------------

TEST_F(JpegIO, ReadsFilesOfAnotherEncoder) {
    const auto solid = ImgJPEGIO(100, 0).read(fixture("solid.jpg"));
    auto* rgb = dynamic_cast<RgbImage<uchar>*>(solid.get());
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ(rgb->width(), 64u);
    EXPECT_EQ(rgb->height(), 48u);
    // The last pixel of the last row is sampled, which would be wrong if the final rows or columns
    // were not filled.
    EXPECT_NEAR(rgb->sample(47, 63, 0), 200, 3);
    EXPECT_NEAR(rgb->sample(47, 63, 1), 30, 3);
    EXPECT_NEAR(rgb->sample(47, 63, 2), 60, 3);

    const auto progressive = ImgJPEGIO(100, 0).read(fixture("progressive.jpg"));
    // The progressive file is compared with the decoded baseline picture, so both coding modes
    // have to yield nearly the same samples.
    EXPECT_LE(maxDifference(*rgb, *progressive), 3);

    const auto grey = ImgJPEGIO(100, 0, ImageIO::colorModelGray).read(fixture("grey.jpg"));
    ASSERT_TRUE(dynamic_cast<GrayScaleImage<uchar>*>(grey.get()));
    EXPECT_EQ(static_cast<Image<uchar>&>(*grey).width(), 64u);
}

TEST_F(JpegIO, CommentSegmentsReadAreCarriedIntoLaterFiles) {
    EXPECT_EQ(ImgJPEGIO::commentText(), "");
    // The returned image is dropped; the read matters here only for the comment text it stores for
    // the whole class.
    ImgJPEGIO(100, 0).read(fixture("comment.jpg"));
    EXPECT_EQ(ImgJPEGIO::commentText(), "first words");
    const std::string name = dir.file("carried.jpg");
    ImgJPEGIO(100, 0).write(name, *gradient(8, 8));
    EXPECT_EQ(run("identify -format %c " + quoted(name)), "first words");
    ImgJPEGIO::clearCommentText();
    ImgJPEGIO(100, 0).write(name, *gradient(8, 8));
    // Clearing the text empties the segment but does not remove it: it is still second in the
    // file, with no payload.
    EXPECT_EQ(headerSegments(readBytes(name))[1].payload.size(), 0u);
}

TEST_F(JpegIO, ElementTypeOtherThanBytesRefusesTheImage) {
    const std::string name = dir.file("x.jpg");
    ImgJPEGIO(100, 0).write(name, *gradient(8, 8));
    // Unlike the setters, the constructor accepts an element type or model that cannot be used,
    // and the refusal comes only at the read, with a different code for each.
    ImgJPEGIO io(100, 0, ImageIO::colorModelRgb, typeid(ushort));
    EXPECT_EQ(codeOf([&] { io.read(name); }), invalidFileFormat);
    ImgJPEGIO unknownModel(100, 0, 7);
    EXPECT_EQ(codeOf([&] { unknownModel.read(name); }), invalidPreferredFormat);
}

// --- reading into an existing image ----------------------------------------------------------

TEST_F(JpegIO, ReadIntoNeedsTheFilesSizeAndColour) {
    const std::string colourFile = dir.file("colour.jpg");
    ImgJPEGIO(100, 0).write(colourFile, *gradient(16, 8));
    ImgJPEGIO io(100, 0);

    RgbImage<uchar> match(16, 8);
    io.readInto(colourFile, match);
    // Both paths decode the same file, so reading into an existing image must give the same
    // samples as a fresh read.
    EXPECT_LE(maxDifference(match, *ImgJPEGIO(100, 0).read(colourFile)), 0);

    struct Case {
        const char* what;
        std::unique_ptr<Image<uchar>> target;
    };
    std::vector<Case> cases;
    cases.push_back({"grey of the same size", std::make_unique<GrayScaleImage<uchar>>(16, 8)});
    cases.push_back({"colour, narrower", std::make_unique<RgbImage<uchar>>(15, 8)});
    cases.push_back({"colour, taller", std::make_unique<RgbImage<uchar>>(16, 9)});
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto& pixels = c.target->writablePixels();
        // Every sample gets a known value first, so the check after the refused read can show that
        // the target was not touched. A size or colour mismatch has to be found before the first
        // row is stored.
        std::fill(pixels.data(), pixels.data() + pixels.elementCount(), uchar{0x5A});
        EXPECT_EQ(codeOf([&] { io.readInto(colourFile, *c.target); }), diskReadError);
        EXPECT_TRUE(std::all_of(pixels.data(), pixels.data() + pixels.elementCount(),
                                [](uchar v) { return v == 0x5A; }));
    }

    // A grey file into a colour image is a mismatch too; into a grey image it reads.
    const std::string greyFile = dir.file("grey.jpg");
    ImgJPEGIO(100, 0).write(greyFile, *greyRamp(16, 8));
    RgbImage<uchar> colourTarget(16, 8);
    EXPECT_EQ(codeOf([&] { io.readInto(greyFile, colourTarget); }), diskReadError);
    GrayScaleImage<uchar> greyTarget(16, 8);
    // The same io object filled a colour image above, so the target's own type decides between
    // grey and colour, with no setting changed in between.
    EXPECT_NO_THROW(io.readInto(greyFile, greyTarget));
    EXPECT_LE(maxDifference(greyTarget, *greyRamp(16, 8)), 2);
}

TEST_F(JpegIO, ReadIntoRefusesAudioWideSamplesAndReadOnlyImages) {
    const std::string name = dir.file("x.jpg");
    ImgJPEGIO(100, 0).write(name, *gradient(4, 4));
    ImgJPEGIO io(100, 0);
    PcmAudioFrame<uchar> audio(16, 1, 8);
    EXPECT_EQ(codeOf([&] { io.readInto(name, audio); }), notAnImage);
    RgbImage<ushort> wide(4, 4);
    EXPECT_EQ(codeOf([&] { io.readInto(name, wide); }), notAnImage);
    std::vector<uchar> store(4 * 4 * 3, 7);
    // The image uses the vector's 48 bytes (4 * 4 pixels of 3 samples) as its pixels, and
    // borrowedStore makes it read-only for readInto. The vector has to outlive the image.
    RgbImage<uchar> borrowed(4, 4, store.data(), borrowedStore);
    EXPECT_EQ(codeOf([&] { io.readInto(name, borrowed); }), readOnlyFrame);
    EXPECT_TRUE(std::all_of(store.begin(), store.end(), [](uchar v) { return v == 7; }));
    // The target is valid here, so the open error is not hidden by one of the frame checks. The
    // temporary image lives until the call has ended.
    EXPECT_EQ(codeOf([&] { io.readInto(dir.file("absent.jpg"), *gradient(4, 4)); }), diskOpenError);
}

// --- damaged and foreign input ---------------------------------------------------------------

TEST_F(JpegIO, DamagedTruncatedAndForeignFilesGiveEight) {
    const std::string good = dir.file("good.jpg");
    ImgJPEGIO(90, 0).write(good, *gradient(64, 48));
    const auto bytes = readBytes(good);
    const auto segments = headerSegments(bytes);
    // Skips the scan header's marker (2 bytes), length (2 bytes) and payload to reach the first
    // byte of coded picture data.
    const std::size_t scanStart = segments.back().offset + 2 + 2 + segments.back().payload.size();
    const std::size_t frameAt = findSegment(segments, 0xC0)->offset;

    struct Case {
        const char* what;
        std::vector<std::uint8_t> content;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"SOI only", {0xFF, 0xD8}});
    cases.push_back({"cut in the header", {bytes.begin(), bytes.begin() + 100}});
    // The cut lies half way between the start of the coded data and the end of the file, so the
    // headers are whole and the picture stops part of the way through.
    cases.push_back(
        {"cut in the scan", {bytes.begin(), bytes.begin() + (scanStart + bytes.size()) / 2}});
    // All the coded data is present and only the two bytes of the EOI marker are gone, yet the
    // read must still fail.
    cases.push_back({"no end marker", {bytes.begin(), bytes.end() - 2}});
    auto badPrecision = bytes;
    // Counted from the frame marker, byte 4 is the sample precision, which is 8 in the good file.
    // Bytes 5 and 6 are the height, 7 and 8 the width.
    badPrecision[frameAt + 4] = 13;
    cases.push_back({"12-bit claim", badPrecision});
    auto marker = bytes;
    // Inside coded data a 0xFF that belongs to the data is followed by a zero byte. Followed by
    // 0xC4 it is a marker, here one for a Huffman table in the middle of the picture.
    marker[scanStart + 20] = 0xFF;
    marker[scanStart + 21] = 0xC4;
    cases.push_back({"marker inside the scan", marker});
    auto zeroWidth = bytes;
    zeroWidth[frameAt + 7] = 0;
    zeroWidth[frameAt + 8] = 0;
    cases.push_back({"zero width", zeroWidth});
    const std::string text = "this is not a picture\n";
    cases.push_back({"text", {text.begin(), text.end()}});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = dir.file("bad.jpg");
        writeBytes(name, c.content);
        EXPECT_EQ(codeOf([&] { ImgJPEGIO(100, 0).read(name); }), diskReadError);
        // The target has the size of the good picture, so where the header is intact the refusal
        // comes from the damage and not from a size mismatch.
        RgbImage<uchar> target(64, 48);
        EXPECT_EQ(codeOf([&] { ImgJPEGIO(100, 0).readInto(name, target); }), diskReadError);
    }
    // The next two names pass the extension check, so it is their content that has to be refused.
    EXPECT_EQ(codeOf([&] { ImgJPEGIO(100, 0).read(fixture("png-named.jpg")); }), diskReadError);
    EXPECT_EQ(codeOf([&] { ImgJPEGIO(100, 0).read(fixture("cmyk.jpg")); }), diskReadError);
    EXPECT_EQ(jpeg::JpegContextPool::instance().busyCount(), 0);
    // The contexts are usable after all those failures.
    EXPECT_NO_THROW(ImgJPEGIO(100, 0).read(good));
}

TEST_F(JpegIO, RandomlyDamagedFilesEndInACodeOrAnImage) {
    const std::string good = dir.file("good.jpg");
    ImgJPEGIO(75, 0).write(good, *gradient(48, 32));
    const auto original = readBytes(good);
    // The fixed seed repeats the same number sequence on every run, so a round number reported by
    // the trace can be replayed.
    std::mt19937 random(20261222);
    const std::string name = dir.file("mutant.jpg");
    for (int round = 0; round < 400; ++round) {
        auto bytes = original;
        const int changes = 1 + static_cast<int>(random() % 6);
        for (int i = 0; i < changes; ++i) {
            bytes[random() % bytes.size()] = static_cast<std::uint8_t>(random());
        }
        // Every fifth round, starting with round 0, also cuts the file to a random length, which
        // may be zero.
        if (round % 5 == 0) {
            bytes.resize(random() % bytes.size());
        }
        writeBytes(name, bytes);
        SCOPED_TRACE(round);
        try {
            const auto image = ImgJPEGIO(100, 0).read(name);
            ASSERT_NE(image, nullptr);
        } catch (exceptionCode code) {
            // Damage may happen to raise the declared size beyond what read will allocate, so
            // notEnoughMemory is a valid outcome too.
            EXPECT_TRUE(code == diskReadError || code == notEnoughMemory) << code;
        }
        RgbImage<uchar> target(48, 32);
        try {
            ImgJPEGIO(100, 0).readInto(name, target);
        } catch (exceptionCode code) {
            // Only one code is allowed here: the target already has its memory, and a declared
            // size that differs from it is a read error.
            EXPECT_EQ(code, diskReadError);
        }
    }
    EXPECT_EQ(jpeg::JpegContextPool::instance().busyCount(), 0);
}

TEST_F(JpegIO, DeclaredSizeTooLargeToHoldIsRefusedBeforeAllocation) {
    const std::string name = dir.file("huge.jpg");
    ImgJPEGIO(90, 0).write(name, *gradient(16, 8));
    auto bytes = readBytes(name);
    const std::size_t frameAt = findSegment(headerSegments(bytes), 0xC0)->offset;
    struct Size {
        const char* what;
        std::uint16_t width, height;
    };
    // The sizes probe different limits. 65500 * 65500 * 3 is about 12.9 billion and overflows 32
    // bits; 65280 * 17409 * 3 = 3,409,378,560 still fits, but is refused. 16385 x 8 needs under
    // 400 KB, so only its width can count against it, and the last entry is one row over 16384 x
    // 8192.
    const Size sizes[] = {
        {"more samples than 32-bit sizes hold", 65500, 65500},
        {"3.4 GB of samples", 65280, 17409},
        {"wider than any movie frame", 16385, 8},
        {"more pixels than any movie frame", 16384, 8193},
    };
    for (const Size& size : sizes) {
        // Header fields are stored high byte first: a height of 17409 is 0x4401 and becomes 0x44,
        // 0x01. Only the header changes; the coded data still belongs to the 16 x 8 picture.
        bytes[frameAt + 5] = std::uint8_t(size.height >> 8);
        bytes[frameAt + 6] = std::uint8_t(size.height);
        bytes[frameAt + 7] = std::uint8_t(size.width >> 8);
        bytes[frameAt + 8] = std::uint8_t(size.width);
        writeBytes(name, bytes);
        EXPECT_EQ(codeOf([&] { ImgJPEGIO(100, 0).read(name); }), notEnoughMemory) << size.what;
        RgbImage<uchar> target(16, 8);
        // The same file gives another code here because its size is compared with the 16 x 8
        // target and no new image is needed.
        EXPECT_EQ(codeOf([&] { ImgJPEGIO(100, 0).readInto(name, target); }), diskReadError)
            << size.what;
    }
}

// --- contexts under concurrency --------------------------------------------------------------

TEST_F(JpegIO, ManyThreadsWriteAndReadAtOnce) {
    constexpr int kThreads = 40;
    const std::string damaged = dir.file("damaged.jpg");
    ImgJPEGIO(90, 0).write(damaged, *gradient(64, 48));
    auto bytes = readBytes(damaged);
    bytes.resize(bytes.size() / 2);
    writeBytes(damaged, bytes);

    std::atomic<int> ready{0};
    // Each thread changes only its own element, and the elements are read after the joins, so
    // plain ints need no lock.
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            // Threads spin here until all 40 have started, so that their operations really
            // overlap.
            while (ready.load() < kThreads) {
                std::this_thread::yield();
            }
            for (int round = 0; round < 3; ++round) {
                // Threads 3, 7, 11 and so on up to 39 read the damaged file; the other 30 write
                // and read back pictures of their own.
                if (t % 4 == 3) {
                    // Failing reads take their error exits while others run.
                    try {
                        ImgJPEGIO(100, 0).read(damaged);
                        // Reached only if the damaged file was read without an exception, which
                        // counts as a failure.
                        ++failures[t];
                    } catch (exceptionCode code) {
                        failures[t] += code != diskReadError;
                    }
                    continue;
                }
                // The thread number is the seed, so a picture mixed up with that of a neighbouring
                // thread shows: their blue differs by 37 (modulo 256), far over the tolerance of
                // 6.
                const auto image = gradient(96, 64, t);
                const std::string name = dir.file("t" + std::to_string(t) + ".jpg");
                try {
                    ImgJPEGIO(100, 0).write(name, *image);
                    const auto back = ImgJPEGIO(100, 0).read(name);
                    failures[t] += maxDifference(*image, *back) > 6;
                } catch (exceptionCode) {
                    // The exception is counted and goes no further, since one that left the thread
                    // function would end the whole process.
                    ++failures[t];
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[t], 0) << "thread " << t;
    }
    EXPECT_EQ(jpeg::JpegContextPool::instance().busyCount(), 0);
    // Every file written is whole for another reader as well.
    for (int t = 0; t < kThreads; ++t) {
        // The threads that read the damaged file wrote none of their own.
        if (t % 4 != 3) {
            EXPECT_EQ(
                run("identify -format %w,%h " + quoted(dir.file("t" + std::to_string(t) + ".jpg"))),
                "96,64");
        }
    }
}

TEST_F(JpegIO, AnOperationWaitsWhileAllContextsAreBusy) {
    // Each lease keeps one context for as long as it lives, so holding kContextCount of them
    // leaves the pool empty.
    std::vector<std::unique_ptr<jpeg::ContextLease>> held;
    for (int i = 0; i < jpeg::kContextCount; ++i) {
        held.push_back(std::make_unique<jpeg::ContextLease>());
    }
    EXPECT_EQ(jpeg::JpegContextPool::instance().busyCount(), jpeg::kContextCount);
    const std::string name = dir.file("waited.jpg");
    const auto image = gradient(16, 16);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        ImgJPEGIO(100, 0).write(name, *image);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The write has neither finished nor failed by now: with no context free it blocks until one
    // is returned.
    EXPECT_FALSE(done.load());
    // The lowest-numbered context given back is the one taken next.
    held[4].reset();
    writer.join();
    EXPECT_TRUE(done.load());
    EXPECT_THAT(run("identify -format %w " + quoted(name)), "16");
    // The writer has given its context back by now and the other leases are still held, so a new
    // lease can only receive number 4. This also shows that the fifth lease taken above got that
    // number.
    jpeg::ContextLease next;
    EXPECT_EQ(next.context().number, 4);
}
