/*
 * Appends chunks to an AVI file at pos_, going back only to fill in sizes and the header. open()
 * writes a provisional header and starts the first movi list. write() notes a chunk's index
 * entries before appending it, and first closes the current RIFF and begins another when the chunk
 * plus the indexes still owed would pass riffLimit_. finish() closes the last RIFF, then rewrites
 * the header from the totals gathered on the way. failed_ is sticky: after one failed write, put()
 * and patch32() keep reporting failure, so a long run of puts needs one check at its end.
 */
#include "platform/avi/avi_muxer.h"

#include <algorithm>
#include <cmath>

namespace avi {

namespace {

constexpr std::uint32_t kAvihSize = 56, kStrhSize = 56, kDmlhSize = 248;
constexpr std::uint32_t kSuperSize = 24 + 16 * AviMuxer::kMaxRiffs;
constexpr DWORD AVIF_HASINDEX = 0x10, AVIF_ISINTERLEAVED = 0x100;

constexpr std::uint32_t fcc(const char* s) {
    return mmioFOURCC(s[0], s[1], s[2], s[3]);
}

// Stream 1 with 'w' and 'b' gives "01wb"; with 'i' and 'x' it gives "ix01".
std::uint32_t twoDigits(unsigned n, char c, char d) {
    const char hex[] = "0123456789abcdef";
    if (c == 'i') // "ix##" puts the number last
        return mmioFOURCC('i', 'x', hex[(n >> 4) & 15], hex[n & 15]);
    return mmioFOURCC(hex[(n >> 4) & 15], hex[n & 15], c, d);
}

std::uint32_t padded(std::uint32_t size) {
    return size + (size & 1);
}

} // namespace

AviMuxer::AviMuxer(std::vector<MuxStream> streams, std::uint64_t riffLimit)
    : riffLimit_(riffLimit) {
    for (unsigned i = 0; i < streams.size(); ++i) {
        StreamState st;
        st.setup = std::move(streams[i]);
        const bool video = st.setup.info.fccType == streamtypeVIDEO;
        bool raw = false;
        if (video && st.setup.format.size() >= sizeof(BITMAPINFOHEADER)) {
            BITMAPINFOHEADER bih;
            std::memcpy(&bih, st.setup.format.data(), sizeof bih);
            raw = bih.biCompression == BI_RGB;
        }
        st.chunkId = video ? twoDigits(i, 'd', raw ? 'b' : 'c') : twoDigits(i, 'w', 'b');
        // A caller that left rcFrame empty gets the picture size. A negative biHeight marks a
        // top-down picture, so the absolute value is taken: -480 gives a bottom of 480.
        RECT& rc = st.setup.info.rcFrame;
        if (video && st.setup.format.size() >= sizeof(BITMAPINFOHEADER) && rc.right == 0 &&
            rc.bottom == 0) {
            BITMAPINFOHEADER bih;
            std::memcpy(&bih, st.setup.format.data(), sizeof bih);
            rc = {0, 0, bih.biWidth, std::abs(bih.biHeight)};
        }
        streams_.push_back(std::move(st));
    }
}

AviMuxer::~AviMuxer() {
    close();
}

void AviMuxer::close() {
    if (file_)
        std::fclose(file_);
    file_ = nullptr;
}

// pos_ moves only after a full write, so it serves as the append position without asking the file.
// A size of zero returns before data is touched.
bool AviMuxer::put(const void* data, std::size_t size) {
    if (size == 0)
        return !failed_;
    if (failed_ || std::fwrite(data, 1, size, file_) != size) {
        failed_ = true;
        return false;
    }
    pos_ += size;
    return true;
}

// Overwrites four bytes written earlier, then seeks back to pos_, which stays unchanged, so the
// next put() appends again. A failed return seek sets failed_ too, because later data would
// otherwise land in the middle of the file.
bool AviMuxer::patch32(std::uint64_t pos, std::uint32_t v) {
    if (failed_ || fseeko(file_, static_cast<off_t>(pos), SEEK_SET) != 0 ||
        std::fwrite(&v, 4, 1, file_) != 1 || fseeko(file_, static_cast<off_t>(pos_), SEEK_SET) != 0)
        failed_ = true;
    return !failed_;
}

HRESULT AviMuxer::open(const std::string& path) {
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_)
        return AVIERR_FILEOPEN;
    buffer_.resize(1 << 20);
    // setvbuf() has to come before the first write. The file uses buffer_ until it is closed,
    // which is why the destructor closes it in its body, before the members are destroyed.
    std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
    const HRESULT hr = writeHeader(false);
    if (hr != AVIERR_OK)
        return hr;
    return beginRiff();
}

