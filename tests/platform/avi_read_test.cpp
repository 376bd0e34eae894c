// Opening AVI files: streams, headers, sample tables from each kind of index, sample reading and
// the sample/time conversions.
#include "avi_test_util.h"
#include "platform/avi/avi_reader.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace avitest;

namespace {

// A pipe with no writer, a device and a folder are refused at once: opening them must not wait.
TEST(AviOpen, OnlyRegularFilesAreOpenedAndNothingBlocks) {
    // mkdtemp replaces the X characters in place, so the template has to be a writable array, and
    // it holds the real folder path afterwards.
    char folder[] = "/tmp/scenora-fifo-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string fifo = std::string(folder) + "/movie.avi";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, std::string("/dev/zero"), std::string(folder)}) {
        // The open runs on a thread of its own so that a blocked one can be timed out. The lambda
        // can hold path by reference because get or wait finishes the task before the loop moves
        // on.
        auto opened = std::async(std::launch::async, [&] {
            // Starts as success, so the expected error has to come from the open.
            HRESULT hr = AVIERR_OK;
            FilePtr f = openFile(path, &hr);
            return hr;
        });
        if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Give the blocked open its writer so that the test can end.
            const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            ADD_FAILURE() << path << ": the open blocks";
            opened.wait();
            if (w >= 0)
                ::close(w);
            continue;
        }
        EXPECT_EQ(opened.get(), AVIERR_FILEOPEN) << path;
    }
    std::filesystem::remove_all(folder);
}

// The reader's total stream count is compared with the sum of the two counts here, so a row fits
// only a file without streams of other types.
struct FileCase {
    const char* file;
    DWORD videoStreams;
    DWORD audioStreams;
    // Empty chunks count too: in the XVID files 50 pictures and one dropped frame make 51.
    LONG frames;
    LONG width, height;
    DWORD codec; // strf biCompression
};

// GoogleTest prints a parameter through this operator, so a failing case shows its file name
// instead of the bytes of the struct.
std::ostream& operator<<(std::ostream& os, const FileCase& c) {
    return os << c.file;
}

// The XVID rows expect the same values because these files hold the same streams under different
// indexes; SampleTables compares them sample by sample.
const FileCase kFiles[] = {
    {"mjpeg-pcm16.avi", 1, 1, 50, 160, 120, mmioFOURCC('M', 'J', 'P', 'G')},
    {"two-video-one-audio.avi", 2, 1, 50, 160, 120, mmioFOURCC('M', 'J', 'P', 'G')},
    {"no-audio.avi", 1, 0, 50, 160, 120, mmioFOURCC('M', 'J', 'P', 'G')},
    {"xvid-bframes-mp3cbr.avi", 1, 1, 51, 160, 120, mmioFOURCC('X', 'V', 'I', 'D')},
    {"opendml-only.avi", 1, 1, 51, 160, 120, mmioFOURCC('X', 'V', 'I', 'D')},
    {"no-index.avi", 1, 1, 51, 160, 120, mmioFOURCC('X', 'V', 'I', 'D')},
    {"idx1-absolute.avi", 1, 1, 51, 160, 120, mmioFOURCC('X', 'V', 'I', 'D')},
    {"dv-adpcm-ms.avi", 1, 1, 25, 720, 576, mmioFOURCC('d', 'v', 's', 'd')},
    {"raw-pal8.avi", 1, 0, 50, 160, 120, BI_RGB},
};

class OpenFile : public testing::TestWithParam<FileCase> {};

