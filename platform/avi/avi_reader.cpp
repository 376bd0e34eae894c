// RIFF AVI reader: AVI 1.0 (idx1), OpenDML (indx/ix##, AVIX), and files whose index is missing or
// broken (rebuilt by walking movi). Everything read from the file is checked against the file's
// size before use, so memory stays proportional to the file.
#include "platform/avi/avi_reader.h"

#include "platform/avi/avi_bitstream.h"
#include "platform/avi/avi_container.h"
#include "platform/picture_limits.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr FOURCC fccRIFF = mmioFOURCC('R', 'I', 'F', 'F');
constexpr FOURCC fccLIST = mmioFOURCC('L', 'I', 'S', 'T');
constexpr FOURCC fccAVI = mmioFOURCC('A', 'V', 'I', ' ');
constexpr FOURCC fccAVIX = mmioFOURCC('A', 'V', 'I', 'X');
constexpr FOURCC fccHdrl = mmioFOURCC('h', 'd', 'r', 'l');
constexpr FOURCC fccAvih = mmioFOURCC('a', 'v', 'i', 'h');
constexpr FOURCC fccStrl = mmioFOURCC('s', 't', 'r', 'l');
constexpr FOURCC fccStrh = mmioFOURCC('s', 't', 'r', 'h');
constexpr FOURCC fccStrf = mmioFOURCC('s', 't', 'r', 'f');
constexpr FOURCC fccStrn = mmioFOURCC('s', 't', 'r', 'n');
constexpr FOURCC fccIndx = mmioFOURCC('i', 'n', 'd', 'x');
constexpr FOURCC fccMovi = mmioFOURCC('m', 'o', 'v', 'i');
constexpr FOURCC fccRec = mmioFOURCC('r', 'e', 'c', ' ');
constexpr FOURCC fccIdx1 = mmioFOURCC('i', 'd', 'x', '1');

// Bounds on what a damaged header can make the reader allocate or recurse into: the number of strl
// lists, the bytes of one strf chunk, and the nesting of 'rec ' lists.
constexpr std::size_t kMaxStreams = 64;
constexpr std::size_t kMaxFormatBytes = 1 << 20;
constexpr int kMaxDepth = 8;

DWORD le32(const std::uint8_t* p) {
    return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
}
WORD le16(const std::uint8_t* p) {
    return WORD(p[0] | p[1] << 8);
}
std::uint64_t le64(const std::uint8_t* p) {
    return std::uint64_t(le32(p)) | std::uint64_t(le32(p + 4)) << 32;
}

// Stream number of a movi chunk id ("01wb" -> 1), -1 when it is no stream chunk.
int streamOfChunk(FOURCC id) {
    // The first character of a FOURCC sits in the lowest byte, so the tens digit comes from bits 0
    // to 7. Ids such as 'LIST' or "ix00" fail the digit test.
    int a = int(id & 0xFF) - '0';
    int b = int((id >> 8) & 0xFF) - '0';
    if (a < 0 || a > 9 || b < 0 || b > 9) {
        return -1;
    }
    return a * 10 + b;
}
// Palette changes ("00pc") carry a stream number but are no samples; counting them would shift the
// position of each later frame.
bool isPaletteChange(FOURCC id) {
    return ((id >> 16) & 0xFFFF) == ('p' | 'c' << 8);
}
// Both spellings of an index chunk count, "ix00" and "00ix". The second starts with digits, so
// streamOfChunk() alone would take it for data of stream 0.
bool isIndexChunk(FOURCC id) {
    return (id & 0xFFFF) == ('i' | 'x' << 8) || ((id >> 16) & 0xFFFF) == ('i' | 'x' << 8);
}

// Reads by position with pread(), which leaves the descriptor's own offset alone, so several
// threads can read from one source at once. The object owns the descriptor and closes it when its
// last holder lets go.
class FdSource final : public AviByteSource {
public:
    FdSource(int fd, std::uint64_t size) : m_fd(fd), m_size(size) {}
    ~FdSource() override { ::close(m_fd); }
    std::uint64_t size() const override { return m_size; }
    bool readAt(std::uint64_t offset, void* buffer, std::size_t bytes) const override {
        // The length is compared with what remains behind offset. Adding the two could wrap around
        // for values taken from a damaged file.
        if (offset > m_size || bytes > m_size - offset) {
            return false;
        }
        auto* out = static_cast<char*>(buffer);
        while (bytes > 0) {
            ssize_t got = ::pread(m_fd, out, bytes, off_t(offset));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            // pread() may deliver less than asked, and the loop then continues from there. Zero
            // bytes mean that the file has become shorter than m_size, which counts as a failure:
            // true means that the whole range was filled.
            if (got <= 0) {
                return false;
            }
            out += got;
            offset += std::uint64_t(got);
            bytes -= std::size_t(got);
        }
        return true;
    }

private:
    int m_fd;
    std::uint64_t m_size;
};

class MemorySource final : public AviByteSource {
public:
    explicit MemorySource(std::vector<std::uint8_t> data) : m_data(std::move(data)) {}
    std::uint64_t size() const override { return m_data.size(); }
    bool readAt(std::uint64_t offset, void* buffer, std::size_t bytes) const override {
        if (offset > m_data.size() || bytes > m_data.size() - offset) {
            return false;
        }
        // An empty vector may have a null data(), which memcpy must not be given even for zero
        // bytes.
        if (bytes > 0) {
            std::memcpy(buffer, m_data.data() + offset, bytes);
        }
        return true;
    }

private:
    std::vector<std::uint8_t> m_data;
};

