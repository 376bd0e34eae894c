#include "streams/avi/AVIStreamHandles.h"

#include "media/AudioFrame.h"
#include "media/Image.h"
#include "media/exceptionCode.h"
#include "platform/avi/avi_encoder.h"
#include "platform/tempfile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

namespace Quadrel {

namespace {

// Owns one reference of an AVI stream.
struct StreamRef {
    PAVISTREAM p = nullptr;
    StreamRef() = default;
    StreamRef(const StreamRef&) = delete;
    StreamRef& operator=(const StreamRef&) = delete;
    ~StreamRef() { reset(); }
    void reset() {
        if (p != nullptr) {
            AVIStreamRelease(p);
            p = nullptr;
        }
    }
    PAVISTREAM release() {
        PAVISTREAM r = p;
        p = nullptr;
        return r;
    }
};

// A temporary AVI file opened for writing: released and removed (or listed) when done.
struct TempAviFile {
    std::string path;
    PAVIFILE file = nullptr;
};

std::vector<BYTE> allocateZeroed(std::size_t size) {
    try {
        return std::vector<BYTE>(size, 0);
    } catch (const std::bad_alloc&) {
        throw notEnoughMemory;
    }
}

} // namespace

// ---- AVISimpleMStreamHandle ----------------------------------------------------------------

AVISimpleMStreamHandle::AVISimpleMStreamHandle(PAVIFILE file) {
    if (file == nullptr) {
        throw nullPointer;
    }
    m_file = file;
    AVIFileInit();
}

AVISimpleMStreamHandle::AVISimpleMStreamHandle(DWORD rate, DWORD scale,
                                               const AVICOMPRESSOPTIONS& options)
    : m_rate(rate), m_scale(scale), m_saveOptions(options) {
    AVIFileInit();
}

AVISimpleMStreamHandle::~AVISimpleMStreamHandle() {
    if (m_editStream != nullptr) {
        AVIStreamRelease(m_editStream);
    }
    releaseFile();
    for (const std::string& path : m_pendingRemovals) {
        std::remove(path.c_str());
    }
    AVIFileExit();
}

void AVISimpleMStreamHandle::releaseFile() {
    if (m_file != nullptr) {
        AVIFileRelease(m_file);
        m_file = nullptr;
    }
}

void AVISimpleMStreamHandle::openEditStream(DWORD fccType, LONG n) {
    StreamRef found;
    HRESULT hr = AVIFileGetStream(m_file, &found.p, fccType, n);
    if (hr == AVIERR_MEMORY) {
        throw notEnoughMemory;
    }
    if (hr == AVIERR_NODATA) {
        throw invalidFileStream;
    }
    // Other failures leave the edit stream empty; opening the decoder then fails.
    if (hr != AVIERR_OK) {
        found.reset();
    }
    if (CreateEditableStream(&m_editStream, found.p) != AVIERR_OK) {
        m_editStream = nullptr;
        throw unexpectedStreamHandleError;
    }
}

void AVISimpleMStreamHandle::openEmptyEditStream() {
    if (CreateEditableStream(&m_editStream, nullptr) != AVIERR_OK) {
        m_editStream = nullptr;
        throw unexpectedStreamHandleError;
    }
}

void AVISimpleMStreamHandle::readStreamInfo(AVISTREAMINFO& info) {
    info = {};
    if (AVIStreamInfo(m_editStream, &info, sizeof info) != AVIERR_OK) {
        throw unexpectedStreamHandleError;
    }
    m_rate = info.dwRate;
    m_scale = info.dwScale;
}

ulong AVISimpleMStreamHandle::sampleCount() const {
    LONG n = AVIStreamLength(m_editStream);
    if (n < 0) {
        throw unexpectedStreamHandleError;
    }
    return static_cast<ulong>(n);
}

ulong AVISimpleMStreamHandle::duration() const {
    LONG n = AVIStreamLength(m_editStream);
    if (n < 0) {
        throw unexpectedStreamHandleError;
    }
    LONG ms = AVIStreamSampleToTime(m_editStream, n);
    if (ms < 0) {
        throw unexpectedStreamHandleError;
    }
    return static_cast<ulong>(ms);
}

ulong AVISimpleMStreamHandle::timeToSampleImpl(ulong ms) const {
    LONG n = AVIStreamTimeToSample(m_editStream, static_cast<LONG>(ms));
    if (n < 0) {
        throw unexpectedStreamHandleError;
    }
    return static_cast<ulong>(n);
}

ulong AVISimpleMStreamHandle::sampleToTimeImpl(ulong position) const {
    LONG ms = AVIStreamSampleToTime(m_editStream, static_cast<LONG>(position));
    if (ms < 0) {
        throw unexpectedStreamHandleError;
    }
    return static_cast<ulong>(ms);
}

std::vector<BYTE> AVISimpleMStreamHandle::readFormat(std::size_t minSize,
                                                     exceptionCode readFailure) const {
    LONG size = 0;
    if (AVIStreamReadFormat(m_editStream, 0, nullptr, &size) != AVIERR_OK || size <= 0) {
        throw readFailure;
    }
    // Zero-padded up to the structure the caller reads, however short the stored format is.
    std::vector<BYTE> format =
        allocateZeroed(std::max<std::size_t>(static_cast<std::size_t>(size), minSize));
    if (AVIStreamReadFormat(m_editStream, 0, format.data(), &size) != AVIERR_OK) {
        throw readFailure;
    }
    return format;
}

bool AVISimpleMStreamHandle::editStreamHasContent() const {
    AVISTREAMINFO info{};
    AVIStreamInfo(m_editStream, &info, sizeof info);
    return info.fccType != 0 || AVIStreamLength(m_editStream) > 0;
}

AVISimpleMStreamHandle& AVISimpleMStreamHandle::asAvi(SimpleMStreamHandle& handle) {
    auto* avi = dynamic_cast<AVISimpleMStreamHandle*>(&handle);
    if (avi == nullptr) {
        throw streamHandleTypeMismatch;
    }
    return *avi;
}

void AVISimpleMStreamHandle::copySpanToImpl(const Viewport& span, SimpleMStreamHandle& target) {
    AVISimpleMStreamHandle& to = asAvi(target);
    ulong start = 0;
    ulong count = 0;
    spanToSamples(span, start, count);
    LONG pieceStart = static_cast<LONG>(start);
    LONG pieceLength = static_cast<LONG>(count);
    StreamRef piece;
    if (EditStreamCopy(m_editStream, &pieceStart, &pieceLength, &piece.p) != AVIERR_OK) {
        piece.p = nullptr;
        throw unexpectedStreamHandleEditError;
    }
    // The target keeps its old content until the new edit stream exists.
    StreamRef replacement;
    if (CreateEditableStream(&replacement.p, piece.p) != AVIERR_OK) {
        replacement.p = nullptr;
        throw unexpectedStreamHandleError;
    }
    if (to.isDecoderOpen()) {
        to.closeDecoder();
    }
    if (to.m_editStream != nullptr) {
        AVIStreamRelease(to.m_editStream);
    }
    to.m_editStream = replacement.release();
    to.openDecoder();
}

void AVISimpleMStreamHandle::pasteSpanImpl(const Viewport& destination, const Viewport& sourceSpan,
                                           SimpleMStreamHandle& source) {
    AVISimpleMStreamHandle& from = asAvi(source);
    ulong sourceStart = 0;
    ulong count = 0;
    from.spanToSamples(sourceSpan, sourceStart, count);
    const auto& d = static_cast<const StreamViewport<ulong>&>(destination);
    const ulong length = sampleCount();
    ulong start = d.first();
    if (d.spanKind() == 1) {
        start = d.first() < duration() ? timeToSample(d.first()) : length;
    }
    // What the pasted samples replace, cut behind them afterwards.
    const bool replaces = start < length;
    const ulong removed = replaces ? std::min(count, length - start) : 0;

    LONG inserted = static_cast<LONG>(count);
    if (editStreamHasContent()) {
        LONG at = static_cast<LONG>(start);
        if (EditStreamPaste(m_editStream, &at, &inserted, from.m_editStream,
                            static_cast<LONG>(sourceStart),
                            static_cast<LONG>(count)) != AVIERR_OK) {
            throw unexpectedStreamHandleEditError;
        }
    } else {
        LONG copyStart = static_cast<LONG>(sourceStart);
        StreamRef copy;
        if (EditStreamCopy(from.m_editStream, &copyStart, &inserted, &copy.p) != AVIERR_OK) {
            copy.p = nullptr;
            throw unexpectedStreamHandleEditError;
        }
        AVIStreamRelease(m_editStream);
        m_editStream = copy.release();
    }
    if (replaces) {
        LONG cutStart = static_cast<LONG>(start) + inserted;
        LONG cutLength = static_cast<LONG>(removed);
        StreamRef cut;
        if (EditStreamCut(m_editStream, &cutStart, &cutLength, &cut.p) != AVIERR_OK) {
            cut.p = nullptr;
            throw unexpectedStreamHandleEditError;
        }
    }
    if (!isDecoderOpen() && sampleCount() > 0) {
        openDecoder();
    }
}

void AVISimpleMStreamHandle::appendHandleImpl(SimpleMStreamHandle& source) {
    AVISimpleMStreamHandle& from = asAvi(source);
    LONG at = static_cast<LONG>(sampleCount());
    LONG length = static_cast<LONG>(from.sampleCount());
    if (EditStreamPaste(m_editStream, &at, &length, from.m_editStream, 0, length) != AVIERR_OK) {
        throw unexpectedStreamHandleEditError;
    }
    if (!isDecoderOpen() && sampleCount() > 0) {
        openDecoder();
    }
}

void AVISimpleMStreamHandle::removeTempFile(const std::string& path) {
    if (std::remove(path.c_str()) != 0) {
        try {
            m_pendingRemovals.push_back(path);
        } catch (const std::bad_alloc&) {
            // Nothing more can be done for this file.
        }
    }
}

void AVISimpleMStreamHandle::replaceWithStream(ulong position, PAVISTREAM newStream, ulong count,
                                               bool cutFirst) {
    const ulong length = sampleCount();
    const bool replaces = position < length;
    const LONG removed = replaces ? static_cast<LONG>(std::min(count, length - position)) : 0;
    LONG newLength = AVIStreamLength(newStream);
    if (cutFirst && replaces) {
        LONG at = static_cast<LONG>(position);
        LONG n = removed;
        StreamRef cut;
        if (EditStreamCut(m_editStream, &at, &n, &cut.p) != AVIERR_OK) {
            cut.p = nullptr;
            throw unexpectedStreamHandleEditError;
        }
    }
    LONG inserted = newLength;
    if (editStreamHasContent()) {
        LONG at = static_cast<LONG>(position);
        if (EditStreamPaste(m_editStream, &at, &inserted, newStream, 0, newLength) != AVIERR_OK) {
            throw unexpectedStreamHandleEditError;
        }
    } else {
        StreamRef made;
        if (CreateEditableStream(&made.p, newStream) != AVIERR_OK) {
            made.p = nullptr;
            throw unexpectedStreamHandleError;
        }
        AVIStreamRelease(m_editStream);
        m_editStream = made.release();
    }
    if (!cutFirst && replaces) {
        LONG at = static_cast<LONG>(position) + inserted;
        LONG n = removed;
        StreamRef cut;
        if (EditStreamCut(m_editStream, &at, &n, &cut.p) != AVIERR_OK) {
            cut.p = nullptr;
            throw unexpectedStreamHandleEditError;
        }
    }
}

// ---- AVIVideoStreamHandle ------------------------------------------------------------------

namespace {

std::unique_ptr<ImgDIBConverter> newImageConverter(const BITMAPINFO* preferred = nullptr) {
    try {
        return std::make_unique<ImgDIBConverter>(preferred, 0, 0, typeid(uchar));
    } catch (const std::bad_alloc&) {
        throw notEnoughMemory;
    }
}

std::unique_ptr<AFrameWAVConverter> newWaveConverter() {
    try {
        return std::make_unique<AFrameWAVConverter>(nullptr, 0, typeid(uchar));
    } catch (const std::bad_alloc&) {
        throw notEnoughMemory;
    }
}

void checkOptions(const AVICOMPRESSOPTIONS& options, DWORD fccType, bool withFormat) {
    if (options.fccType != fccType || (options.lpFormat != nullptr) != withFormat) {
        throw invalidSaveOptions;
    }
}

// Creates a temporary file and opens it for writing (no name 2, not opened 12).
TempAviFile openTempAviFile() {
    TempAviFile temp;
    std::optional<std::string> path = platform::createTempFile(nullptr, "~qd", ".avi");
    if (!path) {
        throw notEnoughMemory;
    }
    temp.path = *path;
    if (AVIFileOpen(&temp.file, temp.path.c_str(), OF_CREATE | OF_WRITE, nullptr) != AVIERR_OK) {
        temp.file = nullptr;
        std::remove(temp.path.c_str());
        throw diskCreateError;
    }
    return temp;
}

} // namespace

AVIVideoStreamHandle::AVIVideoStreamHandle(PAVIFILE file, LONG n) : AVISimpleMStreamHandle(file) {
    try {
        m_converter = newImageConverter();
        openEditStream(streamtypeVIDEO, n);
        openDecoder();
        AVISTREAMINFO info;
        readStreamInfo(info);
        AVICOMPRESSOPTIONS& o = m_saveOptions.fields();
        o.fccType = streamtypeVIDEO;
        o.fccHandler = info.fccHandler;
        o.dwKeyFrameEvery = 0;
        o.dwQuality = ICQUALITY_DEFAULT;
        o.dwBytesPerSecond = avi::kOpeningBytesPerSecond; // with the rest, asks for a copy
        o.dwFlags = AVICOMPRESSF_DATARATE | AVICOMPRESSF_VALID;
        o.dwInterleaveEvery = 0;
    } catch (...) {
        closeDecoder();
        abandonFile();
        throw;
    }
}

AVIVideoStreamHandle::AVIVideoStreamHandle(DWORD rate, DWORD scale,
                                           const AVICOMPRESSOPTIONS& options)
    : AVISimpleMStreamHandle(rate, scale,
                             (checkOptions(options, streamtypeVIDEO, false), options)) {
    m_converter = newImageConverter();
    openEmptyEditStream();
}

AVIVideoStreamHandle::~AVIVideoStreamHandle() {
    if (isDecoderOpen()) {
        closeDecoder();
    }
}

std::unique_ptr<SimpleMStreamHandle> AVIVideoStreamHandle::newEmptyHandle() const {
    try {
        return std::make_unique<AVIVideoStreamHandle>(m_rate, m_scale, m_saveOptions.record());
    } catch (const std::bad_alloc&) {
        throw notEnoughMemory;
    }
}

bool AVIVideoStreamHandle::isDecoderOpen() const {
    return m_frameDecoder != nullptr || !m_requestedFormat.empty();
}

const BITMAPINFOHEADER* AVIVideoStreamHandle::requestedFormat() const {
    return m_requestedFormat.empty()
               ? nullptr
               : reinterpret_cast<const BITMAPINFOHEADER*>(m_requestedFormat.data());
}

void AVIVideoStreamHandle::openDecoder() {
    std::vector<BYTE> format = readFormat(sizeof(BITMAPINFOHEADER), unexpectedStreamHandleError);
    BITMAPINFOHEADER own;
    std::memcpy(&own, format.data(), sizeof own);
    std::vector<BYTE> requested;
    if (own.biCompression != BI_RGB) {
        requested = allocateZeroed(sizeof(BITMAPINFOHEADER));
        BITMAPINFOHEADER want{};
        want.biSize = sizeof want;
        want.biWidth = own.biWidth;
        // Bottom-up rows whatever the stream stores: the bitmap converter reads only those.
        want.biHeight = own.biHeight < 0 ? -own.biHeight : own.biHeight;
        want.biPlanes = 1;
        want.biBitCount = 24;
        want.biCompression = BI_RGB;
        std::memcpy(requested.data(), &want, sizeof want);
    } else {
        try {
            requested = format;
        } catch (const std::bad_alloc&) {
            throw notEnoughMemory;
        }
    }
    // An uncompressed stream is decoded in its own format (the service's null request), except
    // that top-down 24-bit rows are asked for bottom-up.
    auto* req = reinterpret_cast<BITMAPINFOHEADER*>(requested.data());
    const BITMAPINFOHEADER* wanted = own.biCompression != BI_RGB ? req : nullptr;
    if (own.biCompression == BI_RGB && own.biBitCount == 24 && own.biHeight < 0) {
        req->biHeight = -own.biHeight;
        wanted = req;
    }
    PGETFRAME decoder = AVIStreamGetFrameOpen(m_editStream, wanted);
    if (decoder == nullptr) {
        throw videoDecompressorError;
    }
    if (req->biBitCount != 24 || req->biCompression != BI_RGB) {
        AVIStreamGetFrameClose(decoder);
        throw invalidPreferredFormat;
    }
    try {
        m_converter = newImageConverter(reinterpret_cast<const BITMAPINFO*>(requested.data()));
    } catch (...) {
        AVIStreamGetFrameClose(decoder);
        throw;
    }
    m_frameDecoder = decoder;
    m_requestedFormat = std::move(requested); // the block the converter refers to stays put
    if (m_nReadLimit != ~ulong(0)) {
        limitReads(m_nReadLimit);
    }
    if (m_nDecodingBytes != 0) {
        limitDecodingBytes(m_nDecodingBytes);
    }
}

void AVIVideoStreamHandle::closeDecoder() {
    if (m_converter && m_converter->preferredFormat() != nullptr) {
        m_converter = newImageConverter();
    }
    m_requestedFormat.clear();
    if (m_frameDecoder != nullptr) {
        AVIStreamGetFrameClose(m_frameDecoder);
        m_frameDecoder = nullptr;
    }
}

void AVIVideoStreamHandle::limitReads(ulong end) {
    m_nReadLimit = end;
    if (m_frameDecoder != nullptr) {
        AVIStreamGetFrameLimit(m_frameDecoder,
                               LONG(std::min<ulong>(end, ulong(std::numeric_limits<LONG>::max()))));
    }
}

void AVIVideoStreamHandle::limitDecodingBytes(std::size_t bytes) {
    m_nDecodingBytes = bytes;
    if (m_frameDecoder != nullptr && bytes != 0) {
        AVIStreamGetFrameBudget(m_frameDecoder, bytes);
    }
}

void AVIVideoStreamHandle::releaseDecoding() {
    if (isDecoderOpen()) {
        closeDecoder();
        openDecoder();
    }
}

const void* AVIVideoStreamHandle::decodedBitmap(ulong position) {
    const void* bitmap = m_frameDecoder != nullptr
                             ? AVIStreamGetFrame(m_frameDecoder, static_cast<LONG>(position))
                             : nullptr;
    if (bitmap == nullptr) {
        throw videoDecompressorError;
    }
    return bitmap;
}

std::unique_ptr<MediaFrame> AVIVideoStreamHandle::readFrameImpl(ulong position) {
    return m_converter->toFrame(*static_cast<const BITMAPINFO*>(decodedBitmap(position)));
}

void AVIVideoStreamHandle::readFrameIntoImpl(ulong position, MediaFrame& frame) {
    m_converter->fillFrame(*static_cast<const BITMAPINFO*>(decodedBitmap(position)), frame);
}

void AVIVideoStreamHandle::writeFrameImpl(ulong position, const MediaFrame& frame) {
    PackedBitmap bitmap = m_converter->toDisplayFormat(frame);
    const BITMAPINFOHEADER& header = bitmap->bmiHeader;
    TempAviFile temp = openTempAviFile();
    StreamRef created;
    try {
        AVISTREAMINFO info{};
        info.fccType = streamtypeVIDEO;
        info.fccHandler = 0;
        info.dwScale = m_scale;
        info.dwRate = m_rate;
        info.dwQuality = ICQUALITY_DEFAULT;
        if (AVIFileCreateStream(temp.file, &created.p, &info) != AVIERR_OK) {
            created.p = nullptr;
            throw unexpectedStreamHandleError;
        }
        if (AVIStreamSetFormat(created.p, 0, &header, sizeof header) != AVIERR_OK) {
            throw unexpectedStreamHandleError;
        }
        if (AVIStreamWrite(created.p, 0, 1, bitmapBits(*bitmap),
                           static_cast<LONG>(header.biSizeImage), AVIIF_KEYFRAME, nullptr,
                           nullptr) != AVIERR_OK) {
            throw unexpectedStreamHandleError;
        }
        replaceWithStream(position, created.p, 1, true);
    } catch (...) {
        created.reset();
        AVIFileRelease(temp.file);
        removeTempFile(temp.path);
        throw;
    }
    created.reset();
    AVIFileRelease(temp.file);
    removeTempFile(temp.path);
    if (!isDecoderOpen()) {
        openDecoder();
    }
}

// ---- AVIAudioStreamHandle ------------------------------------------------------------------

AVIAudioStreamHandle::AVIAudioStreamHandle(ulong samplesPerFrame, PAVIFILE file, LONG n)
    : AVISimpleMStreamHandle(file), m_samplesPerFrame(samplesPerFrame) {
    try {
        m_converter = newWaveConverter();
        openEditStream(streamtypeAUDIO, n);
        openDecoder();
        AVISTREAMINFO info;
        readStreamInfo(info);
        AVICOMPRESSOPTIONS& o = m_saveOptions.fields();
        o.fccType = streamtypeAUDIO;
        o.fccHandler = info.fccHandler;
        o.dwKeyFrameEvery = 0;
        o.dwQuality = ICQUALITY_DEFAULT;
        o.dwBytesPerSecond = 0;
        o.dwFlags = AVICOMPRESSF_VALID;
        o.dwInterleaveEvery = 0;
        LONG size = 0;
        if (AVIStreamReadFormat(m_editStream, 0, nullptr, &size) != AVIERR_OK || size <= 0) {
            throw unexpectedStreamHandleError;
        }
        std::vector<BYTE> format = allocateZeroed(static_cast<std::size_t>(size));
        if (AVIStreamReadFormat(m_editStream, 0, format.data(), &size) != AVIERR_OK) {
            throw unexpectedStreamHandleError;
        }
        m_saveOptions.setFormat(format.data(), static_cast<DWORD>(format.size()));
    } catch (...) {
        closeDecoder();
        abandonFile();
        throw;
    }
}

AVIAudioStreamHandle::AVIAudioStreamHandle(ulong samplesPerFrame, DWORD rate, DWORD scale,
                                           const AVICOMPRESSOPTIONS& options)
    : AVISimpleMStreamHandle(rate, scale, (checkOptions(options, streamtypeAUDIO, true), options)),
      m_samplesPerFrame(samplesPerFrame) {
    m_converter = newWaveConverter();
    openEmptyEditStream();
}

AVIAudioStreamHandle::~AVIAudioStreamHandle() {
    if (isDecoderOpen()) {
        closeDecoder();
    }
}

std::unique_ptr<SimpleMStreamHandle> AVIAudioStreamHandle::newEmptyHandle() const {
    try {
        return std::make_unique<AVIAudioStreamHandle>(m_samplesPerFrame, m_rate, m_scale,
                                                      m_saveOptions.record());
    } catch (const std::bad_alloc&) {
        throw notEnoughMemory;
    }
}

bool AVIAudioStreamHandle::isDecoderOpen() const {
    return m_acmStream != nullptr || !m_pcmFormat.empty();
}

const WAVEFORMATEX* AVIAudioStreamHandle::pcmFormat() const {
    return m_pcmFormat.empty() ? nullptr
                               : reinterpret_cast<const WAVEFORMATEX*>(m_pcmFormat.data());
}

void AVIAudioStreamHandle::freeConversion() {
    if (m_acmStream != nullptr) {
        if (m_acmHeader.fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED) {
            acmStreamUnprepareHeader(m_acmStream, &m_acmHeader, 0);
        }
        acmStreamClose(m_acmStream, 0);
        m_acmStream = nullptr;
    }
    m_acmHeader = {};
    m_source.clear();
    m_source.shrink_to_fit();
    m_destination.reset();
}

void AVIAudioStreamHandle::openDecoder() {
    std::vector<BYTE> format = readFormat(sizeof(WAVEFORMATEX), diskReadError);
    const auto* source = reinterpret_cast<const WAVEFORMATEX*>(format.data());
    std::vector<BYTE> pcm = allocateZeroed(sizeof(WAVEFORMATEX));
    auto* wanted = reinterpret_cast<WAVEFORMATEX*>(pcm.data());
    // PCM that an audio frame can hold is read as it is; other PCM (24-bit, more than two
    // channels) goes through the converter like compressed sound.
    if (source->wFormatTag == WAVE_FORMAT_PCM && source->nChannels <= 2 &&
        (source->wBitsPerSample == 8 || source->wBitsPerSample == 16)) {
        std::memcpy(wanted, source, sizeof(WAVEFORMATEX));
        wanted->cbSize = 0;
    } else {
        wanted->wFormatTag = WAVE_FORMAT_PCM;
        if (acmFormatSuggest(nullptr, source, wanted, sizeof(WAVEFORMATEX),
                             ACM_FORMATSUGGESTF_WFORMATTAG) != MMSYSERR_NOERROR) {
            throw audioDecompressorError;
        }
    }
    HACMSTREAM acm = nullptr;
    if (acmStreamOpen(&acm, nullptr, source, wanted, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME) !=
        MMSYSERR_NOERROR) {
        throw audioDecompressorError;
    }
    m_acmStream = acm;
    try {
        const DWORD destinationSize = static_cast<DWORD>(m_samplesPerFrame) * wanted->nBlockAlign;
        DWORD sourceSize = 0;
        if (acmStreamSize(acm, destinationSize, &sourceSize, ACM_STREAMSIZEF_DESTINATION) !=
            MMSYSERR_NOERROR) {
            throw audioDecompressorError;
        }
        m_source = allocateZeroed(sourceSize);
        m_destination = allocateWaveBlock(m_samplesPerFrame, *wanted);
        // The wave block holds whole samples; never let the converter write past it.
        const DWORD waveBytes = static_cast<DWORD>(
            ((std::uint64_t(wanted->wBitsPerSample) * wanted->nChannels * m_samplesPerFrame - 1) >>
             3) +
            1);
        const DWORD usable = std::min(destinationSize, waveBytes);
        m_acmHeader = {};
        m_acmHeader.cbStruct = 84;
        m_acmHeader.pbSrc = m_source.data();
        m_acmHeader.cbSrcLength = sourceSize;
        m_acmHeader.dwSrcUser = sourceSize;
        m_acmHeader.pbDst = m_destination->data.get();
        m_acmHeader.cbDstLength = usable;
        m_acmHeader.dwDstUser = usable;
        if (acmStreamPrepareHeader(acm, &m_acmHeader, 0) != MMSYSERR_NOERROR) {
            throw audioDecompressorError;
        }
        if (wanted->wFormatTag != WAVE_FORMAT_PCM ||
            (wanted->wBitsPerSample != 8 && wanted->wBitsPerSample != 16)) {
            throw invalidPreferredFormat;
        }
        m_converter->setPreferredFormat(wanted);
    } catch (...) {
        freeConversion();
        throw;
    }
    m_pcmFormat = std::move(pcm);
}

void AVIAudioStreamHandle::closeDecoder() {
    if (m_converter) {
        m_converter->setPreferredFormat(nullptr);
    }
    m_pcmFormat.clear();
    freeConversion();
}

ulong AVIAudioStreamHandle::convertBlock(ulong position) {
    if (m_acmStream == nullptr) {
        throw audioDecompressorError;
    }
    LONG bytes = 0;
    LONG samples = 0;
    if (AVIStreamRead(m_editStream, static_cast<LONG>(position),
                      static_cast<LONG>(m_samplesPerFrame), m_source.data(),
                      static_cast<LONG>(m_source.size()), &bytes, &samples) != AVIERR_OK) {
        throw diskReadError;
    }
    // Only the bytes read are converted: the rest of the source buffer is left over from an
    // earlier block (or zeros), and compressed decoders may refuse it.
    const DWORD sourceLength = m_acmHeader.cbSrcLength;
    m_acmHeader.cbSrcLength = std::min(sourceLength, static_cast<DWORD>(std::max<LONG>(bytes, 0)));
    const MMRESULT converted =
        acmStreamConvert(m_acmStream, &m_acmHeader, ACM_STREAMCONVERTF_BLOCKALIGN);
    m_acmHeader.cbSrcLength = sourceLength;
    if (converted != MMSYSERR_NOERROR) {
        throw audioDecompressorError;
    }
    // Past what this block produced the buffer still holds the previous block's samples.
    const DWORD used = std::min(m_acmHeader.cbDstLengthUsed, m_acmHeader.cbDstLength);
    std::fill(m_acmHeader.pbDst + used, m_acmHeader.pbDst + m_acmHeader.cbDstLength, BYTE{0});
    // Compressed streams count samples in coded units (one MP3 frame is one sample), so the
    // block is as long as what it decoded to; one that decoded to nothing counts the samples
    // read, as zeros.
    const WORD align = pcmFormat() != nullptr ? pcmFormat()->nBlockAlign : 0;
    const ulong produced = align != 0 ? used / align : 0;
    return produced != 0 ? produced : static_cast<ulong>(samples);
}

std::unique_ptr<MediaFrame> AVIAudioStreamHandle::readFrameImpl(ulong position) {
    // A new frame holds only the samples read.
    m_destination->sampleCount = std::min(convertBlock(position), m_samplesPerFrame);
    try {
        std::unique_ptr<MediaFrame> frame = m_converter->toFrame(*m_destination);
        m_destination->sampleCount = m_samplesPerFrame;
        return frame;
    } catch (...) {
        m_destination->sampleCount = m_samplesPerFrame;
        throw;
    }
}

void AVIAudioStreamHandle::readFrameIntoImpl(ulong position, MediaFrame& frame) {
    // Zeros stand in for the samples past the end of the stream.
    std::fill(m_source.begin(), m_source.end(), 0);
    convertBlock(position);
    m_converter->fillFrame(*m_destination, frame);
}

void AVIAudioStreamHandle::writeFrameImpl(ulong position, const MediaFrame& frame) {
    std::unique_ptr<_waveAudioFrame> wave = m_converter->toDisplayFormat(frame);
    const WAVEFORMATEX& format = *wave->format;
    const ulong count = wave->sampleCount;
    TempAviFile temp = openTempAviFile();
    StreamRef created;
    try {
        AVISTREAMINFO info{};
        info.fccType = streamtypeAUDIO;
        info.fccHandler = 0;
        info.dwScale = m_scale;
        info.dwRate = m_rate;
        info.dwLength = count;
        info.dwQuality = ICQUALITY_DEFAULT;
        info.dwSampleSize = format.nBlockAlign;
        if (AVIFileCreateStream(temp.file, &created.p, &info) != AVIERR_OK) {
            created.p = nullptr;
            throw unexpectedStreamHandleError;
        }
        if (AVIStreamSetFormat(created.p, 0, &format, 16) != AVIERR_OK) {
            throw unexpectedStreamHandleError;
        }
        const LONG bytes =
            static_cast<LONG>(std::uint64_t(format.nChannels) * format.wBitsPerSample * count / 8);
        if (AVIStreamWrite(created.p, 0, static_cast<LONG>(count), wave->data.get(), bytes, 0,
                           nullptr, nullptr) != AVIERR_OK) {
            throw unexpectedStreamHandleError;
        }
        replaceWithStream(position, created.p, count, false);
    } catch (...) {
        created.reset();
        AVIFileRelease(temp.file);
        removeTempFile(temp.path);
        throw;
    }
    created.reset();
    AVIFileRelease(temp.file);
    removeTempFile(temp.path);
    if (!isDecoderOpen()) {
        openDecoder();
    }
}

} // namespace Quadrel
