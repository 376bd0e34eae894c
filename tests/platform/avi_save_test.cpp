// Saving edit streams: direct copies, smart-rendered joins of spans cut at predicted frames,
// re-encoding into every available codec, progress and abort. ffmpeg judges every result.
#include "avi_write_util.h"
#include "platform/avi/avi_bitstream.h"
#include "platform/avi/avi_encoder.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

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
            const LONG a1 =
                AVIStreamTimeToSample(a.get(), AVIStreamSampleToTime(v.get(), s.start + s.length));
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
    bool exactHeads;       // intra sources copy every frame as stored
    double minPsnr = 35.0; // of re-encoded frames
};

std::ostream& operator<<(std::ostream& os, const CopyCase& c) {
    return os << c.name;
}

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
    EXPECT_EQ(probed[0].codecName, probe(src)[0].codecName) << "a copy keeps its codec";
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
            EXPECT_GE(head, c.minPsnr) << "first frame of span at " << s.start;
        EXPECT_GE(psnr(got[at + s.length - 1], want[s.start + s.length - 1]),
                  c.exactHeads ? 1000 : c.minPsnr)
            << "last frame of span at " << s.start;
        // Frames in their places at every join: none repeated, dropped or reordered.
        for (LONG n = 1; n + 1 < s.length; ++n)
            EXPECT_GE(psnr(got[at + n], want[s.start + n]), c.minPsnr)
                << "frame " << n << " of span at " << s.start;
        at += s.length;
    }

    // Audio: as many samples as the video lasts, 320 per frame at 8 kHz and 25 frames/s.
    FilePtr f = openRead(out);
    StreamPtr a = getStream(f.get(), streamtypeAUDIO);
    ASSERT_TRUE(a);
    EXPECT_EQ(AVIStreamLength(a.get()), total(c.spans) * 320);
    // Each span's sound starts with its first frame: the source's samples of that frame.
    FilePtr sf = openRead(src);
    StreamPtr sa = getStream(sf.get(), streamtypeAUDIO);
    ASSERT_TRUE(sa);
    auto samples = [](AviStream* s, LONG from) {
        std::vector<std::int16_t> pcm(320);
        AVIStreamRead(s, from, 320, pcm.data(), 640, nullptr, nullptr);
        return pcm;
    };
    at = 0;
    for (const Span& s : c.spans) {
        EXPECT_EQ(samples(a.get(), at * 320), samples(sa.get(), s.start * 320))
            << "sound of span at " << s.start;
        at += s.length;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, SaveCopyTest,
    ::testing::Values(
        CopyCase{"IntraSpans", "mjpeg.avi", {{10, 50}, {3, 7}}, true},
        // Key frames every 12: every span starts on a predicted frame.
        CopyCase{"PredictedJoinOfThree", "mpeg4.avi", {{5, 20}, {30, 11}, {50, 27}}, false},
        CopyCase{"PredictedFromKeyFrame", "mpeg4.avi", {{12, 30}}, true},
        CopyCase{"BFramesJoinOfThree", "mpeg4bf.avi", {{5, 20}, {30, 11}, {50, 27}}, false},
        // DivX-style packed B-frames: spans start and end on both halves of a packed pair.
        CopyCase{"PackedJoinOfThree", "packed.avi", {{5, 20}, {30, 11}, {50, 27}}, false},
        CopyCase{"PackedCutsAtPairs", "packed.avi", {{1, 2}, {13, 24}, {62, 37}}, false},
        CopyCase{"PackedEndsInsideGroups",
                 "packed.avi",
                 {{10, 2}, {20, 3}, {30, 4}, {40, 5}, {50, 6}, {60, 1}},
                 false},
        // H.264 with B-frames: IDR every 12, parameter sets before each or only in the format.
        CopyCase{"H264JoinOfThree", "h264.avi", {{5, 20}, {30, 11}, {50, 27}}, false},
        CopyCase{"H264WithoutKeyFrameInSpan", "h264.avi", {{2, 9}, {37, 10}}, false},
        CopyCase{"H264FromIdrToTheEnd", "h264.avi", {{24, 76}, {1, 13}}, false},
        CopyCase{"H264OneFrameHeads", "h264.avi", {{11, 5}, {23, 2}, {35, 14}}, false},
        // From an IDR picture to every place inside its group: tails reordered or not.
        CopyCase{"H264EndsInsideGroups",
                 "h264.avi",
                 {{12, 2}, {24, 3}, {36, 4}, {48, 5}, {60, 6}, {72, 7}, {84, 1}},
                 false},
        // Open groups: key frames that are not IDR pictures, so every span is re-encoded.
        CopyCase{"H264OpenGroups", "h264open.avi", {{5, 20}, {30, 11}}, false},
        CopyCase{"H264FormatParameterSets", "h264global.avi", {{5, 20}, {30, 11}, {50, 27}}, false},
        // MPEG-2 with B-frames: heads and tails re-encoded as MPEG-2. A key frame's chunk comes
        // before the B-frames shown just before it, so a span from it has a head too.
        CopyCase{"Mpeg2JoinOfThree", "mpeg2closed.avi", {{5, 20}, {30, 11}, {50, 27}}, false},
        CopyCase{"Mpeg2FromKeyFrameChunks", "mpeg2closed.avi", {{10, 30}, {22, 14}, {0, 3}}, false},
        // MS MPEG-4 v3 keeps its codec: heads re-encoded, the rest copied from key frames.
        // Its key frames at the finest quantiser come to about 31 dB of this picture.
        CopyCase{"MsMpeg4JoinOfThree", "msmpeg4.avi", {{5, 20}, {30, 11}, {48, 27}}, false, 30},
        // Open groups, in spans that start in the first group.
        CopyCase{"Mpeg2OpenGroups", "mpeg2.avi", {{5, 20}, {1, 2}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

std::vector<std::string> chunksOf(AviStream* s) {
    std::vector<std::string> out;
    for (LONG n = 0; n < AVIStreamLength(s); ++n) {
        LONG bytes = 0;
        AVIStreamRead(s, n, 1, nullptr, 0, &bytes, nullptr);
        std::string c(static_cast<std::size_t>(bytes), '\0');
        AVIStreamRead(s, n, 1, c.data(), bytes, nullptr, nullptr);
        out.push_back(c);
    }
    return out;
}

// Smart rendering keeps the stored frames between each span's first key frame and its end
// (its last anchor with B-frames): those chunks are the source's bytes, not a re-encode.
// Packed B-frames are copied unpacked: as ffmpeg's unpacking of the source has them.
TEST(SaveSmart, CopiesStoredFramesBetweenHeadAndTail) {
    struct Case {
        const char* fixture;
        const char* stored;  // the chunks copied ones must equal
        std::size_t atLeast; // of the 58 frames of the three spans
    };
    for (const Case c :
         {Case{"mpeg4.avi", "mpeg4.avi", 35}, Case{"mpeg4bf.avi", "mpeg4bf.avi", 30},
          Case{"packed.avi", "packed-unpacked.avi", 30}, Case{"h264.avi", "h264.avi", 30},
          Case{"mpeg2closed.avi", "mpeg2closed.avi", 30}}) {
        const std::string src = writeFixture(c.fixture);
        ScratchDir dir;
        const std::string out = dir.file("out.avi");
        Joined j = join(src, {{5, 20}, {30, 11}, {50, 27}}, false);
        ASSERT_EQ(save(out, j), AVIERR_OK);
        FilePtr in = openRead(writeFixture(c.stored)), written = openRead(out);
        StreamPtr sv = getStream(in.get(), streamtypeVIDEO),
                  ov = getStream(written.get(), streamtypeVIDEO);
        ASSERT_TRUE(sv && ov);
        ASSERT_EQ(AVIStreamLength(ov.get()), 58);
        EXPECT_TRUE(AVIStreamIsKeyFrame(ov.get(), 0));
        const auto source = chunksOf(sv.get());
        std::size_t copied = 0;
        for (const std::string& chunk : chunksOf(ov.get())) {
            copied += std::find(source.begin(), source.end(), chunk) != source.end();
            // Nothing stays packed: one picture per chunk, no packed mark.
            EXPECT_EQ(chunk.find("DivX503b1393p"), std::string::npos) << c.fixture;
            if (std::string(c.fixture).rfind("mpeg2", 0) != 0 &&
                std::string(c.fixture) != "h264.avi") {
                EXPECT_LE(avi::countVops(reinterpret_cast<const std::uint8_t*>(chunk.data()),
                                         chunk.size()),
                          1)
                    << c.fixture;
            }
        }
        EXPECT_GE(copied, c.atLeast) << c.fixture;
        std::printf("%s: %zu of 58 chunks copied\n", c.fixture, copied);
    }
}

// The parameter sets in effect at each IDR picture of a joined H.264 file are its own: heads
// carry theirs in-band, and the first copied IDR of a group brings the source's (put before the
// stored chunk when the source keeps them only in its format).
TEST(SaveSmart, H264IdrPicturesCarryParameterSets) {
    for (const char* fixture : {"h264.avi", "h264global.avi"}) {
        const std::string src = writeFixture(fixture);
        ScratchDir dir;
        const std::string out = dir.file("out.avi");
        Joined j = join(src, {{5, 20}, {30, 11}, {50, 27}}, false);
        ASSERT_EQ(save(out, j), AVIERR_OK);
        FilePtr in = openRead(src), written = openRead(out);
        StreamPtr sv = getStream(in.get(), streamtypeVIDEO),
                  ov = getStream(written.get(), streamtypeVIDEO);
        ASSERT_TRUE(sv && ov);
        const auto source = chunksOf(sv.get());
        auto has = [](const std::vector<int>& types, int t) {
            return std::find(types.begin(), types.end(), t) != types.end();
        };
        std::size_t idr = 0, copied = 0;
        bool sourceSets = false; // the source's parameter sets are in effect
        for (const std::string& chunk : chunksOf(ov.get())) {
            const auto types = avi::h264NalTypes(
                reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size());
            ASSERT_FALSE(types.empty()) << fixture;
            if (!has(types, 5))
                continue;
            ++idr;
            // Copied: ends with one of the source's stored IDR chunks.
            bool fromSource = false;
            for (const std::string& stored : source)
                fromSource = fromSource || (chunk.size() >= stored.size() && stored.size() > 100 &&
                                            chunk.compare(chunk.size() - stored.size(),
                                                          stored.size(), stored) == 0);
            copied += fromSource;
            const bool sets = has(types, 7) && has(types, 8);
            EXPECT_TRUE(sets || (fromSource && sourceSets)) << fixture << " IDR " << idr;
            if (sets)
                sourceSets = fromSource;
        }
        EXPECT_GE(idr, 6u) << fixture; // three heads, three copied groups at least
        EXPECT_GE(copied, 3u) << fixture;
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

// The source's own codec chosen with settings re-encodes with them; with the options a stream
// opened from a file starts with, or as direct stream copy, the stored chunks are copied.
// Every offered encoder that takes a data rate writes about that rate, as ffprobe counts the
// packets: a rate well below what the picture would take at the default quality, and one
// above it.
TEST(SaveEncode, EveryEncoderWithADataRateWritesAboutIt) {
    const std::string src = writeFixture("rawbig.avi"); // 640 x 360, 25 frames, 1 second
    int tried = 0;
    for (const avi::EncoderChoice& e : avi::availableEncoders()) {
        if (e.fccType != streamtypeVIDEO || !(e.settings & avi::kSettingDataRate))
            continue;
        ++tried;
        for (DWORD rate : {DWORD(120 * 1024), DWORD(600 * 1024)}) {
            ScratchDir dir;
            const std::string out = dir.file("out.avi");
            Joined j = join(src, {{0, 25}}, false);
            AVICOMPRESSOPTIONS o{};
            o.fccType = streamtypeVIDEO;
            o.fccHandler = e.fccHandler;
            o.dwQuality = 7500; // what the dialog sends along
            o.dwBytesPerSecond = rate;
            o.dwFlags = AVICOMPRESSF_VALID | AVICOMPRESSF_DATARATE;
            ASSERT_EQ(save(out, j, &o), AVIERR_OK) << e.label;
            const std::string sizes =
                run("ffprobe -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 " +
                    quote(out));
            std::istringstream lines(sizes);
            std::size_t bytes = 0, packets = 0;
            for (std::string line; std::getline(lines, line);) {
                bytes += std::stoul(line);
                ++packets;
            }
            EXPECT_EQ(packets, 25u) << e.label;
            // One second of video: the rate asked for, within what a rate control can hold.
            EXPECT_LT(bytes, rate * 5 / 4) << e.label << " at " << rate;
            if (rate == DWORD(120 * 1024)) {
                EXPECT_GT(bytes, rate / 3) << e.label << " at " << rate;
            }
        }
    }
    EXPECT_GE(tried, 2);
}

TEST(SaveEncode, SettingsForTheSourceCodecAreHonoured) {
    struct Case {
        const char* name;
        const char* fixture;
        FOURCC handler;
        DWORD quality, keyFrameEvery, bytesPerSecond, flags;
        bool copies;
    };
    const DWORD valid = AVICOMPRESSF_VALID;
    const FOURCC fmp4 = mmioFOURCC('F', 'M', 'P', '4'), mjpg = mmioFOURCC('M', 'J', 'P', 'G');
    const Case cases[] = {
        {"quality", "mpeg4.avi", fmp4, 1000, 0, 0, valid, false},
        {"key frames", "mpeg4.avi", fmp4, ICQUALITY_DEFAULT, 5, 0, valid | AVICOMPRESSF_KEYFRAMES,
         false},
        {"data rate", "mpeg4.avi", fmp4, ICQUALITY_DEFAULT, 0, 20000, valid | AVICOMPRESSF_DATARATE,
         false},
        {"MJPEG quality", "mjpeg.avi", mjpg, 1000, 0, 0, valid, false},
        {"opening defaults", "mpeg4.avi", fmp4, ICQUALITY_DEFAULT, 0, avi::kOpeningBytesPerSecond,
         valid | AVICOMPRESSF_DATARATE, true},
        {"direct copy", "mpeg4.avi", avi::kDirectStreamCopy, 1000, 5, 20000,
         valid | AVICOMPRESSF_KEYFRAMES | AVICOMPRESSF_DATARATE, true},
    };
    for (const Case& c : cases) {
        const std::string src = writeFixture(c.fixture);
        ScratchDir dir;
        const std::string out = dir.file("out.avi");
        Joined j = join(src, {{0, 50}}, false);
        AVICOMPRESSOPTIONS o{};
        o.fccType = streamtypeVIDEO;
        o.fccHandler = c.handler;
        o.dwQuality = c.quality;
        o.dwKeyFrameEvery = c.keyFrameEvery;
        o.dwBytesPerSecond = c.bytesPerSecond;
        o.dwFlags = c.flags;
        ASSERT_EQ(save(out, j, &o), AVIERR_OK) << c.name;
        EXPECT_EQ(decodeErrors(out), "") << c.name;
        const auto probed = probe(out);
        ASSERT_EQ(probed.size(), 1u) << c.name;
        EXPECT_EQ(probed[0].codecName, probe(src)[0].codecName) << c.name;
        EXPECT_EQ(probed[0].nbReadPackets, 50) << c.name;
        FilePtr in = openRead(src), written = openRead(out);
        StreamPtr sv = getStream(in.get(), streamtypeVIDEO),
                  ov = getStream(written.get(), streamtypeVIDEO);
        ASSERT_TRUE(sv && ov) << c.name;
        const auto stored = chunksOf(sv.get()), saved = chunksOf(ov.get());
        ASSERT_EQ(saved.size(), 50u) << c.name;
        std::size_t same = 0, storedBytes = 0, savedBytes = 0;
        for (std::size_t n = 0; n < 50; ++n) {
            same += saved[n] == stored[n];
            storedBytes += stored[n].size();
            savedBytes += saved[n].size();
        }
        if (c.copies) {
            EXPECT_EQ(same, 50u) << c.name;
            continue;
        }
        EXPECT_LT(same, 5u) << c.name << ": re-encoded, not copied";
        if (c.quality <= 10000) { // a tenth of the quality is far fewer bytes
            EXPECT_LT(savedBytes * 2, storedBytes) << c.name;
        }
        if (c.keyFrameEvery) {
            const auto flags = packetFlags(out);
            ASSERT_EQ(flags.size(), 50u) << c.name;
            for (std::size_t n = 0; n < flags.size(); ++n)
                EXPECT_EQ(flags[n][0] == 'K', n % c.keyFrameEvery == 0) << c.name << " " << n;
        }
        if (c.bytesPerSecond) { // two seconds at the rate, with room for the rate control
            EXPECT_LT(savedBytes, std::size_t(c.bytesPerSecond) * 2 * 3 / 2) << c.name;
        }
    }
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

struct AudioCase {
    const char* name;
    const char* fixture;
    WAVEFORMATEX target;
    const char* codecName;
    double seconds;
    long long channels;      // of the saved sound
    bool exact;              // PCM in and out: ffmpeg decodes the very number of samples asked
    bool aviFixture = false; // one of the reading tests' movies
};

std::ostream& operator<<(std::ostream& os, const AudioCase& c) {
    return os << c.name;
}

class SaveAudioTest : public ::testing::TestWithParam<AudioCase> {};

// Audio converted on saving keeps its length, in step with the copied video.
TEST_P(SaveAudioTest, ConvertsAndKeepsDuration) {
    const AudioCase& c = GetParam();
    const std::string src = c.aviFixture ? std::string(SCENORA_AVI_FIXTURES) + "/" + c.fixture
                                         : writeFixture(c.fixture);
    ScratchDir dir;
    const std::string out = dir.file("out.avi");
    Joined j = join(src, {{0, LONG(c.seconds * 25)}}, true);
    ASSERT_TRUE(j.audio);
    WAVEFORMATEX target = c.target;
    AVICOMPRESSOPTIONS ao{};
    ao.fccType = streamtypeAUDIO;
    ao.lpFormat = &target;
    ao.cbFormat = sizeof target;
    std::vector<PAVISTREAM> streams{j.video.get(), j.audio.get()};
    std::vector<AVICOMPRESSOPTIONS*> options{nullptr, &ao};
    const HRESULT hr = AVISaveV(out.c_str(), nullptr, {}, 2, streams.data(), options.data());
    if (hr == AVIERR_NOCOMPRESSOR)
        GTEST_SKIP() << "no encoder";
    ASSERT_EQ(hr, AVIERR_OK);
    EXPECT_EQ(decodeErrors(out), "");
    const auto probed = probe(out), source = probe(src);
    ASSERT_EQ(probed.size(), 2u);
    EXPECT_EQ(probed[1].codecName, c.codecName);
    EXPECT_EQ(probed[1].channels, c.channels);
    const long long rate = c.target.nSamplesPerSec ? c.target.nSamplesPerSec : source[1].sampleRate;
    EXPECT_EQ(probed[1].sampleRate, rate);
    const double asked =
        AVIStreamSampleToTime(j.audio.get(), AVIStreamLength(j.audio.get())) / 1000.0;
    EXPECT_NEAR(asked, c.seconds, 0.06); // whole source packets
    if (c.exact) {
        EXPECT_EQ(decodedSamples(out),
                  AVIStreamLength(j.audio.get()) * rate / source[1].sampleRate);
    } else {
        // MP3 adds the encoder's delay and pads its last frame.
        EXPECT_NEAR(double(decodedSamples(out)) / double(rate), asked,
                    std::string(c.codecName) == "mp3" ? 0.2 : 0.002);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SaveAudioTest,
    ::testing::Values(AudioCase{"PcmToMp3",
                                "mjpeg.avi",
                                {WAVE_FORMAT_MPEGLAYER3, 1, 8000, 4000, 1, 0, 0},
                                "mp3",
                                2,
                                1,
                                false},
                      AudioCase{"PcmTo8Bit",
                                "mjpeg.avi",
                                {WAVE_FORMAT_PCM, 1, 8000, 8000, 1, 8, 0},
                                "pcm_u8",
                                2,
                                1,
                                true},
                      AudioCase{"Mp3ToPcm",
                                "mp3.avi",
                                {WAVE_FORMAT_PCM, 2, 22050, 88200, 4, 16, 0},
                                "pcm_s16le",
                                2,
                                2,
                                false},
                      // MP3 at another rate and channel count is a re-encode, not a copy.
                      AudioCase{"Mp3ToMonoMp3",
                                "mp3.avi",
                                {WAVE_FORMAT_MPEGLAYER3, 1, 11025, 4000, 1, 0, 0},
                                "mp3",
                                2,
                                1,
                                false},
                      // Resampled sound keeps its last samples.
                      AudioCase{"Pcm24To22050",
                                "ext-s24.avi",
                                {WAVE_FORMAT_PCM, 2, 22050, 88200, 4, 16, 0},
                                "pcm_s16le",
                                2,
                                2,
                                true,
                                true},
                      AudioCase{"Pcm24To48000",
                                "ext-s24.avi",
                                {WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0},
                                "pcm_s16le",
                                2,
                                2,
                                true,
                                true},
                      AudioCase{"FloatToPcm",
                                "ext-f32.avi",
                                {WAVE_FORMAT_PCM, 0, 0, 0, 0, 16, 0},
                                "pcm_s16le",
                                2,
                                2,
                                true,
                                true},
                      // A conversion to PCM keeps every channel; MP3 holds two.
                      AudioCase{"SixChannelsToPcm",
                                "ext-pcm6.avi",
                                {WAVE_FORMAT_PCM, 0, 0, 0, 0, 16, 0},
                                "pcm_s16le",
                                2,
                                6,
                                true,
                                true},
                      AudioCase{"Ac3ToMp3",
                                "ext-ac3.avi",
                                {WAVE_FORMAT_MPEGLAYER3, 0, 0, 0, 0, 0, 0},
                                "mp3",
                                2,
                                2,
                                false,
                                true}),
    [](const auto& info) { return std::string(info.param.name); });

// Extensible sound copied as stored keeps its format and every channel.
TEST(SaveAudio, ExtensibleCopyKeepsEveryChannel) {
    for (const char* name : {"ext-pcm6.avi", "ext-ac3.avi", "ext-s24.avi"}) {
        const std::string src = std::string(SCENORA_AVI_FIXTURES) + "/" + name;
        ScratchDir dir;
        const std::string out = dir.file("out.avi");
        Joined j = join(src, {{5, 30}}, true);
        ASSERT_TRUE(j.audio) << name;
        ASSERT_EQ(save(out, j), AVIERR_OK) << name;
        EXPECT_EQ(decodeErrors(out), "") << name;
        const auto probed = probe(out), source = probe(src);
        ASSERT_EQ(probed.size(), 2u) << name;
        EXPECT_EQ(probed[1].codecName, source[1].codecName) << name;
        EXPECT_EQ(probed[1].channels, source[1].channels) << name;
    }
}

// Progress runs from 0 to 100 without going back or past 100; a non-zero answer stops the
// save with AVIERR_USERABORT and no further calls.
TEST(SaveProgress, ReportsAndAborts) {
    const std::string src = writeFixture("mjpeg.avi");
    ScratchDir dir;
    {
        Joined j = join(src, {{0, 100}}, true);
        std::vector<int> seen;
        ASSERT_EQ(save(dir.file("full.avi"), j, nullptr,
                       [&](int p) {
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
        std::ofstream(out) << "older file";
        EXPECT_EQ(save(out, j, nullptr,
                       [&](int p) {
                           ++calls;
                           last = p;
                           return p >= 30 ? 1 : 0;
                       }),
                  AVIERR_USERABORT);
        EXPECT_GE(last, 30);
        EXPECT_LE(last, 32);
        EXPECT_LE(calls, 33);
        // The older file at the target stays as it was, and no private file is left.
        std::ifstream in(out);
        const std::string kept((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        EXPECT_EQ(kept, "older file");
        for (const auto& e : std::filesystem::directory_iterator(dir.path))
            EXPECT_EQ(e.path().filename().string().rfind("~qd", 0), std::string::npos) << e.path();
    }
}

// Chunk ids of the first RIFF in file order, from its idx1.
std::vector<std::string> chunkOrder(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<std::string> ids;
    const auto at = data.rfind("idx1");
    if (at == std::string::npos)
        return ids;
    std::uint32_t size = 0;
    std::memcpy(&size, data.data() + at + 4, 4);
    for (std::size_t e = at + 8; e + 16 <= at + 8 + size && e + 16 <= data.size(); e += 16)
        ids.push_back(data.substr(e, 4));
    return ids;
}

// Audio comes in chunks of one second (or dwInterleaveEvery frames), each before the video
// frames of its period; the headers carry what readers size their buffers by.
TEST(SaveLayout, AudioInterleavedByPeriod) {
    const std::string src = writeFixture("mjpeg.avi");
    ScratchDir dir;
    struct Case {
        DWORD every; // 0: the default second
        int framesPerChunk;
    };
    for (const Case c : {Case{0, 25}, Case{5, 5}}) {
        const std::string out = dir.file("i" + std::to_string(c.every) + ".avi");
        Joined j = join(src, {{0, 60}}, true);
        AVICOMPRESSOPTIONS o{};
        o.fccType = streamtypeVIDEO;
        o.dwFlags = c.every ? AVICOMPRESSF_INTERLEAVE : 0;
        o.dwInterleaveEvery = c.every;
        ASSERT_EQ(save(out, j, &o), AVIERR_OK);
        const auto ids = chunkOrder(out);
        ASSERT_EQ(ids.size(), 60u + (60 + c.framesPerChunk - 1) / c.framesPerChunk);
        int video = 0;
        for (const std::string& id : ids) {
            if (id == "01wb")
                EXPECT_EQ(video % c.framesPerChunk, 0) << "audio after frame " << video;
            else
                ++video;
        }
        EXPECT_EQ(ids.front(), "01wb");
        FilePtr f = openRead(out);
        AVIFILEINFO fi{};
        ASSERT_EQ(AVIFileInfo(f.get(), &fi, sizeof fi), AVIERR_OK);
        EXPECT_EQ(fi.dwStreams, 2u);
        EXPECT_GT(fi.dwMaxBytesPerSec, 0u);
        StreamPtr v = getStream(f.get(), streamtypeVIDEO);
        AVISTREAMINFO si{};
        ASSERT_EQ(AVIStreamInfo(v.get(), &si, sizeof si), AVIERR_OK);
        EXPECT_EQ(si.dwRate / si.dwScale, 25u);
        EXPECT_EQ(si.dwLength, 60u);
        LONG biggest = 0;
        for (LONG n = 0; n < 60; ++n) {
            LONG bytes = 0;
            AVIStreamRead(v.get(), n, 1, nullptr, 0, &bytes, nullptr);
            biggest = std::max(biggest, bytes);
        }
        EXPECT_EQ(si.dwSuggestedBufferSize, DWORD(biggest));
    }
}

// A single uncompressed frame written into a movie, as the frame write of the stream layer
// does: the movie stays in its codec, and the new frame is where it was put.
TEST(SaveMixed, UncompressedFramePastedIntoAMovie) {
    const std::string src = writeFixture("mpeg4.avi");
    ScratchDir dir;
    Joined j = join(src, {{0, 30}}, false);
    const BITMAPINFOHEADER bih = bgr24Header(kW, kH);
    std::vector<unsigned char> white(bih.biSizeImage, 255);
    {
        PAVIFILE f = nullptr;
        ASSERT_EQ(AVIFileOpen(&f, dir.file("frame.avi").c_str(), OF_CREATE | OF_WRITE, nullptr),
                  AVIERR_OK);
        FilePtr file(f);
        AVISTREAMINFO si{};
        si.fccType = streamtypeVIDEO;
        si.dwScale = 1;
        si.dwRate = 25;
        PAVISTREAM s = nullptr;
        ASSERT_EQ(AVIFileCreateStream(f, &s, &si), AVIERR_OK);
        StreamPtr frame(s);
        ASSERT_EQ(AVIStreamSetFormat(s, 0, &bih, 40), AVIERR_OK);
        ASSERT_EQ(AVIStreamWrite(s, 0, 1, white.data(), LONG(white.size()), AVIIF_KEYFRAME, nullptr,
                                 nullptr),
                  AVIERR_OK);
        // Replace frame 0: cut it, paste the new one.
        LONG start = 0, len = 1, pos = 0, pasted = 0;
        PAVISTREAM cut = nullptr;
        ASSERT_EQ(EditStreamCut(j.video.get(), &start, &len, &cut), AVIERR_OK);
        AVIStreamRelease(cut);
        ASSERT_EQ(EditStreamPaste(j.video.get(), &pos, &pasted, s, 0, 1), AVIERR_OK);
    }
    const std::string out = dir.file("out.avi");
    ASSERT_EQ(save(out, j), AVIERR_OK);
    EXPECT_EQ(decodeErrors(out), "");
    const auto probed = probe(out);
    ASSERT_EQ(probed.size(), 1u);
    EXPECT_EQ(probed[0].codecName, "mpeg4");
    EXPECT_EQ(probed[0].nbReadPackets, 30);
    const auto got = decodeFrames(out, kW, kH), want = decodeFrames(src, kW, kH);
    ASSERT_EQ(got.size(), 30u);
    EXPECT_GE(psnr(got[0], std::vector<unsigned char>(got[0].size(), 255)), 35.0);
    EXPECT_GE(psnr(got[29], want[29]), 35.0);
}

// Saving a clip over the very file it is cut from: the source is read intact to the end.
TEST(SaveTarget, ReplacesItsOwnSource) {
    ScratchDir dir;
    const std::string path = dir.file("movie.avi");
    std::filesystem::copy_file(writeFixture("mjpeg.avi"), path);
    const auto want = decodeFrames(path, kW, kH);
    {
        Joined j = join(path, {{40, 60}}, true);
        ASSERT_TRUE(j.video);
        ASSERT_EQ(save(path, j), AVIERR_OK);
    }
    EXPECT_EQ(decodeErrors(path), "");
    const auto got = decodeFrames(path, kW, kH);
    ASSERT_EQ(got.size(), 60u);
    EXPECT_EQ(got.front(), want[40]);
    EXPECT_EQ(got.back(), want[99]);
    // Nothing but the movie is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path),
                            std::filesystem::directory_iterator()),
              1);
}

// A save that fails leaves an older file of the same name as it was.
TEST(SaveTarget, FailureKeepsTheOlderFile) {
    ScratchDir dir;
    const std::string path = dir.file("old.avi");
    std::filesystem::copy_file(writeFixture("raw.avi"), path);
    const auto size = std::filesystem::file_size(path);
    Joined j = join(writeFixture("raw.avi"), {{0, 5}}, false);
    AVICOMPRESSOPTIONS o{};
    o.fccType = streamtypeVIDEO;
    o.fccHandler = mmioFOURCC('Q', 'Q', 'Q', 'Q');
    EXPECT_EQ(save(path, j, &o), AVIERR_NOCOMPRESSOR);
    EXPECT_EQ(std::filesystem::file_size(path), size);
    EXPECT_EQ(save(dir.file("missing-folder/x.avi"), j), AVIERR_FILEOPEN);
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