// The two users of a list start at different points: idx1 offsets count from fourccPos, while the
// chunks themselves begin 4 bytes after it.
struct MoviList {
    std::uint64_t fourccPos; // position of the 'movi' FOURCC
    std::uint64_t end;       // end of the list's data, clipped to the file
};

// What is gathered for one strl list. parseStrl() fills everything but the samples, which
// buildIndex() sets once the RIFFs have been walked. Position 0 can stand for "no indx" because
// the file begins with the RIFF header.
struct ParsedStream {
    AVISTREAMINFO info{};
    std::vector<std::uint8_t> format;
    bool hasHeader = false;
    std::uint64_t indxPos = 0; // data of its 'indx' chunk, 0 if none
    DWORD indxSize = 0;
    std::vector<AviSample> samples;
};

// Works in two passes: walkRiff() and the functions below it read the headers and note where movi
// lists and indexes lie, then buildIndex() makes the sample tables from those notes. The source is
// borrowed and must outlive the parser. One parser serves one parse() call, since the notes are
// not reset.
class Parser {
public:
    explicit Parser(const AviByteSource& src) : m_src(src) {}

    HRESULT parse(std::vector<ParsedStream>& streams, AVIMAINHEADER_& main) {
        std::uint8_t head[12];
        if (!m_src.readAt(0, head, 12)) {
            // A file cut inside its RIFF header could not be read to its end; callers tell
            // that read error apart from a wrong format. A short file that does not even
            // start like one (a few bytes of text) is simply not an AVI.
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(m_src.size(), 12));
            // Three bytes "RIF" match the start of "RIFF" and give AVIERR_FILEREAD, while "Hi"
            // gives AVIERR_BADFORMAT, as an empty file does.
            if (n == 0 || !m_src.readAt(0, head, n)) {
                return n == 0 ? AVIERR_BADFORMAT : AVIERR_FILEREAD;
            }
            static const std::uint8_t riff[4] = {'R', 'I', 'F', 'F'};
            return std::equal(head, head + std::min<std::size_t>(n, 4), riff) ? AVIERR_FILEREAD
                                                                              : AVIERR_BADFORMAT;
        }
        if (le32(head) != fccRIFF || le32(head + 8) != fccAVI) {
            return AVIERR_BADFORMAT;
        }
        // Top-level RIFF chunks: the first is 'AVI ', later ones 'AVIX' (OpenDML).
        std::uint64_t pos = 0;
        bool first = true;
        while (pos + 12 <= m_src.size()) {
            if (!m_src.readAt(pos, head, 12)) {
                return AVIERR_FILEREAD;
            }
            if (le32(head) != fccRIFF || le32(head + 8) != (first ? fccAVI : fccAVIX)) {
                break; // trailing garbage after the last RIFF is ignored
            }
            // A RIFF that claims more bytes than the file has is clipped to it, so a file that was
            // cut short is still walked as far as it goes.
            std::uint64_t end = std::min<std::uint64_t>(pos + 8 + le32(head + 4), m_src.size());
            HRESULT hr = walkRiff(pos + 12, end, first, streams, main);
            if (hr != AVIERR_OK) {
                return hr;
            }
            first = false;
            // Chunks start at even offsets, so an odd end is followed by one padding byte.
            pos = end + (end & 1);
        }
        if (!m_haveMain || streams.empty()) {
            return AVIERR_BADFORMAT;
        }
        for (auto& s : streams) {
            if (!s.hasHeader || s.format.empty()) {
                return AVIERR_BADFORMAT;
            }
        }
        buildIndex(streams);
        return AVIERR_OK;
    }

