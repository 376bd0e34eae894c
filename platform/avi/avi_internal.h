// The object model behind the AVI functions of vfw.h. Files and streams are reference counted;
// every stream kind (file-backed, editable, newly created) implements the same abstract
// AviStream, so the frame decoder and the audio reading work on any of them.
//
// Decoding goes through locate(): a stream maps its sample position to a position of a base
// stream (a stream whose samples are stored data, usually a file stream). The decoder always
// works on base streams, so a span that starts at a predicted frame decodes from the nearest
// preceding key frame of its base.
#pragma once

#include "platform/avi/avi_ref.h"
#include "platform/avi/vfw.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

struct AVCodecParameters;

// What the frame decoder needs of a stream read through libavformat.
struct AviCodecSource {
    const AVCodecParameters* parameters; // codec, extradata, coded size; owned by the stream
    int rotation; // degrees clockwise every picture is turned: 0, 90, 180, 270
};

// The stored packets behind a stream read through libavformat.
struct AviStoredPackets {
    const AVCodecParameters* parameters; // owned by the stream
    int timeBaseNum, timeBaseDen;        // of the times below
    // Video: the presentation time of every stored frame, in stored (decoding) order; frame n
    // of the stream shows the n-th smallest. Null for sound.
    const std::int64_t* pts;
    int rotation; // degrees clockwise
};

// Intrusive reference count; objects start with one reference, owned by their creator.
class AviRefCounted {
public:
    AviRefCounted() = default;
    AviRefCounted(const AviRefCounted&) = delete;
    AviRefCounted& operator=(const AviRefCounted&) = delete;
    virtual ~AviRefCounted() = default;

    ULONG addRef() { return ++m_refs; }
    ULONG release() {
        ULONG left = --m_refs;
        if (left == 0) {
            delete this;
        }
        return left;
    }

private:
    std::atomic<ULONG> m_refs{1};
};

class AviStream : public AviRefCounted {
public:
    // Stream header as AVIStreamInfo reports it (dwLength = length(), dwStart = start()).
    virtual void info(AVISTREAMINFO& out) const = 0;
    // The format in effect at sample pos (BITMAPINFOHEADER + palette, or WAVEFORMATEX + extra).
    virtual HRESULT readFormat(LONG pos, std::vector<std::uint8_t>& out) const = 0;
    virtual LONG start() const = 0;
    virtual LONG length() const = 0;
    // Stored data of samples [start, start + samples), same contract as AVIStreamRead.
    // buffer null: only the sizes are reported. A buffer too small for even one sample gives
    // AVIERR_BUFFERTOOSMALL; otherwise as many whole samples as fit are read.
    virtual HRESULT read(LONG start, LONG samples, void* buffer, LONG bufferSize, LONG* bytes,
                         LONG* samplesRead) = 0;
    virtual bool isKeyFrame(LONG pos) const = 0;
    // The sample nearest pos per FIND_* flags, pos itself included; -1 when there is none in the
    // direction searched. A position before the stream finds its first sample searching forward
    // and none backward; one after it finds the last sample backward and none forward.
    LONG findSample(LONG pos, LONG flags) const;

    // The base stream holding sample pos and the position there. The base is borrowed: valid
    // while this stream lives and unchanged. Its read() and isKeyFrame() must be callable from
    // several decoding threads at once while the caller's thread uses other streams. False when
    // pos is not in the stream. A base stream returns itself.
    virtual bool locate(LONG pos, AviStream*& base, LONG& basePos) = 0;

protected:
    // The key frame nearest pos (a position of the stream) searching forward (next) or back;
    // -1 when none. The default scans isKeyFrame; streams that keep a list of their key frames
    // answer from it (nearestInList).
    virtual LONG nearestKey(LONG pos, bool next) const;
    // The entry of keys (ascending) nearest pos searching forward or back; -1 when none.
    static LONG nearestInList(const std::vector<LONG>& keys, LONG pos, bool next);

public:
    // Start of sample pos in microseconds from the stream's start (pos == start() + length():
    // the stream's end), rounded down. Streams whose frames keep presentation times of their
    // own (movies of variable rate) answer from those; the default answers from the rate.
    // False when there is no rate or pos lies outside [start(), start() + length()].
    virtual bool sampleTime(LONG pos, std::int64_t& us) const;
    // Whether sampleTime answers from the frames' own times rather than from the rate.
    virtual bool hasOwnTimes() const { return false; }
    // Set for streams read through libavformat, whose codecs no stored format names.
    virtual const AviCodecSource* codecSource() const { return nullptr; }
    // Streams read through libavformat: what their packets were stored as (sound too, which
    // reads decoded), for writing them back to such a container.
    virtual const AviStoredPackets* storedPackets() const { return nullptr; }
    // The container and codec the samples come from (AVIStreamOrigin).
    virtual void origin(AVISTREAMORIGIN& out) const;

