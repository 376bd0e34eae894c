// Saving edit streams: direct copies, smart-rendered joins of spans cut at predicted frames,
// re-encoding into every available codec, progress and abort. ffmpeg judges every result.
#include "avi_write_util.h"
#include "platform/avi/avi_encoder.h"

#include <gtest/gtest.h>

namespace {

using namespace writetest;

constexpr int kW = 160, kH = 120;

struct Span {
    LONG start, length;
};

// The movie's video (and audio, when asked) cut to the given frame spans, joined in order.
struct Joined {
    FilePtr file;
    StreamPtr video, audio;
};

Joined join(const std::string& path, const std::vector<Span>& spans, bool withAudio) {
    Joined j;
    j.file = openRead(path);
    if (!j.file)
        return j;
    StreamPtr v = getStream(j.file.get(), streamtypeVIDEO);
    StreamPtr a = withAudio ? getStream(j.file.get(), streamtypeAUDIO) : nullptr;
    j.video = editable(nullptr);
    if (a)
        j.audio = editable(nullptr);
    for (const Span& s : spans) {
        LONG at = AVIStreamLength(j.video.get()), len = 0;
        EXPECT_EQ(EditStreamPaste(j.video.get(), &at, &len, v.get(), s.start, s.length), AVIERR_OK);
        if (a) {
            // The audio of the same frames: from the start of the first to the next's start.
            const LONG a0 = AVIStreamTimeToSample(a.get(), AVIStreamSampleToTime(v.get(), s.start));
            const LONG a1 = AVIStreamTimeToSample(
                a.get(), AVIStreamSampleToTime(v.get(), s.start + s.length));
            LONG apos = AVIStreamLength(j.audio.get()), alen = 0;
            EXPECT_EQ(EditStreamPaste(j.audio.get(), &apos, &alen, a.get(), a0, a1 - a0),
                      AVIERR_OK);
        }
    }
    return j;
}

HRESULT save(const std::string& out, Joined& j, AVICOMPRESSOPTIONS* videoOptions = nullptr,
             AVISAVECALLBACK callback = {}) {
    std::vector<PAVISTREAM> streams{j.video.get()};
    std::vector<AVICOMPRESSOPTIONS*> options{videoOptions};
    if (j.audio) {
        streams.push_back(j.audio.get());
        options.push_back(nullptr);
    }
    return AVISaveV(out.c_str(), nullptr, callback, static_cast<int>(streams.size()),
                    streams.data(), options.data());
}

LONG total(const std::vector<Span>& spans) {
    LONG n = 0;
    for (const Span& s : spans)
        n += s.length;
    return n;
}

struct CopyCase {
    const char* name;
    const char* fixture;
    std::vector<Span> spans;
    bool exactHeads; // intra sources copy every frame as stored
};

class SaveCopyTest : public ::testing::TestWithParam<CopyCase> {};

// Copies with default options: the file decodes from its first frame, holds exactly the frames
// asked for, each span's first and last frames match the source, and audio keeps pace.
TEST_P(SaveCopyTest, HoldsExactlyTheSpansAsked) {
    const CopyCase& c = GetParam();
    const std::string src = writeFixture(c.fixture);
    ScratchDir dir;
    const std::string out = dir.file("out.avi");
    Joined j = join(src, c.spans, true);
    ASSERT_TRUE(j.video);
    ASSERT_EQ(save(out, j), AVIERR_OK);

    EXPECT_EQ(decodeErrors(out), "");
    const auto probed = probe(out);
    ASSERT_EQ(probed.size(), 2u);
    EXPECT_EQ(probed[0].nbFrames, total(c.spans));
    EXPECT_EQ(probed[0].nbReadPackets, total(c.spans));

    const auto want = decodeFrames(src, kW, kH);
    const auto got = decodeFrames(out, kW, kH);
    ASSERT_EQ(got.size(), std::size_t(total(c.spans)));
    LONG at = 0;
    for (const Span& s : c.spans) {
        const double head = psnr(got[at], want[s.start]);
        if (c.exactHeads)
            EXPECT_EQ(got[at], want[s.start]) << "first frame of span at " << s.start;
        else
            EXPECT_GE(head, 35.0) << "first frame of span at " << s.start;
        EXPECT_GE(psnr(got[at + s.length - 1], want[s.start + s.length - 1]), c.exactHeads ? 1000 : 35)
            << "last frame of span at " << s.start;
        at += s.length;
    }

    // Audio: as many samples as the video lasts, 320 per frame at 8 kHz and 25 frames/s.
    FilePtr f = openRead(out);
    StreamPtr a = getStream(f.get(), streamtypeAUDIO);
    ASSERT_TRUE(a);
    EXPECT_EQ(AVIStreamLength(a.get()), total(c.spans) * 320);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, SaveCopyTest,
    ::testing::Values(CopyCase{"IntraSpans", "mjpeg.avi", {{10, 50}, {3, 7}}, true},
                      // Key frames every 12: every span starts on a predicted frame.
                      CopyCase{"PredictedJoinOfThree", "mpeg4.avi", {{5, 20}, {30, 11}, {50, 27}},
                               false},
                      CopyCase{"PredictedFromKeyFrame", "mpeg4.avi", {{12, 30}}, true},
                      CopyCase{"BFramesJoinOfThree", "mpeg4bf.avi", {{5, 20}, {30, 11}, {50, 27}},
                               false}),
    [](const auto& info) { return std::string(info.param.name); });

// Smart rendering keeps the stored frames after each span's first key frame: the copied part
// of the output is the source's data byte for byte, not a re-encode.
TEST(SaveSmart, CopiesStoredFramesAfterTheHead) {
    const std::string src = writeFixture("mpeg4.avi");
    ScratchDir dir;
    const std::string out = dir.file("out.avi");
    Joined j = join(src, {{5, 20}}, false);
    ASSERT_EQ(save(out, j), AVIERR_OK);
    FilePtr in = openRead(src), written = openRead(out);
    StreamPtr sv = getStream(in.get(), streamtypeVIDEO), ov = getStream(written.get(), streamtypeVIDEO);
    ASSERT_TRUE(sv && ov);
    ASSERT_EQ(AVIStreamLength(ov.get()), 20);
    EXPECT_TRUE(AVIStreamIsKeyFrame(ov.get(), 0));
    for (LONG n : {7, 10, 19}) { // source frames 12, 15, 24: at and after the key frame 12
        std::vector<char> a(200000), b(200000);
        LONG ab = 0, bb = 0;
        ASSERT_EQ(AVIStreamRead(sv.get(), 5 + n, 1, a.data(), LONG(a.size()), &ab, nullptr), AVIERR_OK);
        ASSERT_EQ(AVIStreamRead(ov.get(), n, 1, b.data(), LONG(b.size()), &bb, nullptr), AVIERR_OK);
        EXPECT_EQ(ab, bb);
        EXPECT_EQ(0, std::memcmp(a.data(), b.data(), std::size_t(ab))) << "frame " << n;
    }
}

struct EncodeCase {
    FOURCC handler;
    const char* codecName;
    bool lossless;
};

class SaveEncodeTest : public ::testing::TestWithParam<EncodeCase> {};

// Re-encoding from uncompressed frames: lossless codecs give back the very pixels.
TEST_P(SaveEncodeTest, ReencodesIntoTheNamedCodec) {
    const EncodeCase& c = GetParam();
    if (!avi::isVideoEncoderAvailable(c.handler))
        GTEST_SKIP() << "encoder not available";
    const std::string src = writeFixture("raw.avi");
    ScratchDir dir;
    const std::string out = dir.file("out.avi");
    Joined j = join(src, {{3, 25}}, false);
    AVICOMPRESSOPTIONS o{};
    o.fccType = streamtypeVIDEO;
    o.fccHandler = c.handler;
    o.dwQuality = 9000;
    o.dwKeyFrameEvery = 10;
    o.dwFlags = AVICOMPRESSF_VALID | AVICOMPRESSF_KEYFRAMES;
    ASSERT_EQ(save(out, j, &o), AVIERR_OK);
    EXPECT_EQ(decodeErrors(out), "");
    const auto probed = probe(out);
    ASSERT_EQ(probed.size(), 1u);
    EXPECT_EQ(probed[0].codecName, c.codecName);
    EXPECT_EQ(probed[0].nbReadPackets, 25);
    const auto want = decodeFrames(src, kW, kH);
    const auto got = decodeFrames(out, kW, kH);
    ASSERT_EQ(got.size(), 25u);
    for (int n : {0, 24}) {
        if (c.lossless)
            EXPECT_EQ(got[n], want[3 + n]) << "frame " << n;
        else
            EXPECT_GE(psnr(got[n], want[3 + n]), 28.0) << "frame " << n;
    }
    // Key frames as asked: the key-frame interval is honoured by predicted codecs.
    FilePtr f = openRead(out);
    StreamPtr v = getStream(f.get(), streamtypeVIDEO);
    EXPECT_TRUE(AVIStreamIsKeyFrame(v.get(), 0));
    EXPECT_TRUE(AVIStreamIsKeyFrame(v.get(), 10));
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, SaveEncodeTest,
    ::testing::Values(EncodeCase{avi::kUncompressed, "rawvideo", true},
                      EncodeCase{mmioFOURCC('M', 'J', 'P', 'G'), "mjpeg", false},
                      EncodeCase{mmioFOURCC('F', 'M', 'P', '4'), "mpeg4", false},
                      EncodeCase{mmioFOURCC('X', 'V', 'I', 'D'), "mpeg4", false},
                      EncodeCase{mmioFOURCC('H', '2', '6', '4'), "h264", false},
                      EncodeCase{mmioFOURCC('F', 'F', 'V', '1'), "ffv1", true},
                      EncodeCase{mmioFOURCC('H', 'F', 'Y', 'U'), "huffyuv", true}),
    [](const auto& info) {
        std::string n(info.param.codecName);
        return n + std::to_string(info.index);
    });

TEST(SaveEncode, DataRateBoundsTheFileSize) {
    const std::string src = writeFixture("raw.avi");
    ScratchDir dir;
    auto sizeAt = [&](DWORD bytesPerSecond) {
        const std::string out = dir.file("rate" + std::to_string(bytesPerSecond) + ".avi");
        Joined j = join(src, {{0, 50}}, false);
        AVICOMPRESSOPTIONS o{};
        o.fccType = streamtypeVIDEO;
        o.fccHandler = mmioFOURCC('F', 'M', 'P', '4');
        o.dwQuality = ICQUALITY_DEFAULT;
        o.dwBytesPerSecond = bytesPerSecond;
        o.dwFlags = AVICOMPRESSF_VALID | AVICOMPRESSF_DATARATE;
        EXPECT_EQ(save(out, j, &o), AVIERR_OK);
        return std::filesystem::file_size(out);
    };
    const auto small = sizeAt(8000), large = sizeAt(200000);
    EXPECT_LT(small, 2 * 8000 + 20000); // two seconds at the rate, plus headers
    EXPECT_GT(large, 2 * small);
}

TEST(SaveEncode, UnknownCodecIsRefused) {
    const std::string src = writeFixture("raw.avi");
    ScratchDir dir;
    Joined j = join(src, {{0, 5}}, false);
    AVICOMPRESSOPTIONS o{};
    o.fccType = streamtypeVIDEO;
    o.fccHandler = mmioFOURCC('Q', 'Q', 'Q', 'Q');
    EXPECT_EQ(save(dir.file("out.avi"), j, &o), AVIERR_NOCOMPRESSOR);
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.avi")));
}

TEST(SaveEncode, AvailableEncodersStartWithCopyAndOpen) {
    const auto& list = avi::availableEncoders();
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.front().fccHandler, avi::kDirectStreamCopy);
    bool mjpeg = false;
    for (const auto& e : list)
        mjpeg = mjpeg || e.fccHandler == mmioFOURCC('M', 'J', 'P', 'G');
    EXPECT_TRUE(mjpeg);
}

