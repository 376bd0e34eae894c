#include "streams/model/FrameSMSIterator.h"

#include "media/exceptionCode.h"
#include "streams/model/MediaStream.h"

namespace Quadrel {

template <class P> MediaFrame* SimpleMStreamIterator<P>::currentFrame() {
    // The flag is cleared only after decode returns, so a read that throws is tried again at the
    // next call.
    if (m_dirty) {
        decode(m_frame);
        m_dirty = false;
    }
    return m_frame.get();
}

template class SimpleMStreamIterator<ulong>;

namespace {

SimpleMStream* checkedStream(SimpleMStream* stream, const FrameDSViewport& span) {
    if (stream == nullptr) {
        throw nullPointer;
    }
    if (stream->handle() == nullptr) {
        throw invalidHandle;
    }
    // Checking the last frame is enough here: sampleCount 10 admits a last of 9 and refuses 10.
    if (span.last() >= stream->handle()->sampleCount()) {
        throw invalidViewport;
    }
    return stream;
}

} // namespace

FrameSMSIterator::FrameSMSIterator(SimpleMStream* stream, const FrameDSViewport& span)
    : m_position(span.first()), m_stream(checkedStream(stream, span)), m_span(span) {}

SimpleMStreamHandle& FrameSMSIterator::handle() const {
    SimpleMStreamHandle* handle = m_stream->handle();
    if (handle == nullptr) {
        throw invalidHandle;
    }
    return *handle;
}

const void* FrameSMSIterator::currentBitmap() {
    if (m_bitmap == nullptr) {
        m_bitmap = handle().readBitmap(m_position);
    }
    return m_bitmap;
}

const void* FrameSMSIterator::currentGreyFrame() {
    if (m_bitmap != nullptr) {
        return m_bitmap;
    }
    if (m_greyFrame == nullptr) {
        m_greyFrame = handle().readGreyFrame(m_position);
    }
    return m_greyFrame;
}

const std::uint8_t* FrameSMSIterator::currentGrey() const {
    const SimpleMStreamHandle* handle = m_stream->handle();
    const bool read = m_bitmap != nullptr || m_greyFrame != nullptr;
    return read && handle != nullptr ? handle->bitmapGrey() : nullptr;
}

const std::uint32_t* FrameSMSIterator::currentGreyCounts() const {
    const SimpleMStreamHandle* handle = m_stream->handle();
    const bool read = m_bitmap != nullptr || m_greyFrame != nullptr;
    return read && handle != nullptr ? handle->bitmapGreyCounts() : nullptr;
}

void FrameSMSIterator::decode(std::unique_ptr<MediaFrame>& frame) {
    if (!frame) {
        frame = handle().readFrame(m_position);
    } else {
        handle().readFrameInto(m_position, *frame);
    }
}

} // namespace Quadrel
