// Movies in MP4, Matroska, QuickTime and MPEG-TS read through the AVI stream functions: the same
// streams as the AVI form of the same content, frames and sound as ffmpeg decodes them, in any
// order; frame times of a variable-rate movie; turned pictures; damaged files.
#include "avi_test_util.h"
#include "platform/avi/avi_reader.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <sstream>

using namespace avitest;

namespace {

// Movies of known content are opened through the same calls as AVI files, and the results are held
// against ffmpeg's or ffprobe's output, or against the AVI form of the movie. The table of forms
// drives the parameterized tests, which cover stream properties, pictures and sound; each opens
// its movie anew, so they share no state. Pictures read in order are first checked against ffmpeg
// and then serve as the exact reference for pictures read by jumping. Separate tests cover a
// variable-rate movie, a turned one, and bytes altered in memory, where only the way the reading
// ends matters.
std::string movie(const std::string& name) {
    return std::string(SCENORA_CONTAINER_FIXTURES) + "/" + name;
}

// One row per fixture. The container and codec names are compared as exact strings with what
// AVIStreamOrigin reports; the two limits loosen only the comparisons with ffmpeg's output.
struct Form {
    const char* file;
    const char* container;
    const char* videoCodec;
    const char* audioCodec;
    double minPsnr;     // of our pictures against ffmpeg's (only the RGB conversion may differ)
    int soundTolerance; // steps a 16-bit sample may differ by (float rounding; AC-3's dither)
};

// The WebM row expects "matroska" as its container, so the reported name does not follow the file
// extension.
const Form kForms[] = {
    {"cuts.mp4", "mp4", "h264", "aac", 40, 1},
    {"cuts.mkv", "matroska", "vp9", "opus", 40, 1},
    {"cuts.mov", "mov", "prores", "pcm_s16le", 40, 1},
    {"cuts.ts", "mpegts", "mpeg2video", "mp2", 40, 1},
    {"cuts-hevc.mp4", "mp4", "hevc", "ac3", 40, 2},
    {"cuts.webm", "matroska", "vp8", "vorbis", 40, 1},
    {"cuts-av1.mkv", "matroska", "av1", "opus", 40, 1},
};

std::string nameOf(const ::testing::TestParamInfo<Form>& info) {
    std::string n = info.param.file;
    std::replace(n.begin(), n.end(), '.', '_');
    std::replace(n.begin(), n.end(), '-', '_');
    return n;
}

class ContainerForm : public ::testing::TestWithParam<Form> {};

// A frame that can't be read gives an empty vector, because topDownRows would copy from a null
// pointer. Callers notice it as a wrong size or an unequal picture.
std::vector<std::uint8_t> frameRows(AviGetFrame* g, LONG n) {
    const void* bits = AVIStreamGetFrame(g, n);
    return bits ? topDownRows(bits) : std::vector<std::uint8_t>{};
}

} // namespace

