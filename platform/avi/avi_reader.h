// The file-backed stream of the reader and the byte sources it reads from.
#pragma once

#include "platform/avi/avi_internal.h"

#include <memory>

// Random-access reads of an open file (or a memory block); safe to call from several threads.
class AviByteSource {
public:
    virtual ~AviByteSource() = default;
    virtual std::uint64_t size() const = 0;
    // False unless all bytes lie inside the source and were read.
    virtual bool readAt(std::uint64_t offset, void* buffer, std::size_t bytes) const = 0;
};

struct AVIMAINHEADER_ {
    DWORD microSecPerFrame = 0;
    DWORD maxBytesPerSec = 0;
    DWORD flags = 0;
    DWORD totalFrames = 0;
    DWORD streams = 0;
    DWORD suggestedBufferSize = 0;
    DWORD width = 0;
    DWORD height = 0;
};

// One stored chunk: where its data starts, its size, and whether decoding may start there.
struct AviSample {
    std::uint64_t offset;
    DWORD size;
    bool key;
};

// A stream of an AVI file; its table is fixed when the file is opened.
class AviFileStream final : public AviStream {
public:
    AviFileStream(std::shared_ptr<const AviByteSource> source, const AVISTREAMINFO& info,
                  std::vector<std::uint8_t> format, std::vector<AviSample> samples);

    void info(AVISTREAMINFO& out) const override;
    HRESULT readFormat(LONG pos, std::vector<std::uint8_t>& out) const override;
    LONG start() const override;
    LONG length() const override;
    HRESULT read(LONG start, LONG samples, void* buffer, LONG bufferSize, LONG* bytes,
                 LONG* samplesRead) override;
    bool isKeyFrame(LONG pos) const override;
    LONG nearestKey(LONG pos, bool next) const override;
    bool locate(LONG pos, AviStream*& base, LONG& basePos) override;

private:
    std::shared_ptr<const AviByteSource> m_source;
    AVISTREAMINFO m_info;
    std::vector<std::uint8_t> m_format;
    std::vector<AviSample> m_samples;
    std::vector<std::uint64_t> m_byteStart; // fixed-size samples: first byte of each chunk
    std::vector<LONG> m_keys;               // table indexes of key frames, ascending
    DWORD m_bytesPerSample = 0;             // 0: one sample per chunk
    std::uint64_t m_length = 0;
};

HRESULT aviOpenSource(std::shared_ptr<const AviByteSource> source, AviFile** out);
// Parses an AVI held in memory (fuzzing, tests).
HRESULT aviOpenMemoryForReading(std::vector<std::uint8_t> data, AviFile** out);
