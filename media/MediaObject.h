// The root of every piece of media (frames and streams) and of single frames.
#pragma once

#include "media/Viewport.h"
#include "media/exceptionCode.h"
#include "media/types.h"

#include <memory>
#include <typeindex>

namespace Quadrel {

class MediaObject {
public:
    virtual ~MediaObject() = default;
    MediaObject(const MediaObject&) = delete;
    MediaObject& operator=(const MediaObject&) = delete;

    virtual bool isStream() const = 0;
    // A new, writable object of this kind with the given size (for audio frames: the sample
    // count; the second value is ignored). The caller owns it; some abstract kinds yield null.
    virtual std::unique_ptr<MediaObject> newMediaObject(ulong width, ulong height) const = 0;
    // Copies a region of this object into a destination of the region's size. Here: the
    // destination's isStream differs from this object's -> 24.
    virtual void copyTo(const Viewport& region, MediaObject& destination) const;
    // A new object holding a copy of the region; the caller owns it.
    virtual std::unique_ptr<MediaObject> extract(const Viewport& region) const = 0;
    // Copies a region of source into a region of this object. Here: the source's isStream
    // differs from this object's -> 24.
    virtual void paste(const Viewport& destinationRegion, const Viewport& sourceRegion,
                       const MediaObject& source);

protected:
    MediaObject() = default;
};

// One frame: an image or a block of audio.
//
// A writable frame owns its store and may be changed. A read-only frame (writable false) refers to
// a borrowed store: it is never written by any operation (7) and never frees the store.
class MediaFrame : public MediaObject {
public:
    bool isStream() const override { return false; }
    // Adds the frame checks, in order: isAudio differs -> 22; elementType differs -> 22;
    // destination not writable -> 7.
    void copyTo(const Viewport& region, MediaObject& destination) const override;
    // Adds the frame checks on the source (22, 22) and this frame writable (7).
    void paste(const Viewport& destinationRegion, const Viewport& sourceRegion,
               const MediaObject& source) override;

    virtual bool isAudio() const = 0;
    // Equal exactly when two frames have the same sample type.
    virtual std::type_index elementType() const = 0;

    bool writable() const noexcept { return m_writable; }

protected:
    explicit MediaFrame(bool writable = true) noexcept : m_writable(writable) {}
    void checkWritable() const {
        if (!m_writable) {
            throw readOnlyFrame;
        }
    }

private:
    bool m_writable;
};

// The frame behind an object that is not a stream; a stream (or a foreign object) raises 34.
const MediaFrame& asMediaFrame(const MediaObject& object);

} // namespace Quadrel
