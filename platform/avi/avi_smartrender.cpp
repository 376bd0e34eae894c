// The smart-render planner: for each span of a saved video stream, which stored chunks can be
// copied so that they decode to exactly the frames asked for, and which frames around them are
// re-encoded.
#include "platform/avi/avi_save_video.h"

namespace avi {

// Picture types of stored (or unpacked) chunks: 'I', 'P', 'B', 'S', or '?' when a chunk
// holds no picture or more than one frame (packed B-frames). MPEG-4 Part 2 has one picture
// per frame; MPEG-1/2 one, or two fields of which the first tells the frame's type.
char VideoTrack::vopType(AviStream* base, LONG c, bool unpack, std::vector<std::uint8_t>& buf) {
    LONG bytes = 0;
    if (c < 0 || c >= base->start() + base->length() ||
        readChunk(base, c, unpack, buf, bytes) != AVIERR_OK) {
        return '?';
    }
    char type = '?';
    int pictures = 0;
    for (LONG i = 0; i + 5 < bytes; ++i) {
        if (buf[i] != 0 || buf[i + 1] != 0 || buf[i + 2] != 1) {
            continue;
        }
        if (!m_mpeg12 && buf[i + 3] == 0xB6) {
            type = "IPBS"[buf[i + 4] >> 6];
            ++pictures;
        } else if (m_mpeg12 && buf[i + 3] == 0x00) {
            const int coding = (buf[i + 5] >> 3) & 7; // after 10 bits of temporal reference
            if (pictures == 0) {
                type = coding >= 1 && coding <= 3 ? "IPB"[coding - 1] : '?';
            }
            ++pictures;
        }
    }
    return pictures == 1 || (m_mpeg12 && pictures == 2) ? type : '?';
}

// An MPEG-1/2 chunk that starts a sequence: the copy from it needs no header of earlier
// chunks.
bool VideoTrack::startsSequence(AviStream* base, LONG c, std::vector<std::uint8_t>& buf) {
    LONG bytes = 0;
    if (readSample(base, c, buf, bytes) != AVIERR_OK) {
        return false;
    }
    for (LONG i = 0; i + 3 < bytes; ++i) {
        if (buf[i] == 0 && buf[i + 1] == 0 && buf[i + 2] == 1) {
            return buf[i + 3] == 0xB3;
        }
    }
    return false;
}

// Plans one span [a, b) (frames of the saved stream) of MPEG-4 Part 2 or MPEG-1/2: copy stored
// chunks from its first key frame K up to the last anchor A <= b, so that they show exactly the
// frames D(K) .. A-1; re-encode the frames before and after. Chunks are in decoding order:
// B-frames right after an anchor are shown before it (D(anchor) = position + B-frames
// after it), and those right after K belong to the previous group and are dropped.
void VideoTrack::takePlan(std::vector<Piece>& plan, LONG a, LONG b) {
    if (plan.empty()) {
        plan.push_back(encodePiece(a, b));
    }
    for (Piece& p : plan) {
        m_pieces.push_back(std::move(p));
    }
}

bool VideoTrack::planMpeg4Span(LONG a, LONG b, bool& bFrames) {
    AviStream* base = nullptr;
    LONG b0 = 0;
    if (!m_src->locate(a, base, b0)) {
        return false;
    }
    const LONG offset = b0 - a; // base position of each frame of the span
    const LONG baseEnd = base->start() + base->length();
    std::vector<std::uint8_t> buf;
    LONG k = -1;
    for (LONG c = a; c < b && k < 0; ++c) {
        if (m_src->isKeyFrame(c)) {
            k = c + offset;
        }
    }
    std::vector<Piece> plan;
    if (k >= 0) {
        // Packed B-frames are unpacked, so that one chunk holds one picture again.
        std::vector<std::uint8_t> format;
        bool unpack = !m_mpeg12 && base->readFormat(k, format) == AVIERR_OK &&
                      hasPackedMark(format.data(), format.size());
        const LONG window = std::min(baseEnd, k + 32);
        if (m_mpeg12 && !startsSequence(base, k, buf)) {
            return false;
        }
        for (LONG c = k; c < window && !unpack && !m_mpeg12; ++c) {
            LONG bytes = 0;
            if (readSample(base, c, buf, bytes) != AVIERR_OK) {
                return false;
            }
            const std::size_t n = static_cast<std::size_t>(bytes);
            unpack = countVops(buf.data(), n) > 1 || hasPackedMark(buf.data(), n);
        }
        // Picture types are read where they matter: a window after K (packed B-frames,
        // B-frames at all, K's leading B-frames) and backwards from the span's end.
        std::vector<std::pair<LONG, char>> known;
        auto type = [&](LONG c) {
            for (const auto& [at, t] : known) {
                if (at == c) {
                    return t;
                }
            }
            const char t = vopType(base, c, unpack, buf);
            known.push_back({c, t});
            return t;
        };
        for (LONG c = k; c < window; ++c) {
            if (type(c) == '?') {
                return false;
            }
            bFrames = bFrames || type(c) == 'B';
        }
        LONG lead = 0;
        while (k + 1 + lead < baseEnd && type(k + 1 + lead) == 'B') {
            ++lead;
        }
        // The last anchor at or before the span's end (the stream's end counts as one).
        LONG anchor = -1;
        for (LONG c = std::min(b + offset, baseEnd); c > k && anchor < 0; --c) {
            if (c == baseEnd) {
                anchor = c;
                break;
            }
            const char t = type(c);
            if (t == '?') {
                return false;
            }
            if (t != 'B') {
                anchor = c;
            }
        }
        const LONG shownFrom = k + lead; // D(K)
        if (anchor > 0 && anchor - 1 >= shownFrom) {
            if (shownFrom > a + offset) {
                plan.push_back(encodePiece(a, shownFrom - offset));
            }
            Piece copy{false, 0, 0, base, {}, unpack, {}};
            copy.chunks.push_back(k);
            for (LONG c = k + 1 + lead; c < anchor; ++c) {
                copy.chunks.push_back(c);
            }
            plan.push_back(std::move(copy));
            if (anchor - offset < b) {
                plan.push_back(encodePiece(anchor - offset, b));
            }
        }
    }
    takePlan(plan, a, b);
    return true;
}

// Plans one span [a, b) of H.264 (Annex B): copy stored chunks from its first IDR picture
// K up to the chunk E where chunks K .. E-1 show exactly the frames K .. E-1 (no picture
// stored after E is shown before one of them); re-encode the frames before and after.
// False when the chunks are not in Annex B form.
bool VideoTrack::planH264Span(LONG a, LONG b, const std::vector<std::uint8_t>& extradata) {
    AviStream* base = nullptr;
    LONG b0 = 0;
    if (!m_src->locate(a, base, b0)) {
        return false;
    }
    const LONG offset = b0 - a;
    const LONG baseEnd = base->start() + base->length();
    std::vector<std::uint8_t> buf;
    auto nals = [&](LONG c) {
        LONG bytes = 0;
        if (readSample(base, c, buf, bytes) != AVIERR_OK) {
            return std::vector<int>{};
        }
        return h264NalTypes(buf.data(), static_cast<std::size_t>(bytes));
    };
    LONG k = -1;
    for (LONG c = a; c < b && k < 0; ++c) {
        if (!m_src->isKeyFrame(c)) {
            continue;
        }
        const std::vector<int> types = nals(c + offset);
        if (types.empty()) {
            return false;
        }
        if (hasNal(types, 5)) { // key frames of open groups are not IDR pictures
            k = c + offset;
        }
    }
    std::vector<Piece> plan;
    if (k >= 0) {
        // Everything before the span's last IDR picture L is shown before L. From L on,
        // display order up to the next IDR picture, or far enough past the span's end for
        // any reordering.
        LONG last = k;
        for (LONG c = b + offset - 1; c > k && last == k; --c) {
            if (base->isKeyFrame(c) && hasNal(nals(c), 5)) {
                last = c;
            }
        }
        H264Order order(extradata);
        std::vector<int> poc;
        const LONG limit = std::min(baseEnd, b + offset + 17);
        bool known = true;
        for (LONG c = last; c < limit && known; ++c) {
            LONG bytes = 0;
            if (readSample(base, c, buf, bytes) != AVIERR_OK) {
                return false;
            }
            const std::size_t n = static_cast<std::size_t>(bytes);
            if (c > last && hasNal(h264NalTypes(buf.data(), n), 5)) {
                break;
            }
            int p = 0;
            known = order.next(buf.data(), n, p);
            poc.push_back(p);
        }
        std::vector<int> laterMin(poc.size() + 1, INT_MAX);
        for (std::size_t i = poc.size(); i-- > 0;) {
            laterMin[i] = std::min(laterMin[i + 1], poc[i]);
        }
        LONG e = last;
        int shown = INT_MIN;
        for (std::size_t i = 0; known && last + LONG(i) < b + offset && i < poc.size(); ++i) {
            shown = std::max(shown, poc[i]);
            if (shown < laterMin[i + 1]) {
                e = last + LONG(i) + 1;
            }
        }
        if (!known || poc[0] >= laterMin[1]) {
            e = last; // L shows first, or this order is not to be trusted
        }
        if (e > k) {
            Piece copy{false, 0, 0, base, {}, false, {}};
            for (LONG c = k; c < e; ++c) {
                copy.chunks.push_back(c);
            }
            // The decoder meets K after a re-encoded head with parameter sets of its own:
            // K must bring the source's.
            const std::vector<int> types = nals(k);
            const bool needSets = !hasNal(types, 7) || !hasNal(types, 8);
            if (needSets) {
                copy.prefix = h264ParameterSets(extradata.data(), extradata.size());
                if (copy.prefix.empty()) {
                    LONG bytes = 0;
                    if (readSample(base, base->start(), buf, bytes) == AVIERR_OK) {
                        copy.prefix =
                            h264ParameterSets(buf.data(), static_cast<std::size_t>(bytes));
                    }
                }
            }
            const std::vector<int> sets = h264NalTypes(copy.prefix.data(), copy.prefix.size());
            if (!needSets || (hasNal(sets, 7) && hasNal(sets, 8))) {
                if (k > a + offset) {
                    plan.push_back(encodePiece(a, k - offset));
                }
                plan.push_back(std::move(copy));
                if (e - offset < b) {
                    plan.push_back(encodePiece(e - offset, b));
                }
            }
        }
    }
    takePlan(plan, a, b);
    return true;
}

// Plans one span [a, b) of a codec that stores its frames in the order shown: copy from its
// first key frame K, re-encode the frames before K.
void VideoTrack::planKeyFrameSpan(LONG a, LONG b) {
    LONG k = a;
    while (k < b && !m_src->isKeyFrame(k)) {
        ++k;
    }
    if (k > a) {
        m_pieces.push_back(encodePiece(a, k));
    }
    if (k < b) {
        m_pieces.push_back(copyPiece(m_src, k, b));
    }
}

// Copy as stored where that decodes to the frames asked for; otherwise plan heads or a
// full re-encode.
void VideoTrack::planCopy() {
    std::vector<std::pair<LONG, LONG>> spans; // edit positions of each span
    if (auto* edit = dynamic_cast<AviEditStream*>(m_src)) {
        LONG at = 0;
        for (const auto& s : edit->segments()) {
            spans.push_back({at, at + s.length});
            at += s.length;
        }
    } else {
        spans.push_back({0, m_len});
    }
    const FOURCC codec = m_bih.biCompression;
    bool sameFormat = true, needHeads = false;
    std::vector<std::uint8_t> f;
    for (const auto& [a, b] : spans) {
        if (m_src->readFormat(a, f) != AVIERR_OK || f != m_format) {
            sameFormat = false;
        }
        if (!m_src->isKeyFrame(a)) {
            needHeads = true;
        }
    }
    // A single untouched stream copies whatever its frame order.
    bool whole = spans.size() == 1 && !needHeads;
    if (whole) {
        if (auto* edit = dynamic_cast<AviEditStream*>(m_src)) {
            const auto& seg = edit->segments().front();
            whole = seg.start == seg.stream->start() && seg.length == seg.stream->length();
        }
    }
    const bool intra = codec == BI_RGB ||
                       upperFourcc(codec) == mmioFOURCC('M', 'J', 'P', 'G') ||
                       upperFourcc(codec) == mmioFOURCC('H', 'F', 'Y', 'U');
    if (sameFormat && (intra || whole)) {
        m_pieces.push_back(copyPiece(m_src, 0, m_len));
        return;
    }
    m_mpeg12 = isMpeg12(codec);
    if (sameFormat && (isMpeg4Part2(codec) || m_mpeg12)) {
        bool ok = true, bFrames = false;
        for (const auto& [a, b] : spans) {
            ok = ok && planMpeg4Span(a, b, bFrames);
        }
        const bool encodes =
            std::any_of(m_pieces.begin(), m_pieces.end(), [](const Piece& p) { return p.encode; });
        if (ok && (!encodes || isVideoEncoderAvailable(codec))) {
            // Heads are short: keep them close to the source.
            m_headSetup = sourceSetup(codec, 10000);
            // The same picture delay as the copied frames, so the decoder's output order
            // does not change at a join.
            m_headSetup.maxBFrames = bFrames ? 2 : 0;
            // Nothing written is packed: the format loses its packed mark too.
            if (!m_mpeg12 && m_format.size() > sizeof(BITMAPINFOHEADER)) {
                const std::vector<std::uint8_t> extra = unpackedMpeg4Extradata(
                    std::vector<std::uint8_t>(m_format.begin() + 40, m_format.end()));
                m_format.resize(40);
                m_format.insert(m_format.end(), extra.begin(), extra.end());
            }
            return;
        }
        m_pieces.clear();
    }
    // H.264 in Annex B form (codec extra data in the same form or none).
    const std::vector<std::uint8_t> extradata(m_format.begin() + 40, m_format.end());
    if (sameFormat && isH264(codec) &&
        (extradata.empty() || !h264NalTypes(extradata.data(), extradata.size()).empty())) {
        bool ok = true;
        for (const auto& [a, b] : spans) {
            ok = ok && planH264Span(a, b, extradata);
        }
        const bool encodes =
            std::any_of(m_pieces.begin(), m_pieces.end(), [](const Piece& p) { return p.encode; });
        if (ok && (!encodes || isVideoEncoderAvailable(codec))) {
            m_headSetup = sourceSetup(codec, 7800); // about crf 12
            return;
        }
        m_pieces.clear();
    }
    if (sameFormat && showsInStoredOrder(codec) && isVideoEncoderAvailable(codec)) {
        for (const auto& [a, b] : spans) {
            planKeyFrameSpan(a, b);
        }
        m_headSetup = sourceSetup(codec, 10000);
        return;
    }
    if (sameFormat && !needHeads && !isH264(codec) && !isMpeg4Part2(codec) && !m_mpeg12) {
        m_pieces.push_back(copyPiece(m_src, 0, m_len));
        return;
    }
    // Re-encode everything, in the first compressed span's codec when we have its encoder
    // (a single uncompressed frame pasted into a movie does not make it uncompressed).
    m_reencodeAll = true;
    FOURCC chosen = 0;
    bool compressed = false;
    for (const auto& [a, b] : spans) {
        if (m_src->readFormat(a, f) != AVIERR_OK || f.size() < sizeof(BITMAPINFOHEADER)) {
            continue;
        }
        BITMAPINFOHEADER h;
        std::memcpy(&h, f.data(), sizeof h);
        if (h.biCompression == BI_RGB) {
            continue;
        }
        compressed = true;
        if (isVideoEncoderAvailable(h.biCompression)) {
            chosen = h.biCompression;
            break;
        }
    }
    if (!chosen) {
        chosen = compressed ? mmioFOURCC('F', 'M', 'P', '4') : kUncompressed;
    }
    m_reencodeSetup = sourceSetup(chosen, 9500);
    m_pieces.push_back(encodePiece(0, m_len));
}

} // namespace avi
