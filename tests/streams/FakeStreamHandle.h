// An in-memory stream handle for tests of the abstract stream layer: sample i holds a one-byte
// value, decoded into a 1x1 colour image (video) or a one-sample mono frame (audio). Each
// sample lasts msPerSample milliseconds.
#pragma once

#include "media/AudioFrame.h"
#include "media/Image.h"
#include "streams/model/SimpleMStreamHandle.h"

#include <cstdint>
#include <vector>

namespace Quadrel::test {

// Keeps a whole stream in a byte vector, so that the base class's reading, writing, copying and
// pasting can be tested without files or codecs. The overridden Impl methods do the work on
// m_content, while the counters record how frames were obtained and how many handles exist. The
// casts to frame and handle types are unchecked: a frame must match m_type, and the other handle
// in a copy, paste or append must also be a FakeStreamHandle. Times convert by m_msPerSample,
// which must not be zero.
class FakeStreamHandle : public SimpleMStreamHandle {
public:
    FakeStreamHandle(ulong type, std::vector<std::uint8_t> content, ulong msPerSample = 1)
        : m_type(type), m_content(std::move(content)), m_msPerSample(msPerSample) {
        ++live;
    }
    ~FakeStreamHandle() override { --live; }

    // Values wrap at a byte, so sample 256 holds 0 again. The caller owns the returned handle.
    static FakeStreamHandle* numbered(ulong type, ulong count, ulong msPerSample = 1) {
        std::vector<std::uint8_t> v(count);
        for (ulong i = 0; i < count; ++i) {
            v[i] = static_cast<std::uint8_t>(i);
        }
        return new FakeStreamHandle(type, v, msPerSample);
    }

    ulong duration() const override { return sampleCount() * m_msPerSample; }
    ulong sampleCount() const override { return static_cast<ulong>(m_content.size()); }
    ulong mediaType() const override { return m_type; }
    ulong containerKind() const override { return m_container; }
    ulong samplesPerFrame() const override { return 1; }
    // Type and sample length carry over, but the content is empty and the container kind starts at
    // its default.
    std::unique_ptr<SimpleMStreamHandle> newEmptyHandle() const override {
        return std::make_unique<FakeStreamHandle>(m_type, std::vector<std::uint8_t>{},
                                                  m_msPerSample);
    }

    const std::vector<std::uint8_t>& content() const { return m_content; }
    void setContainerKind(ulong kind) { m_container = kind; }

    // Shared by all instances; a test can compare it before and after to see whether each handle
    // was destroyed.
    static inline int live = 0;
    int newFrames = 0;
    int refills = 0;

protected:
    // Integer division rounds down to the sample that is playing: with 40 ms per sample, 79 ms
    // gives sample 1.
    ulong timeToSampleImpl(ulong ms) const override { return ms / m_msPerSample; }
    ulong sampleToTimeImpl(ulong position) const override { return position * m_msPerSample; }

    void readFrameIntoImpl(ulong position, MediaFrame& frame) override {
        ++refills;
        if (m_type == VIDEO) {
            static_cast<RgbImage<uchar>&>(frame).setSample(0, 0, 0, m_content[position]);
        } else {
            static_cast<PcmAudioFrame<uchar>&>(frame).setSample(0, 0, m_content[position]);
        }
    }
    std::unique_ptr<MediaFrame> readFrameImpl(ulong position) override {
        ++newFrames;
        std::unique_ptr<MediaFrame> frame;
        if (m_type == VIDEO) {
            frame = std::make_unique<RgbImage<uchar>>(1, 1);
        } else {
            frame = std::make_unique<PcmAudioFrame<uchar>>(1, 1, 1);
        }
        // readFrameIntoImpl counts a refill each time, so one is taken off beforehand; a new frame
        // then shows up in newFrames only.
        --refills;
        readFrameIntoImpl(position, *frame);
        return frame;
    }
    void writeFrameImpl(ulong position, const MediaFrame& frame) override {
        std::uint8_t v = m_type == VIDEO
                             ? static_cast<const RgbImage<uchar>&>(frame).sample(0, 0, 0)
                             : static_cast<const PcmAudioFrame<uchar>&>(frame).sample(0, 0);
        // A position equal to the size appends and a lower one overwrites; a higher one would
        // index past the end.
        if (position == m_content.size()) {
            m_content.push_back(v);
        } else {
            m_content[position] = v;
        }
    }
    void copySpanToImpl(const Viewport& span, SimpleMStreamHandle& target) override {
        ulong start = 0, count = 0;
        spanToSamples(span, start, count);
        // The target's earlier content is replaced, not added to.
        static_cast<FakeStreamHandle&>(target).m_content.assign(m_content.begin() + start,
                                                                m_content.begin() + start + count);
    }
    void pasteSpanImpl(const Viewport& destination, const Viewport& sourceSpan,
                       SimpleMStreamHandle& source) override {
        auto& from = static_cast<FakeStreamHandle&>(source);
        ulong start = 0, count = 0;
        from.spanToSamples(sourceSpan, start, count);
        const auto& d = static_cast<const StreamViewport<ulong>&>(destination);
        // A frame span gives the sample index directly. A time is converted, and one at or past
        // the duration means the end, so timeToSample is never asked about a time outside the
        // stream.
        ulong at = d.spanKind() == frameSpan ? d.first()
                   : d.first() < duration()  ? timeToSample(d.first())
                                             : sampleCount();
        // Pasting overwrites as far as there are samples and extends the stream beyond that. With
        // 10 samples, pasting 5 at 8 removes 2 and inserts 5, leaving 13; at the end nothing is
        // removed.
        ulong removed = at < sampleCount() ? std::min<ulong>(count, sampleCount() - at) : 0;
        // Taken before the erase, because the source may be this same handle.
        std::vector<std::uint8_t> piece(from.m_content.begin() + start,
                                        from.m_content.begin() + start + count);
        m_content.erase(m_content.begin() + at, m_content.begin() + at + removed);
        m_content.insert(m_content.begin() + at, piece.begin(), piece.end());
    }
    void appendHandleImpl(SimpleMStreamHandle& source) override {
        const auto& from = static_cast<FakeStreamHandle&>(source).m_content;
        // Appending a handle to itself would insert a vector's own range while it grows; the copy
        // makes that case double the content.
        std::vector<std::uint8_t> copy = from;
        m_content.insert(m_content.end(), copy.begin(), copy.end());
    }

private:
    ulong m_type;
    std::vector<std::uint8_t> m_content;
    ulong m_msPerSample;
    ulong m_container = AVI_CONTAINER;
};

} // namespace Quadrel::test