private:
    // Notes the parts of one RIFF. The header list and idx1 are taken from the first RIFF only,
    // while movi lists are collected from each RIFF in file order. Unknown chunks are stepped
    // over; errors come from failed reads and from a bad header list.
    HRESULT walkRiff(std::uint64_t pos, std::uint64_t end, bool first,
                     std::vector<ParsedStream>& streams, AVIMAINHEADER_& main) {
        std::uint8_t h[12];
        while (pos + 8 <= end) {
            if (!m_src.readAt(pos, h, 8)) {
                return AVIERR_FILEREAD;
            }
            FOURCC id = le32(h);
            std::uint64_t size = le32(h + 4);
            // A movi list or idx1 that runs past its RIFF is cut and kept. parseHdrl() and
            // parseStrl() are stricter and refuse a chunk that overruns its list.
            std::uint64_t dataEnd = std::min(pos + 8 + size, end);
            if (id == fccLIST && pos + 12 <= end) {
                if (!m_src.readAt(pos + 8, h + 8, 4)) {
                    return AVIERR_FILEREAD;
                }
                FOURCC type = le32(h + 8);
                if (type == fccHdrl && first && !m_haveMain) {
                    HRESULT hr = parseHdrl(pos + 12, dataEnd, streams, main);
                    if (hr != AVIERR_OK) {
                        return hr;
                    }
                } else if (type == fccMovi) {
                    m_movi.push_back({pos + 8, dataEnd});
                }
            } else if (id == fccIdx1 && first) {
                m_idx1Pos = pos + 8;
                m_idx1Size = dataEnd - (pos + 8);
            }
            // Advances by the size the chunk claims, not by the clipped one, so pos lies beyond
            // end after a clipped chunk and the loop stops.
            pos = pos + 8 + size + (size & 1);
        }
        return AVIERR_OK;
    }

    HRESULT parseHdrl(std::uint64_t pos, std::uint64_t end, std::vector<ParsedStream>& streams,
                      AVIMAINHEADER_& main) {
        std::uint8_t h[12];
        while (pos + 8 <= end) {
            if (!m_src.readAt(pos, h, 8)) {
                return AVIERR_FILEREAD;
            }
            FOURCC id = le32(h);
            std::uint64_t size = le32(h + 4);
            if (pos + 8 + size > end) {
                return AVIERR_BADFORMAT;
            }
            if (id == fccAvih) {
                std::uint8_t b[56] = {};
                // 40 bytes reach to the end of the height at offset 36, the last field used; what
                // follows may be missing.
                if (size < 40 || !m_src.readAt(pos + 8, b, std::min<std::uint64_t>(size, 56))) {
                    return AVIERR_BADFORMAT;
                }
                main.microSecPerFrame = le32(b);
                main.maxBytesPerSec = le32(b + 4);
                main.flags = le32(b + 12);
                main.totalFrames = le32(b + 16);
                main.streams = le32(b + 24);
                main.suggestedBufferSize = le32(b + 28);
                main.width = le32(b + 32);
                main.height = le32(b + 36);
                m_haveMain = true;
            } else if (id == fccLIST && size >= 4) {
                if (!m_src.readAt(pos + 8, h + 8, 4)) {
                    return AVIERR_FILEREAD;
                }
                if (le32(h + 8) == fccStrl) {
                    if (streams.size() >= kMaxStreams) {
                        return AVIERR_BADFORMAT;
                    }
                    streams.emplace_back();
                    HRESULT hr = parseStrl(pos + 12, pos + 8 + size, streams.back());
                    if (hr != AVIERR_OK) {
                        return hr;
                    }
                }
            }
            pos = pos + 8 + size + (size & 1);
        }
        return AVIERR_OK;
    }

    HRESULT parseStrl(std::uint64_t pos, std::uint64_t end, ParsedStream& s) {
        std::uint8_t h[8];
        while (pos + 8 <= end) {
            if (!m_src.readAt(pos, h, 8)) {
                return AVIERR_FILEREAD;
            }
            FOURCC id = le32(h);
            std::uint64_t size = le32(h + 4);
            if (pos + 8 + size > end) {
                return AVIERR_BADFORMAT;
            }
            if (id == fccStrh) {
                std::uint8_t b[64] = {};
                // 48 bytes end with dwSampleSize at offset 44. The frame rectangle behind it is
                // optional and stays zero when the header is shorter than 56 bytes.
                if (size < 48 || !m_src.readAt(pos + 8, b, std::min<std::uint64_t>(size, 64))) {
                    return AVIERR_BADFORMAT;
                }
                AVISTREAMINFO& i = s.info;
                i.fccType = le32(b);
                i.fccHandler = le32(b + 4);
                i.dwFlags = le32(b + 8);
                i.wPriority = le16(b + 12);
                i.wLanguage = le16(b + 14);
                i.dwInitialFrames = le32(b + 16);
                i.dwScale = le32(b + 20);
                i.dwRate = le32(b + 24);
                i.dwStart = le32(b + 28);
                i.dwLength = le32(b + 32);
                i.dwSuggestedBufferSize = le32(b + 36);
                i.dwQuality = le32(b + 40);
                i.dwSampleSize = le32(b + 44);
                if (size >= 56) {
                    // The rectangle is stored as four 16-bit values; the cast to int16_t keeps
                    // negative coordinates negative.
                    i.rcFrame = {LONG(std::int16_t(le16(b + 48))), LONG(std::int16_t(le16(b + 50))),
                                 LONG(std::int16_t(le16(b + 52))),
                                 LONG(std::int16_t(le16(b + 54)))};
                }
                // Scale and rate serve as divisors when lengths are turned into times, so neither
                // may be zero. Sample positions are LONG, which can't hold a start above
                // 0x7FFFFFFF.
                if (i.dwScale == 0 || i.dwRate == 0 || i.dwStart > 0x7FFFFFFF) {
                    return AVIERR_BADFORMAT;
                }
                s.hasHeader = true;
            } else if (id == fccStrf) {
                if (size == 0 || size > kMaxFormatBytes) {
                    return AVIERR_BADFORMAT;
                }
                s.format.resize(size);
                if (!m_src.readAt(pos + 8, s.format.data(), size)) {
                    return AVIERR_FILEREAD;
                }
            } else if (id == fccStrn) {
                // A name longer than szName is cut, leaving room for the terminator set below.
                std::size_t n = std::min<std::size_t>(size, sizeof(s.info.szName) - 1);
                if (!m_src.readAt(pos + 8, s.info.szName, n)) {
                    return AVIERR_FILEREAD;
                }
                s.info.szName[n] = 0;
            } else if (id == fccIndx) {
                // Only the place is noted here. The index is read in buildIndex(), after the walk,
                // because it can be a list of ix## chunks elsewhere in the file.
                s.indxPos = pos + 8;
                s.indxSize = DWORD(size);
            }
            pos = pos + 8 + size + (size & 1);
        }
        return AVIERR_OK;
    }

    // True when the data lies inside the file with room for an 8-byte chunk header in front of it.
    // The subtraction can't wrap, because dataPos has been compared with the size first.
    bool validChunk(std::uint64_t dataPos, std::uint64_t size) const {
        return dataPos >= 8 && dataPos <= m_src.size() && size <= m_src.size() - dataPos;
    }

    // An OpenDML standard index (ix## or a one-level indx); false when it is inconsistent.
    bool readStandardIndex(std::uint64_t pos, std::uint64_t size, std::vector<AviSample>& out) {
        std::uint8_t h[24];
        if (size < 24 || !m_src.readAt(pos, h, 24)) {
            return false;
        }
        WORD longsPerEntry = le16(h);
        BYTE type = h[3];
        std::uint64_t entries = le32(h + 4);
        std::uint64_t base = le64(h + 12);
        // The entry count is held against the chunk's size and the file's size before memory is
        // allocated for it. With two longs an entry takes 8 bytes, so an index of 1024 bytes can
        // list at most (1024 - 24) / 8 = 125 entries.
        if (type != 1 || longsPerEntry < 2 || entries > (size - 24) / (4u * longsPerEntry) ||
            out.size() + entries > m_src.size() / 8) {
            return false; // an index can't list more chunks than the file can hold
        }
        std::vector<std::uint8_t> data(entries * 4 * longsPerEntry);
        if (!m_src.readAt(pos + 24, data.data(), data.size())) {
            return false;
        }
        for (std::uint64_t e = 0; e < entries; ++e) {
            const std::uint8_t* p = data.data() + e * 4 * longsPerEntry;
            // Offsets are relative to the 64-bit base and lead straight to the data, not to the
            // chunk header. Bit 31 of the size is the non-key flag: 0x80000400 stands for 1024
            // bytes that are no key frame.
            std::uint64_t off = base + le32(p);
            DWORD sz = le32(p + 4) & 0x7FFFFFFF;
            if (!validChunk(off, sz)) {
                return false;
            }
            out.push_back({off, sz, (le32(p + 4) & 0x80000000u) == 0});
        }
        return true;
    }

    // Handles both forms of indx: type 1 holds the sample entries itself, type 0 lists ix##
    // chunks, whose entries are appended to out in the order of the list. After a failure out may
    // hold part of a table, so buildIndex() passes a local vector and drops it.
    bool readOpenDmlIndex(const ParsedStream& s, std::vector<AviSample>& out) {
        std::uint8_t h[24];
        if (s.indxSize < 24 || !m_src.readAt(s.indxPos, h, 24)) {
            return false;
        }
        WORD longsPerEntry = le16(h);
        BYTE type = h[3];
        std::uint64_t entries = le32(h + 4);
        if (type == 1) {
            return readStandardIndex(s.indxPos, s.indxSize, out);
        }
        if (type != 0 || longsPerEntry != 4 || entries > (s.indxSize - 24) / 16) {
            return false;
        }
        std::vector<std::uint8_t> data(entries * 16);
        if (!m_src.readAt(s.indxPos + 24, data.data(), data.size())) {
            return false;
        }
        for (std::uint64_t e = 0; e < entries; ++e) {
            std::uint64_t off = le64(data.data() + e * 16);
            DWORD sz = le32(data.data() + e * 16 + 8);
            if (off == 0 && sz == 0) {
                continue; // unused slot
            }
            // The entry points at the ix## chunk header; its own size is the one to trust.
            std::uint8_t ix[8];
            if (off > m_src.size() || !m_src.readAt(off, ix, 8)) {
                return false;
            }
            std::uint64_t ixSize = le32(ix + 4);
            if (!validChunk(off + 8, ixSize) || !readStandardIndex(off + 8, ixSize, out)) {
                return false;
            }
        }
        return true;
    }

    // idx1 offsets are relative to the 'movi' FOURCC in most files, absolute in some: the first
    // entry whose chunk id can be checked decides.
    bool readIdx1(std::vector<ParsedStream>& streams) {
        if (m_idx1Size < 16 || m_movi.empty()) {
            return false;
        }
        std::uint64_t entries = m_idx1Size / 16;
        std::vector<std::uint8_t> data(entries * 16);
        if (!m_src.readAt(m_idx1Pos, data.data(), data.size())) {
            return false;
        }
        // The first movi list gives the base for relative offsets. That is enough because
        // buildIndex() calls this function only when there is exactly one list.
        std::uint64_t moviBase = m_movi.front().fourccPos;
        int mode = -1; // 0 relative, 1 absolute
        for (std::uint64_t e = 0; e < entries && mode < 0; ++e) {
            const std::uint8_t* p = data.data() + e * 16;
            FOURCC id = le32(p);
            if (streamOfChunk(id) < 0) {
                continue;
            }
            std::uint64_t off = le32(p + 8);
            std::uint8_t got[4];
            // With the FOURCC at 2000 and an entry offset of 4, the id is looked for at 2004 and
            // then at 4. If neither place holds it, the whole index is rejected.
            if (m_src.readAt(moviBase + off, got, 4) && le32(got) == id) {
                mode = 0;
            } else if (m_src.readAt(off, got, 4) && le32(got) == id) {
                mode = 1;
            } else {
                return false;
            }
        }
        if (mode < 0) {
            return false;
        }
        // Entries are collected apart from the streams and handed over after the last one has
        // passed, so a failure halfway leaves the streams as they were.
        std::vector<std::vector<AviSample>> tables(streams.size());
        for (std::uint64_t e = 0; e < entries; ++e) {
            const std::uint8_t* p = data.data() + e * 16;
            FOURCC id = le32(p);
            int n = streamOfChunk(id);
            if (n < 0 || isPaletteChange(id) || (le32(p + 4) & AVIIF_LIST)) {
                continue;
            }
            // An entry for a stream that has no header makes the index untrustworthy as a whole,
            // and the caller falls back to scanning.
            if (std::size_t(n) >= streams.size()) {
                return false;
            }
            // The offset names the chunk header in either mode, so 8 is added to reach the data.
            std::uint64_t off = (mode == 0 ? moviBase : 0) + std::uint64_t(le32(p + 8)) + 8;
            DWORD sz = le32(p + 12);
            if (!validChunk(off, sz)) {
                return false;
            }
            tables[n].push_back({off, sz, (le32(p + 4) & AVIIF_KEYFRAME) != 0});
        }
        for (std::size_t n = 0; n < streams.size(); ++n) {
            streams[n].samples = std::move(tables[n]);
        }
        return true;
    }

    // Rebuilds the tables by walking every movi list; a chunk cut off by the end of the file
    // ends the walk. Key frames are unknown here and marked later from the data.
    void scanMovi(std::vector<ParsedStream>& streams) {
        // An OpenDML index may have filled some streams before another stream's index failed;
        // without clearing, the scan would append to those tables.
        for (auto& s : streams) {
            s.samples.clear();
        }
        for (const MoviList& m : m_movi) {
            if (!scanList(m.fourccPos + 4, m.end, streams, 0)) {
                break;
            }
        }
        for (auto& s : streams) {
            for (auto& x : s.samples) {
                x.key = false;
            }
            // Makes aviOpenSource() judge the key frames of video streams with sampleLooksKey().
            m_scanned = true;
        }
    }

    // Appends the stream chunks found in [pos, end) in file order, descending into 'rec ' lists.
    // False ends the whole walk, through all levels and remaining movi lists: it follows a failed
    // read or a chunk that overruns its list. Samples found before that stay in the tables.
    bool scanList(std::uint64_t pos, std::uint64_t end, std::vector<ParsedStream>& streams,
                  int depth) {
        std::uint8_t h[12];
        while (pos + 8 <= end) {
            if (!m_src.readAt(pos, h, 8)) {
                return false;
            }
            FOURCC id = le32(h);
            std::uint64_t size = le32(h + 4);
            if (pos + 8 + size > end) {
                // A stream chunk cut off by the end of a truncated file keeps what is there.
                int n = streamOfChunk(id);
                // An overrun counts as truncation only when the list reaches the end of the file.
                // A chunk that claims 5000 bytes with 1200 left becomes a 1200-byte sample; one
                // with nothing behind its header is dropped.
                if (end == m_src.size() && n >= 0 && std::size_t(n) < streams.size() &&
                    !isIndexChunk(id) && !isPaletteChange(id) && pos + 8 < end) {
                    streams[n].samples.push_back({pos + 8, DWORD(end - pos - 8), false});
                }
                return false;
            }
            if (id == fccLIST) {
                // Lists of other types, and 'rec ' lists nested beyond kMaxDepth, are stepped over
                // like a single chunk, which bounds the recursion on a crafted nesting.
                if (size >= 4 && depth < kMaxDepth && m_src.readAt(pos + 8, h + 8, 4) &&
                    le32(h + 8) == fccRec &&
                    !scanList(pos + 12, pos + 8 + size, streams, depth + 1)) {
                    return false;
                }
            } else if (!isIndexChunk(id) && !isPaletteChange(id)) {
                int n = streamOfChunk(id);
                if (n >= 0 && std::size_t(n) < streams.size()) {
                    streams[n].samples.push_back({pos + 8, DWORD(size), false});
                }
            }
            pos = pos + 8 + size + (size & 1);
        }
        return true;
    }

    void buildIndex(std::vector<ParsedStream>& streams) {
        // The sources are tried in turn: OpenDML indexes, idx1, and last a walk of the movi lists,
        // which yields no key flags. readIdx1() and scanMovi() replace the table of each stream,
        // so nothing is left over from an OpenDML attempt that failed partway.
        bool haveIndx = false;
        bool indxOk = true;
        for (auto& s : streams) {
            if (s.indxPos != 0) {
                haveIndx = true;
                std::vector<AviSample> table;
                // A super index without entries is one its writer never filled in.
                if (!readOpenDmlIndex(s, table) || table.empty()) {
                    indxOk = false;
                    break;
                }
                s.samples = std::move(table);
            }
        }
        // idx1 covers the first RIFF only: with more RIFFs it stands for the whole file only
        // behind a working OpenDML index.
        bool indexed = (haveIndx && indxOk) || (m_movi.size() == 1 && readIdx1(streams));
        if (!indexed) {
            scanMovi(streams);
            return;
        }
        // An index that lists fewer chunks than the stream headers promise was perhaps cut off
        // with the file: the chunks themselves tell how many are there.
        bool indexShort = false;
        for (const auto& s : streams) {
            // dwLength counts chunks only when dwSampleSize is 0. Otherwise it counts samples,
            // many of which can share a chunk, and says nothing about the number of index entries.
            indexShort =
                indexShort || (s.info.dwSampleSize == 0 && s.samples.size() < s.info.dwLength);
        }
        if (!indexShort) {
            return;
        }
        std::vector<std::vector<AviSample>> fromIndex;
        std::size_t indexedCount = 0;
        for (auto& s : streams) {
            // The indexed tables are set aside here because scanMovi() clears the streams' own,
            // and they may be needed again.
            indexedCount += s.samples.size();
            fromIndex.push_back(std::move(s.samples));
        }
        scanMovi(streams);
        std::size_t scannedCount = 0;
        for (const auto& s : streams) {
            scannedCount += s.samples.size();
        }
        // Take one stream whose header promises 300 frames and whose index lists 250. If the scan
        // finds 250 as well, the index returns with its key flags, and clearing m_scanned keeps
        // them from being judged anew. If the scan finds 280, its tables stay.
        if (scannedCount <= indexedCount) {
            for (std::size_t n = 0; n < streams.size(); ++n) {
                streams[n].samples = std::move(fromIndex[n]);
            }
            m_scanned = false;
        }
    }

