#include "streams/model/MediaStream.h"

#include "media/allocate.h"
#include "media/exceptionCode.h"
#include "streams/model/FrameSMSIterator.h"

#include <new>

namespace Quadrel {

namespace {

// A new composite, without master, of one stream made by part from each member in member
// order. On any failure the streams made so far go with the unfinished composite.
template <class Part>
std::unique_ptr<MediaObject> compositeOfParts(const ListOfPtrs<SimpleMStream>& members, Part part) {
    try {
        auto result = std::make_unique<CompositeMStream>();
        for (const SimpleMStream* s : members) {
            std::unique_ptr<MediaObject> made = part(*s);
            // The composite is given the raw pointer while made still owns the stream, so if
            // addStream raises, made frees it. The cast requires part to return a simple stream.
            result->addStream(static_cast<SimpleMStream*>(made.get()));
            made.release(); // owned by the composite now
        }
        return result;
    } catch (const std::bad_alloc&) {
        throw notEnoughMemory;
    }
}

// Turns a detached stream into invalidHandle instead of a null dereference. A const stream still
// yields a handle that can be changed.
SimpleMStreamHandle& handleOf(const SimpleMStream& stream) {
    if (stream.handle() == nullptr) {
        throw invalidHandle;
    }
    return *stream.handle();
}

} // namespace

// ---- MediaStream ---------------------------------------------------------------------------

void MediaStream::checkPartner(const MediaObject& other) const {
    // The order matters: the cast below is valid only for a stream. Callers in turn rely on both
    // checks when they cast the partner to their own family without a further test.
    if (!other.isStream()) {
        throw mediaObjectTypeMismatch;
    }
    if (static_cast<const MediaStream&>(other).isComposite() != isComposite()) {
        throw mediaStreamTypeMismatch;
    }
}

void MediaStream::append(MediaStream& stream) {
    if (stream.isComposite() != isComposite()) {
        throw mediaStreamTypeMismatch;
    }
}

// ---- SimpleMStream -------------------------------------------------------------------------

SimpleMStream::~SimpleMStream() {
    delete m_handle;
}

void SimpleMStream::destroy(SimpleMStream* stream) {
    // A null stream passes this test, and deleting null does nothing.
    if (stream != nullptr && stream->handle() != nullptr) {
        throw streamHandleStillOpen;
    }
    delete stream;
}

void SimpleMStream::setHandle(SimpleMStreamHandle* handle) {
    // The previous handle is not freed here; whoever replaces or detaches it must still release
    // it.
    m_handle = handle;
}

std::unique_ptr<MediaObject>
SimpleMStream::wrapNewHandle(std::unique_ptr<SimpleMStreamHandle> handle) const {
    std::unique_ptr<SimpleMStream> stream = newOnHandle(handle.get());
    handle.release(); // now held by the stream
    return stream;
}

// The two size arguments have no meaning for a stream and are ignored. A null from newEmptyHandle
// is reported as lack of memory.
std::unique_ptr<MediaObject> SimpleMStream::newMediaObject(ulong, ulong) const {
    std::unique_ptr<SimpleMStreamHandle> handle = handleOf(*this).newEmptyHandle();
    if (!handle) {
        throw notEnoughMemory;
    }
    return wrapNewHandle(std::move(handle));
}

void SimpleMStream::copyTo(const Viewport& span, MediaObject& destination) const {
    checkPartner(destination);
    auto& target = static_cast<SimpleMStream&>(destination);
    handleOf(*this).copySpanTo(span, handleOf(target));
}

std::unique_ptr<MediaObject> SimpleMStream::extract(const Viewport& span) const {
    return wrapNewHandle(handleOf(*this).extractSpan(span));
}

void SimpleMStream::paste(const Viewport& destination, const Viewport& sourceSpan,
                          const MediaObject& source) {
    // Must come before the cast, which is valid only for a simple stream.
    checkPartner(source);
    const auto& from = static_cast<const SimpleMStream&>(source);
    handleOf(*this).pasteSpan(destination, sourceSpan, handleOf(from));
}

void SimpleMStream::append(MediaStream& stream) {
    MediaStream::append(stream);
    handleOf(*this).appendHandle(handleOf(static_cast<SimpleMStream&>(stream)));
}

std::unique_ptr<FrameSMSIterator> SimpleMStream::newFrameIterator(const FrameDSViewport& span) {
    return makeOwned<FrameSMSIterator>(this, span);
}

// ---- VideoStream / AudioStream -------------------------------------------------------------

namespace {

// Null passes, because setHandle uses it to detach; the constructors refuse null themselves.
void checkHandleType(const SimpleMStreamHandle* handle, ulong mediaType) {
    if (handle != nullptr && handle->mediaType() != mediaType) {
        throw invalidHandle;
    }
}

} // namespace

VideoStream::VideoStream(SimpleMStreamHandle* handle) {
    if (handle == nullptr) {
        throw nullPointer;
    }
    // The check must precede the assignment. If the constructor throws, the base destructor still
    // runs and deletes m_handle, which would free a handle the caller still owns; wrapNewHandle,
    // for one, would then free it twice.
    checkHandleType(handle, SimpleMStreamHandle::VIDEO);
    m_handle = handle;
}

void VideoStream::setHandle(SimpleMStreamHandle* handle) {
    checkHandleType(handle, SimpleMStreamHandle::VIDEO);
    m_handle = handle;
}

std::unique_ptr<SimpleMStream> VideoStream::newOnHandle(SimpleMStreamHandle* handle) const {
    return makeOwned<VideoStream>(handle);
}

AudioStream::AudioStream(SimpleMStreamHandle* handle) {
    if (handle == nullptr) {
        throw nullPointer;
    }
    // Checked before the assignment for the same reason as in VideoStream: a refused handle stays
    // with the caller.
    checkHandleType(handle, SimpleMStreamHandle::AUDIO);
    m_handle = handle;
}

void AudioStream::setHandle(SimpleMStreamHandle* handle) {
    checkHandleType(handle, SimpleMStreamHandle::AUDIO);
    m_handle = handle;
}

std::unique_ptr<SimpleMStream> AudioStream::newOnHandle(SimpleMStreamHandle* handle) const {
    return makeOwned<AudioStream>(handle);
}

// ---- CompositeMStream ----------------------------------------------------------------------

CompositeMStream::~CompositeMStream() {
    // The list holds plain pointers, so the members are deleted here. A stream must therefore be
    // in the list only once and in no other composite.
    for (SimpleMStream* s : m_streams) {
        delete s;
    }
}

void CompositeMStream::addStream(SimpleMStream* stream) {
    if (stream == nullptr) {
        throw nullPointer;
    }
    m_streams.addTail(stream);
}

std::unique_ptr<SimpleMStream> CompositeMStream::removeStream(ulong index) {
    if (index >= m_streams.size()) {
        throw invalidIndex;
    }
    auto where = std::next(m_streams.begin(), index);
    // Ownership is taken before the entry leaves the list. The members behind it move down by one,
    // so indexes obtained earlier may no longer fit.
    std::unique_ptr<SimpleMStream> stream(*where);
    m_streams.removeAt(where);
    // Without this, master would point to a stream the composite no longer owns.
    if (m_master == stream.get()) {
        m_master = nullptr;
    }
    return stream;
}

// Compares addresses, not contents, so only the very object that was added is found.
ulong CompositeMStream::indexOf(const SimpleMStream* stream) const {
    if (stream == nullptr) {
        throw nullPointer;
    }
    ulong index = 0;
    for (const SimpleMStream* s : m_streams) {
        if (s == stream) {
            return index;
        }
        ++index;
    }
    throw notASimpleStream;
}

ulong CompositeMStream::setMaster(SimpleMStream* stream) {
    ulong index = 0;
    try {
        index = indexOf(stream);
    } catch (exceptionCode) {
        // Both failures of indexOf, null and not a member, become this one code, and the previous
        // master stays in place. Null therefore cannot be used to clear the master.
        throw invalidMasterStream;
    }
    m_master = stream;
    return index;
}

SimpleMStream* CompositeMStream::streamAt(ulong i) const {
    if (i >= m_streams.size()) {
        throw invalidIndex;
    }
    return m_streams.at(i);
}

SimpleMStream* CompositeMStream::getStream(ulong i, ulong mediaType) const {
    // There cannot be more members of one type than members in all, so such an index is refused
    // without a search.
    if (i >= m_streams.size()) {
        throw invalidIndex;
    }
    ulong seen = 0;
    for (SimpleMStream* s : m_streams) {
        // Detached members have no type and are not counted. With members video, audio, audio,
        // index 1 of the audio type gives the third member.
        if (s->handle() != nullptr && s->handle()->mediaType() == mediaType) {
            if (seen == i) {
                return s;
            }
            ++seen;
        }
    }
    throw invalidIndex;
}

bool CompositeMStream::isCompatible(const CompositeMStream& other) const {
    if (other.m_streams.size() != m_streams.size()) {
        return false;
    }
    for (ulong i = 0; i < m_streams.size(); ++i) {
        const SimpleMStreamHandle* a = m_streams.at(i)->handle();
        const SimpleMStreamHandle* b = other.m_streams.at(i)->handle();
        // A detached member on either side makes the pair incompatible, so after a true result
        // each member has a handle. Two empty composites are compatible.
        if (a == nullptr || b == nullptr || a->mediaType() != b->mediaType()) {
            return false;
        }
    }
    return true;
}

// Uses the master to turn frames into milliseconds. With frames 40 ms apart, frames 2 to 4 start
// at 80 and 160 and frame 5 at 200, so end is 200; a member lasting 190 ms lowers it to 190, and
// the result starts at 80 and counts 110.
void CompositeMStream::toTimeSpan(const StreamViewport<ulong>& frames, TimeSViewport& time) const {
    if (m_master == nullptr) {
        throw invalidMasterStream;
    }
    const SimpleMStreamHandle& master = handleOf(*m_master);
    ulong t0 = master.sampleToTime(frames.first());
    ulong t1 = master.sampleToTime(frames.last());
    // end: the first millisecond after the span (the next frame's start, or the end).
    ulong end = frames.last() + 1 < master.sampleCount() ? master.sampleToTime(frames.last() + 1)
                                                         : master.duration();
    for (const SimpleMStream* s : m_streams) {
        ulong d = handleOf(*s).duration();
        // Empty members, of duration 0, are passed over; otherwise one of them would leave nothing
        // of any span.
        if (d > 0 && end > d) {
            end = d;
        }
    }
    // Nothing is left when some member ends at or before the start of the first frame.
    if (end <= t0) {
        throw invalidViewport;
    }
    ulong last = end - 1 > t1 ? end - 1 : t1;
    time = TimeSViewport(t0, last - t0 + 1);
}

TimeSViewport CompositeMStream::memberSpan(const Viewport& span) const {
    if (!span.isStreamViewport()) {
        throw invalidSourceViewport;
    }
    const auto& s = static_cast<const StreamViewport<ulong>&>(span);
    switch (s.spanKind()) {
    // A time span is taken as it stands, without clipping to the members; only frame spans go
    // through toTimeSpan.
    case timeSpan:
        return TimeSViewport(s.first(), s.count());
    case frameSpan: {
        // The starting value is only a placeholder that toTimeSpan overwrites.
        TimeSViewport time(0, 1);
        toTimeSpan(s, time);
        return time;
    }
    default:
        throw invalidSourceViewport;
    }
}

// The cast is unchecked, so checkPartner must have accepted other first.
const CompositeMStream& CompositeMStream::asPartner(const MediaObject& other) {
    return static_cast<const CompositeMStream&>(other);
}

std::unique_ptr<MediaObject> CompositeMStream::newMediaObject(ulong, ulong) const {
    return compositeOfParts(m_streams,
                            [](const SimpleMStream& s) { return s.newMediaObject(0, 0); });
}

std::unique_ptr<MediaObject> CompositeMStream::extract(const Viewport& span) const {
    // An empty composite yields an empty composite, whatever the span.
    if (m_streams.isEmpty()) {
        return std::make_unique<CompositeMStream>();
    }
    const TimeSViewport time = extractSpan(span);
    return compositeOfParts(m_streams, [&](const SimpleMStream& s) -> std::unique_ptr<MediaObject> {
        // The master is cut by the caller's own span, so a frame span selects exact frames and is
        // not converted to time and back.
        if (&s == m_master) {
            return s.extract(span);
        }
        // A member that ends inside the span gives what it has, one that ends before it
        // gives an empty stream: a sound track a little shorter than the picture is common,
        // and the clips of the last scenes must still be made.
        const ulong d = handleOf(s).duration();
        // Times count from 0, so a member of duration d has its last millisecond at d - 1. For the
        // span 80 to 199, a member of 80 ms gives an empty stream, and one of 190 ms is cut from
        // 80 with a count of 110.
        if (time.first() >= d) {
            return s.newMediaObject(0, 0);
        }
        if (time.last() >= d) {
            return s.extract(TimeSViewport(time.first(), d - time.first()));
        }
        return s.extract(time);
    });
}

TimeSViewport CompositeMStream::extractSpan(const Viewport& span) const {
    if (!span.isStreamViewport()) {
        throw invalidSourceViewport;
    }
    const auto& s = static_cast<const StreamViewport<ulong>&>(span);
    // Only frame spans differ from memberSpan: there the shortest member would shorten the span
    // for all, whereas here a short member loses only its own tail.
    if (s.spanKind() != frameSpan) {
        return memberSpan(span);
    }
    // The frames' own time, clipped by the master alone; each member is clipped on its own.
    if (m_master == nullptr) {
        throw invalidMasterStream;
    }
    const SimpleMStreamHandle& master = handleOf(*m_master);
    const ulong t0 = master.sampleToTime(s.first());
    const ulong t1 = master.sampleToTime(s.last());
    // After the final frame there is no next start, so the duration closes the span. With ten
    // frames of 40 ms, frames 8 and 9 give t0 320, t1 360 and end 400, that is 320 to 399, a count
    // of 80.
    const ulong end =
        s.last() + 1 < master.sampleCount() ? master.sampleToTime(s.last() + 1) : master.duration();
    // When the next frame starts in the same or the next millisecond, the span ends at t1, so it
    // still includes the start of the last frame.
    const ulong last = end > t1 + 1 ? end - 1 : t1;
    return TimeSViewport(t0, last - t0 + 1);
}

void CompositeMStream::copyTo(const Viewport& span, MediaObject& destination) const {
    checkPartner(destination);
    auto& target = static_cast<CompositeMStream&>(destination);
    if (!isCompatible(target)) {
        throw incompatibleCompositeStreams;
    }
    // Returns before the span is looked at, so an empty composite needs neither a master nor a
    // valid span.
    if (m_streams.isEmpty()) {
        return;
    }
    TimeSViewport time = memberSpan(span);
    for (ulong i = 0; i < m_streams.size(); ++i) {
        // Which member gets the original span depends on this composite's master; the master of
        // the destination plays no part.
        const Viewport& own = m_streams.at(i) == m_master ? span : time;
        m_streams.at(i)->copyTo(own, *target.m_streams.at(i));
    }
}

void CompositeMStream::paste(const Viewport& destination, const Viewport& sourceSpan,
                             const MediaObject& source) {
    checkPartner(source);
    const CompositeMStream& from = asPartner(source);
    if (!isCompatible(from)) {
        throw incompatibleCompositeStreams;
    }
    // Each side converts its span with its own master. Both are worked out before the first paste,
    // because toTimeSpan reads members' durations, which pasting may change.
    TimeSViewport destinationTime = memberSpan(destination);
    TimeSViewport sourceTime = from.memberSpan(sourceSpan);
    for (ulong i = 0; i < m_streams.size(); ++i) {
        // The master of this composite, the one pasted into, decides which pair works with the
        // original spans.
        if (m_streams.at(i) == m_master) {
            m_streams.at(i)->paste(destination, sourceSpan, *from.m_streams.at(i));
        } else {
            m_streams.at(i)->paste(destinationTime, sourceTime, *from.m_streams.at(i));
        }
    }
}

// Joins the members pairwise by position. No span is involved, so neither composite needs a
// master.
void CompositeMStream::append(MediaStream& stream) {
    MediaStream::append(stream);
    auto& from = static_cast<CompositeMStream&>(stream);
    if (!isCompatible(from)) {
        throw incompatibleCompositeStreams;
    }
    for (ulong i = 0; i < m_streams.size(); ++i) {
        m_streams.at(i)->append(*from.m_streams.at(i));
    }
}

} // namespace Quadrel
