#include "platform/avi/avi_muxer.h"

#include <algorithm>
#include <cmath>

namespace avi {

namespace {

constexpr std::uint32_t kAvihSize = 56, kStrhSize = 56, kDmlhSize = 248;
constexpr std::uint32_t kSuperSize = 24 + 16 * AviMuxer::kMaxRiffs;
constexpr DWORD AVIF_HASINDEX = 0x10, AVIF_ISINTERLEAVED = 0x100;

constexpr std::uint32_t fcc(const char* s) {
    return mmioFOURCC(s[0], s[1], s[2], s[3]);
}

std::uint32_t twoDigits(unsigned n, char c, char d) {
    const char hex[] = "0123456789abcdef";
    if (c == 'i') { // "ix##" puts the number last
        return mmioFOURCC('i', 'x', hex[(n >> 4) & 15], hex[n & 15]);
    }
    return mmioFOURCC(hex[(n >> 4) & 15], hex[n & 15], c, d);
}

std::uint32_t padded(std::uint32_t size) {
    return size + (size & 1);
}

} // namespace

AviMuxer::AviMuxer(std::vector<MuxStream> streams, std::uint64_t riffLimit)
    : m_riffLimit(riffLimit) {
    for (unsigned i = 0; i < streams.size(); ++i) {
        StreamState st;
        st.setup = std::move(streams[i]);
        const bool video = st.setup.info.fccType == streamtypeVIDEO;
        bool raw = false;
        if (video && st.setup.format.size() >= sizeof(BITMAPINFOHEADER)) {
            BITMAPINFOHEADER bih;
            std::memcpy(&bih, st.setup.format.data(), sizeof bih);
            raw = bih.biCompression == BI_RGB;
        }
        st.chunkId = video ? twoDigits(i, 'd', raw ? 'b' : 'c') : twoDigits(i, 'w', 'b');
        RECT& rc = st.setup.info.rcFrame;
        if (video && st.setup.format.size() >= sizeof(BITMAPINFOHEADER) && rc.right == 0 &&
            rc.bottom == 0) {
            BITMAPINFOHEADER bih;
            std::memcpy(&bih, st.setup.format.data(), sizeof bih);
            rc = {0, 0, bih.biWidth, std::abs(bih.biHeight)};
        }
        m_streams.push_back(std::move(st));
    }
}

AviMuxer::~AviMuxer() {
    close();
}

void AviMuxer::close() {
    if (m_file) {
        std::fclose(m_file);
    }
    m_file = nullptr;
}

bool AviMuxer::put(const void* data, std::size_t size) {
    if (size == 0) {
        return !m_failed;
    }
    if (m_failed || std::fwrite(data, 1, size, m_file) != size) {
        m_failed = true;
        return false;
    }
    m_pos += size;
    return true;
}

bool AviMuxer::patch32(std::uint64_t pos, std::uint32_t v) {
    if (m_failed || fseeko(m_file, static_cast<off_t>(pos), SEEK_SET) != 0 ||
        std::fwrite(&v, 4, 1, m_file) != 1 ||
        fseeko(m_file, static_cast<off_t>(m_pos), SEEK_SET) != 0) {
        m_failed = true;
    }
    return !m_failed;
}

HRESULT AviMuxer::open(const std::string& path) {
    m_file = std::fopen(path.c_str(), "wb");
    if (!m_file) {
        return AVIERR_FILEOPEN;
    }
    m_buffer.resize(1 << 20);
    std::setvbuf(m_file, m_buffer.data(), _IOFBF, m_buffer.size());
    const HRESULT hr = writeHeader(false);
    if (hr != AVIERR_OK) {
        return hr;
    }
    return beginRiff();
}

// The header has a fixed size, so the final version is written over the first one.
HRESULT AviMuxer::writeHeader(bool final) {
    const std::uint32_t nStreams = static_cast<std::uint32_t>(m_streams.size());
    std::uint32_t hdrl = 4 + 8 + kAvihSize;
    for (auto& st : m_streams) {
        hdrl += 8 + 4 + 8 + kStrhSize + 8 +
                padded(static_cast<std::uint32_t>(st.setup.format.size())) + 8 + kSuperSize;
    }
    hdrl += 8 + 4 + 8 + kDmlhSize;

    const StreamState* video = nullptr;
    for (auto& st : m_streams) {
        if (st.setup.info.fccType == streamtypeVIDEO) {
            video = &st;
            break;
        }
    }
    double seconds = 0;
    for (auto& st : m_streams) {
        if (st.setup.info.dwRate) {
            seconds =
                std::max(seconds, double(st.length) * st.setup.info.dwScale / st.setup.info.dwRate);
        }
    }
    std::uint64_t totalBytes = 0;
    std::uint32_t maxChunk = 0;
    for (auto& st : m_streams) {
        totalBytes += st.bytes;
        maxChunk = std::max(maxChunk, st.maxChunk);
    }

    if (final && fseeko(m_file, 12, SEEK_SET) != 0) {
        return AVIERR_FILEWRITE;
    }
    const std::uint64_t savedPos = m_pos;
    if (final) {
        m_pos = 12;
    } else {
        put32(fcc("RIFF"));
        put32(0); // patched at the end of the RIFF
        put32(fcc("AVI "));
    }
    put32(fcc("LIST"));
    put32(hdrl);
    put32(fcc("hdrl"));

    put32(fcc("avih"));
    put32(kAvihSize);
    const std::uint32_t usPerFrame =
        video && video->setup.info.dwRate
            ? static_cast<std::uint32_t>(
                  std::llround(1e6 * video->setup.info.dwScale / video->setup.info.dwRate))
            : 0;
    put32(usPerFrame);
    put32(seconds > 0 ? static_cast<std::uint32_t>(std::min(4e9, std::ceil(totalBytes / seconds)))
                      : 0);
    put32(0); // padding granularity
    put32(AVIF_HASINDEX | (nStreams > 1 ? AVIF_ISINTERLEAVED : 0));
    put32(video ? static_cast<std::uint32_t>(video->firstRiffSamples) : 0);
    put32(0); // initial frames
    put32(nStreams);
    put32(maxChunk + 8);
    LONG width = 0, height = 0;
    if (video && video->setup.format.size() >= sizeof(BITMAPINFOHEADER)) {
        BITMAPINFOHEADER bih;
        std::memcpy(&bih, video->setup.format.data(), sizeof bih);
        width = bih.biWidth;
        height = std::abs(bih.biHeight);
    }
    put32(static_cast<std::uint32_t>(width));
    put32(static_cast<std::uint32_t>(height));
    for (int i = 0; i < 4; ++i) {
        put32(0);
    }

    for (auto& st : m_streams) {
        const AVISTREAMINFO& in = st.setup.info;
        const std::uint32_t fmtSize = static_cast<std::uint32_t>(st.setup.format.size());
        put32(fcc("LIST"));
        put32(4 + 8 + kStrhSize + 8 + padded(fmtSize) + 8 + kSuperSize);
        put32(fcc("strl"));
        put32(fcc("strh"));
        put32(kStrhSize);
        put32(in.fccType);
        put32(in.fccHandler);
        put32(in.dwFlags);
        put16(in.wPriority);
        put16(in.wLanguage);
        put32(in.dwInitialFrames);
        put32(in.dwScale ? in.dwScale : 1);
        put32(in.dwRate ? in.dwRate : 1);
        put32(in.dwStart);
        put32(static_cast<std::uint32_t>(st.length));
        put32(st.maxChunk);
        put32(in.dwQuality);
        put32(in.dwSampleSize);
        for (LONG v : {in.rcFrame.left, in.rcFrame.top, in.rcFrame.right, in.rcFrame.bottom}) {
            put16(static_cast<std::uint16_t>(v));
        }
        put32(fcc("strf"));
        put32(fmtSize);
        put(st.setup.format.data(), fmtSize);
        if (fmtSize & 1) {
            put("", 1);
        }
        st.headerIndexPos = m_pos;
        if (m_openDml) {
            put32(fcc("indx"));
            put32(kSuperSize - 8 + 8);
            put16(4);
            put("\0\0", 2); // sub type 0, AVI_INDEX_OF_INDEXES
            put32(static_cast<std::uint32_t>(st.superIndex.size()));
            put32(st.chunkId);
            put32(0);
            put32(0);
            put32(0);
            for (unsigned i = 0; i < kMaxRiffs; ++i) {
                const StreamState::Super e =
                    i < st.superIndex.size() ? st.superIndex[i] : StreamState::Super{0, 0, 0};
                put64(e.offset);
                put32(e.size);
                put32(e.duration);
            }
        } else {
            put32(fcc("JUNK"));
            put32(kSuperSize);
            std::vector<char> zeros(kSuperSize);
            put(zeros.data(), zeros.size());
        }
    }
    put32(fcc("LIST"));
    put32(4 + 8 + kDmlhSize);
    put32(fcc("odml"));
    put32(fcc("dmlh"));
    put32(kDmlhSize);
    put32(video ? static_cast<std::uint32_t>(video->length) : 0);
    std::vector<char> zeros(kDmlhSize - 4);
    put(zeros.data(), zeros.size());
    if (m_failed) {
        return AVIERR_FILEWRITE;
    }
    if (!final) {
        m_headerEnd = m_pos;
    } else if (m_pos != m_headerEnd) {
        return AVIERR_INTERNAL;
    }
    if (final) {
        m_pos = savedPos;
    }
    return AVIERR_OK;
}

HRESULT AviMuxer::beginRiff() {
    Riff r;
    if (m_riffs.empty()) {
        r.start = 0;
    } else {
        r.start = m_pos;
        put32(fcc("RIFF"));
        put32(0);
        put32(fcc("AVIX"));
    }
    r.moviStart = m_pos;
    put32(fcc("LIST"));
    put32(0);
    put32(fcc("movi"));
    m_riffs.push_back(r);
    for (auto& st : m_streams) {
        st.riffIndex.clear();
        st.riffSamples = 0;
    }
    return m_failed ? AVIERR_FILEWRITE : AVIERR_OK;
}

std::uint64_t AviMuxer::pendingIndexBytes() const {
    std::uint64_t bytes = 0;
    for (auto& st : m_streams) {
        bytes += 8 + 24 + 8 * (st.riffIndex.size() + 1);
    }
    if (m_riffs.size() == 1) {
        bytes += 8 + 16 * (m_oldIndex.size() + 1);
    }
    return bytes;
}

HRESULT AviMuxer::endRiff(bool last) {
    const Riff& r = m_riffs.back();
    const bool first = m_riffs.size() == 1;
    if (m_openDml) {
        for (unsigned i = 0; i < m_streams.size(); ++i) {
            StreamState& st = m_streams[i];
            if (st.riffIndex.empty()) {
                continue;
            }
            if (st.superIndex.size() >= kMaxRiffs) {
                return AVIERR_FILEWRITE;
            }
            const std::uint32_t size = 24 + 8 * static_cast<std::uint32_t>(st.riffIndex.size());
            st.superIndex.push_back({m_pos, size + 8, static_cast<std::uint32_t>(st.riffSamples)});
            put32(twoDigits(i, 'i', 'x'));
            put32(size);
            put16(2);
            put("\0\1", 2); // sub type 0, AVI_INDEX_OF_CHUNKS
            put32(static_cast<std::uint32_t>(st.riffIndex.size()));
            put32(st.chunkId);
            put64(r.moviStart + 8);
            put32(0);
            put(st.riffIndex.data(), st.riffIndex.size() * sizeof(IndexEntry));
        }
    }
    if (!patch32(r.moviStart + 4, static_cast<std::uint32_t>(m_pos - r.moviStart - 8))) {
        return AVIERR_FILEWRITE;
    }
    if (first) {
        put32(fcc("idx1"));
        put32(static_cast<std::uint32_t>(m_oldIndex.size() * sizeof(Old)));
        put(m_oldIndex.data(), m_oldIndex.size() * sizeof(Old));
        m_oldIndex.clear();
        m_oldIndex.shrink_to_fit();
    }
    if (!patch32(r.start + 4, static_cast<std::uint32_t>(m_pos - r.start - 8))) {
        return AVIERR_FILEWRITE;
    }
    (void)last;
    return m_failed ? AVIERR_FILEWRITE : AVIERR_OK;
}

HRESULT AviMuxer::write(unsigned s, const void* data, std::uint32_t size, bool key,
                        std::uint32_t samples) {
    if (!m_file || s >= m_streams.size() || size >= 0x7FFFFFFFu || (size && !data)) {
        return AVIERR_BADPARAM;
    }
    const std::uint64_t chunk = 8 + padded(size);
    if (m_pos - m_riffs.back().start + chunk + pendingIndexBytes() + 64 > m_riffLimit &&
        !m_streams.empty() && (m_pos - m_riffs.back().moviStart) > 12) {
        m_openDml = true;
        HRESULT hr = endRiff(false);
        if (hr == AVIERR_OK) {
            hr = beginRiff();
        }
        if (hr != AVIERR_OK) {
            return hr;
        }
    }
    StreamState& st = m_streams[s];
    const Riff& r = m_riffs.back();
    if (m_riffs.size() == 1) {
        m_oldIndex.push_back({st.chunkId, key ? AVIIF_KEYFRAME : 0u,
                              static_cast<std::uint32_t>(m_pos - r.moviStart - 8), size});
        st.firstRiffSamples += samples;
    }
    st.riffIndex.push_back({static_cast<std::uint32_t>(m_pos + 8 - (r.moviStart + 8)),
                            size | (key ? 0u : 0x80000000u)});
    st.riffSamples += samples;
    put32(st.chunkId);
    put32(size);
    put(data, size);
    if (size & 1) {
        put("", 1);
    }
    st.length += samples;
    st.bytes += size;
    st.maxChunk = std::max(st.maxChunk, size);
    return m_failed ? AVIERR_FILEWRITE : AVIERR_OK;
}

HRESULT AviMuxer::finish() {
    if (!m_file) {
        return AVIERR_BADPARAM;
    }
    HRESULT hr = endRiff(true);
    if (hr == AVIERR_OK) {
        hr = writeHeader(true);
    }
    if (hr == AVIERR_OK && std::fflush(m_file) != 0) {
        hr = AVIERR_FILEWRITE;
    }
    if (std::fclose(m_file) != 0 && hr == AVIERR_OK) {
        hr = AVIERR_FILEWRITE;
    }
    m_file = nullptr;
    return hr;
}

} // namespace avi