TEST_P(OpenFile, ReportsStreamsAndHeaders) {
    const FileCase& c = GetParam();
    FilePtr f = openFile(fixture(c.file));
    ASSERT_TRUE(f);
    AVIFILEINFO fi{};
    ASSERT_EQ(AVIFileInfo(f.get(), &fi, sizeof fi), AVIERR_OK);
    EXPECT_EQ(fi.dwStreams, c.videoStreams + c.audioStreams);
    EXPECT_STREQ(fi.szFileType, "AVI");

    for (DWORD n = 0; n < c.videoStreams; ++n) {
        EXPECT_TRUE(getStream(f.get(), streamtypeVIDEO, LONG(n)));
    }
    // A non-null start value makes the null check below prove that a failed call clears the
    // pointer.
    PAVISTREAM none = reinterpret_cast<PAVISTREAM>(1);
    // Stream numbers start at 0 within each type, so the count itself is the first missing number:
    // with two video streams, 0 and 1 open and 2 gives no data.
    EXPECT_EQ(AVIFileGetStream(f.get(), &none, streamtypeVIDEO, LONG(c.videoStreams)),
              AVIERR_NODATA);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(AVIFileGetStream(f.get(), &none, streamtypeAUDIO, LONG(c.audioStreams)),
              AVIERR_NODATA);
    // Type 0 numbers the streams of all types together: a file with two video streams and one
    // audio stream ends at 2, so 3 is refused.
    EXPECT_EQ(AVIFileGetStream(f.get(), &none, 0, LONG(fi.dwStreams)), AVIERR_NODATA);
    EXPECT_EQ(AVIFileGetStream(f.get(), &none, streamtypeVIDEO, -1), AVIERR_NODATA);

    StreamPtr v = getStream(f.get(), streamtypeVIDEO, 0);
    ASSERT_TRUE(v);
    AVISTREAMINFO si{};
    ASSERT_EQ(AVIStreamInfo(v.get(), &si, sizeof si), AVIERR_OK);
    EXPECT_EQ(si.fccType, streamtypeVIDEO);
    EXPECT_EQ(si.dwRate, 25u);
    EXPECT_EQ(si.dwScale, 1u);
    EXPECT_EQ(LONG(si.dwLength), c.frames);
    EXPECT_EQ(AVIStreamLength(v.get()), c.frames);
    EXPECT_EQ(AVIStreamStart(v.get()), 0);
    LONG size = 0;
    // With a null buffer the call stores the needed size in size; the second call takes the same
    // variable as the buffer's capacity.
    ASSERT_EQ(AVIStreamReadFormat(v.get(), 0, nullptr, &size), AVIERR_OK);
    // A BITMAPINFOHEADER takes 40 bytes, and the memcpy below would read past the end of a shorter
    // format.
    ASSERT_GE(size, 40);
    std::vector<std::uint8_t> format(size);
    ASSERT_EQ(AVIStreamReadFormat(v.get(), 0, format.data(), &size), AVIERR_OK);
    BITMAPINFOHEADER bi;
    std::memcpy(&bi, format.data(), sizeof bi);
    EXPECT_EQ(bi.biWidth, c.width);
    // A negative biHeight marks a top-down bitmap, so only the magnitude is compared.
    EXPECT_EQ(std::abs(bi.biHeight), c.height);
    EXPECT_EQ(bi.biCompression, c.codec);
    EXPECT_TRUE(AVIStreamIsKeyFrame(v.get(), 0));
    // Frame 0 has just been found to be a key frame, so a backward search from the last frame must
    // end there at the latest.
    EXPECT_EQ(AVIStreamFindSample(v.get(), c.frames - 1, FIND_PREV | FIND_KEY) >= 0, true);
    EXPECT_EQ(AVIStreamFindSample(v.get(), c.frames, FIND_NEXT | FIND_KEY), -1);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, OpenFile, testing::ValuesIn(kFiles));

TEST(OpenFile, ReferencesKeepStreamsAlive) {
    PAVIFILE f = nullptr;
    ASSERT_EQ(AVIFileOpen(&f, fixture("two-video-one-audio.avi").c_str(), OF_READ, nullptr),
              AVIERR_OK);
    EXPECT_EQ(AVIFileAddRef(f), 2u);
    EXPECT_EQ(AVIFileRelease(f), 1u);
    PAVISTREAM s = nullptr;
    ASSERT_EQ(AVIFileGetStream(f, &s, streamtypeVIDEO, 1), AVIERR_OK);
    // The count returned is 0 although s is still held, so a stream's own reference does not show
    // in the file's count.
    EXPECT_EQ(AVIFileRelease(f), 0u);
    // The second video stream outlives the file's last reference.
    BITMAPINFOHEADER bi{};
    LONG size = sizeof bi;
    ASSERT_EQ(AVIStreamReadFormat(s, 0, &bi, &size), AVIERR_OK);
    // The first video stream of this file is 160 wide, so 96 also shows that number 1 gave the
    // second one.
    EXPECT_EQ(bi.biWidth, 96);
    PGETFRAME g = AVIStreamGetFrameOpen(s, nullptr);
    ASSERT_NE(g, nullptr);
    // Decoding needs the stored chunks as well as the headers, so this shows that the file's
    // contents can still be read after its last release.
    EXPECT_NE(AVIStreamGetFrame(g, 49), nullptr);
    AVIStreamGetFrameClose(g);
    EXPECT_EQ(AVIStreamRelease(s), 0u);
}

