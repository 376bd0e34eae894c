// Editing AVI streams in memory and writing them, with ffprobe/ffmpeg judging the files.
#include "StreamFixtures.h"
#include "media/AudioFrame.h"
#include "media/Image.h"
#include "streams/avi/AVIStreamIO.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace Quadrel {
namespace {

using streamtest::codeOf;
using streamtest::fixture;
using streamtest::ScratchDir;
namespace fs = std::filesystem;
constexpr ulong V = SimpleMStreamHandle::VIDEO;

// Rows are copied one at a time through row(r), 3 bytes a pixel, so the string is packed RGB, top
// row first, with nothing between rows: a 64x48 frame gives 9216 bytes. The reference cast throws
// std::bad_cast for a frame that is not a byte colour image.
std::string rgbBytes(const MediaFrame& frame) {
    const auto& image = dynamic_cast<const RgbImage<uchar>&>(frame);
    std::string out;
    for (ulong r = 0; r < image.height(); ++r) {
        out.append(reinterpret_cast<const char*>(image.row(r)), 3 * image.width());
    }
    return out;
}

// Compares decoded pixels byte for byte, with no tolerance. That suits two handles read by this
// library; a comparison with ffmpeg's decoder needs a mean difference instead. Frames of different
// sizes also compare unequal, as a rule, because the strings differ in length.
bool sameFrame(SimpleMStreamHandle& a, ulong i, SimpleMStreamHandle& b, ulong j) {
    return rgbBytes(*a.readFrame(i)) == rgbBytes(*b.readFrame(j));
}

// One video handle opened on a fixture, closed by its I/O.
struct OpenVideo {
    // Must stay declared before stream: members are initialised in declaration order, and the
    // constructor calls io.open to fill stream.
    AVIVideoStreamIO io;
    std::unique_ptr<SimpleMStream> stream;
    explicit OpenVideo(const std::string& path) : stream(io.open(path)) {}
    // release gives up ownership before close receives the raw pointer, so the unique_ptr does not
    // delete the stream as well.
    ~OpenVideo() { io.close(stream.release()); }
    SimpleMStreamHandle& h() { return *stream->handle(); }
};

// Cuts frames 10 to 19 out of the movie and checks the sound that comes with them. At 40 ms a
// frame and 8000 Hz, one frame carries 320 samples, so ten frames must bring 3200.
TEST(AviSave, ExtractedSpanOfAMovieKeepsItsFramesAndTheirSound) {
    ScratchDir dir;
    AVICompositeMStreamIO io(1);
    std::unique_ptr<CompositeMStream> movie = io.open(fixture("v1a1.avi"));
    // The viewport passed to extract counts frames, so the video stream is made master first; the
    // audio span follows from the time those frames cover.
    movie->setMaster(movie->getStream(0, V));
    std::unique_ptr<MediaObject> made = movie->extract(FrameSViewport(10, 10));
    // extract returns the general MediaObject. The static_cast on the next line relies on a
    // composite yielding a composite, and after release the raw pointer must reach io.close by
    // hand.
    auto* clip = static_cast<CompositeMStream*>(made.release());
    const std::string out = dir.file("clip.avi");
    io.save(out, *clip);
    EXPECT_EQ(streamtest::probeStreamTypes(out), "video\naudio\n");
    EXPECT_EQ(streamtest::probeCount(out, "v:0"), 10);
    // From the start of frame 10 (400 ms) to just before frame 20 (800 ms) at 8000 Hz.
    EXPECT_EQ(streamtest::probeAudioSamples(out), 3200);
    const std::string source = streamtest::ffmpegAudioS16(fixture("v1a1.avi"));
    // Offsets are in bytes at 2 bytes a sample: the clip starts 10 * 320 = 3200 samples in, which
    // is byte 6400, and runs for as many again.
    EXPECT_TRUE(streamtest::ffmpegAudioS16(out) == source.substr(2 * 3200, 2 * 3200));
    // The composite now reads the written file.
    ASSERT_EQ(clip->streamCount(), 2u);
    // save leaves the composite without a master, so a caller that wants one has to set it again
    // afterwards.
    EXPECT_EQ(clip->master(), nullptr);
    EXPECT_EQ(clip->streamAt(0)->handle()->sampleCount(), 10u);
    EXPECT_NE(dynamic_cast<AVISimpleMStreamHandle*>(clip->streamAt(0)->handle())->file(), nullptr);
    // Frame 0 of the clip is frame 10 of the fixture. Two different decoders are compared here, so
    // small rounding differences are allowed for by a mean limit of 3.0 rather than byte equality.
    EXPECT_LT(streamtest::meanDifference(rgbBytes(*clip->streamAt(0)->handle()->readFrame(0)),
                                         streamtest::ffmpegFrameRgb(fixture("v1a1.avi"), 0, 10)),
              3.0);
    io.close(clip);
    io.close(movie.release());
}

// Sound may stop before the picture does. 900 ms at 8000 Hz is 7200 samples; frame 20 starts at
// 800 ms, sample 6400, so a clip from there gets the remaining 800. A clip starting at 1200 ms
// must be saved without an audio stream, not with an empty one and not with an error.
TEST(AviSave, ClipsOfAMovieWhoseSoundEndsEarlyKeepWhatSoundThereIs) {
    // 40 frames of 40 ms over 900 ms of sound at 8000 Hz.
    struct Case {
        ulong first, count;
        long samples; // audio samples in the clip, -1 for no audio stream in the file
    };
    const Case cases[] = {
        {0, 10, 3200}, // 0..399 ms: sound all the way
        {20, 10, 800}, // 800..1199 ms: sound ends at 900 ms
        {30, 10, -1},  // 1200..1599 ms: after the sound
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        ScratchDir dir;
        AVICompositeMStreamIO io(1);
        std::unique_ptr<CompositeMStream> movie = io.open(fixture("shortaudio.avi"));
        movie->setMaster(movie->getStream(0, V));
        std::unique_ptr<MediaObject> made;
        const std::string out = dir.file("clip.avi");
        // Declared outside the try block so that the handler can tell how far the case got: still
        // null means extract raised, non-null means save did and the clip has to be closed.
        CompositeMStream* clip = nullptr;
        try {
            made = movie->extract(FrameSViewport(c.first, c.count));
            clip = static_cast<CompositeMStream*>(made.release());
            io.save(out, *clip);
        } catch (exceptionCode code) {
            // A raised code counts as a failure of this case alone; both composites are closed and
            // the loop goes on with the next row of the table.
            ADD_FAILURE() << "raised " << code;
            if (clip != nullptr) {
                io.close(clip);
            }
            io.close(movie.release());
            continue;
        }
        EXPECT_EQ(streamtest::probeCount(out, "v:0"), static_cast<int>(c.count));
        EXPECT_EQ(streamtest::probeStreamTypes(out), c.samples >= 0 ? "video\naudio\n" : "video\n");
        if (c.samples >= 0) {
            EXPECT_EQ(streamtest::probeAudioSamples(out), c.samples);
        }
        io.close(clip);
        io.close(movie.release());
    }
}

// Joins frames 0 to 9 with frames 30 to 34 and expects the sound to be cut at the same places.
TEST(AviSave, JoinedScenesMakeOneMovie) {
    ScratchDir dir;
    AVICompositeMStreamIO io(1);
    std::unique_ptr<CompositeMStream> movie = io.open(fixture("v1a1.avi"));
    movie->setMaster(movie->getStream(0, V));
    auto* joined = static_cast<CompositeMStream*>(movie->extract(FrameSViewport(0, 10)).release());
    auto* second = static_cast<CompositeMStream*>(movie->extract(FrameSViewport(30, 5)).release());
    joined->append(*second);
    // The appended scene is closed before the save, so joined has to keep what it needs of that
    // content itself and must not rely on second staying open.
    io.close(second);
    const std::string out = dir.file("joined.avi");
    io.save(out, *joined);
    EXPECT_EQ(streamtest::probeCount(out, "v:0"), 15);
    // 0..399 ms and 1200..1399 ms of sound.
    EXPECT_EQ(streamtest::probeAudioSamples(out), 3200 + 1600);
    const std::string source = streamtest::ffmpegAudioS16(fixture("v1a1.avi"));
    // Frame 30 starts at sample 30 * 320 = 9600, and five frames last 1600 samples. The doubled
    // numbers are byte offsets into 16-bit sound.
    EXPECT_TRUE(streamtest::ffmpegAudioS16(out) ==
                source.substr(0, 2 * 3200) + source.substr(2 * 9600, 2 * 1600));
    io.close(joined);
    io.close(movie.release());
}

TEST(AviSave, ExtractedSoundAloneIsAnAudioFile) {
    ScratchDir dir;
    AVIAudioStreamIO io(1);
    std::unique_ptr<SimpleMStream> audio = io.open(fixture("v1a1.avi"));
    // A time viewport is a start and a length in milliseconds: 250 ms from 500 ms on, at 8 samples
    // a millisecond, gives the 2000 samples expected below.
    auto* part = static_cast<SimpleMStream*>(audio->extract(TimeSViewport(500, 250)).release());
    const std::string out = dir.file("sound.avi");
    io.save(out, *part);
    EXPECT_EQ(streamtest::probeStreamTypes(out), "audio\n");
    EXPECT_EQ(streamtest::probeAudioSamples(out), 2000);
    EXPECT_EQ(part->handle()->sampleCount(), 2000u);
    io.close(part);
    io.close(audio.release());
}

// A non-zero return from the progress callback ends the save with userAborted. With stopAt 0 the
// first call already stops it; 1 and 50 let it get further before it is stopped.
TEST(AviSave, StoppingACompositeSaveRemovesTheFile) {
    // Esc before anything is written, and in the middle of the save.
    for (int stopAt : {0, 1, 50}) {
        ScratchDir dir;
        // Starts below any percentage, so the later test against stopAt also fails if the callback
        // is never called.
        int last = -1;
        AVICompositeMStreamIO io(1, nullptr, [&](int percent) {
            last = percent;
            return percent >= stopAt ? 1 : 0;
        });
        std::unique_ptr<CompositeMStream> movie = io.open(fixture("v1a1.avi"));
        EXPECT_EQ(codeOf([&] { io.writeFile(dir.file("stopped.avi"), *movie); }), userAborted)
            << stopAt;
        EXPECT_GE(last, stopAt);
        // A last report of 100 would mean the stop came after the work was done, when there would
        // be nothing left to interrupt.
        EXPECT_LT(last, 100);
        EXPECT_TRUE(dir.names().empty()) << "nothing is left behind, " << stopAt;
        io.close(movie.release());
    }
}

// Writing a composite without streams is not an error and creates no file. save does the same and
// then re-opens the path, and that second step is what raises diskOpenError.
TEST(AviSave, EmptyCompositeWritesNothing) {
    ScratchDir dir;
    AVICompositeMStreamIO io(1);
    CompositeMStream empty;
    io.writeFile(dir.file("none.avi"), empty);
    EXPECT_TRUE(dir.names().empty());
    // save then cannot re-open the file that was never written.
    EXPECT_EQ(codeOf([&] { io.save(dir.file("none.avi"), empty); }), diskOpenError);
    RgbImage<uchar> image(1, 1);
    // Two refusals with different codes: an image is no stream at all, while a single video stream
    // is a stream but not a composite.
    EXPECT_EQ(codeOf([&] { io.save(dir.file("x.avi"), image); }), notAMediaStream);
    OpenVideo v(fixture("noaudio.avi"));
    EXPECT_EQ(codeOf([&] { io.save(dir.file("x.avi"), *v.stream); }), notACompositeStream);
}

TEST(AviSave, SingleStreamSaveRereadsTheWrittenFile) {
    ScratchDir dir;
    OpenVideo v(fixture("v1a1.avi"));
    // Takes frames 5 to 11, so frame 0 of the clip has to match frame 5 of the source further
    // down.
    std::unique_ptr<MediaObject> part = v.stream->extract(FrameSViewport(5, 7));
    auto* clip = static_cast<SimpleMStream*>(part.release());
    const std::string out = dir.file("video.avi");
    v.io.save(out, *clip);
    EXPECT_EQ(streamtest::probeStreamTypes(out), "video\n");
    EXPECT_EQ(streamtest::probeCount(out, "v:0"), 7);
    // The handle is asked for again after the save, because save re-reads the file; the assertion
    // keeps a null handle from being dereferenced in the lines below.
    ASSERT_NE(clip->handle(), nullptr);
    EXPECT_EQ(clip->handle()->sampleCount(), 7u);
    // Byte equality shows that writing and reading back leaves the decoded picture unchanged.
    EXPECT_TRUE(sameFrame(*clip->handle(), 0, v.h(), 5));
    RgbImage<uchar> image(1, 1);
    EXPECT_EQ(codeOf([&] { v.io.save(out, image); }), notAMediaStream);
    AVIAudioStreamIO audio(100);
    // The handle is valid but of the wrong kind: an audio I/O does not accept a video handle.
    EXPECT_EQ(codeOf([&] { audio.saveHandle(out, *clip->handle()); }), invalidHandle);
    // The ending of the name decides: .bak is refused although .avi appears earlier in it.
    EXPECT_EQ(codeOf([&] { v.io.saveHandle(dir.file("v.avi.bak"), *clip->handle()); }),
              invalidFileExtension);
    v.io.close(clip);
}

TEST(AviSave, StoppingASingleStreamSaveRemovesTheFile) {
    ScratchDir dir;
    OpenVideo v(fixture("noaudio.avi"));
    const std::string out = dir.file("stopped.avi");
    // Reports of 0 percent are let through, so the save gets under way before the first higher
    // report stops it.
    v.io.setProgressCallback([](int percent) { return percent > 0 ? 1 : 0; });
    EXPECT_EQ(codeOf([&] { v.io.saveHandle(out, v.h()); }), userAborted);
    EXPECT_TRUE(dir.names().empty()) << "nothing is left behind";
}

// An aborted save must leave an existing file of the same name as it was, so the old content may
// not be truncated or removed before the new content is complete.
TEST(AviSave, StoppingASaveKeepsTheFileItWouldHaveReplaced) {
    ScratchDir dir;
    OpenVideo v(fixture("noaudio.avi"));
    const std::string out = dir.file("older.avi");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the save starts.
    std::ofstream(out) << "older";
    v.io.setProgressCallback([](int percent) { return percent > 0 ? 1 : 0; });
    EXPECT_EQ(codeOf([&] { v.io.saveHandle(out, v.h()); }), userAborted);
    // The listing must hold the old file and nothing else, so a partly written neighbour would
    // fail here too.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"older.avi"});
    std::ifstream in(out);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "older");
}

