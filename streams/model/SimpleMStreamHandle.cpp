#include "streams/model/SimpleMStreamHandle.h"

#include "media/MediaObject.h"
#include "media/exceptionCode.h"

namespace Quadrel {

namespace {

const StreamViewport<ulong>* asStreamSpan(const Viewport& span) {
    if (!span.isStreamViewport()) {
        return nullptr;
    }
    // The cast itself is unchecked and rests on isStreamViewport() alone; null tells the caller
    // that the viewport is of another sort.
    return static_cast<const StreamViewport<ulong>*>(&span);
}

} // namespace

ulong SimpleMStreamHandle::timeToSample(ulong ms) const {
    if (ms >= duration()) {
        throw invalidTimeIndex;
    }
    return timeToSampleImpl(ms);
}

ulong SimpleMStreamHandle::sampleToTime(ulong position) const {
    if (position >= sampleCount()) {
        throw invalidIndex;
    }
    return sampleToTimeImpl(position);
}

void SimpleMStreamHandle::checkFrameKind(const MediaFrame& frame) const {
    if (mediaType() == VIDEO && frame.isAudio()) {
        throw notAnImage;
    }
    if (mediaType() == AUDIO && !frame.isAudio()) {
        throw notAnAudioFrame;
    }
}

void SimpleMStreamHandle::readFrameInto(ulong position, MediaFrame& frame) {
    if (position >= sampleCount()) {
        throw invalidIndex;
    }
    checkFrameKind(frame);
    readFrameIntoImpl(position, frame);
}

std::unique_ptr<MediaFrame> SimpleMStreamHandle::readFrame(ulong position) {
    if (position >= sampleCount()) {
        throw invalidIndex;
    }
    return readFrameImpl(position);
}

const void* SimpleMStreamHandle::readBitmap(ulong position) {
    if (position >= sampleCount()) {
        throw invalidIndex;
    }
    return readBitmapImpl(position);
}

const void* SimpleMStreamHandle::readGreyFrame(ulong position) {
    if (position >= sampleCount()) {
        throw invalidIndex;
    }
    return readGreyFrameImpl(position);
}

void SimpleMStreamHandle::writeFrame(ulong position, const MediaFrame& frame) {
    // Unlike in the reads, position may equal sampleCount(): with 10 frames, 9 replaces the last
    // one, 10 appends and 11 throws.
    if (position > sampleCount()) {
        throw invalidIndex;
    }
    checkFrameKind(frame);
    writeFrameImpl(position, frame);
}

void SimpleMStreamHandle::checkSameKind(const SimpleMStreamHandle& other) const {
    if (other.mediaType() != mediaType() || other.containerKind() != containerKind()) {
        throw streamHandleTypeMismatch;
    }
}

bool SimpleMStreamHandle::spanFits(const Viewport& span) const {
    const StreamViewport<ulong>* s = asStreamSpan(span);
    if (s == nullptr) {
        return false;
    }
    switch (s->spanKind()) {
    case 0:
        return s->last() < sampleCount();
    case 1:
        return s->last() < duration();
    default:
        return false;
    }
}

void SimpleMStreamHandle::copySpanTo(const Viewport& span, SimpleMStreamHandle& target) {
    checkSameKind(target);
    if (!spanFits(span)) {
        throw invalidSourceViewport;
    }
    copySpanToImpl(span, target);
}

std::unique_ptr<SimpleMStreamHandle> SimpleMStreamHandle::extractSpan(const Viewport& span) {
    // Tested here as well as in copySpanTo, so that a bad span fails before a new handle is made.
    if (!spanFits(span)) {
        throw invalidSourceViewport;
    }
    std::unique_ptr<SimpleMStreamHandle> result = newEmptyHandle();
    if (!result) {
        throw notEnoughMemory;
    }
    copySpanTo(span, *result); // on failure the new handle goes with the unwinding
    return result;
}

void SimpleMStreamHandle::pasteSpan(const Viewport& destination, const Viewport& sourceSpan,
                                    SimpleMStreamHandle& source) {
    checkSameKind(source);
    const StreamViewport<ulong>* d = asStreamSpan(destination);
    // Only the start is bounded, because a paste may run past the end. With 10 frames, [10, 14] is
    // accepted and appends, while [11, 15] would leave a gap and is refused.
    bool destinationFits = d != nullptr && ((d->spanKind() == 0 && d->first() <= sampleCount()) ||
                                            (d->spanKind() == 1 && d->first() <= duration()));
    if (!destinationFits) {
        throw invalidDestinationViewport;
    }
    if (!source.spanFits(sourceSpan)) {
        throw invalidSourceViewport;
    }
    const StreamViewport<ulong>* s = asStreamSpan(sourceSpan);
    // s is not null here, since spanFits accepted sourceSpan. Both spans must use the same unit
    // and be equally long: [5, 9] can take [0, 4].
    if (d->spanKind() != s->spanKind() || d->last() - d->first() != s->last() - s->first()) {
        throw viewportTypeMismatch;
    }
    pasteSpanImpl(destination, sourceSpan, source);
}

void SimpleMStreamHandle::appendHandle(SimpleMStreamHandle& source) {
    checkSameKind(source);
    appendHandleImpl(source);
}

void SimpleMStreamHandle::spanToSamples(const Viewport& span, ulong& start, ulong& count) const {
    const StreamViewport<ulong>* s = asStreamSpan(span);
    if (s->spanKind() == 0) {
        start = s->first();
        count = s->last() - s->first() + 1;
        return;
    }
    start = timeToSample(s->first());
    ulong end = timeToSample(s->last());
    // Looking one millisecond further finds all samples that fall into the last one. At 8 samples
    // per ms, [0, 1] gives start 0, end 8 and next 16, so 16 samples. At 40 ms per frame, [0, 50]
    // gives end 1 and next 1, so the frame at end is added by hand: 2 frames. At the very last
    // millisecond timeToSample would throw for the next one, so sampleCount() closes the range.
    ulong next = s->last() < duration() - 1 ? timeToSample(s->last() + 1) : sampleCount();
    count = next == end ? end - start + 1 : next - start;
}

} // namespace Quadrel