public:
    bool scanned() const { return m_scanned; }

private:
    const AviByteSource& m_src;
    bool m_haveMain = false;
    bool m_scanned = false;
    std::vector<MoviList> m_movi;
    std::uint64_t m_idx1Pos = 0;
    std::uint64_t m_idx1Size = 0;
};

} // namespace

// ---- AviFileStream -----------------------------------------------------------------------

AviFileStream::AviFileStream(std::shared_ptr<const AviByteSource> source, const AVISTREAMINFO& info,
                             std::vector<std::uint8_t> format, std::vector<AviSample> samples)
    : m_source(std::move(source)), m_info(info), m_format(std::move(format)),
      m_samples(std::move(samples)) {
    // Non-zero means that the stream is addressed in fixed-size samples, which may cross chunk
    // borders. Zero means that each chunk is one sample, as for video and for sound stored in
    // packets. Reading and searching both branch on this value.
    m_bytesPerSample = m_info.fccType == streamtypeAUDIO ? m_info.dwSampleSize : 0;
    // Sound stored a block per chunk: an empty chunk (writers put one at the start to begin
    // the interleave) holds no block, as ffmpeg and the players on it read such streams.
    // Without a block size in the format every chunk stays one block, as they count it too.
    if (m_info.fccType == streamtypeAUDIO && m_bytesPerSample == 0 && m_format.size() >= 14 &&
        (m_format[12] | m_format[13] << 8) > 0) {
        std::erase_if(m_samples, [](const AviSample& s) { return s.size == 0; });
    }
    // Only video has frames that depend on others.
    if (m_info.fccType != streamtypeVIDEO) {
        for (auto& s : m_samples) {
            s.key = true;
        }
    }
    // m_byteStart[k] is the stream byte at which chunk k begins, with the total as one extra
    // entry. Chunks of 4000, 0 and 4000 bytes give {0, 4000, 4000, 8000} and, with 4-byte samples,
    // a length of 2000. A remainder smaller than one sample is not counted.
    if (m_bytesPerSample > 0) {
        m_byteStart.reserve(m_samples.size() + 1);
        std::uint64_t total = 0;
        for (const auto& s : m_samples) {
            m_byteStart.push_back(total);
            total += s.size;
        }
        m_byteStart.push_back(total);
        // The cap keeps start() + length() within the range of LONG.
        m_length = std::min<std::uint64_t>(total / m_bytesPerSample, 0x7FFFFFFF - m_info.dwStart);
    } else {
        m_length = std::min<std::uint64_t>(m_samples.size(), 0x7FFFFFFF - m_info.dwStart);
    }
    // Where each chunk is one sample, m_keys holds the key positions counted from zero, without
    // dwStart. They come out in ascending order, which the binary searches in findSample() rely
    // on.
    for (std::size_t i = 0; i < m_samples.size() && i < std::size_t(m_length); ++i) {
        if (m_samples[i].key || m_bytesPerSample > 0) {
            m_keys.push_back(LONG(i));
        }
    }
}