TEST(AviEdit, PasteAtTheEndAppendsAndNearTheEndReplacesTheTail) {
    OpenVideo a(fixture("v2a1.avi"));
    OpenVideo b(fixture("noaudio.avi"));
    std::unique_ptr<SimpleMStreamHandle> h = a.h().extractSpan(FrameSViewport(0, 10));
    // The destination span comes first, then the source span and the source handle. A destination
    // that starts at the sample count, here 10, appends.
    h->pasteSpan(FrameSViewport(10, 2), FrameSViewport(3, 2), b.h());
    ASSERT_EQ(h->sampleCount(), 12u);
    EXPECT_TRUE(sameFrame(*h, 9, a.h(), 9));
    EXPECT_TRUE(sameFrame(*h, 10, b.h(), 3));
    EXPECT_TRUE(sameFrame(*h, 11, b.h(), 4));
    // Destination starting 2 before the end with a 5-sample source: the last 2 go, 3 more come.
    h->pasteSpan(FrameSViewport(10, 5), FrameSViewport(5, 5), b.h());
    ASSERT_EQ(h->sampleCount(), 15u);
    EXPECT_TRUE(sameFrame(*h, 9, a.h(), 9));
    for (ulong i = 0; i < 5; ++i) {
        EXPECT_TRUE(sameFrame(*h, 10 + i, b.h(), 5 + i)) << i;
    }
    // In the middle the length stays.
    h->pasteSpan(FrameSViewport(2, 3), FrameSViewport(0, 3), b.h());
    EXPECT_EQ(h->sampleCount(), 15u);
    EXPECT_TRUE(sameFrame(*h, 2, b.h(), 0));
    EXPECT_TRUE(sameFrame(*h, 5, a.h(), 5));
}

