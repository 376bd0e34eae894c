#include "platform/avi/avi_edit.h"

#include <algorithm>
#include <limits>

namespace avi {

void AviEditStream::info(AVISTREAMINFO& out) const {
    out = m_header;
    out.dwStart = 0;
    out.dwLength = static_cast<DWORD>(length());
    DWORD buffer = 0;
    for (const Segment& s : m_segments) {
        AVISTREAMINFO si{};
        s.stream->info(si);
        buffer = std::max(buffer, si.dwSuggestedBufferSize);
    }
    out.dwSuggestedBufferSize = std::max(buffer, m_header.dwSuggestedBufferSize);
}

LONG AviEditStream::length() const {
    std::int64_t total = 0;
    for (const Segment& s : m_segments) {
        total += s.length;
    }
    return static_cast<LONG>(std::min<std::int64_t>(total, std::numeric_limits<LONG>::max()));
}

bool AviEditStream::find(LONG pos, std::size_t& index, LONG& offset) const {
    if (pos < 0) {
        return false;
    }
    LONG at = 0;
    for (std::size_t i = 0; i < m_segments.size(); ++i) {
        if (pos - at < m_segments[i].length) {
            index = i;
            offset = pos - at;
            return true;
        }
        at += m_segments[i].length;
    }
    return false;
}

HRESULT AviEditStream::readFormat(LONG pos, std::vector<std::uint8_t>& out) const {
    if (m_segments.empty()) {
        return AVIERR_NODATA;
    }
    std::size_t i = 0;
    LONG off = 0;
    if (!find(pos, i, off)) {
        i = pos < 0 ? 0 : m_segments.size() - 1;
        off = pos < 0 ? 0 : m_segments[i].length - 1;
    }
    return m_segments[i].stream->readFormat(m_segments[i].start + off, out);
}

HRESULT AviEditStream::read(LONG start, LONG samples, void* buffer, LONG bufferSize, LONG* bytes,
                            LONG* samplesRead) {
    if (bytes) {
        *bytes = 0;
    }
    if (samplesRead) {
        *samplesRead = 0;
    }
    if (start < 0 || samples < 0 || start > length()) {
        return AVIERR_BADPARAM;
    }
    samples = std::min(samples, length() - start);
    LONG doneBytes = 0, doneSamples = 0;
    auto* out = static_cast<std::uint8_t*>(buffer);
    while (doneSamples < samples) {
        std::size_t i;
        LONG off;
        if (!find(start + doneSamples, i, off)) {
            break;
        }
        const Segment& s = m_segments[i];
        const LONG want = std::min(samples - doneSamples, s.length - off);
        LONG b = 0, n = 0;
        HRESULT hr;
        if (out) {
            hr = s.stream->read(s.start + off, want, out + doneBytes, bufferSize - doneBytes, &b,
                                &n);
        } else {
            hr = s.stream->read(s.start + off, want, nullptr, 0, &b, &n);
        }
        if (hr == AVIERR_BUFFERTOOSMALL && doneSamples > 0) {
            break;
        }
        if (hr != AVIERR_OK) {
            return hr;
        }
        doneBytes += b;
        doneSamples += n;
        if (n < want) {
            break;
        }
    }
    if (bytes) {
        *bytes = doneBytes;
    }
    if (samplesRead) {
        *samplesRead = doneSamples;
    }
    return AVIERR_OK;
}

bool AviEditStream::isKeyFrame(LONG pos) const {
    std::size_t i;
    LONG off;
    if (!find(pos, i, off)) {
        return false;
    }
    return m_segments[i].stream->isKeyFrame(m_segments[i].start + off);
}

bool AviEditStream::locate(LONG pos, AviStream*& base, LONG& basePos) {
    std::size_t i;
    LONG off;
    if (!find(pos, i, off)) {
        return false;
    }
    return m_segments[i].stream->locate(m_segments[i].start + off, base, basePos);
}

bool AviEditStream::hasOwnTimes() const {
    return std::any_of(m_segments.begin(), m_segments.end(),
                       [](const Segment& s) { return s.stream->hasOwnTimes(); });
}

bool AviEditStream::sampleTime(LONG pos, std::int64_t& us) const {
    if (!hasOwnTimes()) {
        return AviStream::sampleTime(pos, us);
    }
    if (pos < 0) {
        return false;
    }
    std::int64_t elapsed = 0;
    LONG at = 0;
    for (const Segment& s : m_segments) {
        const LONG off = std::min(pos - at, s.length);
        std::int64_t from = 0, to = 0;
        if (!s.stream->sampleTime(s.start, from) || !s.stream->sampleTime(s.start + off, to)) {
            return false;
        }
        elapsed += to - from;
        if (pos - at <= s.length) {
            us = elapsed;
            return true;
        }
        at += s.length;
    }
    us = elapsed;
    return pos == at;
}

void AviEditStream::origin(AVISTREAMORIGIN& out) const {
    if (m_segments.empty()) {
        AviStream::origin(out);
        return;
    }
    m_segments.front().stream->origin(out);
}

std::vector<AviEditStream::Segment> AviEditStream::spansOf(AviStream* stream, LONG start,
                                                           LONG length) {
    std::vector<Segment> out;
    if (length <= 0) {
        return out;
    }
    if (auto* edit = dynamic_cast<AviEditStream*>(stream)) {
        LONG at = 0;
        const LONG end = start + length;
        for (const Segment& s : edit->m_segments) {
            const LONG a = std::max(start, at), b = std::min(end, at + s.length);
            if (a < b) {
                out.push_back({s.stream, s.start + (a - at), b - a});
            }
            at += s.length;
        }
        return out;
    }
    out.push_back({AviRef<AviStream>::share(stream), stream->start() + start, length});
    return out;
}

bool AviEditStream::adoptType(AviStream* stream) {
    AVISTREAMINFO si{};
    if (auto* edit = dynamic_cast<AviEditStream*>(stream)) {
        if (!edit->m_typed) {
            return true;
        }
        si = edit->m_header;
    } else {
        stream->info(si);
    }
    if (!m_typed) {
        m_header = si;
        m_header.dwEditCount = 0;
        m_typed = true;
        return true;
    }
    return m_header.fccType == si.fccType;
}

void AviEditStream::insert(LONG pos, std::vector<Segment> spans) {
    std::size_t i = m_segments.size();
    LONG off = 0;
    if (find(pos, i, off) && off > 0) {
        // Split the segment that pos falls into.
        Segment tail{m_segments[i].stream, m_segments[i].start + off, m_segments[i].length - off};
        m_segments[i].length = off;
        m_segments.insert(m_segments.begin() + static_cast<std::ptrdiff_t>(i) + 1, tail);
        ++i;
    }
    m_segments.insert(m_segments.begin() + static_cast<std::ptrdiff_t>(i),
                      std::make_move_iterator(spans.begin()), std::make_move_iterator(spans.end()));
    ++m_header.dwEditCount;
}

void AviEditStream::remove(LONG pos, LONG length) {
    std::vector<Segment> kept;
    LONG at = 0;
    const LONG end = pos + length;
    for (Segment& s : m_segments) {
        const LONG a = at, b = at + s.length;
        if (b <= pos || a >= end) {
            kept.push_back(std::move(s));
        } else {
            if (a < pos) {
                kept.push_back({s.stream, s.start, pos - a});
            }
            if (b > end) {
                kept.push_back({s.stream, s.start + (end - a), b - end});
            }
        }
        at = b;
    }
    m_segments = std::move(kept);
    ++m_header.dwEditCount;
}

} // namespace avi

