// Files opened with OF_CREATE: streams collect their samples in memory and the file is written
// when its last reference goes. A created stream stays readable after that (edit streams may
// still hold it), since it keeps its own data.
#include "platform/avi/avi_save.h"

#include <algorithm>
#include <cstdio>
#include <new>

namespace avi {

void AviMemoryStream::info(AVISTREAMINFO& out) const {
    out = header_;
    out.dwStart = 0;
    out.dwLength = static_cast<DWORD>(length());
    out.dwSuggestedBufferSize = std::max(out.dwSuggestedBufferSize, maxChunk_);
}

HRESULT AviMemoryStream::readFormat(LONG, std::vector<std::uint8_t>& out) const {
    if (format_.empty())
        return AVIERR_NODATA;
    out = format_;
    return AVIERR_OK;
}

LONG AviMemoryStream::length() const {
    if (header_.dwSampleSize)
        return static_cast<LONG>(data_.size() / header_.dwSampleSize);
    return static_cast<LONG>(samples_.size());
}

HRESULT AviMemoryStream::read(LONG start, LONG samples, void* buffer, LONG bufferSize, LONG* bytes,
                              LONG* samplesRead) {
    if (bytes)
        *bytes = 0;
    if (samplesRead)
        *samplesRead = 0;
    const LONG len = length();
    if (start < 0 || samples < 0 || start > len)
        return AVIERR_BADPARAM;
    samples = std::min(samples, len - start);
    LONG n = 0;
    std::size_t size = 0;
    if (header_.dwSampleSize) {
        const std::size_t each = header_.dwSampleSize;
        n = samples;
        if (buffer)
            n = std::min<LONG>(n, static_cast<LONG>(bufferSize / each));
        if (buffer && n == 0 && samples > 0)
            return AVIERR_BUFFERTOOSMALL;
        size = n * each;
        if (buffer)
            std::memcpy(buffer, data_.data() + start * each, size);
    } else {
        for (; n < samples; ++n) {
            const Sample& s = samples_[start + n];
            if (buffer && size + s.size > static_cast<std::size_t>(bufferSize))
                break;
            if (buffer)
                std::memcpy(static_cast<std::uint8_t*>(buffer) + size, data_.data() + s.offset,
                            s.size);
            size += s.size;
        }
        if (buffer && n == 0 && samples > 0)
            return AVIERR_BUFFERTOOSMALL;
    }
    if (bytes)
        *bytes = static_cast<LONG>(size);
    if (samplesRead)
        *samplesRead = n;
    return AVIERR_OK;
}

bool AviMemoryStream::isKeyFrame(LONG pos) const {
    if (pos < 0 || pos >= length())
        return false;
    return header_.dwSampleSize ? true : samples_[pos].key;
}

LONG AviMemoryStream::findSample(LONG pos, LONG flags) const {
    const LONG len = length();
    if (flags & FIND_FROM_START)
        pos = 0;
    if (!(flags & FIND_KEY))
        return pos >= 0 && pos < len ? pos : -1;
    if (flags & FIND_NEXT) {
        for (LONG p = std::max<LONG>(pos, 0); p < len; ++p)
            if (isKeyFrame(p))
                return p;
        return -1;
    }
    for (LONG p = std::min(pos, len - 1); p >= 0; --p)
        if (isKeyFrame(p))
            return p;
    return -1;
}

bool AviMemoryStream::locate(LONG pos, AviStream*& base, LONG& basePos) {
    if (pos < 0 || pos >= length())
        return false;
    base = this;
    basePos = pos;
    return true;
}

HRESULT AviMemoryStream::setFormat(LONG pos, const void* format, LONG size) {
    if (!format || size <= 0 || pos < 0)
        return AVIERR_BADPARAM;
    const auto* p = static_cast<const std::uint8_t*>(format);
    std::vector<std::uint8_t> f(p, p + size);
    if (!format_.empty() && f != format_)
        return AVIERR_UNSUPPORTED; // one format per stream
    if (length() > 0 && format_.empty())
        return AVIERR_UNSUPPORTED;
    format_ = std::move(f);
    return AVIERR_OK;
}

HRESULT AviMemoryStream::write(LONG start, LONG samples, const void* buffer, LONG bufferSize,
                               DWORD flags, LONG* samplesWritten, LONG* bytesWritten) {
    if (samplesWritten)
        *samplesWritten = 0;
    if (bytesWritten)
        *bytesWritten = 0;
    if (bufferSize < 0 || samples < 0 || (bufferSize > 0 && !buffer))
        return AVIERR_BADPARAM;
    if (start != length() && start != -1)
        return AVIERR_UNSUPPORTED; // samples are appended
    if (format_.empty())
        return AVIERR_BADFORMAT;
    LONG count = samples;
    if (header_.dwSampleSize) {
        if (bufferSize % header_.dwSampleSize)
            return AVIERR_BADSIZE;
        count = static_cast<LONG>(bufferSize / header_.dwSampleSize);
    } else if (samples != 1) {
        return AVIERR_BADPARAM; // one chunk per sample
    }
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    try {
        chunks_.push_back({data_.size(), static_cast<DWORD>(bufferSize),
                           (flags & AVIIF_KEYFRAME) != 0 || header_.dwSampleSize != 0});
        if (!header_.dwSampleSize)
            samples_.push_back(chunks_.back());
        data_.insert(data_.end(), p, p + bufferSize);
    } catch (const std::bad_alloc&) {
        return AVIERR_MEMORY;
    }
    maxChunk_ = std::max(maxChunk_, static_cast<DWORD>(bufferSize));
    if (samplesWritten)
        *samplesWritten = count;
    if (bytesWritten)
        *bytesWritten = bufferSize;
    return AVIERR_OK;
}

namespace {

class AviWriteFile final : public AviFile {
public:
    explicit AviWriteFile(std::string path) : path_(std::move(path)) {}
    ~AviWriteFile() override {
        std::vector<PAVISTREAM> list;
        for (auto& s : streams_)
            list.push_back(s.get());
        // Nothing can report a failure here; a failed write leaves no file behind.
        saveStreams(path_, nullptr, list, nullptr);
    }