// Pastes movie frames 20 to 24 over frames 5 to 9 of a clip that holds frames 0 to 19. Replaced
// and inserted spans are equally long, so the clip must stay at 20 frames and 20 * 320 = 6400
// samples.
TEST(AviEdit, CompositePasteReplacesFramesAndTheirSound) {
    ScratchDir dir;
    AVICompositeMStreamIO io(1);
    std::unique_ptr<CompositeMStream> movie = io.open(fixture("v1a1.avi"));
    movie->setMaster(movie->getStream(0, V));
    auto* a = static_cast<CompositeMStream*>(movie->extract(FrameSViewport(0, 20)).release());
    auto* b = static_cast<CompositeMStream*>(movie->extract(FrameSViewport(20, 20)).release());
    // Both sides get their video stream as master before the paste, since its two viewports are
    // counted in frames.
    a->setMaster(a->streamAt(0));
    b->setMaster(b->streamAt(0));
    a->paste(FrameSViewport(5, 5), FrameSViewport(0, 5), *b);
    SimpleMStreamHandle& video = *a->streamAt(0)->handle();
    SimpleMStreamHandle& sound = *a->streamAt(1)->handle();
    EXPECT_EQ(video.sampleCount(), 20u);
    EXPECT_EQ(sound.sampleCount(), 6400u);
    SimpleMStreamHandle& source = *movie->streamAt(0)->handle();
    EXPECT_TRUE(sameFrame(video, 4, source, 4));
    EXPECT_TRUE(sameFrame(video, 5, source, 20));
    EXPECT_TRUE(sameFrame(video, 9, source, 24));
    EXPECT_TRUE(sameFrame(video, 10, source, 10));
    io.writeFile(dir.file("pasted.avi"), *a);
    const std::string pcm = streamtest::ffmpegAudioS16(fixture("v1a1.avi"));
    // The expected sound has three pieces: frames 0 to 4 (1600 samples from 0), movie frames 20 to
    // 24 (1600 from 6400) and frames 10 to 19 (3200 from 3200).
    EXPECT_TRUE(streamtest::ffmpegAudioS16(dir.file("pasted.avi")) ==
                pcm.substr(0, 2 * 1600) + pcm.substr(2 * 6400, 2 * 1600) +
                    pcm.substr(2 * 3200, 2 * 3200));
    io.close(a);
    io.close(b);
    io.close(movie.release());
}

