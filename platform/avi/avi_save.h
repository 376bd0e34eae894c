// Saving streams to a new file (AVISaveV and the files created with OF_CREATE), and the
// in-memory streams of created files.
#pragma once

#include "platform/avi/avi_internal.h"

#include <algorithm>
#include <limits>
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

// A save's progress for its callback: each whole percent once, from 0 to 100, by how far the
// tracks written have come in the longest of them. report() is true when the callback asks to
// stop.
class SaveProgress {
public:
    SaveProgress(const AVISAVECALLBACK* callback, double longest)
        : m_callback(callback), m_longest(longest) {}
    template <class Tracks>
    SaveProgress(const AVISAVECALLBACK* callback, const Tracks& tracks)
        : SaveProgress(callback, longestOf(tracks)) {}

    bool report(int percent) {
        percent = std::clamp(percent, 0, 100);
        if (percent == m_reported || !m_callback || !*m_callback) {
            return false;
        }
        m_reported = percent;
        return (*m_callback)(percent) != 0;
    }
    // Reports the save done up to the earliest track's next time: under 100 % until the save
    // is finished.
    template <class Tracks> bool reportDone(const Tracks& tracks) {
        double at = std::numeric_limits<double>::infinity();
        for (const auto& t : tracks) {
            at = std::min(at, t->nextTime());
        }
        const double fraction = m_longest > 0 ? std::min(1.0, std::max(at, 0.0) / m_longest) : 1.0;
        return report(std::min(99, static_cast<int>(100 * fraction)));
    }

private:
    template <class Tracks> static double longestOf(const Tracks& tracks) {
        double longest = 0;
        for (const auto& t : tracks) {
            longest = std::max(longest, t->duration());
        }
        return longest;
    }

    const AVISAVECALLBACK* m_callback;
    double m_longest;
    int m_reported = -1;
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
