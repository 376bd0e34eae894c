// The abstract stream layer over an in-memory handle: handle checks, typed streams, composites
// and the frame iterator.
#include "FakeStreamHandle.h"
#include "streams/model/FrameSMSIterator.h"
#include "streams/model/MediaStream.h"
#include "support/ExpectCode.h"

#include <functional>
#include <gtest/gtest.h>

namespace Quadrel {
namespace {

using test::FakeStreamHandle;
constexpr ulong V = SimpleMStreamHandle::VIDEO;
constexpr ulong A = SimpleMStreamHandle::AUDIO;

using scenora_test::codeOf;

std::vector<std::uint8_t> bytes(std::initializer_list<int> v) {
    return std::vector<std::uint8_t>(v.begin(), v.end());
}

// Each value is cut to one byte, so a range beyond 255 wraps: range(400, 800) starts at 144, which
// is 400 - 256.
std::vector<std::uint8_t> range(int from, int to) { // [from, to)
    std::vector<std::uint8_t> v;
    for (int i = from; i < to; ++i) {
        v.push_back(static_cast<std::uint8_t>(i));
    }
    return v;
}

class StreamModel : public ::testing::Test {
protected:
    // Runs after the test body, when its local handles, streams and composites are already
    // destroyed. A count above zero therefore means that some handle was detached, replaced or
    // handed over without anyone deleting it.
    void TearDown() override { EXPECT_EQ(FakeStreamHandle::live, 0) << "handles leaked"; }
};

// ---- handle checks --------------------------------------------------------------------------

TEST_F(StreamModel, TimeAndSampleIndexesStopBeforeTheEnd) {
    // Sample 9 starts at 9 * 40 = 360 ms. Going back, 399 / 40 gives 9, while 400 ms is the first
    // time past the end, just as 10 is the first index past the end.
    FakeStreamHandle h(V, range(0, 10), 40); // 400 ms
    EXPECT_EQ(h.sampleToTime(9), 360u);
    EXPECT_EQ(codeOf([&] { h.sampleToTime(10); }), invalidIndex);
    EXPECT_EQ(h.timeToSample(399), 9u);
    EXPECT_EQ(codeOf([&] { h.timeToSample(400); }), invalidTimeIndex);
}

TEST_F(StreamModel, ReadAndWriteRefuseTheWrongFrameKind) {
    // The first four calls use index 0, which exists, so the frame kind is the only thing wrong.
    // The last two pass index 3, equal to the sample count, to a handle of the right kind.
    FakeStreamHandle video(V, range(0, 3));
    FakeStreamHandle audio(A, range(0, 3));
    RgbImage<uchar> image(1, 1);
    PcmAudioFrame<uchar> block(1, 1, 1);
    EXPECT_EQ(codeOf([&] { video.readFrameInto(0, block); }), notAnImage);
    EXPECT_EQ(codeOf([&] { audio.readFrameInto(0, image); }), notAnAudioFrame);
    EXPECT_EQ(codeOf([&] { video.writeFrame(0, block); }), notAnImage);
    EXPECT_EQ(codeOf([&] { audio.writeFrame(0, image); }), notAnAudioFrame);
    EXPECT_EQ(codeOf([&] { video.readFrameInto(3, image); }), invalidIndex);
    EXPECT_EQ(codeOf([&] { video.readFrame(3); }), invalidIndex);
}

TEST_F(StreamModel, WriteFrameAppendsAtTheEndOnly) {
    FakeStreamHandle h(V, bytes({1, 2}));
    RgbImage<uchar> image(1, 1);
    image.setSample(0, 0, 0, 9);
    // An index equal to the sample count (2) appends. Index 4 on the resulting three samples would
    // leave a gap at 3, so it is refused and the content stays as it was.
    h.writeFrame(2, image);
    EXPECT_EQ(h.content(), bytes({1, 2, 9}));
    EXPECT_EQ(codeOf([&] { h.writeFrame(4, image); }), invalidIndex);
    EXPECT_EQ(h.content(), bytes({1, 2, 9}));
}

TEST_F(StreamModel, CopySpanChecksKindBeforeSpan) {
    // Ten samples of 10 ms make 100 ms. The rows below are measured against these limits: last
    // frame 9, last millisecond 99.
    FakeStreamHandle video(V, range(0, 10), 10);
    FakeStreamHandle audio(A, range(0, 10), 10);
    FakeStreamHandle other(V, bytes({7}));
    other.setContainerKind(1);
    FakeStreamHandle target(V, bytes({7}));
    ImageViewport rect(0, 0, 1, 1);
    struct Case {
        const char* name;
        SimpleMStreamHandle* target;
        const Viewport* span;
        exceptionCode code;
    };
    // Viewports are given as first and length. FrameSViewport(5, 6) ends at frame 10, one too far,
    // and (5, 5) ends at 9. TimeSViewport(50, 51) ends at 100 ms, again one too far, and (0, 100)
    // ends at 99.
    FrameSViewport tooLong(5, 6), fits(5, 5);
    TimeSViewport lateTime(50, 51), fitsTime(0, 100);
    FrameDSViewport stepped(0, 2, 1);
    Case cases[] = {
        {"other media type", &audio, &fits, streamHandleTypeMismatch},
        {"other container", &other, &fits, streamHandleTypeMismatch},
        {"image viewport", &target, &rect, invalidSourceViewport},
        {"frames past the end", &target, &tooLong, invalidSourceViewport},
        {"time past the end", &target, &lateTime, invalidSourceViewport},
        {"stepped span", &target, &stepped, invalidSourceViewport},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(codeOf([&] { video.copySpanTo(*c.span, *c.target); }), c.code) << c.name;
        EXPECT_EQ(target.content(), bytes({7})) << c.name;
    }
    // A copy replaces what the target held: the 7 is gone after the first call, and the frames 5
    // to 9 are gone after the second.
    video.copySpanTo(fits, target);
    EXPECT_EQ(target.content(), range(5, 10));
    video.copySpanTo(fitsTime, target);
    EXPECT_EQ(target.content(), range(0, 10));
}

TEST_F(StreamModel, TimeSpansCoverTheSamplesHoldingTheirEnds) {
    // The first and the last millisecond are each mapped to the sample that holds them, and whole
    // samples are copied. For 45..84 that is 45 / 40 = 1 and 84 / 40 = 2; for 365..374 both ends
    // give 9.
    FakeStreamHandle h(V, range(0, 10), 40);
    FakeStreamHandle target(V, {});
    h.copySpanTo(TimeSViewport(45, 40), target); // 45..84: samples 1 and 2
    EXPECT_EQ(target.content(), bytes({1, 2}));
    h.copySpanTo(TimeSViewport(365, 10), target); // inside the last sample
    EXPECT_EQ(target.content(), bytes({9}));
}

TEST_F(StreamModel, ExtractSpanKeepsNothingOnFailure) {
    FakeStreamHandle h(V, range(0, 10));
    EXPECT_EQ(codeOf([&] { h.extractSpan(FrameSViewport(9, 2)); }), invalidSourceViewport);
    // The one live handle is h itself, so a handle created for the failed result must have been
    // released before the exception got out.
    EXPECT_EQ(FakeStreamHandle::live, 1);
    std::unique_ptr<SimpleMStreamHandle> part = h.extractSpan(FrameSViewport(2, 3));
    EXPECT_EQ(static_cast<FakeStreamHandle&>(*part).content(), bytes({2, 3, 4}));
}

TEST_F(StreamModel, PasteSpanChecksInOrder) {
    FakeStreamHandle h(V, range(0, 5), 10);
    FakeStreamHandle src(V, range(10, 15), 10);
    FakeStreamHandle audio(A, range(0, 5), 10);
    ImageViewport rect(0, 0, 1, 1);
    // The stream has five samples. A destination may start at 5, which appends, but not at 6. The
    // source span (4, 2) needs frame 5, one past the last. In time the stream is 50 ms long, so a
    // destination at 51 ms is past the end too.
    FrameSViewport pastEnd(6, 2), two(0, 2), three(0, 3), srcTooLong(4, 2);
    TimeSViewport timeTwo(0, 2), lateTime(51, 2);
    struct Case {
        const char* name;
        const Viewport& dst;
        const Viewport& srcSpan;
        SimpleMStreamHandle& source;
        exceptionCode code;
    } cases[] = {
        {"other media type", two, two, audio, streamHandleTypeMismatch},
        {"destination not a span", rect, two, src, invalidDestinationViewport},
        {"destination past the end", pastEnd, two, src, invalidDestinationViewport},
        {"destination time past the end", lateTime, two, src, invalidDestinationViewport},
        {"source not a span", two, rect, src, invalidSourceViewport},
        {"source past the end", two, srcTooLong, src, invalidSourceViewport},
        {"kinds differ", two, timeTwo, src, viewportTypeMismatch},
        {"lengths differ", two, three, src, viewportTypeMismatch},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(codeOf([&] { h.pasteSpan(c.dst, c.srcSpan, c.source); }), c.code) << c.name;
        // A refused paste must leave the destination untouched, because all rows run against the
        // same h and the append below starts from its original five samples.
        EXPECT_EQ(h.content(), range(0, 5)) << c.name;
    }
    h.pasteSpan(FrameSViewport(5, 2), two, src); // at the end: appends
    EXPECT_EQ(h.content(), bytes({0, 1, 2, 3, 4, 10, 11}));
}

// ---- typed streams --------------------------------------------------------------------------

TEST_F(StreamModel, TypedStreamsHoldOnlyTheirMediaType) {
    EXPECT_EQ(codeOf([] { VideoStream s(nullptr); }), nullPointer);
    // The stream gets a bare pointer while the unique_ptr keeps ownership. A constructor that
    // throws must therefore leave the handle alone, or it would be deleted twice.
    auto audio = std::make_unique<FakeStreamHandle>(A, range(0, 2));
    EXPECT_EQ(codeOf([&] { VideoStream s(audio.get()); }), invalidHandle);
    auto video = std::make_unique<FakeStreamHandle>(V, range(0, 2));
    EXPECT_EQ(codeOf([&] { AudioStream s(video.get()); }), invalidHandle);
    // Here ownership passes to the stream, which deletes the handle at the end. The refused
    // setHandle after it must keep the old handle in place, as the media type check shows.
    VideoStream s(video.release());
    EXPECT_EQ(codeOf([&] { s.setHandle(audio.get()); }), invalidHandle);
    EXPECT_EQ(s.handle()->mediaType(), V);
}

TEST_F(StreamModel, DestroyRefusesAStreamWithItsHandle) {
    auto* s = new VideoStream(FakeStreamHandle::numbered(V, 2));
    EXPECT_EQ(codeOf([&] { SimpleMStream::destroy(s); }), streamHandleStillOpen);
    // The handle needs an owner before it is detached, since setHandle(nullptr) does not delete
    // it. With no handle left, destroy accepts the stream. The refused call before this must not
    // have freed s, which is still used here.
    std::unique_ptr<SimpleMStreamHandle> h(s->handle());
    s->setHandle(nullptr);
    SimpleMStream::destroy(s);
}

TEST_F(StreamModel, StreamEditsCheckTheOtherObject) {
    VideoStream s(FakeStreamHandle::numbered(V, 4));
    VideoStream t(FakeStreamHandle::numbered(V, 1));
    CompositeMStream c;
    RgbImage<uchar> image(1, 1);
    FrameSViewport span(0, 2);
    // Two levels of mismatch: an image is no stream at all and gives mediaObjectTypeMismatch,
    // while a composite is a stream but not a simple one and gives mediaStreamTypeMismatch.
    EXPECT_EQ(codeOf([&] { s.copyTo(span, image); }), mediaObjectTypeMismatch);
    EXPECT_EQ(codeOf([&] { s.copyTo(span, c); }), mediaStreamTypeMismatch);
    EXPECT_EQ(codeOf([&] { s.paste(span, span, c); }), mediaStreamTypeMismatch);
    EXPECT_EQ(codeOf([&] { s.append(c); }), mediaStreamTypeMismatch);
    // The copy replaces the one sample of t by two, and the append then brings s from 4 to 6
    // samples.
    s.copyTo(span, t);
    EXPECT_EQ(static_cast<FakeStreamHandle*>(t.handle())->content(), bytes({0, 1}));
    s.append(t);
    EXPECT_EQ(s.handle()->sampleCount(), 6u);
    std::unique_ptr<MediaObject> part = s.extract(FrameSViewport(1, 2));
    auto& ps = dynamic_cast<VideoStream&>(*part);
    EXPECT_EQ(static_cast<FakeStreamHandle*>(ps.handle())->content(), bytes({1, 2}));
    std::unique_ptr<MediaObject> empty = s.newMediaObject(0, 0);
    EXPECT_EQ(dynamic_cast<VideoStream&>(*empty).handle()->sampleCount(), 0u);
}

// ---- composites -----------------------------------------------------------------------------

// Video 0 (40 ms frames, 20 frames), video 1 (40 ms, 20 frames), audio (1 ms samples).
std::unique_ptr<CompositeMStream> movie(ulong audioMs = 820) {
    // Both videos last 20 * 40 = 800 ms, so the default audio runs 20 ms longer. Passing 0 leaves
    // the audio stream out altogether. The composite takes over the streams, and no master is set,
    // so a test that needs one has to choose it.
    auto c = std::make_unique<CompositeMStream>();
    c->addStream(new VideoStream(FakeStreamHandle::numbered(V, 20, 40)));
    c->addStream(new VideoStream(FakeStreamHandle::numbered(V, 20, 40)));
    if (audioMs > 0) {
        c->addStream(new AudioStream(FakeStreamHandle::numbered(A, audioMs, 1)));
    }
    return c;
}

TEST_F(StreamModel, MembersAreFoundByTypeAndPosition) {
    auto c = movie();
    // getStream counts among the streams of one type, streamAt among all of them: audio 0 is the
    // stream at position 2. Asking for video 2 fails although position 2 exists, because that
    // position holds audio.
    EXPECT_EQ(c->getStream(0, V), c->streamAt(0));
    EXPECT_EQ(c->getStream(1, V), c->streamAt(1));
    EXPECT_EQ(c->getStream(0, A), c->streamAt(2));
    EXPECT_EQ(codeOf([&] { c->getStream(2, V); }), invalidIndex);
    EXPECT_EQ(codeOf([&] { c->getStream(3, V); }), invalidIndex);
    auto silent = movie(0);
    EXPECT_EQ(codeOf([&] { silent->getStream(0, A); }), invalidIndex);
    EXPECT_EQ(c->indexOf(c->streamAt(2)), 2u);
    EXPECT_EQ(codeOf([&] { c->indexOf(nullptr); }), nullPointer);
    // A stream of another composite is a valid object but not a member here, so it can neither be
    // looked up nor become the master.
    EXPECT_EQ(codeOf([&] { c->indexOf(silent->streamAt(0)); }), notASimpleStream);
    EXPECT_EQ(codeOf([&] { c->setMaster(silent->streamAt(0)); }), invalidMasterStream);
    EXPECT_EQ(codeOf([&] { c->setMaster(nullptr); }), invalidMasterStream);
    EXPECT_EQ(codeOf([&] { c->addStream(nullptr); }), nullPointer);
    EXPECT_EQ(codeOf([&] { c->removeStream(3); }), invalidIndex);
}

TEST_F(StreamModel, RemovingTheMasterClearsIt) {
    auto c = movie();
    EXPECT_EQ(c->setMaster(c->streamAt(1)), 1u);
    // The removed stream goes to the caller, who now owns it together with its handle. Since it
    // was the master, the composite is left without one, and a span counted in frames can no
    // longer be turned into time.
    std::unique_ptr<SimpleMStream> gone = c->removeStream(1);
    EXPECT_EQ(c->master(), nullptr);
    EXPECT_EQ(c->streamCount(), 2u);
    EXPECT_EQ(codeOf([&] { c->extract(FrameSViewport(0, 1)); }), invalidMasterStream);
    TimeSViewport t(0, 1);
    EXPECT_EQ(codeOf([&] { c->toTimeSpan(FrameSViewport(0, 1), t); }), invalidMasterStream);
}

TEST_F(StreamModel, CompatibilityIsMemberTypesInOrder) {
    auto a = movie();
    auto b = movie();
    EXPECT_TRUE(a->isCompatible(*b));
    EXPECT_TRUE(CompositeMStream().isCompatible(CompositeMStream()));
    // Same member types in a different order: video, audio against audio, video. The composite
    // from movie() fails against va for another reason, having three members to its two.
    CompositeMStream va, av;
    va.addStream(new VideoStream(FakeStreamHandle::numbered(V, 5)));
    va.addStream(new AudioStream(FakeStreamHandle::numbered(A, 5)));
    av.addStream(new AudioStream(FakeStreamHandle::numbered(A, 5)));
    av.addStream(new VideoStream(FakeStreamHandle::numbered(V, 5)));
    EXPECT_FALSE(va.isCompatible(av));
    EXPECT_FALSE(a->isCompatible(va));
    // With a master set, the refusal below can come from the member types alone and not from a
    // missing master.
    va.setMaster(va.streamAt(0));
    EXPECT_EQ(codeOf([&] { va.copyTo(FrameSViewport(0, 1), av); }), incompatibleCompositeStreams);
    EXPECT_EQ(codeOf([&] { va.append(av); }), incompatibleCompositeStreams);
    VideoStream simple(FakeStreamHandle::numbered(V, 5));
    EXPECT_EQ(codeOf([&] { va.copyTo(FrameSViewport(0, 1), simple); }), mediaStreamTypeMismatch);
}

TEST_F(StreamModel, TimeSpanRunsToJustBeforeTheNextFrame) {
    struct Case {
        const char* name;
        ulong audioMs;
        ulong first, count;
        ulong t0, t1;
    } cases[] = {
        {"middle", 820, 10, 10, 400, 799},
        {"last frame, audio longer", 820, 19, 1, 760, 799},
        {"last frame, audio shorter", 790, 19, 1, 760, 789},
        {"audio ends inside the first frame", 770, 19, 1, 760, 769},
        {"audio ends 1 ms into the frame", 761, 19, 1, 760, 760},
    };
    for (const Case& c : cases) {
        auto m = movie(c.audioMs);
        m->setMaster(m->streamAt(0));
        // The starting value is only a placeholder, as toTimeSpan writes its result into t.
        TimeSViewport t(0, 1);
        m->toTimeSpan(FrameSViewport(c.first, c.count), t);
        EXPECT_EQ(t.first(), c.t0) << c.name;
        EXPECT_EQ(t.last(), c.t1) << c.name;
    }
    // Frame 18 starts at 18 * 40 = 720 ms, after the 700 ms of audio have ended, so no time is
    // left that the members share. Frame 20 does not exist in the master and fails earlier, as an
    // index error.
    auto m = movie(700);
    m->setMaster(m->streamAt(0));
    TimeSViewport t(0, 1);
    EXPECT_EQ(codeOf([&] { m->toTimeSpan(FrameSViewport(18, 1), t); }), invalidViewport);
    EXPECT_EQ(codeOf([&] { m->toTimeSpan(FrameSViewport(20, 1), t); }), invalidIndex);
}

TEST_F(StreamModel, ExtractCutsTheMasterByFramesAndTheOthersByTime) {
    auto m = movie();
    // The master's frames 10 to 19 are converted to 400..799 ms, and the other members are cut by
    // that time. The audio has one sample per millisecond and so gives 400 samples. The extracted
    // composite has no master of its own.
    m->setMaster(m->streamAt(1));
    std::unique_ptr<MediaObject> part = m->extract(FrameSViewport(10, 10));
    auto& c = dynamic_cast<CompositeMStream&>(*part);
    ASSERT_EQ(c.streamCount(), 3u);
    EXPECT_EQ(c.master(), nullptr);
    auto content = [&](ulong i) {
        return static_cast<FakeStreamHandle*>(c.streamAt(i)->handle())->content();
    };
    EXPECT_EQ(content(0), range(10, 20)); // by time: 400..799 ms
    EXPECT_EQ(content(1), range(10, 20));
    EXPECT_EQ(content(2), range(400, 800)); // wraps in bytes, as the fake stores them
    EXPECT_EQ(codeOf([&] { m->extract(FrameDSViewport(0, 2, 1)); }), invalidSourceViewport);
    EXPECT_EQ(codeOf([&] { m->extract(ImageViewport(0, 0, 1, 1)); }), invalidSourceViewport);
    // With no members there is nothing to convert, so the missing master does not matter and an
    // empty composite comes back.
    std::unique_ptr<MediaObject> none = CompositeMStream().extract(FrameSViewport(0, 1));
    EXPECT_EQ(dynamic_cast<CompositeMStream&>(*none).streamCount(), 0u);

    // A member that fails after others were extracted takes the partial result with it.
    const int before = FakeStreamHandle::live;
    // Audio is the last member, so both videos come before it. The detached handle still counts as
    // live, which keeps the comparison with the earlier count exact.
    SimpleMStreamHandle* detached = m->streamAt(2)->handle();
    m->streamAt(2)->setHandle(nullptr);
    EXPECT_EQ(codeOf([&] { m->extract(TimeSViewport(0, 100)); }), invalidHandle);
    EXPECT_EQ(codeOf([&] { m->newMediaObject(0, 0); }), invalidHandle);
    EXPECT_EQ(FakeStreamHandle::live, before);
    // Gives the handle back to its stream, which deletes it along with m. Left detached, it would
    // leak and TearDown would report it.
    m->streamAt(2)->setHandle(detached);
}

TEST_F(StreamModel, CompositeCopyPasteAppendPairMembersByPosition) {
    auto m = movie();
    m->setMaster(m->streamAt(0));
    std::unique_ptr<MediaObject> made = m->newMediaObject(0, 0);
    auto& n = dynamic_cast<CompositeMStream&>(*made);
    ASSERT_EQ(n.streamCount(), 3u);
    EXPECT_EQ(n.master(), nullptr);
    EXPECT_EQ(n.streamAt(2)->handle()->mediaType(), A);
    // Two frames are 80 ms, hence 80 audio samples. Appending the whole movie then gives 2 + 20 =
    // 22 frames and 80 + 820 = 900 audio samples.
    m->copyTo(FrameSViewport(0, 2), n);
    EXPECT_EQ(n.streamAt(0)->handle()->sampleCount(), 2u);
    EXPECT_EQ(n.streamAt(2)->handle()->sampleCount(), 80u);
    n.append(*m);
    EXPECT_EQ(n.streamAt(1)->handle()->sampleCount(), 22u);
    EXPECT_EQ(n.streamAt(2)->handle()->sampleCount(), 900u);
    // The new composite came without a master, and paste needs one to turn the destination frames
    // into time. Frame 0 becomes 0..39 ms here and frame 5 becomes 200..239 ms in the source, so
    // 40 audio samples replace 40 and the length stays 900.
    n.setMaster(n.streamAt(0));
    n.paste(FrameSViewport(0, 1), FrameSViewport(5, 1), *m);
    auto content = [&](ulong i) {
        return static_cast<FakeStreamHandle*>(n.streamAt(i)->handle())->content();
    };
    EXPECT_EQ(content(0)[0], 5);
    EXPECT_EQ(content(1)[0], 5);
    EXPECT_EQ(content(2)[0], 200); // 200 ms of audio replaced the first 40
    EXPECT_EQ(content(2).size(), 900u);
    // An empty composite copies nothing, even without a master.
    CompositeMStream e1, e2;
    e1.copyTo(FrameSViewport(0, 1), e2);
}

// ---- iterator -------------------------------------------------------------------------------

TEST_F(StreamModel, IteratorVisitsEveryStepUpToLast) {
    struct Case {
        ulong first, count, step;
        std::vector<ulong> visited;
    } cases[] = {
        {0, 10, 3, {0, 3, 6, 9}},
        {0, 11, 3, {0, 3, 6, 9}},
        {5, 1, 7, {5}},
        {2, 18, 1, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
    };
    for (const Case& c : cases) {
        // The stream owns the handle; this pointer is kept to read its counters after the walk.
        auto* handle = FakeStreamHandle::numbered(V, 20);
        VideoStream s(handle);
        std::unique_ptr<FrameSMSIterator> it =
            s.newFrameIterator(FrameDSViewport(c.first, c.count, c.step));
        std::vector<ulong> visited;
        MediaFrame* first = it->currentFrame();
        for (;;) {
            MediaFrame* f = it->currentFrame();
            EXPECT_EQ(f, first) << "one frame object for the walk";
            // A numbered handle stores each sample's own index as its value, so the pixel tells
            // which frame was really decoded.
            EXPECT_EQ(static_cast<RgbImage<uchar>*>(f)->sample(0, 0, 0), it->position());
            visited.push_back(it->position());
            // Stops before advance() would step past the last frame of the span.
            if (it->span().last() < it->position() + it->span().step()) {
                break;
            }
            it->advance();
        }
        EXPECT_EQ(visited, c.visited);
        // The first frame is created and each later one is read into that same object. Four
        // visited frames therefore mean one new frame and three refills.
        EXPECT_EQ(handle->newFrames, 1);
        EXPECT_EQ(handle->refills, static_cast<int>(c.visited.size()) - 1);
    }
}

TEST_F(StreamModel, IteratorDecodesOnlyAfterAMove) {
    auto* handle = FakeStreamHandle::numbered(V, 20);
    VideoStream s(handle);
    FrameSMSIterator it(&s, FrameDSViewport(4, 3, 2));
    // Building the iterator decodes nothing. The first currentFrame() decodes, and the second one,
    // without an advance() in between, reuses that result.
    EXPECT_EQ(handle->newFrames, 0);
    it.currentFrame();
    it.currentFrame();
    EXPECT_EQ(handle->newFrames + handle->refills, 1);
}

TEST_F(StreamModel, IteratorSpanMustLieInsideTheStream) {
    VideoStream s(FakeStreamHandle::numbered(V, 10));
    // Length 11 from frame 0 would reach frame 10 of a stream that ends at 9. The span of length
    // 10 further down is the largest that fits.
    EXPECT_EQ(codeOf([&] { FrameSMSIterator(&s, FrameDSViewport(0, 11, 1)); }), invalidViewport);
    EXPECT_EQ(codeOf([&] { FrameSMSIterator(nullptr, FrameDSViewport(0, 1, 1)); }), nullPointer);
    FrameSMSIterator ok(&s, FrameDSViewport(0, 10, 1));
    EXPECT_EQ(ok.span().last(), 9u);
}

} // namespace
} // namespace Quadrel
