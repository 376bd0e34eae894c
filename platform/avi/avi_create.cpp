// Files opened with OF_CREATE: streams collect their samples in memory and the file is written
// when its last reference goes. A created stream stays readable after that (edit streams may
// still hold it), since it keeps its own data.
#include "platform/avi/avi_save.h"

#include <algorithm>
#include <cstdio>
#include <new>

namespace avi {

void AviMemoryStream::info(AVISTREAMINFO& out) const {
    out = m_header;
    out.dwStart = 0;
    out.dwLength = static_cast<DWORD>(length());
    out.dwSuggestedBufferSize = std::max(out.dwSuggestedBufferSize, m_maxChunk);
}

HRESULT AviMemoryStream::readFormat(LONG, std::vector<std::uint8_t>& out) const {
    if (m_format.empty()) {
        return AVIERR_NODATA;
    }
    out = m_format;
    return AVIERR_OK;
}

LONG AviMemoryStream::length() const {
    if (m_header.dwSampleSize) {
        return static_cast<LONG>(m_data.size() / m_header.dwSampleSize);
    }
    return static_cast<LONG>(m_samples.size());
}

HRESULT AviMemoryStream::read(LONG start, LONG samples, void* buffer, LONG bufferSize, LONG* bytes,
                              LONG* samplesRead) {
    if (bytes) {
        *bytes = 0;
    }
    if (samplesRead) {
        *samplesRead = 0;
    }
    const LONG len = length();
    if (start < 0 || samples < 0 || start > len) {
        return AVIERR_BADPARAM;
    }
    samples = std::min(samples, len - start);
    LONG n = 0;
    std::size_t size = 0;
    if (m_header.dwSampleSize) {
        const std::size_t each = m_header.dwSampleSize;
        n = samples;
        if (buffer) {
            n = std::min<LONG>(n, static_cast<LONG>(bufferSize / each));
        }
        if (buffer && n == 0 && samples > 0) {
            return AVIERR_BUFFERTOOSMALL;
        }
        size = n * each;
        if (buffer) {
            std::memcpy(buffer, m_data.data() + start * each, size);
        }
    } else {
        for (; n < samples; ++n) {
            const Sample& s = m_samples[start + n];
            if (buffer && size + s.size > static_cast<std::size_t>(bufferSize)) {
                break;
            }
            if (buffer) {
                std::memcpy(static_cast<std::uint8_t*>(buffer) + size, m_data.data() + s.offset,
                            s.size);
            }
            size += s.size;
        }
        if (buffer && n == 0 && samples > 0) {
            return AVIERR_BUFFERTOOSMALL;
        }
    }
    if (bytes) {
        *bytes = static_cast<LONG>(size);
    }
    if (samplesRead) {
        *samplesRead = n;
    }
    return AVIERR_OK;
}

bool AviMemoryStream::isKeyFrame(LONG pos) const {
    if (pos < 0 || pos >= length()) {
        return false;
    }
    return m_header.dwSampleSize ? true : m_samples[pos].key;
}

bool AviMemoryStream::locate(LONG pos, AviStream*& base, LONG& basePos) {
    if (pos < 0 || pos >= length()) {
        return false;
    }
    base = this;
    basePos = pos;
    return true;
}

HRESULT AviMemoryStream::setFormat(LONG pos, const void* format, LONG size) {
    if (!format || size <= 0 || pos < 0) {
        return AVIERR_BADPARAM;
    }
    const auto* p = static_cast<const std::uint8_t*>(format);
    std::vector<std::uint8_t> f(p, p + size);
    if (!m_format.empty() && f != m_format) {
        return AVIERR_UNSUPPORTED; // one format per stream
    }
    if (length() > 0 && m_format.empty()) {
        return AVIERR_UNSUPPORTED;
    }
    m_format = std::move(f);
    return AVIERR_OK;
}

HRESULT AviMemoryStream::write(LONG start, LONG samples, const void* buffer, LONG bufferSize,
                               DWORD flags, LONG* samplesWritten, LONG* bytesWritten) {
    if (samplesWritten) {
        *samplesWritten = 0;
    }
    if (bytesWritten) {
        *bytesWritten = 0;
    }
    if (bufferSize < 0 || samples < 0 || (bufferSize > 0 && !buffer)) {
        return AVIERR_BADPARAM;
    }
    if (start != length() && start != -1) {
        return AVIERR_UNSUPPORTED; // samples are appended
    }
    if (m_format.empty()) {
        return AVIERR_BADFORMAT;
    }
    LONG count = samples;
    if (m_header.dwSampleSize) {
        if (bufferSize % m_header.dwSampleSize) {
            return AVIERR_BADSIZE;
        }
        count = static_cast<LONG>(bufferSize / m_header.dwSampleSize);
    } else if (samples != 1) {
        return AVIERR_BADPARAM; // one chunk per sample
    }
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    try {
        m_chunks.push_back({m_data.size(), static_cast<DWORD>(bufferSize),
                            (flags & AVIIF_KEYFRAME) != 0 || m_header.dwSampleSize != 0});
        if (!m_header.dwSampleSize) {
            m_samples.push_back(m_chunks.back());
        }
        m_data.insert(m_data.end(), p, p + bufferSize);
    } catch (const std::bad_alloc&) {
        return AVIERR_MEMORY;
    }
    m_maxChunk = std::max(m_maxChunk, static_cast<DWORD>(bufferSize));
    if (samplesWritten) {
        *samplesWritten = count;
    }
    if (bytesWritten) {
        *bytesWritten = bufferSize;
    }
    return AVIERR_OK;
}

namespace {

class AviWriteFile final : public AviFile {
public:
    explicit AviWriteFile(std::string path) : m_path(std::move(path)) {}
    ~AviWriteFile() override {
        std::vector<PAVISTREAM> list;
        for (auto& s : m_streams) {
            list.push_back(s.get());
        }
        // Nothing can report a failure here; a failed write leaves no file behind.
        saveStreams(m_path, nullptr, list, nullptr);
    }