TEST(OpenFile, FailuresOfOpening) {
    HRESULT hr = AVIERR_OK;
    EXPECT_FALSE(openFile(fixture("does-not-exist.avi"), &hr));
    EXPECT_EQ(hr, AVIERR_FILEOPEN);
    EXPECT_FALSE(openFile(SCENORA_AVI_FIXTURES, &hr)); // a folder
    EXPECT_EQ(hr, AVIERR_FILEOPEN);
    // The script is a regular file that opens but is no AVI, so the error is about the format and
    // not about opening.
    EXPECT_FALSE(openFile(std::string(SCENORA_FIXTURE_DIR) + "/make-avi-fixtures.sh", &hr));
    EXPECT_EQ(hr, AVIERR_BADFORMAT);
    PAVIFILE f = reinterpret_cast<PAVIFILE>(1);
    EXPECT_EQ(AVIFileOpen(&f, nullptr, OF_READ, nullptr), AVIERR_BADPARAM);
    EXPECT_EQ(f, nullptr);
}

// Reads every sample of a stream: the stored bytes and the key-frame flags.
struct Table {
    // Each sample has one entry in both vectors, an empty one for a dropped frame, so an index is
    // the sample number.
    std::vector<std::vector<std::uint8_t>> data;
    std::vector<bool> keys;
    bool operator==(const Table&) const = default;
};

// Each sample takes two calls, one for its size and one for its bytes. The checks are EXPECT
// because ASSERT can't be used in a function that returns a value.
Table readTable(AviStream* s) {
    Table t;
    for (LONG i = 0; i < AVIStreamLength(s); ++i) {
        LONG bytes = -1, n = -1;
        EXPECT_EQ(AVIStreamRead(s, i, 1, nullptr, 0, &bytes, &n), AVIERR_OK);
        std::vector<std::uint8_t> d(bytes);
        // An empty vector may give a null data pointer, which would turn the second read into
        // another size query.
        if (bytes > 0) {
            EXPECT_EQ(AVIStreamRead(s, i, 1, d.data(), bytes, &bytes, &n), AVIERR_OK);
            EXPECT_EQ(n, 1);
        }
        t.data.push_back(std::move(d));
        t.keys.push_back(AVIStreamIsKeyFrame(s, i));
    }
    return t;
}

TEST(SampleTables, EveryIndexKindGivesTheSameTable) {
    FilePtr ref = openFile(fixture("xvid-bframes-mp3cbr.avi"));
    ASSERT_TRUE(ref);
    // The temporary stream pointer lives until the end of the full expression, so the stream stays
    // open while readTable runs.
    Table video = readTable(getStream(ref.get(), streamtypeVIDEO, 0).get());
    Table audio = readTable(getStream(ref.get(), streamtypeAUDIO, 0).get());
    ASSERT_EQ(video.data.size(), 51u);
    EXPECT_TRUE(video.data[1].empty()); // a dropped frame stored as an empty chunk
    int keys = 0;
    for (bool k : video.keys) {
        keys += k;
    }
    // Key frames fall on pictures 0, 12, 24, 36 and 48, which makes five.
    EXPECT_EQ(keys, 5); // every 12th frame of 50 pictures
    for (const char* file : {"opendml-only.avi", "no-index.avi", "idx1-absolute.avi",
                             "idx1-relative.avi", "rec-lists.avi", "rec-lists-no-index.avi"}) {
        FilePtr f = openFile(fixture(file));
        ASSERT_TRUE(f) << file;
        // Comparing inside EXPECT_TRUE keeps a failure message down to the file name instead of
        // printing the tables.
        EXPECT_TRUE(readTable(getStream(f.get(), streamtypeVIDEO, 0).get()) == video) << file;
        EXPECT_TRUE(readTable(getStream(f.get(), streamtypeAUDIO, 0).get()) == audio) << file;
    }
}