using avi::AviEditStream;

namespace {

// Validates an in/out span on a stream of length len: start in [0, len], length >= 0 (or -1:
// to the end); the length is shortened to end at len.
bool clampSpan(LONG len, LONG* start, LONG* length) {
    if (!start || !length || *start < 0 || *start > len || *length < -1) {
        return false;
    }
    if (*length == -1 || *length > len - *start) {
        *length = len - *start;
    }
    return true;
}

} // namespace

HRESULT CreateEditableStream(PAVISTREAM* result, PAVISTREAM source) {
    if (!result) {
        return AVIERR_BADPARAM;
    }
    *result = nullptr;
    auto* edit = new (std::nothrow) AviEditStream();
    if (!edit) {
        return AVIERR_MEMORY;
    }
    auto ref = AviRef<AviStream>::adopt(edit);
    if (source) {
        edit->adoptType(source);
        edit->insert(0, AviEditStream::spansOf(source, 0, source->length()));
    }
    *result = ref.detach();
    return AVIERR_OK;
}

HRESULT EditStreamCopy(PAVISTREAM stream, LONG* start, LONG* length, PAVISTREAM* result) {
    if (result) {
        *result = nullptr;
    }
    if (!stream || !result) {
        return AVIERR_BADPARAM;
    }
    if (!clampSpan(stream->length(), start, length)) {
        return AVIERR_BADPARAM;
    }
    auto ref = AviRef<AviStream>::adopt(new (std::nothrow) AviEditStream());
    if (!ref) {
        return AVIERR_MEMORY;
    }
    auto* edit = static_cast<AviEditStream*>(ref.get());
    edit->adoptType(stream);
    edit->insert(0, AviEditStream::spansOf(stream, *start, *length));
    *result = ref.detach();
    return AVIERR_OK;
}

HRESULT EditStreamCut(PAVISTREAM stream, LONG* start, LONG* length, PAVISTREAM* result) {
    if (result) {
        *result = nullptr;
    }
    auto* edit = dynamic_cast<AviEditStream*>(stream);
    if (!stream) {
        return AVIERR_BADPARAM;
    }
    if (!edit) {
        return AVIERR_READONLY;
    }
    if (!clampSpan(edit->length(), start, length)) {
        return AVIERR_BADPARAM;
    }
    if (result) {
        const HRESULT hr = EditStreamCopy(stream, start, length, result);
        if (hr != AVIERR_OK) {
            return hr;
        }
    }
    edit->remove(*start, *length);
    return AVIERR_OK;
}

HRESULT EditStreamPaste(PAVISTREAM stream, LONG* pos, LONG* length, PAVISTREAM source,
                        LONG sourceStart, LONG sourceLength) {
    auto* edit = dynamic_cast<AviEditStream*>(stream);
    if (!stream || !source || !pos) {
        return AVIERR_BADPARAM;
    }
    if (!edit) {
        return AVIERR_READONLY;
    }
    if (*pos < 0 || *pos > edit->length()) {
        return AVIERR_BADPARAM;
    }
    LONG s = sourceStart, n = sourceLength;
    if (!clampSpan(source->length(), &s, &n)) {
        return AVIERR_BADPARAM;
    }
    if (n > std::numeric_limits<LONG>::max() - edit->length()) {
        return AVIERR_BADSIZE;
    }
    // Spans are taken before the insert, so a stream may be pasted into itself.
    auto spans = AviEditStream::spansOf(source, s, n);
    if (!spans.empty() && !edit->adoptType(source)) {
        return AVIERR_BADFORMAT;
    }
    edit->insert(*pos, std::move(spans));
    if (length) {
        *length = n;
    }
    return AVIERR_OK;
}