TEST(SaveAudio, PcmToMp3KeepsDuration) {
    const std::string src = writeFixture("mjpeg.avi");
    ScratchDir dir;
    const std::string out = dir.file("out.avi");
    Joined j = join(src, {{0, 50}}, true);
    WAVEFORMATEX mp3{WAVE_FORMAT_MPEGLAYER3, 1, 8000, 4000, 1, 0, 0};
    AVICOMPRESSOPTIONS ao{};
    ao.fccType = streamtypeAUDIO;
    ao.lpFormat = &mp3;
    ao.cbFormat = sizeof mp3;
    std::vector<PAVISTREAM> streams{j.video.get(), j.audio.get()};
    std::vector<AVICOMPRESSOPTIONS*> options{nullptr, &ao};
    const HRESULT hr = AVISaveV(out.c_str(), nullptr, {}, 2, streams.data(), options.data());
    if (hr == AVIERR_NOCOMPRESSOR)
        GTEST_SKIP() << "no MP3 encoder";
    ASSERT_EQ(hr, AVIERR_OK);
    EXPECT_EQ(decodeErrors(out), "");
    const auto probed = probe(out);
    ASSERT_EQ(probed.size(), 2u);
    EXPECT_EQ(probed[1].codecName, "mp3");
    const std::string d = run("ffprobe -v error -select_streams a -show_entries stream=duration "
                              "-of default=nw=1:nk=1 " + quote(out));
    EXPECT_NEAR(std::atof(d.c_str()), 2.0, 0.2);
}