// The length written in the header is replaced by the number of samples the tables really hold, so
// callers see what can be read.
void AviFileStream::info(AVISTREAMINFO& out) const {
    out = m_info;
    out.dwLength = DWORD(m_length);
    out.dwEditCount = 0;
    out.dwFormatChangeCount = 0;
}

HRESULT AviFileStream::readFormat(LONG, std::vector<std::uint8_t>& out) const {
    out = m_format;
    return AVIERR_OK;
}

LONG AviFileStream::start() const {
    return LONG(m_info.dwStart);
}
LONG AviFileStream::length() const {
    return LONG(m_length);
}

HRESULT AviFileStream::read(LONG start, LONG samples, void* buffer, LONG bufferSize, LONG* bytes,
                            LONG* samplesRead) {
    if (bytes) {
        *bytes = 0;
    }
    if (samplesRead) {
        *samplesRead = 0;
    }
    // Callers count from dwStart, the tables from zero. The subtraction is done in 64 bits so that
    // extreme LONG values can't overflow.
    std::int64_t first = std::int64_t(start) - m_info.dwStart;
    if (first < 0 || first >= std::int64_t(m_length) || samples < 0 || (buffer && bufferSize < 0)) {
        return AVIERR_BADPARAM;
    }
    // A request that runs past the end is shortened and still succeeds; a start outside the stream
    // was refused above.
    std::int64_t count = std::min<std::int64_t>(samples, std::int64_t(m_length) - first);
    if (m_bytesPerSample == 0) {
        // One chunk per sample; as many whole chunks as fit.
        std::int64_t done = 0;
        std::uint64_t total = 0;
        // With a 5000-byte buffer and chunks of 2000, 2500 and 1000 bytes, two samples and 4500
        // bytes are read, since the third would make 5500. When samples is 0 the loop still runs
        // once, so bytes reports the size of the chunk at start while samplesRead stays 0.
        for (; done < std::max<std::int64_t>(count, 1) && first + done < std::int64_t(m_length);
             ++done) {
            const AviSample& s = m_samples[std::size_t(first + done)];
            if (buffer) {
                if (total + s.size > std::uint64_t(bufferSize)) {
                    if (done == 0) {
                        return AVIERR_BUFFERTOOSMALL;
                    }
                    break;
                }
                if (!m_source->readAt(s.offset, static_cast<char*>(buffer) + total, s.size)) {
                    return AVIERR_FILEREAD;
                }
            }
            // A size query has no buffer to bound the sum, so it stops before the total would
            // exceed what LONG can report.
            if (total + s.size > 0x7FFFFFFF) {
                break;
            }
            total += s.size;
            if (count == 0) {
                break;
            }
        }
        if (count == 0) {
            done = 0;
        }
        if (bytes) {
            *bytes = LONG(total);
        }
        if (samplesRead) {
            *samplesRead = LONG(done);
        }
        return AVIERR_OK;
    }
    // Fixed-size samples across chunks: the stream is the concatenation of its chunks.
    if (buffer) {
        // A 10-byte buffer takes two 4-byte samples, 8 bytes in all; a 3-byte buffer takes none,
        // which is an error unless no samples were asked for.
        count = std::min<std::int64_t>(count, bufferSize / std::int64_t(m_bytesPerSample));
        if (count == 0 && samples > 0) {
            return AVIERR_BUFFERTOOSMALL;
        }
    }
    // Keeps the byte count within LONG, which matters when no buffer limits the request.
    count = std::min<std::int64_t>(count, 0x7FFFFFFF / std::int64_t(m_bytesPerSample));
    std::uint64_t from = std::uint64_t(first) * m_bytesPerSample;
    std::uint64_t want = std::uint64_t(count) * m_bytesPerSample;
    if (buffer && want > 0) {
        // Finds the last chunk that begins at or before the wanted byte. With starts of {0, 4000,
        // 4000, 8000}, byte 4000 leads to chunk 2 and so passes over the empty chunk 1.
        auto it = std::upper_bound(m_byteStart.begin(), m_byteStart.end(), from);
        std::size_t chunk = std::size_t(it - m_byteStart.begin()) - 1;
        std::uint64_t copied = 0;
        while (copied < want && chunk < m_samples.size()) {
            // The offset inside the chunk can be non-zero only for the first one; the following
            // chunks are copied from their beginning.
            std::uint64_t inChunk = from + copied - m_byteStart[chunk];
            std::uint64_t n =
                std::min<std::uint64_t>(m_samples[chunk].size - inChunk, want - copied);
            if (!m_source->readAt(m_samples[chunk].offset + inChunk,
                                  static_cast<char*>(buffer) + copied, n)) {
                return AVIERR_FILEREAD;
            }
            copied += n;
            ++chunk;
        }
    }
    if (bytes) {
        *bytes = LONG(want);
    }
    if (samplesRead) {
        *samplesRead = LONG(count);
    }
    return AVIERR_OK;
}