TEST(SampleTables, FixedSizeAudioSamplesSpanChunks) {
    FilePtr f = openFile(fixture("mjpeg-pcm16.avi"));
    StreamPtr a = getStream(f.get(), streamtypeAUDIO, 0);
    ASSERT_TRUE(a);
    AVISTREAMINFO si;
    AVIStreamInfo(a.get(), &si, sizeof si);
    ASSERT_EQ(si.dwSampleSize, 2u); // nBlockAlign of mono 16-bit PCM
    LONG length = AVIStreamLength(a.get());
    EXPECT_EQ(length, 88200);
    // The whole stream at once equals the stream read in odd pieces.
    std::vector<std::uint8_t> whole(std::size_t(length) * 2);
    LONG bytes = 0, n = 0;
    ASSERT_EQ(AVIStreamRead(a.get(), 0, length, whole.data(), LONG(whole.size()), &bytes, &n),
              AVIERR_OK);
    EXPECT_EQ(n, length);
    EXPECT_EQ(bytes, length * 2);
    std::vector<std::uint8_t> pieces;
    for (LONG pos = 0; pos < length; pos += n) {
        // Pieces of 1237 samples divide the 88200 unevenly: 71 full reads cover 87827 samples and
        // the last one returns 373.
        std::vector<std::uint8_t> buf(2 * 1237);
        ASSERT_EQ(AVIStreamRead(a.get(), pos, 1237, buf.data(), LONG(buf.size()), &bytes, &n),
                  AVIERR_OK);
        // The loop advances by n, so a read that succeeds with no samples would repeat forever
        // without this check.
        ASSERT_GT(n, 0);
        // Only the returned bytes are kept; the last piece fills 746 of the buffer's 2474.
        pieces.insert(pieces.end(), buf.begin(), buf.begin() + bytes);
    }
    EXPECT_TRUE(pieces == whole);
    // Near the end only what remains; a buffer smaller than one sample is refused; the size
    // query needs no buffer.
    std::vector<std::uint8_t> buf(200);
    ASSERT_EQ(AVIStreamRead(a.get(), length - 40, 100, buf.data(), 200, &bytes, &n), AVIERR_OK);
    EXPECT_EQ(n, 40);
    EXPECT_EQ(bytes, 80);
    // One byte can't hold a 2-byte sample.
    EXPECT_EQ(AVIStreamRead(a.get(), 0, 10, buf.data(), 1, &bytes, &n), AVIERR_BUFFERTOOSMALL);
    ASSERT_EQ(AVIStreamRead(a.get(), 5, 10, nullptr, 0, &bytes, &n), AVIERR_OK);
    EXPECT_EQ(bytes, 20);
    // Valid positions run from 0 to length - 1, so length and -1 both fail.
    EXPECT_NE(AVIStreamRead(a.get(), length, 1, buf.data(), 200, &bytes, &n), AVIERR_OK);
    EXPECT_NE(AVIStreamRead(a.get(), -1, 1, buf.data(), 200, &bytes, &n), AVIERR_OK);
}

TEST(SampleTables, VariableSizeSamplesAreChunks) {
    FilePtr f = openFile(fixture("divx-mp3vbr.avi"));
    StreamPtr a = getStream(f.get(), streamtypeAUDIO, 0);
    ASSERT_TRUE(a);
    AVISTREAMINFO si;
    AVIStreamInfo(a.get(), &si, sizeof si);
    // A sample size of 0 marks samples of varying size, where each chunk counts as one sample.
    EXPECT_EQ(si.dwSampleSize, 0u);
    EXPECT_EQ(AVIStreamLength(a.get()), 78); // one MP3 frame per chunk
    LONG bytes = 0, n = 0;
    ASSERT_EQ(AVIStreamRead(a.get(), 3, 1, nullptr, 0, &bytes, &n), AVIERR_OK);
    std::vector<std::uint8_t> frame(bytes);
    ASSERT_EQ(AVIStreamRead(a.get(), 3, 1, frame.data(), bytes, &bytes, &n), AVIERR_OK);
    ASSERT_GE(bytes, 4);
    EXPECT_EQ(frame[0], 0xFF); // an MP3 frame header starts every chunk
    // The top three bits here complete the 11 set bits of the MP3 sync word that 0xFF begins.
    EXPECT_EQ(frame[1] & 0xE0, 0xE0);
    // Whole chunks only: a buffer for one and a half gives one.
    LONG one = bytes;
    std::vector<std::uint8_t> buf(std::size_t(one) * 3);
    ASSERT_EQ(AVIStreamRead(a.get(), 3, 5, buf.data(), one + one / 2, &bytes, &n), AVIERR_OK);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(bytes, one);
}

