// Decoded pictures to packed 24-bit bitmaps, and on request to the bitmap's grey levels.
#pragma once

#include "platform/avi/ffmpeg_util.h"
#include "platform/avi/vfw.h"

#include <cstdint>
#include <memory>
#include <vector>

// One per thread that converts.
class PictureConverter {
public:
    PictureConverter();
    ~PictureConverter();
    PictureConverter(const PictureConverter&) = delete;
    PictureConverter& operator=(const PictureConverter&) = delete;

    // Writes f into out as a BITMAPINFOHEADER and the rows of a bitmap laid out as target,
    // turned rotation degrees clockwise. With grey set and no rotation, the grey level of every
    // pixel of the bitmap follows its rows (width bytes a row, the picture's top row first), and
    // then how many pixels have each level, taken from each band of rows while it is still in
    // the cache; withGrey tells whether they are there. With rows false and the grey levels
    // there, the bitmap's rows are left out: the grey levels follow the header. False when the
    // picture cannot be converted.
    bool convert(const AVFrame* f, const BITMAPINFOHEADER& target, std::vector<std::uint8_t>& out,
                 int rotation = 0, bool grey = false, bool* withGrey = nullptr, bool rows = true);

private:
    void turn(int rotation, LONG tw, LONG th, LONG stride, bool bottomUp, std::uint8_t* rows);

    SwsPtr m_sws;
    FramePtr m_rgb;          // the converted picture or band, before its rows go into the bitmap
    bool m_bandOnly = false; // m_rgb holds one band of rows, not the whole picture
    int m_format = -1, m_width = 0, m_height = 0;
};

// Where convert put the grey levels in a block it wrote with them, and the 256 counts of the
// levels; rows: whether the block holds the bitmap's rows.
const std::uint8_t* greyAfterBitmap(const std::uint8_t* block, bool rows = true);
const std::uint32_t* greyCountsAfterBitmap(const std::uint8_t* block, bool rows = true);