bool AviFileStream::isKeyFrame(LONG pos) const {
    std::int64_t i = std::int64_t(pos) - m_info.dwStart;
    if (i < 0 || i >= std::int64_t(m_length)) {
        return false;
    }
    // m_samples is indexed by chunk, which equals the sample position only when each chunk is one
    // sample. Streams of fixed-size samples answer before that lookup.
    return m_bytesPerSample > 0 || m_samples[std::size_t(i)].key;
}

LONG AviFileStream::findSample(LONG pos, LONG flags) const {
    std::int64_t i = std::int64_t(pos) - m_info.dwStart;
    if (flags & FIND_FROM_START) {
        i = 0;
    }
    if (m_length == 0) {
        return -1;
    }
    bool next = (flags & FIND_NEXT) != 0;
    // Without FIND_KEY, or where each sample counts as a key, a position inside the stream is its
    // own answer. From outside, the search gives the end that lies in its direction: backward from
    // past the end finds the last sample, forward from there finds none.
    if (!(flags & FIND_KEY) || m_bytesPerSample > 0) {
        if (i < 0) {
            return next ? LONG(m_info.dwStart) : -1;
        }
        if (i >= std::int64_t(m_length)) {
            return next ? -1 : LONG(m_info.dwStart + m_length - 1);
        }
        return LONG(i + m_info.dwStart);
    }
    // With key frames at 0, 12 and 24, a forward search from 13 gives 24 and a backward one 12.
    // From 12 both give 12, because pos itself counts.
    if (next) {
        auto it = std::lower_bound(m_keys.begin(), m_keys.end(), i);
        return it == m_keys.end() ? -1 : LONG(*it + std::int64_t(m_info.dwStart));
    }
    auto it = std::upper_bound(m_keys.begin(), m_keys.end(), i);
    return it == m_keys.begin() ? -1 : LONG(*(it - 1) + std::int64_t(m_info.dwStart));
}