// A fixture with its first stream header's rate and scale replaced, opened from memory.
AviFile* withRate(const std::vector<std::uint8_t>& file, DWORD rate, DWORD scale) {
    // Works on a copy, so the caller can patch the same source bytes again for the next rate.
    std::vector<std::uint8_t> d = file;
    // The 40-byte margin covers the furthest write, which ends at i + 36.
    for (std::size_t i = 0; i + 40 < d.size(); ++i) {
        if (std::memcmp(&d[i], "strh", 4) == 0) {
            // The 8 skips the chunk's id and size; in the stream header that follows, the scale is
            // at offset 20 and the rate at 24.
            std::memcpy(&d[i + 8 + 20], &scale, 4);
            std::memcpy(&d[i + 8 + 24], &rate, 4);
            break;
        }
    }
    AviFile* f = nullptr;
    // The reader takes over the patched bytes, and the caller owns the returned file.
    EXPECT_EQ(aviOpenMemoryForReading(std::move(d), &f), AVIERR_OK);
    return f;
}

TEST(SampleTime, ConversionsAreInversesOnSampleStarts) {
    std::vector<std::uint8_t> file = readAll(fixture("no-audio.avi"));
    ASSERT_FALSE(file.empty());
    struct Rate {
        DWORD rate, scale;
    };
    for (Rate r : {Rate{25, 1}, Rate{30000, 1001}, Rate{24000, 1001}, Rate{60000, 1001}, Rate{1, 1},
                   Rate{15, 2}, Rate{1000, 1}, Rate{10000000, 417083}, Rate{44100, 1152},
                   Rate{2997, 100}, Rate{6615000, 600 * 1000}}) {
        FilePtr f(withRate(file, r.rate, r.scale));
        StreamPtr s = getStream(f.get(), 0, 0);
        ASSERT_TRUE(s);
        // Tests each sample up to 5000, then strides by 7919 towards two million, where large
        // products would expose overflow or drift.
        for (LONG n = 0; n < 2000000; n = n < 5000 ? n + 1 : n + 7919) {
            LONG t = AVIStreamSampleToTime(s.get(), n);
            ASSERT_GE(t, 0);
            ASSERT_EQ(AVIStreamTimeToSample(s.get(), t), n) << r.rate << "/" << r.scale;
            // Every time within a sample maps to that sample.
            LONG next = AVIStreamSampleToTime(s.get(), n + 1);
            // At 25 per second sample 3 starts at 120 ms and sample 4 at 160 ms, so 159 must still
            // give 3.
            ASSERT_EQ(AVIStreamTimeToSample(s.get(), next - 1), next - 1 >= t ? n : n - 1);
        }
        EXPECT_EQ(AVIStreamSampleToTime(s.get(), -1), -1);
        EXPECT_EQ(AVIStreamTimeToSample(s.get(), -1), -1);
    }
    // Samples shorter than a millisecond share it: its time maps to the first of them.
    for (Rate r : {Rate{44100, 1}, Rate{48000, 1}, Rate{8000, 1}, Rate{176400, 4}}) {
        FilePtr f(withRate(file, r.rate, r.scale));
        StreamPtr s = getStream(f.get(), 0, 0);
        ASSERT_TRUE(s);
        LONG previous = -1;
        for (LONG n = 0; n < 200000; ++n) {
            LONG t = AVIStreamSampleToTime(s.get(), n);
            // At 8000 per second about eight neighbouring samples share a millisecond, so back may
            // be smaller than n but must have the same time.
            LONG back = AVIStreamTimeToSample(s.get(), t);
            ASSERT_LE(back, n);
            ASSERT_EQ(AVIStreamSampleToTime(s.get(), back), t);
            // A changed time means n is the first sample of its millisecond, the one case where
            // the round trip must return n itself.
            if (t != previous) {
                ASSERT_EQ(back, n) << r.rate;
            }
            previous = t;
        }
    }
}

} // namespace