// Progress runs from 0 to 100 without going back or past 100; a non-zero answer stops the
// save with AVIERR_USERABORT and no further calls.
TEST(SaveProgress, ReportsAndAborts) {
    const std::string src = writeFixture("mjpeg.avi");
    ScratchDir dir;
    {
        Joined j = join(src, {{0, 100}}, true);
        std::vector<int> seen;
        ASSERT_EQ(save(dir.file("full.avi"), j, nullptr, [&](int p) {
                      seen.push_back(p);
                      return 0;
                  }),
                  AVIERR_OK);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.front(), 0);
        EXPECT_EQ(seen.back(), 100);
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
        EXPECT_LE(*std::max_element(seen.begin(), seen.end()), 100);
    }
    {
        Joined j = join(src, {{0, 100}}, true);
        int calls = 0, last = -1;
        const std::string out = dir.file("aborted.avi");
        EXPECT_EQ(save(out, j, nullptr, [&](int p) {
                      ++calls;
                      last = p;
                      return p >= 30 ? 1 : 0;
                  }),
                  AVIERR_USERABORT);
        EXPECT_GE(last, 30);
        EXPECT_LE(last, 32);
        EXPECT_LE(calls, 33);
        // The partial file is left, finished and readable, for the caller to remove.
        EXPECT_EQ(decodeErrors(out), "");
    }
}

TEST(SaveParams, BadArgumentsAreRefused) {
    PAVISTREAM none[1] = {nullptr};
    EXPECT_EQ(AVISaveV(nullptr, nullptr, {}, 1, none, nullptr), AVIERR_BADPARAM);
    EXPECT_EQ(AVISaveV("/tmp/x.avi", nullptr, {}, 0, none, nullptr), AVIERR_BADPARAM);
    EXPECT_EQ(AVISaveV("/tmp/x.avi", nullptr, {}, 1, none, nullptr), AVIERR_BADPARAM);
    StreamPtr empty = editable(nullptr);
    PAVISTREAM one[1] = {empty.get()};
    ScratchDir dir;
    EXPECT_NE(AVISaveV(dir.file("e.avi").c_str(), nullptr, {}, 1, one, nullptr), AVIERR_OK);
}

} // namespace