bool AviFileStream::locate(LONG pos, AviStream*& base, LONG& basePos) {
    std::int64_t i = std::int64_t(pos) - m_info.dwStart;
    if (i < 0 || i >= std::int64_t(m_length)) {
        return false;
    }
    // The samples are stored data of this stream, so the mapping ends here. The caller borrows the
    // pointer and gets no reference with it.
    base = this;
    basePos = pos;
    return true;
}

// ---- AviReadFile -------------------------------------------------------------------------

namespace {

// Holds the main header and one reference per stream. The byte source is shared by the streams, so
// a stream handed out by getStream() stays usable after the file object is gone.
class AviReadFile final : public AviFile {
public:
    AviReadFile(const AVIMAINHEADER_& main, std::vector<AviRef<AviStream>> streams)
        : m_main(main), m_streams(std::move(streams)) {}

    HRESULT info(AVIFILEINFO& out) const override {
        out = {};
        out.dwMaxBytesPerSec = m_main.maxBytesPerSec;
        out.dwFlags = m_main.flags;
        out.dwStreams = DWORD(m_streams.size());
        out.dwSuggestedBufferSize = m_main.suggestedBufferSize;
        out.dwWidth = m_main.width;
        out.dwHeight = m_main.height;
        // The file's rate is expressed as 1000000 over microseconds per frame. With 33333
        // microseconds and a longest stream of 10 seconds, dwLength comes to 300.
        out.dwScale = m_main.microSecPerFrame ? m_main.microSecPerFrame : 1;
        out.dwRate = 1000000;
        double longest = 0;
        for (const auto& s : m_streams) {
            AVISTREAMINFO si;
            s->info(si);
            // A main header without a width takes the picture size from the frame rectangle of a
            // video stream.
            if (si.fccType == streamtypeVIDEO && out.dwWidth == 0) {
                out.dwWidth = DWORD(si.rcFrame.right - si.rcFrame.left);
                out.dwHeight = DWORD(si.rcFrame.bottom - si.rcFrame.top);
            }
            // dwRate can't be zero here, because parseStrl() refuses a stream header with a zero
            // rate.
            longest = std::max(longest, double(si.dwLength) * si.dwScale / si.dwRate);
        }
        out.dwLength = DWORD(std::min(longest * out.dwRate / out.dwScale, 2147483647.0));
        std::strcpy(out.szFileType, "AVI");
        return AVIERR_OK;
    }