    HRESULT info(AVIFILEINFO& out) const override {
        out = AVIFILEINFO{};
        out.dwStreams = static_cast<DWORD>(m_streams.size());
        for (auto& s : m_streams) {
            AVISTREAMINFO si{};
            s->info(si);
            if (si.fccType == streamtypeVIDEO && out.dwRate == 0) {
                out.dwRate = si.dwRate;
                out.dwScale = si.dwScale;
                out.dwLength = si.dwLength;
                out.dwWidth = static_cast<DWORD>(si.rcFrame.right - si.rcFrame.left);
                out.dwHeight = static_cast<DWORD>(si.rcFrame.bottom - si.rcFrame.top);
            }
            out.dwSuggestedBufferSize =
                std::max(out.dwSuggestedBufferSize, si.dwSuggestedBufferSize);
        }
        std::strncpy(out.szFileType, "AVI", sizeof out.szFileType - 1);
        return AVIERR_OK;
    }

    HRESULT getStream(DWORD fccType, LONG n, AviStream** out) override {
        return pickStream(m_streams, fccType, n, out);
    }

    HRESULT createStream(const AVISTREAMINFO& info, AviStream** out) override {
        if (!out) {
            return AVIERR_BADPARAM;
        }
        *out = nullptr;
        if (info.fccType != streamtypeVIDEO && info.fccType != streamtypeAUDIO) {
            return AVIERR_BADFORMAT;
        }
        if (info.dwRate == 0 || info.dwScale == 0) {
            return AVIERR_BADPARAM;
        }
        if (m_streams.size() >= 99) {
            return AVIERR_UNSUPPORTED;
        }
        auto* stream = new (std::nothrow) AviMemoryStream(info);
        if (!stream) {
            return AVIERR_MEMORY;
        }
        m_streams.push_back(AviRef<AviStream>::adopt(stream));
        *out = AviRef<AviStream>(m_streams.back()).detach();
        return AVIERR_OK;
    }

private:
    std::string m_path;
    std::vector<AviRef<AviStream>> m_streams;
};

} // namespace

AviFile* newWriteFile(const std::string& path) {
    // Yields null when the allocation fails, so the result needs checking before use.
    return new (std::nothrow) AviWriteFile(path);
}

} // namespace avi

HRESULT aviCreateFileForWriting(const char* path, AviFile** out) {
    if (!out) {
        return AVIERR_BADPARAM;
    }
    *out = nullptr;
    if (!path || !*path) {
        return AVIERR_BADPARAM;
    }
    // Fail now rather than when the file is written at its release.
    if (std::FILE* f = std::fopen(path, "ab")) {
        std::fclose(f);
    } else {
        return AVIERR_FILEOPEN;
    }
    AviFile* file = avi::newWriteFile(path);
    if (!file) {
        return AVIERR_MEMORY;
    }
    *out = file;
    return AVIERR_OK;
}
