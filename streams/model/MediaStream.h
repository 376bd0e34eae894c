// Streams of frames. A SimpleMStream is a typed shell around the handle that reads and edits
// one stream of a file; a CompositeMStream is an ordered set of simple streams (a movie) with
// one of them, the master, giving meaning to frame spans.
#pragma once

#include "media/MediaObject.h"
#include "media/PtrContainers.h"
#include "media/Viewport.h"
#include "streams/model/SimpleMStreamHandle.h"

#include <memory>

namespace Quadrel {

class FrameSMSIterator;

class MediaStream : public MediaObject {
public:
    bool isStream() const override { return true; }
    virtual bool isComposite() const = 0;
    // Appends the content of stream (of the same family) to this one.
    virtual void append(MediaStream& stream);

protected:
    // Checks of copyTo and paste: 24 when other is no stream, 23 when it is of the other family.
    void checkPartner(const MediaObject& other) const;
};

class SimpleMStream : public MediaStream {
public:
    // The handle is borrowed: the I/O object that opened the stream detaches and releases it
    // before the stream is deleted (close). A destructor cannot report the broken protocol,
    // so a stream destroyed with its handle still attached frees the handle rather than leak
    // it; destroy() is the checked deletion.
    ~SimpleMStream() override;
    // Deletes stream, or raises 13 and leaves it alone while it still has a handle.
    static void destroy(SimpleMStream* stream);

    bool isComposite() const override { return false; }
    std::unique_ptr<MediaObject> newMediaObject(ulong, ulong) const override;
    void copyTo(const Viewport& span, MediaObject& destination) const override;
    std::unique_ptr<MediaObject> extract(const Viewport& span) const override;
    void paste(const Viewport& destination, const Viewport& sourceSpan,
               const MediaObject& source) override;
    void append(MediaStream& stream) override;

    SimpleMStreamHandle* handle() const { return m_handle; }
    // Attaches handle (borrowed), or detaches with null.
    virtual void setHandle(SimpleMStreamHandle* handle);

    // A new iterator over every step-th frame of span; the caller owns it.
    std::unique_ptr<FrameSMSIterator> newFrameIterator(const FrameDSViewport& span);

protected:
    SimpleMStream() = default;
    // A new empty stream of this class on handle (borrowed).
    virtual std::unique_ptr<SimpleMStream> newOnHandle(SimpleMStreamHandle* handle) const = 0;

    SimpleMStreamHandle* m_handle = nullptr;

private:
    std::unique_ptr<MediaObject> wrapNewHandle(std::unique_ptr<SimpleMStreamHandle> handle) const;
};

// Holds only video handles (mediaType 0).
class VideoStream : public SimpleMStream {
public:
    explicit VideoStream(SimpleMStreamHandle* handle); // null 1, not video 42
    void setHandle(SimpleMStreamHandle* handle) override;

protected:
    std::unique_ptr<SimpleMStream> newOnHandle(SimpleMStreamHandle* handle) const override;
};

// Holds only audio handles (mediaType 1).
class AudioStream : public SimpleMStream {
public:
    explicit AudioStream(SimpleMStreamHandle* handle); // null 1, not audio 42
    void setHandle(SimpleMStreamHandle* handle) override;

protected:
    std::unique_ptr<SimpleMStream> newOnHandle(SimpleMStreamHandle* handle) const override;
};

class CompositeMStream : public MediaStream {
public:
    CompositeMStream() = default;
    // Deletes every member (see ~SimpleMStream for members whose handle is still attached).
    ~CompositeMStream() override;
    CompositeMStream(const CompositeMStream&) = delete;
    CompositeMStream& operator=(const CompositeMStream&) = delete;

    bool isComposite() const override { return true; }
    // A composite of each member's new empty stream, without master.
    std::unique_ptr<MediaObject> newMediaObject(ulong, ulong) const override;
    void copyTo(const Viewport& span, MediaObject& destination) const override;
    std::unique_ptr<MediaObject> extract(const Viewport& span) const override;
    void paste(const Viewport& destination, const Viewport& sourceSpan,
               const MediaObject& source) override;
    void append(MediaStream& stream) override;

    // Takes ownership of stream when it succeeds (null 1, no memory 2).
    void addStream(SimpleMStream* stream);
    // Hands member index back to the caller (no such member 28); clears master if it was.
    std::unique_ptr<SimpleMStream> removeStream(ulong index);
    // Members handed out by pointer stay owned by the composite.
    ulong indexOf(const SimpleMStream* stream) const;  // null 1, no member 47
    ulong setMaster(SimpleMStream* stream);            // not a member 39
    SimpleMStream* master() const { return m_master; } // null until setMaster
    ulong streamCount() const { return m_streams.size(); }
    // Member i in member order (no such member 28).
    SimpleMStream* streamAt(ulong i) const;
    // The i-th member whose handle has mediaType (0 video, 1 audio); none 28.
    SimpleMStream* getStream(ulong i, ulong mediaType) const;
    // Same member count and, position by position, the same media types.
    bool isCompatible(const CompositeMStream& other) const;
    // The time span from the start of master frame first to just before the frame after
    // last, clipped to the shortest member: a span ending with the last frame ends with the
    // last millisecond (no master 39, frames outside the master 28, nothing left 30).
    void toTimeSpan(const StreamViewport<ulong>& frames, TimeSViewport& time) const;

private:
    // The span each non-master member receives (45 for a span of the wrong kind).
    TimeSViewport memberSpan(const Viewport& span) const;
    // The time span each non-master member of an extract is cut to (before its own clipping).
    TimeSViewport extractSpan(const Viewport& span) const;
    static const CompositeMStream& asPartner(const MediaObject& other);

    ListOfPtrs<SimpleMStream> m_streams; // owned
    SimpleMStream* m_master = nullptr;
};

} // namespace Quadrel
