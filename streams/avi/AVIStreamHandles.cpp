#include "streams/avi/AVIStreamHandles.h"

#include "media/AudioFrame.h"
#include "media/Image.h"
#include "media/allocate.h"
#include "media/exceptionCode.h"
#include "platform/avi/avi_encoder.h"
#include "platform/avi/avi_ref.h"
#include "platform/tempfile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

namespace Quadrel {

namespace {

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
    m_file.reset(file);
    AVIFileInit();
}

AVISimpleMStreamHandle::AVISimpleMStreamHandle(DWORD rate, DWORD scale,
                                               const AVICOMPRESSOPTIONS& options)
    : m_rate(rate), m_scale(scale), m_saveOptions(options) {
    AVIFileInit();
}

AVISimpleMStreamHandle::~AVISimpleMStreamHandle() {
    m_editStream.reset();
    releaseFile();
    for (const std::string& path : m_pendingRemovals) {
        std::remove(path.c_str());
    }
    AVIFileExit();
}

void AVISimpleMStreamHandle::releaseFile() {
    m_file.reset();
}

void AVISimpleMStreamHandle::openEditStream(DWORD fccType, LONG n) {
    AviStreamRef found;
    HRESULT hr = AVIFileGetStream(m_file.get(), found.out(), fccType, n);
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
    if (CreateEditableStream(m_editStream.out(), found.get()) != AVIERR_OK) {
        m_editStream.detach();
        throw unexpectedStreamHandleError;
    }
}

void AVISimpleMStreamHandle::openEmptyEditStream() {
    if (CreateEditableStream(m_editStream.out(), nullptr) != AVIERR_OK) {
        m_editStream.detach();
        throw unexpectedStreamHandleError;
    }
}

void AVISimpleMStreamHandle::readStreamInfo(AVISTREAMINFO& info) {
    info = {};
    if (AVIStreamInfo(m_editStream.get(), &info, sizeof info) != AVIERR_OK) {
        throw unexpectedStreamHandleError;
    }
    m_rate = info.dwRate;
    m_scale = info.dwScale;
}

ulong AVISimpleMStreamHandle::sampleCount() const {
    LONG n = AVIStreamLength(m_editStream.get());
    if (n < 0) {
        throw unexpectedStreamHandleError;
    }
    return static_cast<ulong>(n);
}

ulong AVISimpleMStreamHandle::duration() const {
    LONG n = AVIStreamLength(m_editStream.get());
    if (n < 0) {
        throw unexpectedStreamHandleError;
    }
    LONG ms = AVIStreamSampleToTime(m_editStream.get(), n);
    if (ms < 0) {
        throw unexpectedStreamHandleError;
    }
    return static_cast<ulong>(ms);
}

ulong AVISimpleMStreamHandle::timeToSampleImpl(ulong ms) const {
    LONG n = AVIStreamTimeToSample(m_editStream.get(), static_cast<LONG>(ms));
    if (n < 0) {
        throw unexpectedStreamHandleError;
    }
    return static_cast<ulong>(n);
}

ulong AVISimpleMStreamHandle::sampleToTimeImpl(ulong position) const {
    LONG ms = AVIStreamSampleToTime(m_editStream.get(), static_cast<LONG>(position));
    if (ms < 0) {
        throw unexpectedStreamHandleError;
    }
    return static_cast<ulong>(ms);
}

std::vector<BYTE> AVISimpleMStreamHandle::readFormat(std::size_t minSize,
                                                     exceptionCode readFailure) const {
    LONG size = 0;
    if (AVIStreamReadFormat(m_editStream.get(), 0, nullptr, &size) != AVIERR_OK || size <= 0) {
        throw readFailure;
    }
    // Zero-padded up to the structure the caller reads, however short the stored format is.
    std::vector<BYTE> format =
        allocateZeroed(std::max<std::size_t>(static_cast<std::size_t>(size), minSize));
    if (AVIStreamReadFormat(m_editStream.get(), 0, format.data(), &size) != AVIERR_OK) {
        throw readFailure;
    }
    return format;
}

bool AVISimpleMStreamHandle::editStreamHasContent() const {
    AVISTREAMINFO info{};
    AVIStreamInfo(m_editStream.get(), &info, sizeof info);
    return info.fccType != 0 || AVIStreamLength(m_editStream.get()) > 0;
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
    AviStreamRef piece;
    if (EditStreamCopy(m_editStream.get(), &pieceStart, &pieceLength, piece.out()) != AVIERR_OK) {
        piece.detach();
        throw unexpectedStreamHandleEditError;
    }
    // The target keeps its old content until the new edit stream exists.
    AviStreamRef replacement;
    if (CreateEditableStream(replacement.out(), piece.get()) != AVIERR_OK) {
        replacement.detach();
        throw unexpectedStreamHandleError;
    }
    if (to.isDecoderOpen()) {
        to.closeDecoder();
    }
    to.m_editStream = std::move(replacement);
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
        if (EditStreamPaste(m_editStream.get(), &at, &inserted, from.m_editStream.get(),
                            static_cast<LONG>(sourceStart),
                            static_cast<LONG>(count)) != AVIERR_OK) {
            throw unexpectedStreamHandleEditError;
        }
    } else {
        LONG copyStart = static_cast<LONG>(sourceStart);
        AviStreamRef copy;
        if (EditStreamCopy(from.m_editStream.get(), &copyStart, &inserted, copy.out()) !=
            AVIERR_OK) {
            copy.detach();
            throw unexpectedStreamHandleEditError;
        }
        m_editStream = std::move(copy);
    }
    if (replaces) {
        LONG cutStart = static_cast<LONG>(start) + inserted;
        LONG cutLength = static_cast<LONG>(removed);
        AviStreamRef cut;
        if (EditStreamCut(m_editStream.get(), &cutStart, &cutLength, cut.out()) != AVIERR_OK) {
            cut.detach();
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
    if (EditStreamPaste(m_editStream.get(), &at, &length, from.m_editStream.get(), 0, length) !=
        AVIERR_OK) {
        throw unexpectedStreamHandleEditError;
    }
    if (!isDecoderOpen() && sampleCount() > 0) {
        openDecoder();
    }
}

// Runs inside the catch blocks of writeFrameImpl, so running out of memory must not escape from
// here and take the place of the exception being handled. A file that cannot be removed now is
// tried again in the destructor.
void AVISimpleMStreamHandle::removeTempFile(const std::string& path) {
    if (std::remove(path.c_str()) != 0) {
        try {
            m_pendingRemovals.push_back(path);
        } catch (const std::bad_alloc&) {
            // Nothing more can be done for this file.
        }
    }
}

void AVISimpleMStreamHandle::replaceWithWritten(ulong position, const WrittenStream& stream,
                                                ulong count, bool cutFirst) {
    // The temporary file, released and removed (or listed for removal) when done.
    struct TempAviFile {
        AVISimpleMStreamHandle& owner;
        std::string path;
        AviFileRef file;
        ~TempAviFile() {
            file.reset();
            owner.removeTempFile(path);
        }
    };
    std::optional<std::string> path = platform::createTempFile(nullptr, "~qd", ".avi");
    if (!path) {
        throw notEnoughMemory;
    }
    AviFileRef file;
    if (AVIFileOpen(file.out(), path->c_str(), OF_CREATE | OF_WRITE, nullptr) != AVIERR_OK) {
        file.detach();
        std::remove(path->c_str());
        throw diskCreateError;
    }
    TempAviFile temp{*this, *path, std::move(file)};
    AviStreamRef created;
    AVISTREAMINFO info = stream.info;
    info.fccHandler = 0;
    info.dwScale = m_scale;
    info.dwRate = m_rate;
    info.dwQuality = ICQUALITY_DEFAULT;
    if (AVIFileCreateStream(temp.file.get(), created.out(), &info) != AVIERR_OK) {
        created.detach();
        throw unexpectedStreamHandleError;
    }
    if (AVIStreamSetFormat(created.get(), 0, stream.format, stream.formatSize) != AVIERR_OK ||
        AVIStreamWrite(created.get(), 0, stream.samples, stream.data, stream.bytes, stream.flags,
                       nullptr, nullptr) != AVIERR_OK) {
        throw unexpectedStreamHandleError;
    }
    replaceWithStream(position, created.get(), count, cutFirst);
    created.reset();
    if (!isDecoderOpen()) {
        openDecoder();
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
        AviStreamRef cut;
        if (EditStreamCut(m_editStream.get(), &at, &n, cut.out()) != AVIERR_OK) {
            cut.detach();
            throw unexpectedStreamHandleEditError;
        }
    }
    LONG inserted = newLength;
    if (editStreamHasContent()) {
        LONG at = static_cast<LONG>(position);
        if (EditStreamPaste(m_editStream.get(), &at, &inserted, newStream, 0, newLength) !=
            AVIERR_OK) {
            throw unexpectedStreamHandleEditError;
        }
    } else {
        AviStreamRef made;
        if (CreateEditableStream(made.out(), newStream) != AVIERR_OK) {
            made.detach();
            throw unexpectedStreamHandleError;
        }
        m_editStream = std::move(made);
    }
    if (!cutFirst && replaces) {
        LONG at = static_cast<LONG>(position) + inserted;
        LONG n = removed;
        AviStreamRef cut;
        if (EditStreamCut(m_editStream.get(), &at, &n, cut.out()) != AVIERR_OK) {
            cut.detach();
            throw unexpectedStreamHandleEditError;
        }
    }
}

// ---- AVIVideoStreamHandle ------------------------------------------------------------------

namespace {

std::unique_ptr<ImgDIBConverter> newImageConverter(const BITMAPINFO* preferred = nullptr) {
    return makeOwned<ImgDIBConverter>(preferred, 0, 0, typeid(uchar));
}

std::unique_ptr<AFrameWAVConverter> newWaveConverter() {
    return makeOwned<AFrameWAVConverter>(nullptr, 0, typeid(uchar));
}

// Video options must come without a format and audio options with one. The constructors call this
// through the comma operator while preparing the base class argument, so bad options throw before
// the base constructor runs and AVIFileInit is called.
void checkOptions(const AVICOMPRESSOPTIONS& options, DWORD fccType, bool withFormat) {
    if (options.fccType != fccType || (options.lpFormat != nullptr) != withFormat) {
        throw invalidSaveOptions;
    }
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
        // The destructor of this class does not run when its constructor throws, so the decoder is
        // closed here. The base class is complete by then and its destructor does run.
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

// Closes the decoder before the base destructor releases the edit stream that the decoder reads
// from.
AVIVideoStreamHandle::~AVIVideoStreamHandle() {
    if (isDecoderOpen()) {
        closeDecoder();
    }
}

std::unique_ptr<SimpleMStreamHandle> AVIVideoStreamHandle::newEmptyHandle() const {
    return makeOwned<AVIVideoStreamHandle>(m_rate, m_scale, m_saveOptions.record());
}

bool AVIVideoStreamHandle::isDecoderOpen() const {
    return m_frameDecoder || !m_requestedFormat.empty();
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
        // Bottom-up rows whatever the stream stores: the bitmap converter reads only those.
        const BITMAPINFOHEADER want =
            bgr24Header(own.biWidth, own.biHeight < 0 ? -own.biHeight : own.biHeight);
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
    AviGetFrameRef decoder(AVIStreamGetFrameOpen(m_editStream.get(), wanted));
    if (!decoder) {
        throw videoDecompressorError;
    }
    if (req->biBitCount != 24 || req->biCompression != BI_RGB) {
        throw invalidPreferredFormat;
    }
    m_converter = newImageConverter(reinterpret_cast<const BITMAPINFO*>(requested.data()));
    m_frameDecoder = std::move(decoder);
    m_requestedFormat = std::move(requested); // the block the converter refers to stays put
    if (m_nReadLimit != ~ulong(0)) {
        limitReads(m_nReadLimit);
    }
    if (m_nKeep != 0) {
        keepDecoded(m_nKeep);
    }
    if (m_bWantGrey) {
        wantGrey(true);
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
    m_frameDecoder.reset();
}

void AVIVideoStreamHandle::limitReads(ulong end) {
    m_nReadLimit = end;
    if (m_frameDecoder) {
        AVIStreamGetFrameLimit(m_frameDecoder.get(),
                               LONG(std::min<ulong>(end, ulong(std::numeric_limits<LONG>::max()))));
    }
}

void AVIVideoStreamHandle::keepDecoded(ulong frames) {
    m_nKeep = frames;
    if (m_frameDecoder) {
        AVIStreamGetFrameKeep(
            m_frameDecoder.get(),
            LONG(std::min<ulong>(frames, ulong(std::numeric_limits<LONG>::max()))));
    }
}

bool AVIVideoStreamHandle::readKeptBitmap(ulong position, std::vector<unsigned char>& out) {
    return m_frameDecoder && position <= ulong(std::numeric_limits<LONG>::max()) &&
           AVIStreamGetKeptFrame(m_frameDecoder.get(), LONG(position), out) != 0;
}

void AVIVideoStreamHandle::releaseKeptBefore(ulong position) {
    if (m_frameDecoder) {
        AVIStreamGetFrameRelease(
            m_frameDecoder.get(),
            LONG(std::min<ulong>(position, ulong(std::numeric_limits<LONG>::max()))));
    }
}

void AVIVideoStreamHandle::wantGrey(bool want) {
    m_bWantGrey = want;
    if (m_frameDecoder) {
        AVIStreamGetFrameWantGrey(m_frameDecoder.get(), want ? 1 : 0);
    }
}

const std::uint8_t* AVIVideoStreamHandle::bitmapGrey() const {
    return m_frameDecoder ? AVIStreamGetFrameGrey(m_frameDecoder.get()) : nullptr;
}

const std::uint32_t* AVIVideoStreamHandle::bitmapGreyCounts() const {
    return m_frameDecoder ? AVIStreamGetFrameGreyCounts(m_frameDecoder.get()) : nullptr;
}

void AVIVideoStreamHandle::limitDecodingBytes(std::size_t bytes) {
    m_nDecodingBytes = bytes;
    if (m_frameDecoder && bytes != 0) {
        AVIStreamGetFrameBudget(m_frameDecoder.get(), bytes);
    }
}

void AVIVideoStreamHandle::releaseDecoding() {
    if (isDecoderOpen()) {
        closeDecoder();
        openDecoder();
    }
}

const void* AVIVideoStreamHandle::decodedBitmap(ulong position) {
    const void* bitmap = m_frameDecoder
                             ? AVIStreamGetFrame(m_frameDecoder.get(), static_cast<LONG>(position))
                             : nullptr;
    if (bitmap == nullptr) {
        throw videoDecompressorError;
    }
    return bitmap;
}

const void* AVIVideoStreamHandle::readGreyFrameImpl(ulong position) {
    const BITMAPINFOHEADER* header =
        m_frameDecoder
            ? AVIStreamGetFrameGreyOnly(m_frameDecoder.get(), static_cast<LONG>(position))
            : nullptr;
    if (header == nullptr) {
        throw videoDecompressorError;
    }
    return header;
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
    AVISTREAMINFO info{};
    info.fccType = streamtypeVIDEO;
    replaceWithWritten(position,
                       {info, &header, LONG(sizeof header), bitmapBits(*bitmap),
                        static_cast<LONG>(header.biSizeImage), 1, AVIIF_KEYFRAME},
                       1, true);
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
        if (AVIStreamReadFormat(m_editStream.get(), 0, nullptr, &size) != AVIERR_OK || size <= 0) {
            throw unexpectedStreamHandleError;
        }
        std::vector<BYTE> format = allocateZeroed(static_cast<std::size_t>(size));
        if (AVIStreamReadFormat(m_editStream.get(), 0, format.data(), &size) != AVIERR_OK) {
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
    return makeOwned<AVIAudioStreamHandle>(m_samplesPerFrame, m_rate, m_scale,
                                           m_saveOptions.record());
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
        // The flag is missing when openDecoder failed before preparing the header. Unpreparing
        // needs the open converter and the buffers the header points to, so closing and freeing
        // come after it.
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

// Chooses a PCM format, opens the converter to it and sizes both buffers for one block of
// m_samplesPerFrame samples, which convertBlock then reuses for each read. Uncompressed sound
// takes the same path, so reading needs no special case.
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
        // Only the fixed 18 bytes were copied, so no extra bytes may be announced.
        wanted->cbSize = 0;
    } else {
        // Only the tag is fixed; the service fills in the rest. Stereo MP3 at 44100 Hz becomes
        // 16-bit stereo PCM at the same rate.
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
    // Stored before the steps that can fail, so that freeConversion closes it if one does.
    m_acmStream = acm;
    try {
        // For 1152 samples of 16-bit stereo this is 1152 * 4 = 4608 bytes. The service is then
        // asked how much source data fills that much output.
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
        // The two sizes differ when nBlockAlign does not match the sample layout. For 1152 samples
        // of 16-bit stereo the block needs 4608 bytes; an nBlockAlign of 8 would claim 9216, and
        // the smaller number is used.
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
    // Stored last, so a failure leaves isDecoderOpen() false. Moving the vector keeps its memory
    // in place, so the pointer given to the converter stays valid.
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
    if (AVIStreamRead(m_editStream.get(), static_cast<LONG>(position),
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
        // The full count is put back on both ways out, because readFrameIntoImpl hands the same
        // block on as a whole. With 300 samples left of 1152, only this frame is 300 long.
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
    // The count is not needed: the block keeps its full length, and convertBlock has zeroed what
    // lies behind the decoded samples.
    convertBlock(position);
    m_converter->fillFrame(*m_destination, frame);
}

void AVIAudioStreamHandle::writeFrameImpl(ulong position, const MediaFrame& frame) {
    std::unique_ptr<_waveAudioFrame> wave = m_converter->toDisplayFormat(frame);
    const WAVEFORMATEX& format = *wave->format;
    const ulong count = wave->sampleCount;
    AVISTREAMINFO info{};
    info.fccType = streamtypeAUDIO;
    info.dwLength = count;
    info.dwSampleSize = format.nBlockAlign;
    const LONG bytes =
        static_cast<LONG>(std::uint64_t(format.nChannels) * format.wBitsPerSample * count / 8);
    replaceWithWritten(position,
                       {info, &format, 16, wave->data.get(), bytes, static_cast<LONG>(count), 0},
                       count, false);
}

} // namespace Quadrel
