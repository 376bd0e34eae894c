// Walks every step-th frame of a span of a simple stream, decoding on demand into one frame
// object that lives as long as the iterator.
#pragma once

#include "media/MediaObject.h"
#include "media/Viewport.h"

#include <cstdint>
#include <memory>

namespace Quadrel {

class SimpleMStream;
class SimpleMStreamHandle;

template <class P> class SimpleMStreamIterator {
public:
    virtual ~SimpleMStreamIterator() = default;
    virtual const DiscreteStreamViewport<P>& span() const = 0;
    virtual P position() const = 0;
    // The frame at position, owned by the iterator: the same object for the iterator's whole
    // life, refilled when it is asked for after a move.
    virtual MediaFrame* currentFrame();

protected:
    SimpleMStreamIterator() = default;
    // Decodes position into frame, or into a new frame when frame is null.
    virtual void decode(std::unique_ptr<MediaFrame>& frame) = 0;

    bool m_dirty = true;
    std::unique_ptr<MediaFrame> m_frame;
};

class FrameSMSIterator : public SimpleMStreamIterator<ulong> {
public:
    // stream is borrowed and must outlive the iterator (null 1); span.last must be a frame of
    // the stream (30).
    FrameSMSIterator(SimpleMStream* stream, const FrameDSViewport& span);

    const DiscreteStreamViewport<ulong>& span() const override { return m_span; }
    ulong position() const override { return m_position; }
    // Moves by one step without any bound check: stop when span().last < position() + step.
    void advance() {
        m_position += m_span.step();
        m_dirty = true;
        m_bitmap = nullptr;
        m_greyFrame = nullptr;
    }
    // The frame at position as the handle's packed bitmap (see SimpleMStreamHandle::readBitmap),
    // read once per position; null when the stream's frames are not bitmaps. Valid until the
    // iterator moves or its stream is read elsewhere; reading it and then currentFrame decodes
    // the frame twice.
    const void* currentBitmap();
    // The frame at position for its grey levels (see SimpleMStreamHandle::readGreyFrame): only
    // its header is to be read; currentBitmap afterwards gives its rows. Valid as currentBitmap.
    const void* currentGreyFrame();
    // The grey levels of the frame's pixels when the handle gives them (see
    // SimpleMStreamHandle::bitmapGrey), else null; read after currentBitmap or currentGreyFrame
    // and valid until the next of those calls.
    const std::uint8_t* currentGrey() const;
    // How many of those pixels have each of the 256 levels; null with currentGrey.
    const std::uint32_t* currentGreyCounts() const;

protected:
    void decode(std::unique_ptr<MediaFrame>& frame) override;

private:
    // The stream's handle; invalidHandle when it has none.
    SimpleMStreamHandle& handle() const;

    ulong m_position;
    SimpleMStream* m_stream;
    FrameDSViewport m_span;
    const void* m_bitmap = nullptr;    // read for m_position
    const void* m_greyFrame = nullptr; // read for m_position without its rows
};

} // namespace Quadrel
