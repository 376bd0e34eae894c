// Editable streams: a list of spans of other streams, each span holding a reference to its
// stream. Edits move spans; nothing is decoded or copied. Spans always point at non-editable
// streams (pasting an edit stream copies its span list), so locate() is one step deep.
#pragma once

#include "platform/avi/avi_internal.h"

#include <vector>

namespace avi {

class AviEditStream final : public AviStream {
public:
    struct Segment {
        AviRef<AviStream> stream;
        LONG start;  // in the stream's own positions
        LONG length; // > 0
    };

    AviEditStream() = default; // empty and untyped

    void info(AVISTREAMINFO& out) const override;
    HRESULT readFormat(LONG pos, std::vector<std::uint8_t>& out) const override;
    LONG start() const override { return 0; }
    LONG length() const override;
    HRESULT read(LONG start, LONG samples, void* buffer, LONG bufferSize, LONG* bytes,
                 LONG* samplesRead) override;
    bool isKeyFrame(LONG pos) const override;
    bool locate(LONG pos, AviStream*& base, LONG& basePos) override;
    // With spans of streams that keep times of their own, a span lasts from its first frame's
    // time to the time after its last; spans follow each other without gaps.
    bool sampleTime(LONG pos, std::int64_t& us) const override;
    bool hasOwnTimes() const override;
    void origin(AVISTREAMORIGIN& out) const override;

    bool typed() const { return m_typed; }
    const std::vector<Segment>& segments() const { return m_segments; }

    // The spans of stream (an edit stream or any other) that cover [start, start + length).
    static std::vector<Segment> spansOf(AviStream* stream, LONG start, LONG length);
    // Takes the header of stream when this one is still untyped; false when the types differ.
    bool adoptType(AviStream* stream);
    void insert(LONG pos, std::vector<Segment> spans);
    void remove(LONG pos, LONG length);

private:
    // Index of the segment holding pos and the offset of pos inside it; false past the end.
    bool find(LONG pos, std::size_t& index, LONG& offset) const;

    bool m_typed = false;
    AVISTREAMINFO m_header{};
    std::vector<Segment> m_segments;
};

} // namespace avi
