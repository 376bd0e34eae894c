// Stored-chunk surgery for smart rendering: MPEG-4 Part 2 chunks with DivX-style packed
// B-frames made into one picture per chunk, and the NAL units and display order of H.264
// (Annex B) chunks. Also the reader's judgement of key frames from the stored data.
#pragma once

#include "platform/wintypes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class AviByteSource;
struct AviSample;

namespace avi {

// MPEG-4 Part 2 pictures (VOP start codes) in a chunk.
int countVops(const std::uint8_t* data, std::size_t size);

// DivX user data marking packed B-frames ("DivX503b1393p") in a chunk or codec extra data.
bool hasPackedMark(const std::uint8_t* data, std::size_t size);

// Unpacks DivX-style packed B-frames chunk by chunk, in stored order: a chunk holding a
// picture and the B-frame after it keeps the first and hands the B-frame to the next chunk that
// holds one picture, which hands its own on, until the placeholder at the end of the chain
// takes the last. Packed marks in DivX user data become unpacked ones.
class Mpeg4Unpacker {
public:
    Mpeg4Unpacker();
    ~Mpeg4Unpacker();
    Mpeg4Unpacker(const Mpeg4Unpacker&) = delete;
    Mpeg4Unpacker& operator=(const Mpeg4Unpacker&) = delete;
    void reset(); // forgets any B-frame held
    // The next chunk; out: what it becomes (itself where the filter gives nothing). False when
    // the filter is missing or refuses the data.
    bool push(const std::uint8_t* chunk, std::size_t size, std::vector<std::uint8_t>& out);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The stream's codec extra data without the packed mark.
std::vector<std::uint8_t> unpackedMpeg4Extradata(const std::vector<std::uint8_t>& extradata);

// NAL unit types of an Annex B chunk, in order; empty when the chunk does not start with a
// start code (length-prefixed or empty).
std::vector<int> h264NalTypes(const std::uint8_t* data, std::size_t size);
// The SPS and PPS units (with start codes) of Annex B data (a chunk or codec extra data).
std::vector<std::uint8_t> h264ParameterSets(const std::uint8_t* data, std::size_t size);

// Display order of H.264 chunks fed in decoding order from an IDR picture on.
class H264Order {
public:
    explicit H264Order(const std::vector<std::uint8_t>& extradata);
    ~H264Order();
    H264Order(const H264Order&) = delete;
    H264Order& operator=(const H264Order&) = delete;
    // The picture order count of the chunk; false when it holds no picture the parser knows.
    bool next(const std::uint8_t* data, std::size_t size, int& poc);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Key frames of a table rebuilt without an index, judged from the data.
bool sampleLooksKey(const AviByteSource& src, DWORD codec, const AviSample& s, bool firstFrame);
// Cinepak frames flagged as key frames in the index are often inter-coded; a real one codes
// every strip intra with full codebooks.
bool cinepakIntra(const AviByteSource& src, const AviSample& s);

} // namespace avi
