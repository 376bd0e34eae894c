// Handles on the streams of AVI files: each holds one stream as an editable in-memory stream of
// the AVI service, keeps a decoder open on it, and carries the span edits out on it without
// decoding anything.
#pragma once

#include "platform/avi/avi_ref.h"
#include "platform/avi/vfw.h"
#include "streams/avi/SaveOptions.h"
#include "streams/converters/AFrameWAVConverter.h"
#include "streams/converters/ImgDIBConverter.h"
#include "streams/model/SimpleMStreamHandle.h"

#include <memory>
#include <string>
#include <vector>

namespace Quadrel {

class AVISimpleMStreamHandle : public SimpleMStreamHandle {
public:
    ~AVISimpleMStreamHandle() override;

    ulong duration() const override;
    ulong sampleCount() const override;
    ulong containerKind() const override { return AVI_CONTAINER; }

    virtual bool isDecoderOpen() const = 0;
    virtual void openDecoder() = 0;
    virtual void closeDecoder() = 0;

    DWORD rate() const { return m_rate; }
    DWORD scale() const { return m_scale; }
    // The file the stream was opened from, or null for a handle made empty.
    PAVIFILE file() const { return m_file.get(); }
    // Drops the handle's reference to its file (the I/O object does this when it closes it).
    void releaseFile();
    PAVISTREAM editStream() const { return m_editStream.get(); }
    const SaveOptions& saveOptions() const { return m_saveOptions; }
    // Temporary files whose removal failed; removed again when the handle goes.
    const std::vector<std::string>& pendingRemovals() const { return m_pendingRemovals; }

protected:
    // Opened from file (null 1); the handle keeps the caller's reference to it, except when
    // building the handle fails.
    explicit AVISimpleMStreamHandle(PAVIFILE file);
    // Empty handle with a copy of options.
    AVISimpleMStreamHandle(DWORD rate, DWORD scale, const AVICOMPRESSOPTIONS& options);

    // Stream n of type fccType of the file becomes the edit stream (2, 37, 14).
    void openEditStream(DWORD fccType, LONG n);
    // An empty edit stream (14).
    void openEmptyEditStream();
    // Rate, scale and the default save options from the stream header.
    void readStreamInfo(AVISTREAMINFO& info);
    // Undoes a constructor that failed after the base was built: the caller keeps the file.
    void abandonFile() { m_file.detach(); }

    ulong timeToSampleImpl(ulong ms) const override;
    ulong sampleToTimeImpl(ulong position) const override;
    void copySpanToImpl(const Viewport& span, SimpleMStreamHandle& target) override;
    void pasteSpanImpl(const Viewport& destination, const Viewport& sourceSpan,
                       SimpleMStreamHandle& source) override;
    void appendHandleImpl(SimpleMStreamHandle& source) override;

    // Puts the single-sample stream newStream at position, replacing count samples there
    // (none when position = sampleCount), then tidies the temporary file up.
    void replaceWithStream(ulong position, PAVISTREAM newStream, ulong count, bool cutFirst);
    // Removes a temporary file, or remembers it when that fails.
    void removeTempFile(const std::string& path);
    // Writes one stream (its header, format and samples) to a temporary AVI file and puts it at
    // position as replaceWithStream does; the file is released and removed when done. The
    // header's rate and scale are this stream's, its quality the default.
    struct WrittenStream {
        AVISTREAMINFO info;
        const void* format;
        LONG formatSize;
        const void* data;
        LONG bytes;
        LONG samples;
        DWORD flags;
    };
    void replaceWithWritten(ulong position, const WrittenStream& stream, ulong count,
                            bool cutFirst);
    // Reads the format at sample 0 into a zeroed block of at least minSize bytes.
    std::vector<BYTE> readFormat(std::size_t minSize, exceptionCode readFailure) const;
    bool editStreamHasContent() const;
    static AVISimpleMStreamHandle& asAvi(SimpleMStreamHandle& handle);

    DWORD m_rate = 0;
    DWORD m_scale = 1;
    AviFileRef m_file;
    AviStreamRef m_editStream;
    std::vector<std::string> m_pendingRemovals;
    SaveOptions m_saveOptions;
};

class AVIVideoStreamHandle : public AVISimpleMStreamHandle {
public:
    // Video stream n of file (see AVISimpleMStreamHandle); opens its decoder.
    AVIVideoStreamHandle(PAVIFILE file, LONG n);
    // Empty: options must be "vids" without format block (40).
    AVIVideoStreamHandle(DWORD rate, DWORD scale, const AVICOMPRESSOPTIONS& options);
    ~AVIVideoStreamHandle() override;