// The header has a fixed size, so the final version is written over the first one.
HRESULT AviMuxer::writeHeader(bool final) {
    const std::uint32_t nStreams = static_cast<std::uint32_t>(streams_.size());
    // Counts what follows the list's size field: type and avih (68 bytes), one strl list per
    // stream, and the odml list (268). One stream with a 40-byte format adds 4252, which makes
    // 4588. A field added below must be counted here too.
    std::uint32_t hdrl = 4 + 8 + kAvihSize;
    for (auto& st : streams_)
        hdrl += 8 + 4 + 8 + kStrhSize + 8 +
                padded(static_cast<std::uint32_t>(st.setup.format.size())) + 8 + kSuperSize;
    hdrl += 8 + 4 + 8 + kDmlhSize;

    const StreamState* video = nullptr;
    for (auto& st : streams_)
        if (st.setup.info.fccType == streamtypeVIDEO) {
            video = &st;
            break;
        }
    double seconds = 0;
    for (auto& st : streams_)
        if (st.setup.info.dwRate)
            seconds =
                std::max(seconds, double(st.length) * st.setup.info.dwScale / st.setup.info.dwRate);
    std::uint64_t totalBytes = 0;
    std::uint32_t maxChunk = 0;
    for (auto& st : streams_) {
        totalBytes += st.bytes;
        maxChunk = std::max(maxChunk, st.maxChunk);
    }

    // The rewrite starts behind "RIFF", its size and "AVI ", so the size that endRiff() patched is
    // kept. pos_ follows the rewrite and is set back to the end of the file afterwards.
    if (final && fseeko(file_, 12, SEEK_SET) != 0)
        return AVIERR_FILEWRITE;
    const std::uint64_t savedPos = pos_;
    if (final)
        pos_ = 12;
    else {
        put32(fcc("RIFF"));
        put32(0); // patched at the end of the RIFF
        put32(fcc("AVI "));
    }
    put32(fcc("LIST"));
    put32(hdrl);
    put32(fcc("hdrl"));

    put32(fcc("avih"));
    put32(kAvihSize);
    const std::uint32_t usPerFrame =
        video && video->setup.info.dwRate
            ? static_cast<std::uint32_t>(
                  std::llround(1e6 * video->setup.info.dwScale / video->setup.info.dwRate))
            : 0;
    put32(usPerFrame);
    // The average over the longest stream's duration, capped so that the conversion to 32 bits
    // can't overflow. The first header has no samples counted yet and gets 0.
    put32(seconds > 0 ? static_cast<std::uint32_t>(std::min(4e9, std::ceil(totalBytes / seconds)))
                      : 0);
    put32(0); // padding granularity
    put32(AVIF_HASINDEX | (nStreams > 1 ? AVIF_ISINTERLEAVED : 0));
    put32(video ? static_cast<std::uint32_t>(video->firstRiffSamples) : 0);
    put32(0); // initial frames
    put32(nStreams);
    put32(maxChunk + 8);
    LONG width = 0, height = 0;
    if (video && video->setup.format.size() >= sizeof(BITMAPINFOHEADER)) {
        BITMAPINFOHEADER bih;
        std::memcpy(&bih, video->setup.format.data(), sizeof bih);
        width = bih.biWidth;
        height = std::abs(bih.biHeight);
    }
    put32(static_cast<std::uint32_t>(width));
    put32(static_cast<std::uint32_t>(height));
    for (int i = 0; i < 4; ++i)
        put32(0);

    for (auto& st : streams_) {
        const AVISTREAMINFO& in = st.setup.info;
        const std::uint32_t fmtSize = static_cast<std::uint32_t>(st.setup.format.size());
        put32(fcc("LIST"));
        put32(4 + 8 + kStrhSize + 8 + padded(fmtSize) + 8 + kSuperSize);
        put32(fcc("strl"));
        put32(fcc("strh"));
        put32(kStrhSize);
        put32(in.fccType);
        put32(in.fccHandler);
        put32(in.dwFlags);
        put16(in.wPriority);
        put16(in.wLanguage);
        put32(in.dwInitialFrames);
        put32(in.dwScale ? in.dwScale : 1);
        put32(in.dwRate ? in.dwRate : 1);
        put32(in.dwStart);
        put32(static_cast<std::uint32_t>(st.length));
        put32(st.maxChunk);
        put32(in.dwQuality);
        put32(in.dwSampleSize);
        for (LONG v : {in.rcFrame.left, in.rcFrame.top, in.rcFrame.right, in.rcFrame.bottom})
            put16(static_cast<std::uint16_t>(v));
        put32(fcc("strf"));
        put32(fmtSize);
        put(st.setup.format.data(), fmtSize);
        if (fmtSize & 1)
            put("", 1);
        st.headerIndexPos = pos_;
        // indx and JUNK take the same 8 + 4120 bytes. The first header reserves the room as JUNK,
        // and the final one turns it into a super index if write() had to start a second RIFF.
        if (openDml_) {
            put32(fcc("indx"));
            put32(kSuperSize - 8 + 8);
            put16(4);
            put("\0\0", 2); // sub type 0, AVI_INDEX_OF_INDEXES
            put32(static_cast<std::uint32_t>(st.superIndex.size()));
            put32(st.chunkId);
            put32(0);
            put32(0);
            put32(0);
            for (unsigned i = 0; i < kMaxRiffs; ++i) {
                const StreamState::Super e =
                    i < st.superIndex.size() ? st.superIndex[i] : StreamState::Super{0, 0, 0};
                put64(e.offset);
                put32(e.size);
                put32(e.duration);
            }
        } else {
            put32(fcc("JUNK"));
            put32(kSuperSize);
            std::vector<char> zeros(kSuperSize);
            put(zeros.data(), zeros.size());
        }
    }
    put32(fcc("LIST"));
    put32(4 + 8 + kDmlhSize);
    put32(fcc("odml"));
    put32(fcc("dmlh"));
    put32(kDmlhSize);
    put32(video ? static_cast<std::uint32_t>(video->length) : 0);
    std::vector<char> zeros(kDmlhSize - 4);
    put(zeros.data(), zeros.size());
    if (failed_)
        return AVIERR_FILEWRITE;
    // The final header must end on the byte where the first one did; a longer one would overwrite
    // the start of the movi list.
    if (!final)
        headerEnd_ = pos_;
    else if (pos_ != headerEnd_)
        return AVIERR_INTERNAL;
    if (final)
        pos_ = savedPos;
    return AVIERR_OK;
}

