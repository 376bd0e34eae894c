/*
 * Checks that two media objects fit together before a copy or paste; no samples move here. The
 * frame versions run the base check first, then compare kind and sample type, and test last that
 * the side being written is writable. The first failed check throws, leaving both objects
 * unchanged.
 */
#include "media/MediaObject.h"

namespace Quadrel {

void MediaObject::copyTo(const Viewport&, MediaObject& destination) const {
    if (destination.isStream() != isStream()) {
        throw mediaObjectTypeMismatch;
    }
}

void MediaObject::paste(const Viewport&, const Viewport&, const MediaObject& source) {
    if (source.isStream() != isStream()) {
        throw mediaObjectTypeMismatch;
    }
}

namespace {

// Both objects are known not to be streams here; a non-stream that is no frame is foreign.
const MediaFrame& otherFrame(const MediaObject& object) {
    const auto* frame = dynamic_cast<const MediaFrame*>(&object);
    if (frame == nullptr) {
        throw mediaObjectTypeMismatch;
    }
    return *frame;
}

} // namespace

void MediaFrame::copyTo(const Viewport& region, MediaObject& destination) const {
    // The qualified call avoids virtual dispatch, which would re-enter this override, and it rules
    // out streams before otherFrame casts.
    MediaObject::copyTo(region, destination);
    const MediaFrame& other = otherFrame(destination);
    if (other.isAudio() != isAudio() || other.elementType() != elementType()) {
        throw mediaFrameTypeMismatch;
    }
    // Only the destination is tested, so a read-only frame can still be copied from.
    other.checkWritable();
}

void MediaFrame::paste(const Viewport& destinationRegion, const Viewport& sourceRegion,
                       const MediaObject& source) {
    MediaObject::paste(destinationRegion, sourceRegion, source);
    const MediaFrame& other = otherFrame(source);
    if (other.isAudio() != isAudio() || other.elementType() != elementType()) {
        throw mediaFrameTypeMismatch;
    }
    checkWritable();
}

const MediaFrame& asMediaFrame(const MediaObject& object) {
    // The pointer cast yields null instead of throwing std::bad_cast, so streams and foreign
    // objects share one error.
    const auto* frame = object.isStream() ? nullptr : dynamic_cast<const MediaFrame*>(&object);
    if (frame == nullptr) {
        throw notAMediaFrame;
    }
    return *frame;
}

} // namespace Quadrel