// A new empty handle has no open decoder; the first paste opens it. The destination start 0 equals
// the sample count 0, so the paste works as an append.
TEST(AviEdit, PasteIntoANewEmptyHandleTakesTheSourceSpan) {
    OpenVideo a(fixture("v2a1.avi"));
    std::unique_ptr<SimpleMStreamHandle> empty = a.h().newEmptyHandle();
    auto& avi = dynamic_cast<AVIVideoStreamHandle&>(*empty);
    EXPECT_FALSE(avi.isDecoderOpen());
    EXPECT_EQ(empty->sampleCount(), 0u);
    empty->pasteSpan(FrameSViewport(0, 4), FrameSViewport(20, 4), a.h());
    EXPECT_TRUE(avi.isDecoderOpen());
    ASSERT_EQ(empty->sampleCount(), 4u);
    EXPECT_TRUE(sameFrame(*empty, 3, a.h(), 23));
    empty->appendHandle(a.h());
    // The 4 pasted frames plus the 30 of the whole fixture; index 4 is therefore the fixture's
    // frame 0.
    EXPECT_EQ(empty->sampleCount(), 34u);
    EXPECT_TRUE(sameFrame(*empty, 4, a.h(), 0));
}

// A span takes in the frame holding its first millisecond through the frame holding its last,
// first + length - 1. For 1150 and 50 the last is 1199: 1150 / 40 gives frame 28 and 1199 / 40
// gives frame 29, so two frames.
TEST(AviEdit, TimeSpansEndWithTheSampleHoldingTheirLastMillisecond) {
    OpenVideo a(fixture("v2a1.avi")); // 40 ms frames, 1200 ms
    std::unique_ptr<SimpleMStreamHandle> t = a.h().newEmptyHandle();
    struct Case {
        ulong first, length, frames, from;
    } cases[] = {
        {1170, 20, 1, 29}, // inside the last frame
        {1150, 50, 2, 28}, // to the very end
        {0, 40, 1, 0},     // exactly one frame
        {39, 2, 2, 0},     // two frames by one millisecond each
    };
    for (const Case& c : cases) {
        // t is reused for all cases, and the exact counts below hold because copySpanTo replaces
        // its former content instead of adding to it.
        a.h().copySpanTo(TimeSViewport(c.first, c.length), *t);
        ASSERT_EQ(t->sampleCount(), c.frames) << c.first;
        EXPECT_TRUE(sameFrame(*t, 0, a.h(), c.from)) << c.first;
    }
    AVIAudioStreamIO audioIO(100);
    std::unique_ptr<SimpleMStream> audio = audioIO.open(fixture("v2a1.avi"));
    std::unique_ptr<SimpleMStreamHandle> piece =
        audio->handle()->extractSpan(TimeSViewport(1204, 1)); // the last millisecond
    EXPECT_EQ(piece->sampleCount(), 8u);
    piece = audio->handle()->extractSpan(TimeSViewport(100, 10));
    EXPECT_EQ(piece->sampleCount(), 80u);
    audioIO.close(audio.release());
}