HRESULT AviMuxer::beginRiff() {
    Riff r;
    if (riffs_.empty()) {
        r.start = 0;
    } else {
        r.start = pos_;
        put32(fcc("RIFF"));
        put32(0);
        put32(fcc("AVIX"));
    }
    r.moviStart = pos_;
    put32(fcc("LIST"));
    put32(0);
    put32(fcc("movi"));
    riffs_.push_back(r);
    for (auto& st : streams_) {
        st.riffIndex.clear();
        st.riffSamples = 0;
    }
    return failed_ ? AVIERR_FILEWRITE : AVIERR_OK;
}

// What endRiff() could still append once one more chunk is added: an ix## chunk per stream, and in
// the first RIFF idx1 as well. For one stream with 99 chunks in the first RIFF that is 8 + 24 + 8
// * 100 plus 8 + 16 * 100, or 2440 bytes.
std::uint64_t AviMuxer::pendingIndexBytes() const {
    std::uint64_t bytes = 0;
    for (auto& st : streams_)
        bytes += 8 + 24 + 8 * (st.riffIndex.size() + 1);
    if (riffs_.size() == 1)
        bytes += 8 + 16 * (oldIndex_.size() + 1);
    return bytes;
}

HRESULT AviMuxer::endRiff(bool last) {
    const Riff& r = riffs_.back();
    const bool first = riffs_.size() == 1;
    // The ix## chunks belong inside the movi list, so they are written before its size is patched,
    // while idx1 follows the list and is written after. A file that stays in one RIFF gets idx1
    // alone.
    if (openDml_) {
        for (unsigned i = 0; i < streams_.size(); ++i) {
            StreamState& st = streams_[i];
            if (st.riffIndex.empty())
                continue;
            if (st.superIndex.size() >= kMaxRiffs)
                return AVIERR_FILEWRITE;
            const std::uint32_t size = 24 + 8 * static_cast<std::uint32_t>(st.riffIndex.size());
            // pos_ is still the position of the ix## header here, so the entry is made before
            // anything is put. Its size includes the 8-byte chunk header; the size field written
            // below does not.
            st.superIndex.push_back({pos_, size + 8, static_cast<std::uint32_t>(st.riffSamples)});
            put32(twoDigits(i, 'i', 'x'));
            put32(size);
            put16(2);
            put("\0\1", 2); // sub type 0, AVI_INDEX_OF_CHUNKS
            put32(static_cast<std::uint32_t>(st.riffIndex.size()));
            put32(st.chunkId);
            put64(r.moviStart + 8);
            put32(0);
            put(st.riffIndex.data(), st.riffIndex.size() * sizeof(IndexEntry));
        }
    }
    if (!patch32(r.moviStart + 4, static_cast<std::uint32_t>(pos_ - r.moviStart - 8)))
        return AVIERR_FILEWRITE;
    if (first) {
        put32(fcc("idx1"));
        put32(static_cast<std::uint32_t>(oldIndex_.size() * sizeof(Old)));
        put(oldIndex_.data(), oldIndex_.size() * sizeof(Old));
        oldIndex_.clear();
        oldIndex_.shrink_to_fit();
    }
    if (!patch32(r.start + 4, static_cast<std::uint32_t>(pos_ - r.start - 8)))
        return AVIERR_FILEWRITE;
    (void)last;
    return failed_ ? AVIERR_FILEWRITE : AVIERR_OK;
}

