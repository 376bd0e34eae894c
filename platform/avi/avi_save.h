// Saving streams to a new file (AVISaveV and the files created with OF_CREATE), and the
// in-memory streams of created files.
#pragma once

#include "platform/avi/avi_internal.h"

#include <string>
#include <vector>

namespace avi {

// A stream of a file being created: appended samples stay in memory.
class AviMemoryStream final : public AviStream {
public:
    explicit AviMemoryStream(const AVISTREAMINFO& header) : m_header(header) {
        m_header.dwLength = 0;
        m_header.dwStart = 0;
    }

    void info(AVISTREAMINFO& out) const override;
    HRESULT readFormat(LONG pos, std::vector<std::uint8_t>& out) const override;
    LONG start() const override { return 0; }
    LONG length() const override;
    HRESULT read(LONG start, LONG samples, void* buffer, LONG bufferSize, LONG* bytes,
                 LONG* samplesRead) override;
    bool isKeyFrame(LONG pos) const override;
    bool locate(LONG pos, AviStream*& base, LONG& basePos) override;
    // One format for the whole stream, set before the first sample.
    HRESULT setFormat(LONG pos, const void* format, LONG size) override;
    // Appends at the end (start = length or -1). Video: one sample per call.
    HRESULT write(LONG start, LONG samples, const void* buffer, LONG bufferSize, DWORD flags,
                  LONG* samplesWritten, LONG* bytesWritten) override;

private:
    struct Sample {
        std::size_t offset;
        DWORD size;
        bool key;
    };
    AVISTREAMINFO m_header;
    std::vector<std::uint8_t> m_format;
    std::vector<std::uint8_t> m_data;
    std::vector<Sample> m_samples; // streams without a sample size: one per sample
    std::vector<Sample> m_chunks;  // as written
    DWORD m_maxChunk = 0;
};

// A new file in create mode, written to path when its last reference goes.
AviFile* newWriteFile(const std::string& path);

// Writes streams to path with their options (null list or null entry: direct stream copy).
// The file is written under a temporary name beside path and renamed to path when done. The
// partial file of an aborted save is finished as a valid file and left at path for the caller
// to remove; after any other failure path is left as it was.
HRESULT saveStreams(const std::string& path, const AVISAVECALLBACK* callback,
                    const std::vector<PAVISTREAM>& streams, AVICOMPRESSOPTIONS** options);

} // namespace avi
