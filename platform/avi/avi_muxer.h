// Writes AVI files chunk by chunk. The first RIFF is a complete AVI 1.0 file (headers, movi,
// idx1) kept under 1 GiB so that old readers play its part; when more data follows, the file
// continues in AVIX RIFFs with OpenDML indexes (indx super index per stream, ix## standard
// index per RIFF and stream, dmlh total frame count). Headers are written at finish(), when
// lengths, buffer sizes and data rates are known. Chunks are written in the order given: the
// caller interleaves.
#pragma once

#include "platform/avi/vfw.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace avi {

struct MuxStream {
    AVISTREAMINFO info{}; // fccType, fccHandler, dwScale, dwRate, dwSampleSize, dwQuality,
                          // rcFrame, wPriority, wLanguage, dwStart, dwInitialFrames are used
    std::vector<std::uint8_t> format; // strf contents (BITMAPINFOHEADER…, WAVEFORMATEX…)
};

class AviMuxer {
public:
    // Every RIFF stays under 1 GiB; tests pass a smaller limit to reach OpenDML quickly.
    static constexpr std::uint64_t kRiffLimit = 1ull << 30;
    static constexpr unsigned kMaxRiffs = 256; // super index entries reserved per stream

    explicit AviMuxer(std::vector<MuxStream> streams, std::uint64_t riffLimit = kRiffLimit);
    ~AviMuxer(); // closes the file without finishing it
    AviMuxer(const AviMuxer&) = delete;
    AviMuxer& operator=(const AviMuxer&) = delete;

    HRESULT open(const std::string& path);
    // One chunk of stream s. samples: how many stream samples it holds (video: 1; audio with a
    // sample size: bytes / sample size; audio without: 1 per packet).
    HRESULT write(unsigned s, const void* data, std::uint32_t size, bool key,
                  std::uint32_t samples);
    HRESULT finish();
    void close(); // drops the file handle; the caller removes the file if it wants

    unsigned riffCount() const { return static_cast<unsigned>(m_riffs.size()); }

private:
    struct IndexEntry {
        std::uint32_t offset; // of the chunk data, from the movi list of its RIFF
        std::uint32_t size;   // bit 31 set: not a key frame
    };
    struct StreamState {
        MuxStream setup;
        std::uint32_t chunkId = 0;
        std::uint64_t length = 0; // samples written
        std::uint64_t bytes = 0;
        std::uint32_t maxChunk = 0;
        std::uint64_t firstRiffSamples = 0;
        std::vector<IndexEntry> riffIndex; // entries of the current RIFF
        struct Super {
            std::uint64_t offset;
            std::uint32_t size, duration;
        };
        std::vector<Super> superIndex;
        std::uint64_t riffSamples = 0;
        std::uint64_t headerIndexPos = 0; // where indx (or JUNK) sits in the header
    };
    struct Old {
        std::uint32_t id, flags, offset, size;
    };
    struct Riff {
        std::uint64_t start, moviStart; // RIFF header, 'LIST' of movi
    };

    bool put(const void* data, std::size_t size);
    bool put32(std::uint32_t v) { return put(&v, 4); }
    bool put16(std::uint16_t v) { return put(&v, 2); }
    bool put64(std::uint64_t v) { return put(&v, 8); }
    bool patch32(std::uint64_t pos, std::uint32_t v);
    HRESULT writeHeader(bool final);
    HRESULT beginRiff();
    HRESULT endRiff(bool last);
    std::uint64_t pendingIndexBytes() const;

    std::vector<StreamState> m_streams;
    std::uint64_t m_riffLimit;
    std::FILE* m_file = nullptr;
    std::vector<char> m_buffer;
    std::uint64_t m_pos = 0;
    std::vector<Riff> m_riffs;
    std::vector<Old> m_oldIndex;
    bool m_openDml = false;
    std::uint64_t m_headerEnd = 0;
    std::uint64_t m_dmlhPos = 0;
    bool m_failed = false;
};

} // namespace avi
