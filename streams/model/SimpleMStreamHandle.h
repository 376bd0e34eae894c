// The object behind a simple stream that really talks to the file: length, duration, time and
// sample conversions, frame decoding and the span edits. The public operations make the checks
// every handle shares and then call the protected ...Impl operation of the concrete handle.
#pragma once

#include "media/MediaObject.h"
#include "media/Viewport.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace Quadrel {

class MediaFrame;

class SimpleMStreamHandle {
public:
    static constexpr ulong VIDEO = 0;
    static constexpr ulong AUDIO = 1;
    static constexpr ulong AVI_CONTAINER = 0;

    virtual ~SimpleMStreamHandle() = default;
    SimpleMStreamHandle(const SimpleMStreamHandle&) = delete;
    SimpleMStreamHandle& operator=(const SimpleMStreamHandle&) = delete;

    virtual ulong duration() const = 0;    // milliseconds
    virtual ulong sampleCount() const = 0; // for video one sample is one frame
    virtual ulong mediaType() const = 0;   // VIDEO or AUDIO
    virtual ulong containerKind() const = 0;
    virtual ulong samplesPerFrame() const = 0;
    // A new handle of the same kind and format without content.
    virtual std::unique_ptr<SimpleMStreamHandle> newEmptyHandle() const = 0;

    ulong timeToSample(ulong ms) const;       // ms < duration, else 32
    ulong sampleToTime(ulong position) const; // position < sampleCount, else 28

    // Decodes the frame at position into an existing frame of the right kind.
    void readFrameInto(ulong position, MediaFrame& frame);
    // Decodes the frame at position into a new frame owned by the caller.
    std::unique_ptr<MediaFrame> readFrame(ulong position);
    // The decoded frame at position as the handle's packed bitmap (a BITMAPINFO block, valid
    // until the next read), or null for handles whose frames are not bitmaps.
    const void* readBitmap(ulong position);
    // The frame at position for its grey levels (bitmapGrey, bitmapGreyCounts): a block that
    // starts with the bitmap's header like readBitmap's, whose rows the handle may leave
    // unmade; readBitmap(position) next gives them. Handles without grey levels read the bitmap.
    const void* readGreyFrame(ulong position);
    // Frames from end on will not be read next, so they need not be decoded ahead; a no-op
    // for handles that do not decode ahead.
    virtual void limitReads(ulong /*end*/) {}
    // Keeps the decoded pictures of about the last frames frames that reads pass over (0: none),
    // for readKeptBitmap; a no-op for handles that keep none.
    virtual void keepDecoded(ulong /*frames*/) {}
    // The packed bitmap of frame position into out, like readBitmap's, when the decoder still
    // holds its picture from reading other frames; false otherwise. Unlike every other call
    // it may run on a second thread while the handle reads, for as long as nothing else changes
    // the handle.
    virtual bool readKeptBitmap(ulong /*position*/, std::vector<unsigned char>& /*out*/) {
        return false;
    }
    // Lets go of the pictures kept of frames before position.
    virtual void releaseKeptBefore(ulong /*position*/) {}
    // Reads of bitmaps also give their grey levels (bitmapGrey) where the handle can; a no-op
    // elsewhere.
    virtual void wantGrey(bool /*want*/) {}
    // The grey level of every pixel of the frame readBitmap or readGreyFrame read last,
    // (11 R + 16 G + 5 B) >> 5, width bytes a row from the top row; valid until the next read,
    // null when not given.
    virtual const std::uint8_t* bitmapGrey() const { return nullptr; }
    // How many pixels of that grey image have each of the 256 levels; null with bitmapGrey.
    virtual const std::uint32_t* bitmapGreyCounts() const { return nullptr; }
    // The pictures that decoding holds in flight take at most about bytes (fewer decoding
    // threads for larger pictures); a no-op for handles that do not decode.
    virtual void limitDecodingBytes(std::size_t /*bytes*/) {}
    // Lets go of what decoding holds (the decoder's pictures, frames decoded ahead); the next
    // read starts afresh from the nearest key frame. A no-op for handles that hold nothing.
    virtual void releaseDecoding() {}
    // Replaces the frame at position, or appends it when position = sampleCount.
    void writeFrame(ulong position, const MediaFrame& frame);

    // Replaces the whole content of target by span (frames/samples or milliseconds) of this.
    void copySpanTo(const Viewport& span, SimpleMStreamHandle& target);
    // A new handle holding span of this one; the caller owns it.
    std::unique_ptr<SimpleMStreamHandle> extractSpan(const Viewport& span);
    // Replaces destination of this by the source span of source; a destination starting at
    // the end appends.
    void pasteSpan(const Viewport& destination, const Viewport& sourceSpan,
                   SimpleMStreamHandle& source);
    // Appends the whole content of source.
    void appendHandle(SimpleMStreamHandle& source);

protected:
    SimpleMStreamHandle() = default;

    virtual ulong timeToSampleImpl(ulong ms) const = 0;
    virtual ulong sampleToTimeImpl(ulong position) const = 0;
    virtual void readFrameIntoImpl(ulong position, MediaFrame& frame) = 0;
    virtual std::unique_ptr<MediaFrame> readFrameImpl(ulong position) = 0;
    virtual const void* readBitmapImpl(ulong) { return nullptr; }
    virtual const void* readGreyFrameImpl(ulong position) { return readBitmapImpl(position); }
    virtual void writeFrameImpl(ulong position, const MediaFrame& frame) = 0;
    virtual void copySpanToImpl(const Viewport& span, SimpleMStreamHandle& target) = 0;
    virtual void pasteSpanImpl(const Viewport& destination, const Viewport& sourceSpan,
                               SimpleMStreamHandle& source) = 0;
    virtual void appendHandleImpl(SimpleMStreamHandle& source) = 0;

    // Start and number of samples that span covers: a frame span [f0, f1] is f1 - f0 + 1
    // samples from f0; a time span [t0, t1] runs from the sample holding t0 up to and
    // including the sample holding t1. The span must have passed the span checks.
    void spanToSamples(const Viewport& span, ulong& start, ulong& count) const;

private:
    void checkFrameKind(const MediaFrame& frame) const;
    // A stream viewport of frames with last < sampleCount, or of time with last < duration.
    bool spanFits(const Viewport& span) const;
    void checkSameKind(const SimpleMStreamHandle& other) const;
};

} // namespace Quadrel
