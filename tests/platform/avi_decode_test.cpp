// Frame decoding: pictures equal ffmpeg's decode of the same file, and decoding frame n directly
// gives the same pixels as decoding every frame before it.
#include "avi_test_util.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>

using namespace avitest;

namespace {

struct VideoCase {
    const char* file;
    // Counts video streams only, from 0, so 1 is the second video stream of the file.
    int stream;
    LONG frames;
    double minPsnr; // INFINITY: identical bytes
};

std::ostream& operator<<(std::ostream& os, const VideoCase& c) {
    return os << c.file;
}

const VideoCase kVideoCases[] = {
    {"mjpeg-pcm16.avi", 0, 50, 45},    {"xvid-bframes-mp3cbr.avi", 0, 51, 45},
    {"divx-mp3vbr.avi", 0, 51, 45},    {"dx50.avi", 0, 50, 45},
    {"fmp4.avi", 0, 50, 45},           {"xvid-open-gop.avi", 0, 50, 45},
    {"h264-open-gop.avi", 0, 50, 45},  {"msmpeg4v2-ac3.avi", 0, 50, 45},
    {"msmpeg4v3-alaw.avi", 0, 50, 45}, {"h264-mulaw.avi", 0, 50, 45},
    {"dv-adpcm-ms.avi", 0, 25, 45},    {"huffyuv-adpcm-ima.avi", 0, 50, 45},
    {"ffv1-pcm8.avi", 0, 50, 45},      {"cinepak.avi", 0, 25, INFINITY},
    {"msvideo1.avi", 0, 50, INFINITY}, {"raw-bgr24.avi", 0, 50, INFINITY},
    {"raw-pal8.avi", 0, 50, INFINITY}, {"two-video-one-audio.avi", 1, 50, 45},
    {"opendml-only.avi", 0, 51, 45},   {"no-index.avi", 0, 51, 45},
    {"idx1-absolute.avi", 0, 51, 45},
};

// Random order, backwards, repeated positions, and walks at several steps (decoded ahead at
// that step; a changed step starts a new plan while frames of the old one may still be on
// their way) give the pictures of a sequential decode; so do decoders whose bound on bytes
// (threadBytes, 0 for none) leaves them fewer threads.
void expectRandomAccessGivesTheSequentialPictures(AviStream* s, const BITMAPINFOHEADER& w,
                                                  const std::vector<std::vector<std::uint8_t>>& seq,
                                                  std::size_t threadBytes = 0) {
    const LONG frames = LONG(seq.size());
    std::vector<LONG> order(frames);
    for (LONG i = 0; i < frames; ++i) {
        order[i] = i;
    }
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    for (LONG i = frames - 1; i >= 0; i -= 3) {
        order.push_back(i);
        order.push_back(i);
    }
    GetFramePtr g(AVIStreamGetFrameOpen(s, &w));
    ASSERT_TRUE(g);
    if (threadBytes > 0) {
        AVIStreamGetFrameBudget(g.get(), threadBytes);
    }
    for (LONG pos : order) {
        const void* bits = AVIStreamGetFrame(g.get(), pos);
        ASSERT_TRUE(bits) << "frame " << pos;
        ASSERT_TRUE(topDownRows(bits) == seq[pos]) << "frame " << pos;
    }
    std::vector<LONG> walk;
    for (LONG step : {5, 1, 3, 2, 7}) {
        LONG from = walk.empty() ? 0 : walk.back() + step;
        for (LONG k = 0; k < 4 && from + k * step < frames; ++k) {
            walk.push_back(from + k * step);
        }
    }
    for (LONG pos = 0; pos < frames; pos += 4) {
        walk.push_back(pos);
    }
    GetFramePtr stepped(AVIStreamGetFrameOpen(s, &w));
    ASSERT_TRUE(stepped);
    if (threadBytes > 0) {
        AVIStreamGetFrameBudget(stepped.get(), threadBytes);
    }
    for (LONG pos : walk) {
        const void* bits = AVIStreamGetFrame(stepped.get(), pos);
        ASSERT_TRUE(bits) << "frame " << pos;
        ASSERT_TRUE(topDownRows(bits) == seq[pos]) << "frame " << pos;
    }
}

class VideoDecode : public testing::TestWithParam<VideoCase> {};

TEST_P(VideoDecode, MatchesFfmpegAndRandomAccessMatchesSequential) {
    const VideoCase& c = GetParam();
    FilePtr f = openFile(fixture(c.file));
    ASSERT_TRUE(f);
    StreamPtr s = getStream(f.get(), streamtypeVIDEO, c.stream);
    ASSERT_TRUE(s);
    ASSERT_EQ(AVIStreamLength(s.get()), c.frames);
    BITMAPINFOHEADER w = want24(s.get());
    auto seq = decodeAll(s.get(), w);
    ASSERT_EQ(LONG(seq.size()), c.frames);

    // ffmpeg skips zero-length chunks; here they repeat the picture before them.
    std::vector<std::uint8_t> ref = ffmpegFrames(fixture(c.file), c.stream);
    std::size_t frameBytes = std::size_t(w.biWidth) * w.biHeight * 3;
    LONG stored = 0;
    for (LONG i = 0; i < c.frames; ++i) {
        LONG bytes = 0, n = 0;
        ASSERT_EQ(AVIStreamRead(s.get(), i, 1, nullptr, 0, &bytes, &n), AVIERR_OK);
        stored += bytes > 0 || i == 0;
        ASSERT_EQ(seq[i].size(), frameBytes);
        ASSERT_GE(ref.size(), frameBytes * stored);
        double p = psnr(seq[i].data(), ref.data() + frameBytes * (stored - 1), frameBytes);
        ASSERT_GE(p, c.minPsnr) << "frame " << i;
    }
    EXPECT_EQ(ref.size(), frameBytes * stored);

    expectRandomAccessGivesTheSequentialPictures(s.get(), w, seq);
    // One byte: the fewest frame threads.
    expectRandomAccessGivesTheSequentialPictures(s.get(), w, seq, 1);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, VideoDecode, testing::ValuesIn(kVideoCases));

TEST(VideoDecode, TopDownRequestGivesTheSamePicture) {
    FilePtr f = openFile(fixture("xvid-bframes-mp3cbr.avi"));
    StreamPtr s = getStream(f.get(), streamtypeVIDEO, 0);
    ASSERT_TRUE(s);
    auto up = decodeAll(s.get(), want24(s.get(), false));
    auto down = decodeAll(s.get(), want24(s.get(), true));
    // Two failed decodes would give two empty lists that compare equal, so the count is checked
    // first.
    ASSERT_EQ(up.size(), 51u);
    EXPECT_TRUE(up == down);
    // Without a wanted format the decoder picks one itself. For this compressed source that has to
    // be 24-bit BI_RGB with a positive height, which means bottom-up rows.
    GetFramePtr g(AVIStreamGetFrameOpen(s.get(), nullptr));
    ASSERT_TRUE(g);
    BITMAPINFOHEADER h;
    // The returned pointer is a packed DIB: the header comes first and the pixels follow in the
    // same block.
    std::memcpy(&h, AVIStreamGetFrame(g.get(), 3), sizeof h);
    EXPECT_EQ(h.biBitCount, 24);
    EXPECT_EQ(h.biCompression, BI_RGB);
    EXPECT_GT(h.biHeight, 0);
}

TEST(VideoDecode, UncompressedFormatsPassThroughWithoutWanted) {
    struct Case {
        const char* file;
        WORD bits;
    };
    for (Case c : {Case{"raw-bgr24.avi", 24}, Case{"raw-pal8.avi", 8}}) {
        FilePtr f = openFile(fixture(c.file));
        StreamPtr s = getStream(f.get(), streamtypeVIDEO, 0);
        ASSERT_TRUE(s) << c.file;
        GetFramePtr g(AVIStreamGetFrameOpen(s.get(), nullptr));
        ASSERT_TRUE(g) << c.file;
        // A copy of the stream's own format asks for the same.
        BITMAPINFOHEADER own{};
        // Limits the read to the 40 bytes of the header, so the palette of the 8-bit file stays
        // out of own.
        LONG size = sizeof own;
        ASSERT_EQ(AVIStreamReadFormat(s.get(), 0, &own, &size), AVIERR_OK);
        GetFramePtr same(AVIStreamGetFrameOpen(s.get(), &own));
        ASSERT_TRUE(same) << c.file;
        BITMAPINFOHEADER sameHeader;
        // Frame 10 has to keep the stored bit depth. A decoder that turned the 8-bit file into
        // 24-bit would fail here.
        std::memcpy(&sameHeader, AVIStreamGetFrame(same.get(), 10), sizeof sameHeader);
        EXPECT_EQ(sameHeader.biBitCount, c.bits);
        const void* bits = AVIStreamGetFrame(g.get(), 10);
        ASSERT_TRUE(bits);
        BITMAPINFOHEADER h;
        std::memcpy(&h, bits, sizeof h);
        EXPECT_EQ(h.biBitCount, c.bits) << c.file;
        EXPECT_EQ(h.biCompression, BI_RGB);
        // The stored rows follow header and palette unchanged.
        LONG bytes = 0, n = 0;
        ASSERT_EQ(AVIStreamRead(s.get(), 10, 1, nullptr, 0, &bytes, &n), AVIERR_OK);
        std::vector<std::uint8_t> stored(bytes);
        ASSERT_EQ(AVIStreamRead(s.get(), 10, 1, stored.data(), bytes, &bytes, &n), AVIERR_OK);
        // The pixels start after the 40-byte header and 4 bytes for each palette entry, so 256
        // colours put them at 40 + 1024 = 1064. This relies on biClrUsed holding the real count,
        // as 0 would leave p at the palette.
        const auto* p = static_cast<const std::uint8_t*>(bits) + 40 + 4 * h.biClrUsed;
        // The stored chunk and biSizeImage may differ in length, so only the bytes both have are
        // compared.
        EXPECT_EQ(std::memcmp(p, stored.data(), std::min<std::size_t>(bytes, h.biSizeImage)), 0);
    }
}

TEST(VideoDecode, RefusesAudioStreamsAndBadRequests) {
    FilePtr f = openFile(fixture("mjpeg-pcm16.avi"));
    StreamPtr a = getStream(f.get(), streamtypeAUDIO, 0);
    StreamPtr v = getStream(f.get(), streamtypeVIDEO, 0);
    ASSERT_TRUE(a && v);
    EXPECT_EQ(AVIStreamGetFrameOpen(a.get(), nullptr), nullptr);
    // Starts from a request that is otherwise valid, so the 16 bits are the only reason for a
    // refusal.
    BITMAPINFOHEADER w = want24(v.get());
    w.biBitCount = 16;
    EXPECT_EQ(AVIStreamGetFrameOpen(v.get(), &w), nullptr);
    GetFramePtr g(AVIStreamGetFrameOpen(v.get(), nullptr));
    ASSERT_TRUE(g);
    // The file has 50 frames, so -1 and 50 are the nearest positions outside 0 to 49. The last
    // frame is asked for afterwards to show that a refused position leaves the decoder usable.
    EXPECT_EQ(AVIStreamGetFrame(g.get(), -1), nullptr);
    EXPECT_EQ(AVIStreamGetFrame(g.get(), 50), nullptr);
    EXPECT_NE(AVIStreamGetFrame(g.get(), 49), nullptr);
}

} // namespace