    HRESULT getStream(DWORD fccType, LONG n, AviStream** out) override {
        return pickStream(m_streams, fccType, n, out);
    }

private:
    AVIMAINHEADER_ m_main;
    std::vector<AviRef<AviStream>> m_streams;
};

} // namespace

HRESULT aviOpenSource(std::shared_ptr<const AviByteSource> source, AviFile** out) {
    *out = nullptr;
    if (!aviLooksLikeRiff(*source)) {
        return containerOpenSource(std::move(source), out);
    }
    std::vector<ParsedStream> parsed;
    AVIMAINHEADER_ main{};
    Parser parser(*source);
    HRESULT hr = parser.parse(parsed, main);
    if (hr != AVIERR_OK) {
        return hr;
    }
    bool anySamples = false;
    std::vector<AviRef<AviStream>> streams;
    for (auto& p : parsed) {
        if (p.info.fccType == streamtypeVIDEO) {
            if (p.format.size() < sizeof(BITMAPINFOHEADER)) {
                return AVIERR_BADFORMAT;
            }
            BITMAPINFOHEADER bi;
            std::memcpy(&bi, p.format.data(), sizeof bi);
            if (!pictureSizeAcceptable(bi.biWidth, std::abs(std::int64_t(bi.biHeight)))) {
                return AVIERR_BADFORMAT;
            }
            if (parser.scanned()) {
                for (std::size_t i = 0; i < p.samples.size(); ++i) {
                    p.samples[i].key =
                        avi::sampleLooksKey(*source, bi.biCompression, p.samples[i], i == 0);
                }
            }
            if ((bi.biCompression | 0x20202020u) == mmioFOURCC('c', 'v', 'i', 'd')) {
                for (auto& x : p.samples) {
                    x.key = x.key && avi::cinepakIntra(*source, x);
                }
            }
        } else if (p.info.fccType == streamtypeAUDIO) {
            if (p.format.size() < 14) {
                return AVIERR_BADFORMAT;
            }
            // Readers of a wave format take its cbSize on trust: a format whose codec data
            // would reach past its chunk is damaged. PCM has no codec data, whatever cbSize says.
            if (p.format.size() >= sizeof(WAVEFORMATEX)) {
                const std::size_t extra = p.format.size() - sizeof(WAVEFORMATEX);
                if (le16(p.format.data() + 16) > extra) {
                    if (le16(p.format.data()) != WAVE_FORMAT_PCM) {
                        return AVIERR_BADFORMAT;
                    }
                    p.format[16] = 0;
                    p.format[17] = 0;
                }
            }
        }
        anySamples = anySamples || !p.samples.empty();
        auto stream = AviRef<AviStream>::adopt(
            new AviFileStream(source, p.info, std::move(p.format), std::move(p.samples)));
        // A stream whose end cannot be given in milliseconds cannot be timed or played.
        if (AVIStreamSampleToTime(stream.get(), AVIStreamStart(stream.get()) +
                                                    AVIStreamLength(stream.get())) < 0) {
            return AVIERR_BADFORMAT;
        }
        streams.push_back(std::move(stream));
    }
    if (!anySamples) {
        return AVIERR_BADFORMAT; // headers without any stored data
    }
    *out = new AviReadFile(main, std::move(streams));
    return AVIERR_OK;
}

HRESULT aviOpenFileForReading(const char* path, AviFile** out) {
    *out = nullptr;
    // Without blocking: opening a pipe waits for a writer, a device may wait for anything.
    // Only a regular file is read.
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return AVIERR_FILEOPEN;
    }
    struct stat st {};
    // No source object owns the descriptor yet, so this path closes it by hand.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return AVIERR_FILEOPEN;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The size is taken once and bounds each later read, so data appended afterwards is not seen.
    // From here on the source owns the descriptor and closes it, also when the file turns out to
    // be unreadable.
    auto source = std::make_shared<FdSource>(fd, std::uint64_t(st.st_size));
    return aviOpenSource(std::move(source), out);
}

HRESULT aviOpenMemoryForReading(std::vector<std::uint8_t> data, AviFile** out) {
    return aviOpenSource(std::make_shared<MemorySource>(std::move(data)), out);
}