    ulong mediaType() const override { return VIDEO; }
    ulong samplesPerFrame() const override { return 1; }
    std::unique_ptr<SimpleMStreamHandle> newEmptyHandle() const override;

    bool isDecoderOpen() const override;
    // Decoding to 24-bit RGB: 14, 2, 17, and 46 when only another depth is possible.
    void openDecoder() override;
    void closeDecoder() override;
    // The bitmap header asked of the decoder, null while closed.
    const BITMAPINFOHEADER* requestedFormat() const;
    // Both kept across reopens of the decoder.
    void limitReads(ulong end) override;
    void keepDecoded(ulong frames) override;
    bool readKeptBitmap(ulong position, std::vector<unsigned char>& out) override;
    void releaseKeptBefore(ulong position) override;
    // Kept across reopens of the decoder.
    void wantGrey(bool want) override;
    const std::uint8_t* bitmapGrey() const override;
    const std::uint32_t* bitmapGreyCounts() const override;
    void limitDecodingBytes(std::size_t bytes) override;
    // Closes the decoder and opens a fresh one.
    void releaseDecoding() override;

protected:
    void readFrameIntoImpl(ulong position, MediaFrame& frame) override;
    std::unique_ptr<MediaFrame> readFrameImpl(ulong position) override;
    const void* readBitmapImpl(ulong position) override { return decodedBitmap(position); }
    const void* readGreyFrameImpl(ulong position) override;
    void writeFrameImpl(ulong position, const MediaFrame& frame) override;

private:
    const void* decodedBitmap(ulong position);

    AviGetFrameRef m_frameDecoder;
    ulong m_nReadLimit = ~ulong(0); // no limit
    ulong m_nKeep = 0;              // frames kept, kept across reopens
    bool m_bWantGrey = false;
    std::size_t m_nDecodingBytes = 0;             // 0: the frame decoder's own bound
    std::unique_ptr<ImgDIBConverter> m_converter; // preferred format: m_requestedFormat
    std::vector<BYTE> m_requestedFormat;          // empty while closed
};

class AVIAudioStreamHandle : public AVISimpleMStreamHandle {
public:
    // Audio stream n of file; one audio frame is samplesPerFrame samples.
    AVIAudioStreamHandle(ulong samplesPerFrame, PAVIFILE file, LONG n);
    // Empty: options must be "auds" with a format block (40).
    AVIAudioStreamHandle(ulong samplesPerFrame, DWORD rate, DWORD scale,
                         const AVICOMPRESSOPTIONS& options);
    ~AVIAudioStreamHandle() override;

    ulong mediaType() const override { return AUDIO; }
    ulong samplesPerFrame() const override { return m_samplesPerFrame; }
    std::unique_ptr<SimpleMStreamHandle> newEmptyHandle() const override;

    bool isDecoderOpen() const override;
    // Conversion to 8- or 16-bit PCM: 8, 2, 16, and 46 for other PCM.
    void openDecoder() override;
    void closeDecoder() override;
    // The PCM format the decoder produces, null while closed.
    const WAVEFORMATEX* pcmFormat() const;

protected:
    void readFrameIntoImpl(ulong position, MediaFrame& frame) override;
    std::unique_ptr<MediaFrame> readFrameImpl(ulong position) override;
    void writeFrameImpl(ulong position, const MediaFrame& frame) override;

private:
    // Reads and converts the block at position; returns the PCM positions it decoded to.
    ulong convertBlock(ulong position);
    void freeConversion();

    HACMSTREAM m_acmStream = nullptr;
    ACMSTREAMHEADER m_acmHeader{};
    std::vector<BYTE> m_source; // compressed bytes of one block
    // PCM bytes of one block, converted into directly; its sampleCount is set per read.
    std::unique_ptr<_waveAudioFrame> m_destination;
    ulong m_samplesPerFrame;
    std::unique_ptr<AFrameWAVConverter> m_converter;
    std::vector<BYTE> m_pcmFormat; // empty while closed
};

} // namespace Quadrel