HRESULT AviMuxer::write(unsigned s, const void* data, std::uint32_t size, bool key,
                        std::uint32_t samples) {
    // Index entries use bit 31 of the size as the non-key flag, so a chunk's size must fit in the
    // lower 31 bits.
    if (!file_ || s >= streams_.size() || size >= 0x7FFFFFFFu || (size && !data))
        return AVIERR_BADPARAM;
    const std::uint64_t chunk = 8 + padded(size);
    // The chunk, the indexes still owed and 64 bytes of slack have to stay within the limit. More
    // than 12 bytes since moviStart means that the list already holds a chunk. Without that test,
    // a chunk larger than the limit would leave an empty RIFF behind; as it is, such a chunk gets
    // a RIFF of its own that exceeds the limit.
    if (pos_ - riffs_.back().start + chunk + pendingIndexBytes() + 64 > riffLimit_ &&
        !streams_.empty() && (pos_ - riffs_.back().moviStart) > 12) {
        openDml_ = true;
        HRESULT hr = endRiff(false);
        if (hr == AVIERR_OK)
            hr = beginRiff();
        if (hr != AVIERR_OK)
            return hr;
    }
    StreamState& st = streams_[s];
    const Riff& r = riffs_.back();
    if (riffs_.size() == 1) {
        // idx1 offsets point at the chunk header and count from the 'movi' FOURCC, so the first
        // chunk of the file gets 4.
        oldIndex_.push_back({st.chunkId, key ? AVIIF_KEYFRAME : 0u,
                             static_cast<std::uint32_t>(pos_ - r.moviStart - 8), size});
        st.firstRiffSamples += samples;
    }
    // Standard index offsets point at the data, so the first chunk of a list gets 12. A 1000-byte
    // frame that is no key frame is stored with size 0x800003E8.
    st.riffIndex.push_back({static_cast<std::uint32_t>(pos_ + 8 - (r.moviStart + 8)),
                            size | (key ? 0u : 0x80000000u)});
    st.riffSamples += samples;
    put32(st.chunkId);
    put32(size);
    put(data, size);
    if (size & 1)
        put("", 1);
    st.length += samples;
    st.bytes += size;
    st.maxChunk = std::max(st.maxChunk, size);
    return failed_ ? AVIERR_FILEWRITE : AVIERR_OK;
}

HRESULT AviMuxer::finish() {
    if (!file_)
        return AVIERR_BADPARAM;
    // The last RIFF is closed before the header is rewritten: endRiff() appends at the end of the
    // file and fills superIndex, which the header then reports. The header rewrite leaves the file
    // positioned behind the header, so nothing may be appended after it.
    HRESULT hr = endRiff(true);
    if (hr == AVIERR_OK)
        hr = writeHeader(true);
    if (hr == AVIERR_OK && std::fflush(file_) != 0)
        hr = AVIERR_FILEWRITE;
    // fclose() stands first in the condition so that the file is closed after an earlier error
    // too. The earlier error is the one returned.
    if (std::fclose(file_) != 0 && hr == AVIERR_OK)
        hr = AVIERR_FILEWRITE;
    file_ = nullptr;
    return hr;
}

} // namespace avi
