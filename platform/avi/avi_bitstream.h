// Stored-chunk surgery for smart rendering: MPEG-4 Part 2 chunks with DivX-style packed
// B-frames made into one picture per chunk, and the NAL units and display order of H.264
// (Annex B) chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace avi {

// MPEG-4 Part 2 pictures (VOP start codes) in a chunk.
int countVops(const std::uint8_t* data, std::size_t size);

// Chunk c of a packed stream as it reads unpacked, from chunks c - 1 (empty when c is the
// first) and c: a chunk holding a picture and the B-frame after it keeps the first; the
// placeholder chunk after it becomes that B-frame; other chunks stay (without the packed mark
// in their DivX user data). False when the filter is missing or refuses the data.
bool unpackMpeg4Chunk(const std::vector<std::uint8_t>& previous, const std::uint8_t* chunk,
                      std::size_t size, std::vector<std::uint8_t>& out);
// The stream's codec extra data without the packed mark.
std::vector<std::uint8_t> unpackedMpeg4Extradata(const std::vector<std::uint8_t>& extradata);

// NAL unit types of an Annex B chunk, in order; empty when the chunk does not start with a
// start code (length-prefixed or empty).
std::vector<int> h264NalTypes(const std::uint8_t* data, std::size_t size);
// The SPS and PPS units (with start codes) of an Annex B chunk or codec extra data, in order.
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

} // namespace avi