TEST_P(ContainerForm, StreamsMatchTheAviForm) {
    const Form& form = GetParam();
    FilePtr avi = openFile(movie("cuts.avi"));
    HRESULT hr = 0;
    FilePtr file = openFile(movie(form.file), &hr);
    // The code is printed in hexadecimal, the usual way to read an HRESULT.
    ASSERT_TRUE(file) << std::hex << hr;
    AVIFILEINFO fi{};
    ASSERT_EQ(AVIFileInfo(file.get(), &fi, sizeof fi), AVIERR_OK);
    EXPECT_EQ(fi.dwStreams, 2u);
    EXPECT_EQ(fi.dwWidth, 160u);
    EXPECT_EQ(fi.dwHeight, 120u);

    StreamPtr video = getStream(file.get(), streamtypeVIDEO, 0);
    StreamPtr audio = getStream(file.get(), streamtypeAUDIO, 0);
    ASSERT_TRUE(video && audio);
    // getStream turns a failing AVIFileGetStream into null, so this checks that there is no second
    // video stream.
    EXPECT_FALSE(getStream(file.get(), streamtypeVIDEO, 1));
    StreamPtr aviVideo = getStream(avi.get(), streamtypeVIDEO, 0);
    EXPECT_EQ(AVIStreamLength(video.get()), AVIStreamLength(aviVideo.get()));
    AVISTREAMINFO si{};
    AVIStreamInfo(video.get(), &si, sizeof si);
    EXPECT_EQ(double(si.dwRate) / si.dwScale, 25.0);
    // At 25 frames a second the starts lie 40 ms apart: frame 23 starts at 920 ms and frame 54 at
    // 2160 ms.
    for (LONG n : {0, 23, 54, 149, 150}) {
        EXPECT_EQ(AVIStreamSampleToTime(video.get(), n), AVIStreamSampleToTime(aviVideo.get(), n));
    }
    // 2170 ms is 10 ms into frame 54, which shows from 2160 up to 2200 ms, so a time inside a
    // frame must map back to that frame.
    EXPECT_EQ(AVIStreamTimeToSample(video.get(), 2170), 54);
    // Stored frames read as whole frames, as many as fit.
    LONG one = 0, two = 0, both = 0, n = 0;
    // Without a buffer the read only reports the byte count, which gives the stored sizes of
    // frames 10 and 11.
    AVIStreamRead(video.get(), 10, 1, nullptr, 0, &one, &n);
    AVIStreamRead(video.get(), 11, 1, nullptr, 0, &two, &n);
    ASSERT_EQ(AVIStreamRead(video.get(), 10, 2, nullptr, 0, &both, &n), AVIERR_OK);
    EXPECT_EQ(both, one + two);
    EXPECT_EQ(n, 2);
    // One byte short of both frames: the second must be left out whole, not cut to fit, so one
    // frame and its exact size come back.
    std::vector<std::uint8_t> buffer(std::size_t(one + two - 1));
    ASSERT_EQ(AVIStreamRead(video.get(), 10, 2, buffer.data(), LONG(buffer.size()), &both, &n),
              AVIERR_OK);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(both, one);

    AVISTREAMORIGIN vo{}, ao{};
    ASSERT_EQ(AVIStreamOrigin(video.get(), &vo), AVIERR_OK);
    ASSERT_EQ(AVIStreamOrigin(audio.get(), &ao), AVIERR_OK);
    EXPECT_STREQ(vo.szContainer, form.container);
    EXPECT_STREQ(vo.szCodec, form.videoCodec);
    EXPECT_STREQ(ao.szCodec, form.audioCodec);
    EXPECT_FALSE(vo.fVariableRate);
    EXPECT_EQ(vo.nRotation, 0);

    WAVEFORMATEX wf{};
    // Holds the room in wf when the call is made.
    LONG size = sizeof wf;
    ASSERT_EQ(AVIStreamReadFormat(audio.get(), 0, &wf, &size), AVIERR_OK);
    EXPECT_EQ(wf.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(wf.wBitsPerSample, 16);
    // About 6 s of sound; the codecs' frames round it.
    EXPECT_NEAR(AVIStreamSampleToTime(audio.get(), AVIStreamLength(audio.get())), 6000, 30);
}

// Frame n is the n-th picture ffmpeg shows, whether read in order or jumping about.
TEST_P(ContainerForm, FramesAreFfmpegsInAnyOrder) {
    const Form& form = GetParam();
    FilePtr file = openFile(movie(form.file));
    StreamPtr video = getStream(file.get(), streamtypeVIDEO, 0);
    ASSERT_TRUE(video);
    // Top-down is the row order of ffmpeg's raw output; topDownRows would also bring a bottom-up
    // picture into it.
    const BITMAPINFOHEADER want = want24(video.get(), true);
    const std::vector<std::uint8_t> reference = ffmpegFrames(movie(form.file));
    const std::size_t frameBytes = 160 * 120 * 3;
    const LONG length = AVIStreamLength(video.get());
    // The reference must hold exactly one picture per frame, as frame n is looked up at byte n *
    // 57600 below.
    ASSERT_EQ(reference.size(), frameBytes * std::size_t(length));

    GetFramePtr inOrder(AVIStreamGetFrameOpen(video.get(), &want));
    ASSERT_TRUE(inOrder);
    std::vector<std::vector<std::uint8_t>> frames;
    for (LONG n = 0; n < length; ++n) {
        frames.push_back(frameRows(inOrder.get(), n));
        // This has to stop the test, since psnr reads frameBytes bytes from both sides without
        // knowing their sizes.
        ASSERT_EQ(frames.back().size(), frameBytes) << "frame " << n;
        EXPECT_GE(
            psnr(frames.back().data(), reference.data() + frameBytes * std::size_t(n), frameBytes),
            form.minPsnr)
            << "frame " << n;
    }
    std::vector<LONG> order(static_cast<std::size_t>(length));
    for (LONG n = 0; n < length; ++n) {
        order[std::size_t(n)] = n;
    }
    // The fixed seed makes repeated runs of one build visit the same frames, so a failure can be
    // reproduced.
    std::shuffle(order.begin(), order.end(), std::mt19937(17));
    // Keeps the first 40 of the shuffled numbers; a movie with fewer frames would be filled up
    // with frame 0.
    order.resize(40);
    // The jumps get a handle of their own. Its pictures must equal the ordered ones byte for byte,
    // with no PSNR margin, because both come from our own decoding.
    GetFramePtr jumping(AVIStreamGetFrameOpen(video.get(), &want));
    for (LONG n : order) {
        EXPECT_EQ(frameRows(jumping.get(), n), frames[std::size_t(n)]) << "frame " << n;
    }
}

// The sound is ffmpeg's decode to the sample, also for blocks read at random places. Its end may
// differ by less than a codec frame: the edit list's end is kept (ffmpeg plays MP4 sound to the
// end of its last frame), and Matroska and MPEG-TS times are rounded.
TEST_P(ContainerForm, SoundIsFfmpegsToTheSample) {
    const Form& form = GetParam();
    FilePtr file = openFile(movie(form.file));
    StreamPtr audio = getStream(file.get(), streamtypeAUDIO, 0);
    ASSERT_TRUE(audio);
    const std::vector<std::uint8_t> reference = ffmpegAudio(movie(form.file), false);
    const LONG length = AVIStreamLength(audio.get());
    // Two bytes per sample here and below: the sizes and offsets hold only for 16-bit mono sound.
    ASSERT_NEAR(double(length), double(reference.size() / 2), 1152);
    std::vector<std::uint8_t> all(std::size_t(length) * 2);
    LONG bytes = 0, samples = 0;
    // Moves on by what was really read, which may be less than the 4800 samples asked for.
    for (LONG at = 0; at < length; at += samples) {
        ASSERT_EQ(
            AVIStreamRead(audio.get(), at, 4800, all.data() + 2 * at, 4800 * 2, &bytes, &samples),
            AVIERR_OK);
        // A read that succeeds with no samples would otherwise keep this loop going forever.
        ASSERT_GT(samples, 0);
    }
    // Float decoders' samples may round differently to 16 bits, and AC-3 dithers.
    auto same = [&](const std::uint8_t* a, const std::uint8_t* b, std::size_t samples) {
        for (std::size_t i = 0; i < samples; ++i) {
            // The bytes are little-endian, and the cast restores the sign: FF FF is 65535 before
            // it and -1 after. The difference is taken as int, so even 32767 against -32768
            // doesn't overflow.
            const int x = std::int16_t(a[2 * i] | a[2 * i + 1] << 8);
            const int y = std::int16_t(b[2 * i] | b[2 * i + 1] << 8);
            if (std::abs(x - y) > form.soundTolerance) {
                return false;
            }
        }
        return true;
    };
    // Counted in bytes. The ends may differ, so only the part both sides have is compared.
    const std::size_t common = std::min(all.size(), reference.size());
    EXPECT_TRUE(same(all.data(), reference.data(), common / 2));
    std::mt19937 random(5);
    for (int i = 0; i < 12; ++i) {
        // Leaves 1000 samples after the start, so the block ends inside both buffers. This needs
        // more than 1000 common samples, or the unsigned subtraction would wrap or the modulus be
        // zero.
        const LONG at = LONG(random() % std::uint32_t(common / 2 - 1000));
        std::vector<std::uint8_t> block(2000);
        ASSERT_EQ(AVIStreamRead(audio.get(), at, 1000, block.data(), 2000, &bytes, &samples),
                  AVIERR_OK);
        EXPECT_TRUE(same(block.data(), reference.data() + 2 * at, 1000)) << "block at " << at;
    }
}

// With nameOf a test is listed by its file, as in
// Forms/ContainerForm.SoundIsFfmpegsToTheSample/cuts_mp4, instead of by its index.
INSTANTIATE_TEST_SUITE_P(Forms, ContainerForm, ::testing::ValuesIn(kForms), nameOf);

// Frames of a variable-rate movie keep their own presentation times.
TEST(ContainerTimes, VariableRateFramesKeepTheirTimes) {
    FilePtr file = openFile(movie("vfr.mp4"));
    StreamPtr video = getStream(file.get(), streamtypeVIDEO, 0);
    ASSERT_TRUE(video);
    AVISTREAMORIGIN o{};
    AVIStreamOrigin(video.get(), &o);
    EXPECT_TRUE(o.fVariableRate);
    const std::vector<std::uint8_t> out = runCommand(
        "ffprobe -v error -select_streams v -show_entries packet=pts_time -of csv=p=0 '" +
        movie("vfr.mp4") + "'");
    std::istringstream in(std::string(out.begin(), out.end()));
    std::vector<double> times;
    // Reading stops at the first entry that is no number; the count check below then fails instead
    // of times being compared with the wrong frames.
    for (double t; in >> t;) {
        times.push_back(t);
    }
    // Packets are listed in stored order, which differs from display order where there are
    // B-frames. Frame numbers follow display order.
    std::sort(times.begin(), times.end());
    ASSERT_EQ(LONG(times.size()), AVIStreamLength(video.get()));
    for (std::size_t n = 0; n < times.size(); ++n) {
        // Times count from the first frame and are rounded down to whole milliseconds. The small
        // addition keeps a product such as 119.9999999999 at 120 instead of dropping it to 119.
        const LONG ms = LONG(std::floor((times[n] - times[0]) * 1000 + 1e-6));
        EXPECT_EQ(AVIStreamSampleToTime(video.get(), LONG(n)), ms) << "frame " << n;
        EXPECT_EQ(AVIStreamTimeToSample(video.get(), ms), LONG(n)) << "frame " << n;
        if (n > 0) {
            // Between two frames' starts the earlier one shows.
            EXPECT_EQ(AVIStreamTimeToSample(video.get(), ms - 1), LONG(n - 1));
        }
    }
    // An edit stream of a span counts from the span's first frame.
    PAVISTREAM edit = nullptr;
    ASSERT_EQ(CreateEditableStream(&edit, video.get()), AVIERR_OK);
    PAVISTREAM piece = nullptr;
    LONG start = 50, count = 30;
    // Takes frames 50 to 79 out of edit and into piece. Edit's frame 50 is then the source's frame
    // 80.
    ASSERT_EQ(EditStreamCut(edit, &start, &count, &piece), AVIERR_OK);
    StreamPtr pieceOwner(piece), editOwner(edit);
    const LONG at50 = AVIStreamSampleToTime(video.get(), 50);
    // Piece frame 10 is source frame 60, timed from source frame 50.
    EXPECT_EQ(AVIStreamSampleToTime(piece, 10), AVIStreamSampleToTime(video.get(), 60) - at50);
    EXPECT_EQ(AVIStreamSampleToTime(edit, 50), at50);
    // Edit frame 60 is source frame 90. It starts after the 50 frames kept in front plus the time
    // from source frame 80 to 90, so each span keeps its own uneven spacing.
    EXPECT_EQ(AVIStreamSampleToTime(edit, 60), at50 + AVIStreamSampleToTime(video.get(), 90) -
                                                   AVIStreamSampleToTime(video.get(), 80));
}

// A phone movie's pictures are turned as its display matrix says, as ffmpeg shows them.
TEST(ContainerPictures, TurnedMoviesAreShownUpright) {
    FilePtr file = openFile(movie("rotated.mp4"));
    StreamPtr video = getStream(file.get(), streamtypeVIDEO, 0);
    ASSERT_TRUE(video);
    AVISTREAMORIGIN o{};
    AVIStreamOrigin(video.get(), &o);
    EXPECT_EQ(o.nRotation, 90);
    BITMAPINFOHEADER own{};
    LONG size = sizeof own;
    AVIStreamReadFormat(video.get(), 0, &own, &size);
    EXPECT_EQ(own.biWidth, 64);
    EXPECT_EQ(own.biHeight, 96);
    const std::vector<std::uint8_t> reference = ffmpegFrames(movie("rotated.mp4"));
    const std::size_t frameBytes = 64 * 96 * 3;
    ASSERT_EQ(reference.size(), frameBytes * 20);
    for (bool topDown : {true, false}) {
        const BITMAPINFOHEADER want = want24(video.get(), topDown);
        GetFramePtr g(AVIStreamGetFrameOpen(video.get(), &want));
        ASSERT_TRUE(g);
        for (LONG n : {0, 7, 19, 3}) {
            const std::vector<std::uint8_t> rows = frameRows(g.get(), n);
            ASSERT_EQ(rows.size(), frameBytes);
            EXPECT_GE(psnr(rows.data(), reference.data() + frameBytes * std::size_t(n), frameBytes),
                      40)
                << "frame " << n;
        }
    }
    // Read for their grey levels, turned pictures come without them, and their bitmaps are the
    // ones a plain read gives.
    const BITMAPINFOHEADER want = want24(video.get());
    GetFramePtr plain(AVIStreamGetFrameOpen(video.get(), &want));
    GetFramePtr grey(AVIStreamGetFrameOpen(video.get(), &want));
    ASSERT_TRUE(plain && grey);
    AVIStreamGetFrameWantGrey(grey.get(), 1);
    for (LONG n = 0; n < 20; ++n) {
        ASSERT_TRUE(AVIStreamGetFrameGreyOnly(grey.get(), n)) << "frame " << n;
        EXPECT_EQ(AVIStreamGetFrameGrey(grey.get()), nullptr) << "frame " << n;
        EXPECT_TRUE(frameRows(grey.get(), n) == frameRows(plain.get(), n)) << "frame " << n;
    }
}

// Opening a damaged MP4 or Matroska file and reading all of it ends in a code, never a crash or
// a hang: cut off anywhere, bytes overwritten, sizes made absurd.
TEST(ContainerDamage, DamagedFilesEndInACode) {
    for (const char* name : {"cuts.mp4", "cuts.mkv"}) {
        const std::vector<std::uint8_t> whole = readAll(movie(name));
        ASSERT_FALSE(whole.empty());
        std::vector<std::vector<std::uint8_t>> damaged;
        for (double cut : {0.001, 0.01, 0.2, 0.5, 0.9, 0.999}) {
            // Keeps the given share from the front, from a sliver of the header up to a file
            // lacking only its last thousandth.
            damaged.emplace_back(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() * cut));
        }
        std::mt19937 random(11);
        // The generator runs on through the six rounds, so each gets its own place and bytes; the
        // fixed seed gives the same damage in every run. Near the end of the file fewer than 4096
        // bytes are overwritten.
        for (int i = 0; i < 6; ++i) {
            std::vector<std::uint8_t> d = whole;
            const std::size_t at = random() % d.size();
            for (std::size_t k = at; k < std::min(d.size(), at + 4096); ++k) {
                d[k] = std::uint8_t(random());
            }
            damaged.push_back(std::move(d));
        }
        // Sizes of the first boxes or elements set to the largest values.
        for (std::size_t at : {std::size_t(0), std::size_t(4), std::size_t(40), std::size_t(100),
                               std::size_t(300), whole.size() / 2}) {
            std::vector<std::uint8_t> d = whole;
            for (std::size_t k = at; k < std::min(d.size(), at + 8); ++k) {
                d[k] = 0xFF;
            }
            damaged.push_back(std::move(d));
        }
        // The case number in a failure message tells the damage: 0 to 5 are cut off, 6 to 11
        // overwritten, 12 to 17 have bytes set to FF.
        for (std::size_t i = 0; i < damaged.size(); ++i) {
            PAVIFILE f = nullptr;
            const HRESULT hr = aviOpenMemoryForReading(damaged[i], &f);
            if (hr != AVIERR_OK) {
                // A failed open must leave no handle behind, and only these three codes are
                // accepted.
                EXPECT_EQ(f, nullptr);
                EXPECT_TRUE(hr == AVIERR_BADFORMAT || hr == AVIERR_FILEREAD || hr == AVIERR_MEMORY)
                    << name << " case " << i << std::hex << " " << hr;
                continue;
            }
            // Owned only from here on, after the open has succeeded.
            FilePtr file(f);
            for (DWORD type : {streamtypeVIDEO, streamtypeAUDIO}) {
                StreamPtr s = getStream(file.get(), type, 0);
                // Damage may cost a file one of its streams and leave the other readable, so a
                // lacking stream is no failure.
                if (!s) {
                    continue;
                }
                const LONG length = AVIStreamLength(s.get());
                if (type == streamtypeVIDEO) {
                    const BITMAPINFOHEADER want = want24(s.get());
                    GetFramePtr g(AVIStreamGetFrameOpen(s.get(), &want));
                    // The handle may be null for a damaged stream. Returned pictures are not
                    // checked, as a frame that can't be decoded is a fair outcome here.
                    for (LONG n = 0; g && n < length; n += 7) {
                        AVIStreamGetFrame(g.get(), n);
                    }
                } else {
                    // Room for 48000 samples of up to 4 bytes, such as 16-bit stereo.
                    std::vector<std::uint8_t> block(48000 * 4);
                    LONG bytes = 0, samples = 0;
                    // Steps by a fixed amount, not by the samples returned, so a read that fails
                    // or gives nothing can't stall the loop.
                    for (LONG at = 0; at < length; at += 48000) {
                        AVIStreamRead(s.get(), at, 48000, block.data(), LONG(block.size()), &bytes,
                                      &samples);
                    }
                }
            }
        }
    }
}

// Files no container claims stay with the AVI reader's codes.
TEST(ContainerDamage, UnknownBytesAreNoMovie) {
    // Plain text, zeros only, and a RIFF signature with nothing after it. Any error code will do,
    // but no handle may come back.
    for (const std::string& text : {std::string("just some text, which no demuxer should take\n"),
                                    std::string(5000, '\0'), std::string("RIFF")}) {
        PAVIFILE f = nullptr;
        const HRESULT hr =
            aviOpenMemoryForReading(std::vector<std::uint8_t>(text.begin(), text.end()), &f);
        EXPECT_NE(hr, AVIERR_OK);
        EXPECT_EQ(f, nullptr);
    }
}