namespace {

struct RealCase {
    const char* file;
    LONG frames;
    LONG keyFrames; // -1: not checked
    bool compareWithFfmpeg;
};

std::ostream& operator<<(std::ostream& os, const RealCase& c) {
    return os << c.file;
}

const RealCase kRealCases[] = {
    {"canon_MVI_4823.avi", 78, 78, true},
    {"kodak_100_0306.avi", 41, 41, true},
    // The index flags 4 key frames; 3 of them are inter-coded Cinepak frames.
    {"fate_pcitva15.avi", 152, 1, true},
    {"fate_skating.avi", 225, 29, true},
    {"fate_packed_bframes.avi", 15, -1, true},
    {"videoinfo_simpson.avi", 28, -1, true},
    {"dlc_reachingvideoS.avi", 21, -1, true},
};

class RealFiles : public testing::TestWithParam<RealCase> {};

TEST_P(RealFiles, OpenWithTheirFrameCountsAndDecode) {
    // The real files are optional: without them the test is reported as skipped, not as failed.
    if (!haveRealAvi()) {
        GTEST_SKIP() << "no real AVI files";
    }
    const RealCase& c = GetParam();
    FilePtr f = openFile(realAvi(c.file));
    ASSERT_TRUE(f);
    StreamPtr s = getStream(f.get(), streamtypeVIDEO, 0);
    ASSERT_TRUE(s);
    ASSERT_EQ(AVIStreamLength(s.get()), c.frames);
    // Counts the key frames the stream reports, which need not be those its index flags.
    if (c.keyFrames >= 0) {
        LONG keys = 0;
        for (LONG i = 0; i < c.frames; ++i) {
            keys += AVIStreamIsKeyFrame(s.get(), i);
        }
        EXPECT_EQ(keys, c.keyFrames);
    }
    BITMAPINFOHEADER w = want24(s.get());
    auto seq = decodeAll(s.get(), w);
    ASSERT_EQ(LONG(seq.size()), c.frames);
    if (c.compareWithFfmpeg) {
        std::vector<std::uint8_t> ref = ffmpegFrames(realAvi(c.file));
        std::size_t frameBytes = std::size_t(w.biWidth) * w.biHeight * 3;
        LONG stored = 0;
        for (LONG i = 0; i < c.frames; ++i) {
            LONG bytes = 0, n = 0;
            ASSERT_EQ(AVIStreamRead(s.get(), i, 1, nullptr, 0, &bytes, &n), AVIERR_OK);
            // Empty chunks have no picture of their own in ref, so they are compared with the last
            // one counted, as in the fixture test above.
            stored += bytes > 0 || i == 0;
            if (frameBytes * stored > ref.size()) {
                break; // ffmpeg stops at a damaged end; so far it must agree
            }
            ASSERT_GE(psnr(seq[i].data(), ref.data() + frameBytes * (stored - 1), frameBytes), 45)
                << "frame " << i;
        }
    }
    // One decoder does both passes below, so the forward walk starts with what the backward one
    // left behind.
    GetFramePtr g(AVIStreamGetFrameOpen(s.get(), &w));
    ASSERT_TRUE(g);
    // With 78 frames this visits 77, 75 and so on down to 1, and each step asks for a frame before
    // the current one.
    for (LONG i = c.frames - 1; i >= 0; i -= 2) {
        const void* bits = AVIStreamGetFrame(g.get(), i);
        ASSERT_TRUE(bits);
        ASSERT_TRUE(topDownRows(bits) == seq[i]) << "frame " << i;
    }
    // Forward at a step, decoded ahead at it, as detection at a lower rate reads.
    for (LONG i = 0; i < c.frames; i += 3) {
        const void* bits = AVIStreamGetFrame(g.get(), i);
        ASSERT_TRUE(bits);
        ASSERT_TRUE(topDownRows(bits) == seq[i]) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Real, RealFiles, testing::ValuesIn(kRealCases));

TEST(RealFilesHeadersOnly, FailCleanly) {
    if (!haveRealAvi()) {
        GTEST_SKIP() << "no real AVI files";
    }
    HRESULT hr = AVIERR_OK;
    // A file with headers but no usable movie has to fail at open with a format error, not open as
    // a stream without frames.
    EXPECT_FALSE(openFile(realAvi("exiftool_Pentax.avi"), &hr));
    EXPECT_EQ(hr, AVIERR_BADFORMAT);
}

} // namespace

// A stream made of a span of another, as edit streams are: decoding goes through locate().
#include "platform/avi/avi_internal.h"

namespace {

// Shows count samples of base, beginning at from, as a stream of its own that starts at 0. Each
// call adds m_from and passes on to base. Nothing here checks the span against the base, so from +
// count must not go past its end.
class SpanStream final : public AviStream {
public:
    SpanStream(AviStream* base, LONG from, LONG count)
        : m_base(AviRef<AviStream>::share(base)), m_from(from), m_count(count) {}
    void info(AVISTREAMINFO& out) const override {
        // The base fills in everything first, then start and length are replaced. The other way
        // round, the base's own values would win.
        m_base->info(out);
        out.dwStart = 0;
        out.dwLength = DWORD(m_count);
    }
    HRESULT readFormat(LONG, std::vector<std::uint8_t>& out) const override {
        // The position asked for is ignored: the format at the start of the span holds for all of
        // it.
        return m_base->readFormat(m_from, out);
    }
    LONG start() const override { return 0; }
    LONG length() const override { return m_count; }
    HRESULT read(LONG start, LONG samples, void* buffer, LONG size, LONG* bytes,
                 LONG* got) override {
        // Cuts the request off at the end of the span. With a count of 12, asking for 5 samples at
        // 10 reads 2, so samples of the base behind the span never come through.
        return m_base->read(m_from + start, std::min(samples, m_count - start), buffer, size, bytes,
                            got);
    }
    bool isKeyFrame(LONG pos) const override { return m_base->isKeyFrame(m_from + pos); }
    // Names the stream and position a frame really comes from. With m_from 14, position 2 becomes
    // 16 in the base, which may pass it on further. A decoder can then begin at a key frame before
    // the span, which read() cannot reach. Positions outside the span give false and leave both
    // outputs alone.
    bool locate(LONG pos, AviStream*& base, LONG& basePos) override {
        if (pos < 0 || pos >= m_count) {
            return false;
        }
        return m_base->locate(m_from + pos, base, basePos);
    }

private:
    AviRef<AviStream> m_base;
    LONG m_from, m_count;
};

TEST(VideoDecode, SpanStartingAtAPredictedFrameDecodesExactly) {
    for (const char* file : {"xvid-bframes-mp3cbr.avi", "xvid-open-gop.avi", "h264-open-gop.avi"}) {
        FilePtr f = openFile(fixture(file));
        StreamPtr s = getStream(f.get(), streamtypeVIDEO, 0);
        ASSERT_TRUE(s) << file;
        BITMAPINFOHEADER w = want24(s.get());
        // The whole stream decoded in order is the reference: frame i of a span has to equal
        // whole[from + i].
        auto whole = decodeAll(s.get(), w);
        ASSERT_EQ(LONG(whole.size()), AVIStreamLength(s.get()));
        // Spans from frames that are no key frames: B-frames, P-frames, the one before a key.
        for (LONG from : {LONG(3), LONG(14), LONG(23), LONG(35)}) {
            ASSERT_FALSE(AVIStreamIsKeyFrame(s.get(), from) && from == 3) << file;
            // A plain pointer, because the test gives up its reference by hand with
            // AVIStreamRelease below. The furthest span covers 35 to 46, inside the 50 frames of
            // the shortest file.
            auto* span = new SpanStream(s.get(), from, 12);
            GetFramePtr g(AVIStreamGetFrameOpen(span, &w));
            ASSERT_TRUE(g);
            // Starts in order at the span's first frame, which needs frames from before the span,
            // then jumps to the last one, goes back, and runs on in order from there.
            for (LONG i : {LONG(0), LONG(1), LONG(2), LONG(11), LONG(5), LONG(6), LONG(7)}) {
                const void* bits = AVIStreamGetFrame(g.get(), i);
                ASSERT_TRUE(bits) << file << " span " << from << " frame " << i;
                EXPECT_TRUE(topDownRows(bits) == whole[from + i])
                    << file << " span " << from << " frame " << i;
            }
            // The decoder was opened on the span, so it is closed before the span is released.
            g.reset();
            AVIStreamRelease(span);
        }
    }
}

} // namespace

namespace {

std::string decodeFixture(const std::string& name) {
    return std::string(SCENORA_DECODE_FIXTURES) + "/" + name;
}

// Largest difference between two bytes at the same place. b must have at least as many bytes as a,
// whose size sets the range; an empty a gives 0.
int largestDifference(const std::vector<std::uint8_t>& a, const std::uint8_t* b) {
    int most = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        most = std::max(most, std::abs(int(a[i]) - int(b[i])));
    }
    return most;
}

// Which of the reference pictures frame n shows.
enum class Shows {
    PictureChunksInOrder,   // the k-th chunk that holds a picture shows the k-th picture
    OwnChunkOrTheOneBefore, // chunk n shows picture n; chunks without a picture the one before
};

struct ChunkCase {
    const char* file;
    const char* reference; // ffmpeg's decode
    Shows shows;
};

std::ostream& operator<<(std::ostream& os, const ChunkCase& c) {
    return os << c.file;
}

const ChunkCase kChunkCases[] = {
    // B-frames after a key frame that refer to the group before, and ones that do not.
    {"mpeg2-open-gop.avi", "mpeg2-open-gop.bgr", Shows::PictureChunksInOrder},
    {"mpeg2-closed-gop.avi", "mpeg2-closed-gop.bgr", Shows::PictureChunksInOrder},
    // Empty chunks, and chunks that decode to no picture: an H.264 access unit delimiter, an
    // MPEG-4 "not coded" picture, two bytes that are no JPEG.
    {"empty-h264.avi", "h264-intra.bgr", Shows::OwnChunkOrTheOneBefore},
    {"empty-mpeg4.avi", "mpeg4-intra.bgr", Shows::OwnChunkOrTheOneBefore},
    {"empty-mjpeg.avi", "mjpeg-intra.bgr", Shows::OwnChunkOrTheOneBefore},
    // H.264 in chunks that start and end inside pictures.
    {"h264-split.avi", "h264-split.bgr", Shows::PictureChunksInOrder},
};

class ChunkMapping : public testing::TestWithParam<ChunkCase> {};

// Works out from the chunk sizes alone which reference picture each frame has to show, then
// decodes and compares. A picture that comes out one chunk early or late is therefore caught even
// when all pictures are intact.
TEST_P(ChunkMapping, EveryFrameShowsItsOwnPictureInAnyOrder) {
    const ChunkCase& c = GetParam();
    FilePtr f = openFile(decodeFixture(c.file));
    ASSERT_TRUE(f);
    StreamPtr s = getStream(f.get(), streamtypeVIDEO, 0);
    ASSERT_TRUE(s);
    BITMAPINFOHEADER w = want24(s.get());
    std::vector<std::uint8_t> ref = readAll(decodeFixture(c.reference));
    const std::size_t frameBytes = std::size_t(w.biWidth) * w.biHeight * 3;
    ASSERT_GT(ref.size(), 0u);
    const LONG refFrames = LONG(ref.size() / frameBytes);
    const LONG frames = AVIStreamLength(s.get());

    // Chunks of a few bytes hold no picture.
    std::vector<bool> holdsPicture;
    for (LONG i = 0; i < frames; ++i) {
        LONG bytes = 0, n = 0;
        ASSERT_EQ(AVIStreamRead(s.get(), i, 1, nullptr, 0, &bytes, &n), AVIERR_OK);
        // The bound sits above the few bytes of the chunks that decode to nothing, so those count
        // the same as empty ones.
        holdsPicture.push_back(bytes > 8);
    }
    std::vector<LONG> shown;
    LONG pictures = 0;
    for (LONG i = 0; i < frames; ++i) {
        pictures += holdsPicture[i];
        if (c.shows == Shows::PictureChunksInOrder) {
            // pictures already includes chunk i, hence the - 1. Chunks with, without and with a
            // picture give 0, 0, 1. The max keeps chunks before the first picture at picture 0.
            shown.push_back(std::max<LONG>(pictures - 1, 0));
        } else {
            LONG own = i;
            // Goes back to the nearest chunk with a picture. If only chunks 0 and 3 hold one,
            // frames 0 to 3 show 0, 0, 0, 3. The search stops at 0 whether or not that chunk holds
            // any.
            while (own > 0 && !holdsPicture[own]) {
                --own;
            }
            shown.push_back(own);
        }
    }
    if (c.shows == Shows::PictureChunksInOrder) {
        EXPECT_EQ(pictures, refFrames); // ffmpeg's frame count
    } else {
        // Here the reference has a picture for every chunk, also for those that show the one
        // before.
        EXPECT_EQ(frames, refFrames);
    }

    auto seq = decodeAll(s.get(), w);
    ASSERT_EQ(LONG(seq.size()), frames);
    for (LONG i = 0; i < frames; ++i) {
        // Keeps the pointer below inside ref when a chunk was taken for a picture that ffmpeg did
        // not give.
        ASSERT_LT(shown[i], refFrames);
        // A limit on every single byte, not on an average as PSNR would be: a small wrong area
        // fails, while rounding differences of up to 2 pass.
        ASSERT_LE(largestDifference(seq[i], ref.data() + frameBytes * std::size_t(shown[i])), 2)
            << "frame " << i << " should show picture " << shown[i];
    }
    expectRandomAccessGivesTheSequentialPictures(s.get(), w, seq);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ChunkMapping, testing::ValuesIn(kChunkCases));

// Movies cut off open with the frames that are there, as ffmpeg decodes them: the header's
// frame count and an index that is cut off or was never filled in do not count.
TEST(TruncatedFiles, OpenWithTheFramesThatAreThere) {
    for (const char* file :
         {"truncated-data.avi", "truncated-index.avi", "truncated-opendml.avi"}) {
        // Adds the file name to each failure in this round of the loop, as the assertions below do
        // not name it.
        SCOPED_TRACE(file);
        HRESULT hr = AVIERR_OK;
        FilePtr f = openFile(decodeFixture(file), &hr);
        ASSERT_TRUE(f) << hr;
        StreamPtr s = getStream(f.get(), streamtypeVIDEO, 0);
        ASSERT_TRUE(s);
        BITMAPINFOHEADER w = want24(s.get());
        std::vector<std::uint8_t> ref = ffmpegFrames(decodeFixture(file));
        const std::size_t frameBytes = std::size_t(w.biWidth) * w.biHeight * 3;
        // The expected length comes from what ffmpeg decodes from the same cut file, so a count
        // taken from the header would fail here.
        ASSERT_EQ(AVIStreamLength(s.get()), LONG(ref.size() / frameBytes));
        auto seq = decodeAll(s.get(), w);
        ASSERT_EQ(seq.size(), ref.size() / frameBytes);
        for (std::size_t i = 0; i < seq.size(); ++i) {
            ASSERT_LE(largestDifference(seq[i], ref.data() + frameBytes * i), 2) << "frame " << i;
        }
        StreamPtr a = getStream(f.get(), streamtypeAUDIO, 0);
        ASSERT_TRUE(a);
        // The sound has to survive the cut as well; only its presence is checked, not its length.
        EXPECT_GT(AVIStreamLength(a.get()), 0);
    }
}

} // namespace
