// Edit streams over a created stream whose sample n holds the single byte n: every edit can
// be checked by reading the bytes back. Created files are written when released.
#include "avi_write_util.h"

#include <gtest/gtest.h>

namespace {

using namespace writetest;

constexpr int kW = 32, kH = 16;

BITMAPINFOHEADER rawHeader() {
    return bgr24Header(kW, kH);
}

AVISTREAMINFO videoInfo(DWORD rate = 25) {
    AVISTREAMINFO si{};
    si.fccType = streamtypeVIDEO;
    si.dwScale = 1;
    si.dwRate = rate;
    si.dwQuality = ICQUALITY_DEFAULT;
    return si;
}

// A created file with one stream of n one-byte samples (values first, first + 1, …).
struct ByteStream {
    ScratchDir dir;
    FilePtr file;
    StreamPtr stream;
    explicit ByteStream(int n, int first = 0, DWORD type = streamtypeVIDEO) {
        PAVIFILE f = nullptr;
        EXPECT_EQ(AVIFileOpen(&f, dir.file("bytes.avi").c_str(), OF_CREATE | OF_WRITE, nullptr),
                  AVIERR_OK);
        file.reset(f);
        AVISTREAMINFO si = videoInfo();
        si.fccType = type;
        PAVISTREAM s = nullptr;
        EXPECT_EQ(AVIFileCreateStream(f, &s, &si), AVIERR_OK);
        stream.reset(s);
        const BITMAPINFOHEADER bih = rawHeader();
        EXPECT_EQ(AVIStreamSetFormat(s, 0, &bih, sizeof bih), AVIERR_OK);
        for (int i = 0; i < n; ++i) {
            const unsigned char b = static_cast<unsigned char>(first + i);
            EXPECT_EQ(
                AVIStreamWrite(s, i, 1, &b, 1, i % 5 == 0 ? AVIIF_KEYFRAME : 0, nullptr, nullptr),
                AVIERR_OK);
        }
    }
};

std::vector<int> bytesOf(AviStream* s) {
    std::vector<int> out;
    const LONG n = AVIStreamLength(s);
    std::vector<unsigned char> buf(static_cast<std::size_t>(std::max<LONG>(n, 1)));
    LONG bytes = 0, samples = 0;
    EXPECT_EQ(AVIStreamRead(s, 0, n, buf.data(), LONG(buf.size()), &bytes, &samples), AVIERR_OK);
    EXPECT_EQ(samples, n);
    for (LONG i = 0; i < bytes; ++i)
        out.push_back(buf[i]);
    return out;
}

std::vector<int> range(int from, int to) {
    std::vector<int> v;
    for (int i = from; i < to; ++i)
        v.push_back(i);
    return v;
}

std::vector<int> cat(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(EditStream, CopyCutPasteArithmetic) {
    ByteStream src(10);
    StreamPtr e = editable(src.stream.get());
    ASSERT_TRUE(e);
    EXPECT_EQ(AVIStreamLength(e.get()), 10);

    // Copy [2, 6): the source is unchanged.
    LONG start = 2, len = 4;
    PAVISTREAM piece = nullptr;
    ASSERT_EQ(EditStreamCopy(e.get(), &start, &len, &piece), AVIERR_OK);
    StreamPtr copy(piece);
    EXPECT_EQ(bytesOf(copy.get()), range(2, 6));
    EXPECT_EQ(bytesOf(e.get()), range(0, 10));

    // Cut [7, end) with a length past the end: shortened to what exists.
    start = 7;
    len = 100;
    ASSERT_EQ(EditStreamCut(e.get(), &start, &len, &piece), AVIERR_OK);
    StreamPtr cut(piece);
    EXPECT_EQ(len, 3);
    EXPECT_EQ(bytesOf(cut.get()), range(7, 10));
    EXPECT_EQ(bytesOf(e.get()), range(0, 7));

    // Paste the copy into the middle, then the cut piece at the very end.
    LONG pos = 3, pasted = 0;
    ASSERT_EQ(EditStreamPaste(e.get(), &pos, &pasted, copy.get(), 0, 4), AVIERR_OK);
    EXPECT_EQ(pasted, 4);
    EXPECT_EQ(bytesOf(e.get()), cat(cat(range(0, 3), range(2, 6)), range(3, 7)));
    pos = AVIStreamLength(e.get());
    ASSERT_EQ(EditStreamPaste(e.get(), &pos, &pasted, cut.get(), 0, -1), AVIERR_OK);
    EXPECT_EQ(pasted, 3);
    EXPECT_EQ(AVIStreamLength(e.get()), 14);
    EXPECT_EQ(bytesOf(e.get()), cat(cat(cat(range(0, 3), range(2, 6)), range(3, 7)), range(7, 10)));

    // A stream pasted into itself sees its content from before the paste.
    pos = 0;
    ASSERT_EQ(EditStreamPaste(e.get(), &pos, &pasted, e.get(), 0, 14), AVIERR_OK);
    EXPECT_EQ(AVIStreamLength(e.get()), 28);
}

// Replacing the last 2 samples by 5: paste at length - 2, then cut the 2 old ones behind.
TEST(EditStream, ReplaceLastTwoByFiveGrowsByThree) {
    ByteStream src(10), other(5, 100);
    StreamPtr e = editable(src.stream.get());
    LONG pos = 8, pasted = 0;
    ASSERT_EQ(EditStreamPaste(e.get(), &pos, &pasted, other.stream.get(), 0, 5), AVIERR_OK);
    LONG start = pos + pasted, len = 2;
    PAVISTREAM piece = nullptr;
    ASSERT_EQ(EditStreamCut(e.get(), &start, &len, &piece), AVIERR_OK);
    AVIStreamRelease(piece);
    EXPECT_EQ(AVIStreamLength(e.get()), 13);
    EXPECT_EQ(bytesOf(e.get()), cat(range(0, 8), range(100, 105)));
}

TEST(EditStream, EmptyUntypedStreamTakesTheFirstPaste) {
    ByteStream src(6);
    StreamPtr e = editable(nullptr);
    ASSERT_TRUE(e);
    EXPECT_EQ(AVIStreamLength(e.get()), 0);
    AVISTREAMINFO si{};
    ASSERT_EQ(AVIStreamInfo(e.get(), &si, sizeof si), AVIERR_OK);
    EXPECT_EQ(si.fccType, 0u);
    LONG pos = 0, pasted = 0;
    ASSERT_EQ(EditStreamPaste(e.get(), &pos, &pasted, src.stream.get(), 1, 5), AVIERR_OK);
    ASSERT_EQ(AVIStreamInfo(e.get(), &si, sizeof si), AVIERR_OK);
    EXPECT_EQ(si.fccType, streamtypeVIDEO);
    EXPECT_EQ(si.dwRate, 25u);
    EXPECT_EQ(si.dwLength, 5u);
    EXPECT_EQ(bytesOf(e.get()), range(1, 6));
    // Time follows the source's header: 40 ms per frame.
    EXPECT_EQ(AVIStreamSampleToTime(e.get(), 3), 120);
    EXPECT_EQ(AVIStreamTimeToSample(e.get(), 119), 2);
    // Key frames are the source's (0, 5, …): position 4 is source sample 5.
    EXPECT_FALSE(AVIStreamIsKeyFrame(e.get(), 0));
    EXPECT_TRUE(AVIStreamIsKeyFrame(e.get(), 4));
    EXPECT_EQ(AVIStreamFindSample(e.get(), 0, FIND_NEXT | FIND_KEY), 4);
}

// Every kind of stream answers FindSample alike: the nearest sample in the direction searched,
// the position itself included. Outside the stream the first sample is found forward and the
// last backward; the other direction finds none.
TEST(EditStream, FindSampleAnswersAlikeForEveryKindOfStream) {
    ByteStream src(10); // key frames 0 and 5
    StreamPtr edit = editable(src.stream.get());
    StreamPtr empty = editable(nullptr);
    ASSERT_TRUE(edit && empty);
    const std::string path = src.dir.file("bytes.avi");
    src.file.reset(); // written now; the created stream stays readable
    FilePtr readBack = openRead(path);
    ASSERT_TRUE(readBack);
    StreamPtr stored = getStream(readBack.get(), streamtypeVIDEO);
    ASSERT_TRUE(stored);

    struct Case {
        LONG pos, flags, want;
    };
    const Case cases[] = {
        {3, FIND_NEXT | FIND_ANY, 3},
        {3, FIND_PREV | FIND_ANY, 3},
        {-4, FIND_NEXT | FIND_ANY, 0},
        {-4, FIND_PREV | FIND_ANY, -1},
        {12, FIND_PREV | FIND_ANY, 9},
        {12, FIND_NEXT | FIND_ANY, -1},
        {10, FIND_PREV | FIND_ANY, 9},
        {3, FIND_NEXT | FIND_KEY, 5},
        {3, FIND_PREV | FIND_KEY, 0},
        {5, FIND_PREV | FIND_KEY, 5},
        {6, FIND_NEXT | FIND_KEY, -1},
        {-4, FIND_NEXT | FIND_KEY, 0},
        {-4, FIND_PREV | FIND_KEY, -1},
        {12, FIND_PREV | FIND_KEY, 5},
        {12, FIND_NEXT | FIND_KEY, -1},
        {7, FIND_NEXT | FIND_KEY | FIND_FROM_START, 0},
        {7, FIND_NEXT | FIND_ANY | FIND_FROM_START, 0},
    };
    const std::pair<const char*, AviStream*> streams[] = {
        {"created", src.stream.get()}, {"edit", edit.get()}, {"stored", stored.get()}};
    for (const auto& [name, stream] : streams) {
        for (const Case& c : cases) {
            EXPECT_EQ(AVIStreamFindSample(stream, c.pos, c.flags), c.want)
                << name << " from " << c.pos << ", flags " << c.flags;
            EXPECT_EQ(AVIStreamFindSample(empty.get(), c.pos, c.flags), -1)
                << "empty from " << c.pos << ", flags " << c.flags;
        }
    }
}

TEST(EditStream, BadPositionsAreRefused) {
    ByteStream src(10), audio(4, 0, streamtypeAUDIO);
    StreamPtr e = editable(src.stream.get());
    PAVISTREAM piece = nullptr;
    struct Bad {
        LONG start, length;
    };
    for (Bad b : {Bad{-1, 2}, Bad{11, 1}, Bad{3, -2}}) {
        LONG s = b.start, l = b.length;
        EXPECT_EQ(EditStreamCopy(e.get(), &s, &l, &piece), AVIERR_BADPARAM) << b.start;
        EXPECT_EQ(piece, nullptr);
        s = b.start;
        l = b.length;
        EXPECT_EQ(EditStreamCut(e.get(), &s, &l, &piece), AVIERR_BADPARAM) << b.start;
        LONG pos = b.start, pasted = 0;
        if (b.length >= 0) {
            EXPECT_EQ(EditStreamPaste(e.get(), &pos, &pasted, src.stream.get(), 0, 1),
                      AVIERR_BADPARAM);
        }
        pos = 0;
        EXPECT_EQ(EditStreamPaste(e.get(), &pos, &pasted, src.stream.get(), b.start, b.length),
                  AVIERR_BADPARAM);
    }
    EXPECT_EQ(AVIStreamLength(e.get()), 10);
    LONG s = 0, l = 1;
    EXPECT_EQ(EditStreamCopy(nullptr, &s, &l, &piece), AVIERR_BADPARAM);
    EXPECT_EQ(EditStreamCopy(e.get(), nullptr, &l, &piece), AVIERR_BADPARAM);
    // Only edit streams can be cut or pasted into; types must agree.
    EXPECT_NE(EditStreamCut(src.stream.get(), &s, &l, &piece), AVIERR_OK);
    LONG pos = 0, pasted = 0;
    EXPECT_NE(EditStreamPaste(e.get(), &pos, &pasted, audio.stream.get(), 0, 1), AVIERR_OK);
    EXPECT_EQ(AVIStreamLength(e.get()), 10);
}

// The edit stream keeps its spans alive: the source file and stream may go first.
TEST(EditStream, OutlivesItsSources) {
    StreamPtr e;
    {
        ByteStream src(8);
        e = editable(src.stream.get());
        LONG start = 0, len = 2;
        PAVISTREAM piece = nullptr;
        ASSERT_EQ(EditStreamCut(e.get(), &start, &len, &piece), AVIERR_OK);
        AVIStreamRelease(piece);
    }
    EXPECT_EQ(bytesOf(e.get()), range(2, 8));
}

// A created file is written at its last release and read back like any other file.
TEST(CreatedFile, WrittenOnReleaseWithVideoAndAudio) {
    ScratchDir dir;
    const std::string out = dir.file("made.avi");
    {
        PAVIFILE f = nullptr;
        ASSERT_EQ(AVIFileOpen(&f, out.c_str(), OF_CREATE | OF_WRITE, nullptr), AVIERR_OK);
        FilePtr file(f);
        PAVISTREAM v = nullptr, a = nullptr;
        AVISTREAMINFO vi = videoInfo();
        ASSERT_EQ(AVIFileCreateStream(f, &v, &vi), AVIERR_OK);
        StreamPtr video(v);
        const BITMAPINFOHEADER bih = rawHeader();
        ASSERT_EQ(AVIStreamSetFormat(v, 0, &bih, sizeof bih), AVIERR_OK);
        std::vector<unsigned char> bits(bih.biSizeImage);
        for (int n = 0; n < 12; ++n) {
            std::fill(bits.begin(), bits.end(), static_cast<unsigned char>(n * 20));
            LONG written = 0, bytes = 0;
            ASSERT_EQ(AVIStreamWrite(v, n, 1, bits.data(), LONG(bits.size()), AVIIF_KEYFRAME,
                                     &written, &bytes),
                      AVIERR_OK);
            EXPECT_EQ(written, 1);
            EXPECT_EQ(bytes, LONG(bits.size()));
        }
        AVISTREAMINFO ai{};
        ai.fccType = streamtypeAUDIO;
        ai.dwScale = 2;
        ai.dwRate = 16000;
        ai.dwSampleSize = 2;
        ASSERT_EQ(AVIFileCreateStream(f, &a, &ai), AVIERR_OK);
        StreamPtr audio(a);
        const WAVEFORMATEX wf{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
        ASSERT_EQ(AVIStreamSetFormat(a, 0, &wf, 16), AVIERR_OK);
        std::vector<short> pcm(3840, 1000); // 12 frames at 25/s
        LONG written = 0;
        ASSERT_EQ(AVIStreamWrite(a, 0, 3840, pcm.data(), 7680, 0, &written, nullptr), AVIERR_OK);
        EXPECT_EQ(written, 3840);
        // Writes that are not appends, or without a format, are refused.
        EXPECT_NE(AVIStreamWrite(v, 3, 1, bits.data(), LONG(bits.size()), 0, nullptr, nullptr),
                  AVIERR_OK);
        EXPECT_EQ(AVIStreamLength(v), 12);
    }
    EXPECT_EQ(decodeErrors(out), "");
    const auto probed = probe(out);
    ASSERT_EQ(probed.size(), 2u);
    EXPECT_EQ(probed[0].nbFrames, 12);
    EXPECT_EQ(probed[0].nbReadPackets, 12);
    FilePtr back = openRead(out);
    StreamPtr v = getStream(back.get(), streamtypeVIDEO),
              a = getStream(back.get(), streamtypeAUDIO);
    ASSERT_TRUE(v && a);
    EXPECT_EQ(AVIStreamLength(v.get()), 12);
    EXPECT_EQ(AVIStreamLength(a.get()), 3840);
    std::vector<unsigned char> bits(rawHeader().biSizeImage);
    ASSERT_EQ(AVIStreamRead(v.get(), 11, 1, bits.data(), LONG(bits.size()), nullptr, nullptr),
              AVIERR_OK);
    EXPECT_EQ(bits[0], 220);
}

// A single-frame write as the stream layer does it: the created stream is pasted into an edit
// stream, the temporary file is released and removed, and the edit stream still reads it.
TEST(CreatedFile, PastedBeforeTheFileIsRemoved) {
    ByteStream target(6);
    StreamPtr e = editable(target.stream.get());
    {
        ByteStream frame(1, 200);
        LONG pos = 6, pasted = 0;
        ASSERT_EQ(EditStreamPaste(e.get(), &pos, &pasted, frame.stream.get(), 0, 1), AVIERR_OK);
        frame.stream.reset();
        frame.file.reset();
        std::filesystem::remove(frame.dir.file("bytes.avi"));
    }
    EXPECT_EQ(bytesOf(e.get()), cat(range(0, 6), {200}));
}

TEST(CreatedFile, UnwritableFolderFailsAtOpen) {
    PAVIFILE f = nullptr;
    EXPECT_EQ(AVIFileOpen(&f, "/nonexistent-folder/x.avi", OF_CREATE | OF_WRITE, nullptr),
              AVIERR_FILEOPEN);
    EXPECT_EQ(f, nullptr);
}

} // namespace
