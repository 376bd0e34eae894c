// Where an H.264 picture is shown and whether any other picture needs it, read from the
// headers of its NAL units (parameter sets and the first slice header) without decoding it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace h264 {

// The order of a picture among those shown: periods (started by IDR pictures and memory
// resets) follow each other; within a period, pictures are shown by ascending count.
struct ShownOrder {
    std::int64_t period = 0;
    std::int64_t count = 0;
    bool operator<(const ShownOrder& o) const {
        return period != o.period ? period < o.period : count < o.count;
    }
};

struct PictureHeaders {
    bool known = false; // the headers were read and the order holds
    ShownOrder order;
    // No other picture refers to it, and it holds nothing but its slices and units a decoder
    // does without (supplemental information, delimiters, filler): it may go undecoded.
    bool droppable = false;
    // An IDR picture: no picture stored after it refers to one before it. showsPrior: it
    // leaves the pictures stored before it to be shown, all of them before it.
    bool idr = false;
    bool showsPrior = false;
};

// Reads the pictures of one stream in decoding order. Only streams whose order the decoder
// follows exactly are known: frame (not field) pictures, picture order counts of type 0 or 2,
// and a sequence that bounds the pictures held back for reordering.
class OrderReader {
public:
    // extra: the codec extra data, avcC (length-prefixed units) or Annex B parameter sets.
    OrderReader(const std::uint8_t* extra, std::size_t size);
    ~OrderReader();
    OrderReader(const OrderReader&) = delete;
    OrderReader& operator=(const OrderReader&) = delete;

    // Decoding starts again at a key frame: counts restart, parameter sets stay.
    void restart();
    // One picture's data, the next in decoding order.
    PictureHeaders next(const std::uint8_t* data, std::size_t size);

private:
    struct Sps;
    struct Pps;
    void parameterSet(const std::uint8_t* unit, std::size_t size);

    int m_lengthSize = 0; // bytes of each unit's length prefix; 0: Annex B start codes
    std::array<std::unique_ptr<Sps>, 32> m_sps;
    std::array<std::unique_ptr<Pps>, 256> m_pps;
    bool m_started = false; // a picture has been read since the restart
    std::int64_t m_period = 0;
    std::int64_t m_prevMsb = 0, m_prevLsb = 0;                 // of the last reference picture
    std::int64_t m_prevFrameNumOffset = 0, m_prevFrameNum = 0; // of the last picture
};

} // namespace h264