    // Writing; read-only streams refuse.
    virtual HRESULT setFormat(LONG /*pos*/, const void* /*format*/, LONG /*size*/) {
        return AVIERR_READONLY;
    }
    virtual HRESULT write(LONG /*start*/, LONG /*samples*/, const void* /*buffer*/,
                          LONG /*bufferSize*/, DWORD /*flags*/, LONG* /*samplesWritten*/,
                          LONG* /*bytesWritten*/) {
        return AVIERR_READONLY;
    }

    ULONG addRef() { return AviRefCounted::addRef(); }
    ULONG release() { return AviRefCounted::release(); }
};

class AviFile : public AviRefCounted {
public:
    virtual HRESULT info(AVIFILEINFO& out) const = 0;
    // Stream n among those of type fccType (0: all), with a new reference; AVIERR_NODATA if none.
    virtual HRESULT getStream(DWORD fccType, LONG n, AviStream** out) = 0;
    virtual HRESULT createStream(const AVISTREAMINFO& /*info*/, AviStream** /*out*/) {
        return AVIERR_READONLY;
    }

protected:
    // getStream over a file's list of streams.
    static HRESULT pickStream(const std::vector<AviRef<AviStream>>& streams, DWORD fccType, LONG n,
                              AviStream** out) {
        if (!out) {
            return AVIERR_BADPARAM;
        }
        *out = nullptr;
        LONG seen = 0;
        for (const auto& s : streams) {
            AVISTREAMINFO si{};
            s->info(si);
            if (fccType != 0 && si.fccType != fccType) {
                continue;
            }
            if (n >= 0 && seen++ == n) {
                *out = AviRef<AviStream>(s).detach();
                return AVIERR_OK;
            }
        }
        return AVIERR_NODATA;
    }
};

// Opens an existing file for reading (avi_reader.cpp).
HRESULT aviOpenFileForReading(const char* path, AviFile** out);
// Creates a new file for writing, written out when its last reference goes (avi_create.cpp;
// the writer replaces that file's body).
HRESULT aviCreateFileForWriting(const char* path, AviFile** out);

// Frame decoder of AVIStreamGetFrameOpen (avi_getframe.cpp).
class AviGetFrame : public AviRefCounted {
public:
    virtual const void* getFrame(LONG pos) = 0;
    // See AVIStreamGetFrameGreyOnly.
    virtual const BITMAPINFOHEADER* getGreyFrame(LONG pos) {
        return static_cast<const BITMAPINFOHEADER*>(getFrame(pos));
    }
    // Chunks not sent to the decoder because no picture read needed them (tests, benchmarks).
    virtual LONG skippedChunks() const { return 0; }
    // Runs of frames decoded ahead by a decoder that started at their key frame, beside the
    // decoder of the runs before (tests, benchmarks).
    virtual LONG sideRuns() const { return 0; }
    // Runs the plan's decoders started at a key frame, the first one included (tests).
    virtual LONG runsStarted() const { return 0; }
    // Positions from end on are not decoded ahead.
    virtual void setReadLimit(LONG /*end*/) {}
    // See AVIStreamGetFrameKeep and AVIStreamGetKeptFrame.
    virtual void setKeep(LONG /*frames*/) {}
    virtual bool keptFrame(LONG /*pos*/, std::vector<std::uint8_t>& /*out*/) { return false; }
    virtual void releaseKept(LONG /*pos*/) {}
    // Whether frames also give their bitmap's grey levels.
    virtual void setWantGrey(bool /*want*/) {}
    // The grey levels of the bitmap getFrame gave last, null when none.
    virtual const std::uint8_t* grey() const { return nullptr; }
    // ... and how many pixels have each of the 256 levels.
    virtual const std::uint32_t* greyCounts() const { return nullptr; }
    // What the pictures of the decoders' frame threads may take.
    virtual void setThreadBytes(std::size_t /*bytes*/) {}
};