    HRESULT info(AVIFILEINFO& out) const override {
        out = AVIFILEINFO{};
        out.dwStreams = static_cast<DWORD>(streams_.size());
        for (auto& s : streams_) {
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
        return pickStream(streams_, fccType, n, out);
    }

    HRESULT createStream(const AVISTREAMINFO& info, AviStream** out) override {
        if (!out)
            return AVIERR_BADPARAM;
        *out = nullptr;
        if (info.fccType != streamtypeVIDEO && info.fccType != streamtypeAUDIO)
            return AVIERR_BADFORMAT;
        if (info.dwRate == 0 || info.dwScale == 0)
            return AVIERR_BADPARAM;
        if (streams_.size() >= 99)
            return AVIERR_UNSUPPORTED;
        auto* stream = new (std::nothrow) AviMemoryStream(info);
        if (!stream)
            return AVIERR_MEMORY;
        streams_.push_back(AviRef<AviStream>::adopt(stream));
        *out = AviRef<AviStream>(streams_.back()).detach();
        return AVIERR_OK;
    }

private:
    std::string path_;
    std::vector<AviRef<AviStream>> streams_;
};

} // namespace

AviFile* newWriteFile(const std::string& path) {
    return new (std::nothrow) AviWriteFile(path);
}

} // namespace avi

HRESULT aviCreateFileForWriting(const char* path, AviFile** out) {
    if (!out)
        return AVIERR_BADPARAM;
    *out = nullptr;
    if (!path || !*path)
        return AVIERR_BADPARAM;
    // Fail now rather than when the file is written at its release.
    if (std::FILE* f = std::fopen(path, "ab"))
        std::fclose(f);
    else
        return AVIERR_FILEOPEN;
    AviFile* file = avi::newWriteFile(path);
    if (!file)
        return AVIERR_MEMORY;
    *out = file;
    return AVIERR_OK;
}
