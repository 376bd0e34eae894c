// Opening AVI files as streams and composites, and decoding their frames, judged by ffmpeg.
#include "StreamFixtures.h"
#include "media/AudioFrame.h"
#include "media/Image.h"
#include "streams/avi/AVIStreamIO.h"
#include "streams/model/FrameSMSIterator.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace Quadrel {
namespace {

using streamtest::codeOf;
using streamtest::fixture;
// Opens fixture movies through the composite, video and audio I/O objects, then compares stream
// layout, time conversion, decoded frames and error codes with known values or with ffmpeg's
// output. What an I/O object opens goes back to it through close(), with release() giving up the
// unique_ptr in the same call. OpenMovie does this at the end of its scope, while tests of single
// streams do it by hand. Failures are raised as exceptionCode values, which codeOf catches and
// returns for comparison.
constexpr ulong V = SimpleMStreamHandle::VIDEO;
constexpr ulong A = SimpleMStreamHandle::AUDIO;

// A composite opened by the I/O object, closed by it at the end of the scope.
struct OpenMovie {
    // Declared before movie because members are initialised in this order, and opening the movie
    // needs the I/O object. The constructor's own initialiser overrides the 1 given here.
    AVICompositeMStreamIO io{1};
    std::unique_ptr<CompositeMStream> movie;
    explicit OpenMovie(const std::string& path, ulong samplesPerFrame = 1)
        : io(samplesPerFrame), movie(io.open(path)) {}
    // release() keeps the unique_ptr from also destroying the movie. If open() throws, this
    // destructor doesn't run, so there is nothing to close.
    ~OpenMovie() { io.close(movie.release()); }
    // The reference is good only while the OpenMovie lives.
    SimpleMStreamHandle& member(ulong i) { return *movie->streamAt(i)->handle(); }
};

// Copies 3 bytes per pixel row by row, so any padding between rows stays out and the result can be
// compared with ffmpeg's rgb24 output.
std::string rgbBytes(const RgbImage<uchar>& image) {
    std::string out;
    for (ulong r = 0; r < image.height(); ++r) {
        out.append(reinterpret_cast<const char*>(image.row(r)), 3 * image.width());
    }
    return out;
}

TEST(AviOpen, CompositeHoldsEveryVideoStreamThenEveryAudioStream) {
    OpenMovie m(fixture("v2a1.avi"));
    ASSERT_EQ(m.movie->streamCount(), 3u);
    EXPECT_EQ(m.member(0).mediaType(), V);
    EXPECT_EQ(m.member(1).mediaType(), V);
    EXPECT_EQ(m.member(2).mediaType(), A);
    // Opening chooses no master; a test that needs one has to set it.
    EXPECT_EQ(m.movie->master(), nullptr);
    // The index counts within the given type, so audio stream 0 below is member 2 of the movie.
    SimpleMStream* second = m.movie->getStream(1, V);
    EXPECT_EQ(second, m.movie->streamAt(1));
    auto frame = second->handle()->readFrame(0);
    auto& image = dynamic_cast<RgbImage<uchar>&>(*frame);
    EXPECT_EQ(image.width(), 32u); // the second video stream is the small one
    EXPECT_EQ(image.height(), 24u);
    EXPECT_EQ(m.movie->getStream(0, A), m.movie->streamAt(2));
    EXPECT_EQ(m.member(0).sampleCount(), 30u);
    // 30 frames of 40 ms each.
    EXPECT_EQ(m.member(0).duration(), 1200u);
    EXPECT_EQ(m.member(2).sampleCount(), 9640u);
}

TEST(AviOpen, MovieWithoutAudioHasNoAudioMember) {
    OpenMovie m(fixture("noaudio.avi"));
    EXPECT_EQ(m.movie->streamCount(), 1u);
    // Asking for a missing stream raises an error instead of returning null.
    EXPECT_EQ(codeOf([&] { m.movie->getStream(0, A); }), invalidIndex);
    EXPECT_EQ(codeOf([&] { m.movie->getStream(1, V); }), invalidIndex);
}

TEST(AviOpen, ExtensionIsCheckedBeforeTheFileIsTouched) {
    streamtest::ScratchDir dir;
    std::filesystem::copy_file(fixture("noaudio.avi"), dir.file("UPPER.AVI"));
    std::filesystem::copy_file(fixture("noaudio.avi"), dir.file("movie.avi.old"));
    std::filesystem::copy_file(fixture("noaudio.avi"), dir.file("movie"));
    std::filesystem::copy_file(fixture("noaudio.avi"), dir.file("movie.av"));
    // Letter case doesn't matter, and only the part after the last dot counts.
    EXPECT_TRUE(hasAviExtension("a.b.AvI"));
    AVICompositeMStreamIO io(1);
    AVIVideoStreamIO video;
    { OpenMovie upper(dir.file("UPPER.AVI")); }
    // "missing.avi.old" doesn't exist, yet must give the extension's code and not diskOpenError,
    // which shows that the name is checked first.
    for (const char* name : {"movie.avi.old", "movie", "movie.av", "missing.avi.old", "nodot"}) {
        EXPECT_EQ(codeOf([&] { io.open(dir.file(name)); }), invalidFileExtension) << name;
        EXPECT_EQ(codeOf([&] { video.open(dir.file(name)); }), invalidFileExtension) << name;
    }
    CompositeMStream empty;
    EXPECT_EQ(codeOf([&] { io.save(dir.file("out.avi.old"), empty); }), invalidFileExtension);
    // Just the four copies made above: the refused save left no file behind.
    EXPECT_EQ(dir.names().size(), 4u) << "nothing written";
}

TEST(AviOpen, FailuresOfTheFileMapToTheirCodes) {
    streamtest::ScratchDir dir;
    {
        std::ofstream junk(dir.file("junk.avi"), std::ios::binary);
        junk << "this is not a RIFF file at all, only some text";
    }
    // Shorter than a RIFF header: the reader runs out of bytes (AVIERR_FILEREAD).
    {
        std::ofstream cut(dir.file("cut.avi"), std::ios::binary);
        cut << "RIFF";
    }
    AVICompositeMStreamIO io(1);
    AVIVideoStreamIO video;
    // The text is long enough for a RIFF header but doesn't start with one, so the format is at
    // fault rather than the reading.
    EXPECT_EQ(codeOf([&] { io.open(dir.file("junk.avi")); }), invalidFileFormat);
    EXPECT_EQ(codeOf([&] { video.open(dir.file("junk.avi")); }), invalidFileFormat);
    EXPECT_EQ(codeOf([&] { io.open(dir.file("missing.avi")); }), diskOpenError);
    EXPECT_EQ(codeOf([&] { video.open(dir.file("missing.avi")); }), diskOpenError);
    // A read error is told apart only when opening one stream.
    EXPECT_EQ(codeOf([&] { video.open(dir.file("cut.avi")); }), diskReadError);
    EXPECT_EQ(codeOf([&] { io.open(dir.file("cut.avi")); }), diskOpenError);
    // Stream numbers start at 0, so 2 is one past the file's two video streams.
    AVIVideoStreamIO secondVideo(2);
    EXPECT_EQ(codeOf([&] { secondVideo.open(fixture("v2a1.avi")); }), invalidFileStream);
    AVIAudioStreamIO audio(100);
    EXPECT_EQ(codeOf([&] { audio.open(fixture("noaudio.avi")); }), invalidFileStream);
    // A block of zero samples is refused by the constructor, before any file is named.
    EXPECT_EQ(codeOf([] { AVIAudioStreamIO none(0); }), nullValue);
}

TEST(AviOpen, MovieWithAnUnknownAudioCodecDoesNotOpen) {
    AVICompositeMStreamIO io(1);
    // One stream that can't be decoded fails the whole composite, although the others could be
    // read.
    EXPECT_EQ(codeOf([&] { io.open(fixture("unknown-audio.avi")); }), audioDecompressorError);
    AVIAudioStreamIO audio(100);
    EXPECT_EQ(codeOf([&] { audio.open(fixture("unknown-audio.avi")); }), audioDecompressorError);
    AVIVideoStreamIO video; // its video still opens alone
    std::unique_ptr<SimpleMStream> s = video.open(fixture("unknown-audio.avi"));
    EXPECT_EQ(s->handle()->sampleCount(), 40u);
    video.close(s.release());
}

TEST(AviOpen, UncompressedVideoMustBe24Bit) {
    struct Case {
        const char* file;
        bool opens;
    } cases[] = {
        {"raw-pal8.avi", false},
        {"raw-rgb555le.avi", false},
        {"raw-bgra.avi", false},
        {"raw-bgr24.avi", true},
    };
    // Both ways of opening must refuse the other pixel formats with the same code.
    for (const Case& c : cases) {
        AVIVideoStreamIO io;
        if (!c.opens) {
            EXPECT_EQ(codeOf([&] { io.open(fixture(c.file)); }), invalidPreferredFormat) << c.file;
            AVICompositeMStreamIO movieIO(1);
            EXPECT_EQ(codeOf([&] { movieIO.open(fixture(c.file)); }), invalidPreferredFormat);
            continue;
        }
        std::unique_ptr<SimpleMStream> s = io.open(fixture(c.file));
        auto* handle = dynamic_cast<AVIVideoStreamHandle*>(s->handle());
        ASSERT_NE(handle, nullptr);
        ASSERT_NE(handle->requestedFormat(), nullptr);
        EXPECT_EQ(handle->requestedFormat()->biWidth, 16);
        // 16 x 8 pixels of 3 bytes make 384 bytes. A row of 48 bytes is already a multiple of
        // four, so it needs no padding.
        EXPECT_EQ(handle->requestedFormat()->biSizeImage, 16u * 8 * 3) << "a copy of its own";
        for (int n : {0, 4}) {
            auto frame = handle->readFrame(n);
            const std::string ours = rgbBytes(dynamic_cast<RgbImage<uchar>&>(*frame));
            // Nothing is lost in uncompressed video, so the bytes must be equal, with no
            // tolerance.
            EXPECT_TRUE(ours == streamtest::ffmpegFrameRgb(fixture(c.file), 0, n))
                << "frame " << n << " differs from ffmpeg's";
        }
        io.close(s.release());
    }
}

TEST(AviRead, IndexesStopBeforeTheEnd) {
    OpenMovie m(fixture("v2a1.avi"));
    SimpleMStreamHandle& video = m.member(0);
    // Frame 29 starts at 29 * 40 = 1160 ms. It is the last of the 30, so 30 is already out of
    // range.
    EXPECT_EQ(video.sampleToTime(29), 1160u);
    EXPECT_EQ(codeOf([&] { video.sampleToTime(30); }), invalidIndex);
    // 1199 / 40 rounds down to 29; 1200 is the duration itself and is refused.
    EXPECT_EQ(video.timeToSample(1199), 29u);
    EXPECT_EQ(codeOf([&] { video.timeToSample(1200); }), invalidTimeIndex);
    SimpleMStreamHandle& audio = m.member(2);
    // 9640 samples at 8 per millisecond.
    EXPECT_EQ(audio.duration(), 1205u);
    EXPECT_EQ(codeOf([&] { audio.sampleToTime(9640); }), invalidIndex);
    EXPECT_EQ(codeOf([&] { audio.timeToSample(1205); }), invalidTimeIndex);
    // The first sample of that millisecond, 1204 * 8 = 9632, though the stream goes on to 9639.
    EXPECT_EQ(audio.timeToSample(1204), 9632u);
}

TEST(AviRead, IteratorDecodesFramesLikeFfmpegIntoOneImage) {
    OpenMovie m(fixture("v2a1.avi"));
    m.movie->setMaster(m.movie->getStream(0, V));
    // The 27 works as a length, not as the last position: 3 + 27 - 1 = 29, which is why the list
    // expected at the end includes 29.
    std::unique_ptr<FrameSMSIterator> it =
        m.movie->master()->newFrameIterator(FrameDSViewport(3, 27, 13));
    MediaFrame* first = it->currentFrame();
    std::vector<ulong> seen;
    for (;;) {
        auto* image = dynamic_cast<RgbImage<uchar>*>(it->currentFrame());
        // The iterator must decode each step into the same image, not allocate a new one.
        ASSERT_EQ(image, first);
        // The limit of 2 out of 255 leaves room for rounding between decoders. Images of different
        // size count as 255 and fail.
        EXPECT_LT(
            streamtest::meanDifference(
                rgbBytes(*image), streamtest::ffmpegFrameRgb(fixture("v2a1.avi"), 0,
                                                             static_cast<int>(it->position()))),
            2.0)
            << it->position();
        seen.push_back(it->position());
        // Checked before advancing so that the iterator never steps past its span: 16 + 13 = 29 is
        // still inside, 29 + 13 = 42 is not.
        if (it->span().last() < it->position() + it->span().step()) {
            break;
        }
        it->advance();
    }
    EXPECT_EQ(seen, (std::vector<ulong>{3, 16, 29}));
}

TEST(AviRead, AudioBlocksAtTheEnd) {
    AVIAudioStreamIO io(100);
    std::unique_ptr<SimpleMStream> s = io.open(fixture("v2a1.avi"));
    SimpleMStreamHandle& h = *s->handle();
    EXPECT_EQ(h.samplesPerFrame(), 100u);
    const std::string pcm = streamtest::ffmpegAudioS16(fixture("v2a1.avi"));
    ASSERT_EQ(pcm.size(), 9640u * 2);
    // Reads through memcpy, as the string's bytes need not be aligned for 16-bit access. The cast
    // keeps the bits, so -1 becomes 65535, matching the unsigned samples of the frames.
    auto sampleAt = [&](std::size_t i) {
        std::int16_t v;
        std::memcpy(&v, pcm.data() + 2 * i, 2);
        return static_cast<ushort>(v);
    };
    // A block of 100 starting at 9600 would end at 9700, but the stream stops at 9640, so a new
    // frame holds just 40.
    auto fresh = h.readFrame(9600);
    auto& block = dynamic_cast<PcmAudioFrame<ushort>&>(*fresh);
    EXPECT_EQ(block.sampleCount(), 40u) << "only the samples read";
    EXPECT_EQ(block.samplesPerMs(), 8u);
    for (ulong i = 0; i < 40; ++i) {
        ASSERT_EQ(block.sample(i), sampleAt(9600 + i)) << i;
    }
    PcmAudioFrame<ushort> refill(100, 1, 8);
    // Fills the whole block, so the next read has older samples to clear.
    h.readFrameInto(5000, refill);
    EXPECT_EQ(refill.sample(99), sampleAt(5099));
    h.readFrameInto(9600, refill);
    // Unlike a new frame, a refilled one keeps its size: 40 samples from the stream, then 60
    // zeros.
    EXPECT_EQ(refill.sampleCount(), 100u);
    EXPECT_EQ(refill.sample(39), sampleAt(9639));
    for (ulong i = 40; i < 100; ++i) {
        ASSERT_EQ(refill.sample(i), 0u) << "the tail is converted from zeros";
    }
    io.close(s.release());
}

TEST(AviRead, CompressedAudioBlocksHoldWhatTheyDecodeTo) {
    AVIAudioStreamIO io(2048);
    std::unique_ptr<SimpleMStream> s = io.open(fixture("v1mp3.avi"));
    SimpleMStreamHandle& h = *s->handle();
    const ulong last = h.sampleCount() - 1;
    // Stream samples are coded frames here, so a block of 2048 positions needs only a few.
    auto first = h.readFrame(0);
    EXPECT_EQ(dynamic_cast<AudioFrame<ushort>&>(*first).sampleCount(), 2048u);
    // A refilled block at the end keeps nothing of the block read into it before: past what
    // the last block decodes to, it holds zeros. (The decoder carries state from block to
    // block, so both reads of the last block follow the same one.)
    PcmAudioFrame<ushort> refill(2048, 1, 22);
    h.readFrameInto(last / 2, refill);
    // The new frame is cut to what was decoded, and its count tells where the zeros must begin in
    // the refilled block.
    auto tail = h.readFrame(last);
    const ulong decoded = dynamic_cast<AudioFrame<ushort>&>(*tail).sampleCount();
    // With a full last block the loop below would have no tail to check.
    ASSERT_LT(decoded, 2048u);
    h.readFrameInto(last / 2, refill);
    // The final slot must hold sound beforehand, otherwise a leftover could not be told from a
    // cleared sample.
    ASSERT_NE(refill.sample(2047), 0u);
    h.readFrameInto(last, refill);
    for (ulong i = decoded; i < 2048; ++i) {
        ASSERT_EQ(refill.sample(i), 0u) << i;
    }
    io.close(s.release());
}

// Audio frames hold mono or stereo 8- or 16-bit PCM: 24-bit sound is read as 16-bit, 5.1 (PCM
// or AC-3) mixed down to stereo as ffmpeg mixes it.
TEST(AviRead, ExtensibleSoundReadsAsStereoFrames) {
    for (const char* name : {"s24.avi", "six-pcm_s16le.avi", "six-ac3.avi"}) {
        AVIAudioStreamIO io(4800);
        std::unique_ptr<SimpleMStream> s = io.open(fixture(name));
        auto frame = s->handle()->readFrame(0);
        auto& block = dynamic_cast<PcmAudioFrame<ushort>&>(*frame);
        ASSERT_EQ(block.channels(), 2u) << name;
        EXPECT_EQ(block.samplesPerMs(), 48u) << name;
        const std::string pcm =
            streamtest::run("ffmpeg -nostdin -v error -i " + streamtest::quote(fixture(name)) +
                            " -map 0:a:0 -ac 2 -f s16le -");
        // Each stereo sample takes 4 bytes, two channels of 16 bits; ffmpeg must have given at
        // least as many as the block holds, or the loop would read past the end.
        ASSERT_GE(pcm.size(), std::size_t(block.sampleCount()) * 4) << name;
        double worst = 0;
        for (ulong i = 0; i < block.sampleCount(); ++i) {
            for (ulong c = 0; c < 2; ++c) {
                std::int16_t want;
                std::memcpy(&want, pcm.data() + 4 * i + 2 * c, 2);
                // The stored unsigned value is turned back into a signed one first; otherwise -1
                // would appear as 65535 and differ hugely from ffmpeg's.
                worst = std::max(worst, std::abs(double(std::int16_t(block.sample(i, c))) - want));
            }
        }
        EXPECT_LE(worst, 1) << name; // the same decoders and mix as ffmpeg: equal but rounding
        io.close(s.release());
    }
}

TEST(AviRead, OpenedHandlesCarryDefaultSaveOptions) {
    OpenMovie m(fixture("v2a1.avi"));
    // A cast to a reference throws when the handle is of another type, so the test fails here
    // instead of going on with a null pointer.
    auto& video = dynamic_cast<AVISimpleMStreamHandle&>(m.member(0));
    auto& audio = dynamic_cast<AVISimpleMStreamHandle&>(m.member(2));
    const AVICOMPRESSOPTIONS& v = video.saveOptions().record();
    EXPECT_EQ(v.fccType, streamtypeVIDEO);
    EXPECT_EQ(v.fccHandler, mmioFOURCC('M', 'J', 'P', 'G'));
    EXPECT_EQ(v.dwKeyFrameEvery, 0u);
    EXPECT_EQ(v.dwQuality, 0xFFFFu);
    EXPECT_EQ(v.dwBytesPerSecond, 614400u);
    EXPECT_EQ(v.dwFlags, 10u);
    EXPECT_EQ(v.lpFormat, nullptr);
    EXPECT_EQ(v.cbFormat, 0u);
    const AVICOMPRESSOPTIONS& a = audio.saveOptions().record();
    EXPECT_EQ(a.fccType, streamtypeAUDIO);
    EXPECT_EQ(a.dwQuality, 0xFFFFu);
    EXPECT_EQ(a.dwBytesPerSecond, 0u);
    EXPECT_EQ(a.dwFlags, 8u);
    ASSERT_NE(a.lpFormat, nullptr);
    // Both fields read through the cast below lie within the first 16 bytes, so the size is
    // checked first.
    ASSERT_GE(a.cbFormat, 16u);
    const auto* wave = static_cast<const WAVEFORMATEX*>(a.lpFormat);
    EXPECT_EQ(wave->wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(wave->nSamplesPerSec, 8000u);
    // Rate over scale gives 25 frames a second, the 40 ms per frame that the duration checks rely
    // on.
    EXPECT_EQ(video.rate(), 25u);
    EXPECT_EQ(video.scale(), 1u);
}

TEST(AviIO, HandlesAndStreamsGoBackToTheRightIO) {
    AVIVideoStreamIO video;
    AVIAudioStreamIO audio(10);
    EXPECT_EQ(codeOf([&] { video.streamFromHandle(nullptr); }), nullPointer);
    std::unique_ptr<SimpleMStreamHandle> a = audio.openHandle(fixture("v1a1.avi"));
    // The wrong I/O object is given get(), not release(), so after the refusal the handle is still
    // owned here and can go back to the audio object that opened it.
    EXPECT_EQ(codeOf([&] { video.streamFromHandle(a.get()); }), invalidHandle);
    EXPECT_EQ(codeOf([&] { video.closeHandle(a.get()); }), invalidHandle);
    audio.closeHandle(a.release());
    // Closing null does nothing, while asking for a stream from a null handle raises nullPointer.
    video.closeHandle(nullptr);
    video.close(nullptr);
    AVICompositeMStreamIO movieIO(1);
    std::unique_ptr<CompositeMStream> movie = movieIO.open(fixture("v1a1.avi"));
    EXPECT_EQ(codeOf([&] { video.close(movie.get()); }), notASimpleStream);
    std::unique_ptr<SimpleMStream> s = video.open(fixture("v1a1.avi"));
    EXPECT_EQ(codeOf([&] { movieIO.close(s.get()); }), notACompositeStream);
    // A stream whose handle is still open can't be destroyed directly. It survives the refusal,
    // and the I/O object that opened it closes it below.
    EXPECT_EQ(codeOf([&] { SimpleMStream::destroy(s.get()); }), streamHandleStillOpen);
    video.close(s.release());
    movieIO.close(movie.release());
}

} // namespace
} // namespace Quadrel