TEST(AviEdit, WriteFrameReplacesOrAppendsThroughAPrivateTemporaryFile) {
    // Declared first so that it is destroyed last, after the handles that may put temporary files
    // into this directory.
    ScratchDir tmp;
    const char* oldTmp = std::getenv("TMPDIR");
    // The text is copied because the pointer from getenv may no longer be valid once setenv has
    // changed the variable.
    std::string saved = oldTmp ? oldTmp : "";
    setenv("TMPDIR", tmp.path().c_str(), 1);
    OpenVideo a(fixture("v2a1.avi"));
    std::unique_ptr<SimpleMStreamHandle> h = a.h().extractSpan(FrameSViewport(0, 5));
    RgbImage<uchar> image(64, 48);
    for (ulong r = 0; r < 48; ++r) {
        for (ulong c = 0; c < 64; ++c) {
            // Red grows with the row and green with the column, so a flipped or transposed picture
            // would not compare equal. The largest values, 47 * 5 = 235 and 63 * 3 = 189, still
            // fit a byte.
            image.setSample(r, c, 0, static_cast<uchar>(r * 5));
            image.setSample(r, c, 1, static_cast<uchar>(c * 3));
            image.setSample(r, c, 2, 200);
        }
    }
    // The handle holds frames 0 to 4, so index 5 is the sample count and appends; index 0 below
    // replaces.
    h->writeFrame(5, image);
    ASSERT_EQ(h->sampleCount(), 6u);
    EXPECT_EQ(rgbBytes(*h->readFrame(5)), rgbBytes(image));
    h->writeFrame(0, image);
    EXPECT_EQ(h->sampleCount(), 6u);
    EXPECT_EQ(rgbBytes(*h->readFrame(0)), rgbBytes(image));
    EXPECT_TRUE(sameFrame(*h, 1, a.h(), 1));
    EXPECT_TRUE(dynamic_cast<AVISimpleMStreamHandle&>(*h).pendingRemovals().empty());
    EXPECT_TRUE(tmp.names().empty()) << "temporary files are removed";
    // With 6 frames, index 6 would append, but 7 would leave a gap and is refused.
    EXPECT_EQ(codeOf([&] { h->writeFrame(7, image); }), invalidIndex);
    // Saved, the mixed content is one valid movie.
    ScratchDir dir;
    a.io.saveHandle(dir.file("written.avi"), *h);
    EXPECT_EQ(streamtest::probeCount(dir.file("written.avi"), "v:0"), 6);
    // The environment belongs to the whole test process, so it is put back. oldTmp is tested for
    // null here, not read; that tells an unset variable from an empty one.
    if (oldTmp) {
        setenv("TMPDIR", saved.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
}

TEST(AviEdit, WriteAudioFrameReplacesItsSamples) {
    ScratchDir tmp;
    setenv("TMPDIR", tmp.path().c_str(), 1);
    AVIAudioStreamIO io(100);
    std::unique_ptr<SimpleMStream> s = io.open(fixture("v2a1.avi"));
    std::unique_ptr<SimpleMStreamHandle> h = s->handle()->extractSpan(FrameSViewport(0, 1000));
    PcmAudioFrame<ushort> block(100, 1, 8);
    for (ulong i = 0; i < 100; ++i) {
        // The ramp ends at 99 * 300 = 29700, so no value wraps and each sample differs from the
        // others.
        block.setSample(i, 0, static_cast<ushort>(i * 300));
    }
    h->writeFrame(200, block);
    EXPECT_EQ(h->sampleCount(), 1000u);
    // This I/O reads audio in frames of 100 samples, so a read at 200 returns exactly the block
    // written there.
    auto back = h->readFrame(200);
    auto& read = dynamic_cast<PcmAudioFrame<ushort>&>(*back);
    for (ulong i = 0; i < 100; ++i) {
        ASSERT_EQ(read.sample(i), block.sample(i)) << i;
    }
    auto before = s->handle()->readFrame(100);
    auto kept = h->readFrame(100);
    // Sample 99 of the frame at 100 is sample 199, the last one before the written block, and it
    // must be untouched.
    EXPECT_EQ(dynamic_cast<PcmAudioFrame<ushort>&>(*kept).sample(99),
              dynamic_cast<PcmAudioFrame<ushort>&>(*before).sample(99));
    h->writeFrame(1000, block);
    EXPECT_EQ(h->sampleCount(), 1100u);
    // Writing near the end replaces what is left and grows by the rest.
    h->writeFrame(1050, block);
    EXPECT_EQ(h->sampleCount(), 1150u);
    EXPECT_TRUE(tmp.names().empty());
    unsetenv("TMPDIR");
    io.close(s.release());
}

// A record must name the stream type it is used for. For handles the format block matters as well:
// audio needs one, and video must not have one.
TEST(AviOptions, RecordsMustMatchTheStreamType) {
    SaveOptions vids, auds, audsWithFormat, vidsWithFormat;
    vids.fields().fccType = streamtypeVIDEO;
    // The copy is made before setFormat, so vids stays without a format block; auds and
    // audsWithFormat below work the same way.
    vidsWithFormat = vids;
    // 16-bit mono PCM: 2 bytes a sample at 8000 Hz makes 16000 bytes a second.
    WAVEFORMATEX wave{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
    vidsWithFormat.setFormat(&wave, sizeof wave);
    auds.fields().fccType = streamtypeAUDIO;
    audsWithFormat = auds;
    audsWithFormat.setFormat(&wave, sizeof wave);
    AVIVideoStreamIO video;
    AVIAudioStreamIO audio(100);
    EXPECT_EQ(codeOf([&] { video.setSaveOptions(auds.get()); }), invalidSaveOptions);
    EXPECT_EQ(codeOf([&] { audio.setSaveOptions(vids.get()); }), invalidSaveOptions);
    EXPECT_EQ(codeOf([&] { AVIVideoStreamIO bad(0, auds.get()); }), invalidSaveOptions);
    AVIAudioStreamIO unchecked(100, 0, vids.get()); // only setSaveOptions tests
    video.setSaveOptions(vids.get());
    // The I/O hands back the very pointer it was given, so the options must live as long as it
    // uses them. A handle, by contrast, copies the format block, as tested below.
    EXPECT_EQ(video.saveOptions(), vids.get());
    video.setSaveOptions(nullptr);
    EXPECT_EQ(video.saveOptions(), nullptr);
    EXPECT_EQ(codeOf([&] { AVIVideoStreamHandle h(25, 1, auds.record()); }), invalidSaveOptions);
    EXPECT_EQ(codeOf([&] { AVIVideoStreamHandle h(25, 1, vidsWithFormat.record()); }),
              invalidSaveOptions);
    EXPECT_EQ(codeOf([&] { AVIAudioStreamHandle h(100, 16000, 2, auds.record()); }),
              invalidSaveOptions);
    AVIAudioStreamHandle ok(100, 16000, 2, audsWithFormat.record());
    EXPECT_NE(ok.saveOptions().record().lpFormat, audsWithFormat.record().lpFormat)
        << "the handle keeps a copy of the format block";
    EXPECT_EQ(ok.saveOptions().record().cbFormat, sizeof wave);
}

TEST(AviOptions, NewStreamsStartEmptyAndTakeContentByEdits) {
    ScratchDir dir;
    OpenVideo a(fixture("v2a1.avi"));
    SaveOptions vids;
    vids.fields().fccType = streamtypeVIDEO;
    std::unique_ptr<SimpleMStream> s = a.io.newStream(25, 1, vids.record());
    EXPECT_EQ(s->handle()->sampleCount(), 0u);
    // The stream was created with zero frames, so after the append its numbering equals that of
    // the source.
    s->append(*a.stream);
    EXPECT_EQ(s->handle()->sampleCount(), 30u);
    EXPECT_TRUE(sameFrame(*s->handle(), 7, a.h(), 7));
    a.io.close(s.release());
}

TEST(AviOptions, ChooseSaveOptionsStartsFromTheMembersOwn) {
    ScratchDir dir;
    AVICompositeMStreamIO io(1);
    CompositeMStream empty;
    // Built without an answer, this dialog stands for a user who cancels, and chooseSaveOptions
    // then returns null.
    GivenSaveOptionsDialog cancel;
    EXPECT_EQ(io.chooseSaveOptions(cancel, empty), nullptr);
    EXPECT_EQ(cancel.calls(), 0) << "no dialog for an empty composite";
    std::unique_ptr<CompositeMStream> movie = io.open(fixture("v1a1.avi"));
    EXPECT_EQ(io.chooseSaveOptions(cancel, *movie), nullptr);
    EXPECT_EQ(cancel.calls(), 1);
    EXPECT_EQ(cancel.lastFlags(), 7u);

    // One entry for each member, in stream order. Both start as copies of the members' own
    // options, and just the key frame distance of the video is changed.
    std::vector<SaveOptions> answer(2);
    answer[0] = dynamic_cast<AVISimpleMStreamHandle*>(movie->streamAt(0)->handle())->saveOptions();
    answer[0].fields().dwKeyFrameEvery = 5;
    answer[1] = dynamic_cast<AVISimpleMStreamHandle*>(movie->streamAt(1)->handle())->saveOptions();
    GivenSaveOptionsDialog confirm(answer);
    std::unique_ptr<SaveOptionsList> chosen = io.chooseSaveOptions(confirm, *movie);
    ASSERT_NE(chosen, nullptr);
    ASSERT_EQ(chosen->size(), 2u);
    EXPECT_EQ((*chosen)[0].record().dwKeyFrameEvery, 5u);
    EXPECT_EQ((*chosen)[1].record().fccType, streamtypeAUDIO);
    EXPECT_NE((*chosen)[1].record().lpFormat, nullptr);
    // A plain pointer is passed and chosen keeps ownership, so the list has to stay alive during
    // the write.
    io.setSaveOptions(chosen.get());
    io.writeFile(dir.file("chosen.avi"), *movie);
    EXPECT_EQ(streamtest::probeCount(dir.file("chosen.avi"), "v:0"), 40);
    // A list made for another composite is refused before anything is written.
    SaveOptionsList one;
    one.add((*chosen)[0]);
    io.setSaveOptions(&one);
    EXPECT_EQ(codeOf([&] { io.writeFile(dir.file("other.avi"), *movie); }), invalidSaveOptions);
    EXPECT_FALSE(fs::exists(dir.file("other.avi")));
    // io was declared before both lists and outlives them, so the pointer is cleared before they
    // are destroyed.
    io.setSaveOptions(nullptr);
    io.close(movie.release());
}

} // namespace
} // namespace Quadrel
