#include "platform/avi/picture_converter.h"

#include "platform/greylevels.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

// Rows converted at a time: a band of 1080p rows stays in the core's cache while its rows are
// copied into the bitmap and weighed into grey. Even, as the chroma rows of 4:2:0 pictures pair
// up.
constexpr int kBandRows = 32;
// Rows a band can give at its own size: its own, and those of the band before that a scaler
// held back for the rows below (fewer than a band).
constexpr int kBandCapacity = 2 * kBandRows;

// The counts start at the first 4-byte boundary after the grey levels.
std::size_t countsOffset(std::size_t greyEnd) {
    return (greyEnd + 3) / 4 * 4;
}

} // namespace

PictureConverter::PictureConverter() = default;
PictureConverter::~PictureConverter() = default;

// libswscale writes whole vectors past the end of a row, so it converts into rows of
// libavutil's alignment with padding after them, which are then copied into the bitmap.
bool PictureConverter::convert(const AVFrame* f, const BITMAPINFOHEADER& target,
                               std::vector<std::uint8_t>& out, int rotation, bool grey,
                               bool* withGrey, bool rows) {
    if (withGrey) {
        *withGrey = false;
    }
    const LONG tw = target.biWidth;
    const LONG th = target.biHeight < 0 ? -target.biHeight : target.biHeight;
    const bool turned = rotation == 90 || rotation == 270;
    // The size the picture is scaled to before it turns.
    const LONG w = turned ? th : tw;
    const LONG h = turned ? tw : th;
    // A picture that keeps its size comes out a band at a time into a band's rows, which stay
    // in the core's cache; one that is scaled or turned into a whole picture. Only the formats
    // known to give their rows band by band at their place take the band.
    const AVPixelFormat format = AVPixelFormat(f->format);
    const bool bandOnly = w == f->width && h == f->height && rotation == 0 &&
                          (format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P ||
                           format == AV_PIX_FMT_YUV422P || format == AV_PIX_FMT_YUVJ422P ||
                           format == AV_PIX_FMT_YUV444P || format == AV_PIX_FMT_YUVJ444P);
    if (!m_sws || m_format != f->format || m_width != f->width || m_height != f->height ||
        m_rgb->width != w || m_rgb->height != h || m_bandOnly != bandOnly) {
        m_sws.reset(sws_getContext(f->width, f->height, AVPixelFormat(f->format), w, h,
                                   AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr));
        m_format = f->format;
        m_width = f->width;
        m_height = f->height;
        m_rgb.reset(av_frame_alloc());
        if (!m_sws || !m_rgb) {
            m_sws.reset();
            return false;
        }
        m_rgb->format = AV_PIX_FMT_BGR24;
        m_rgb->width = w;
        m_rgb->height = h;
        m_bandOnly = bandOnly;
        if (m_bandOnly) {
            m_rgb->height = kBandCapacity;
        }
        if (av_frame_get_buffer(m_rgb.get(), 0) < 0) {
            m_sws.reset();
            return false;
        }
        m_rgb->height = h;
    }
    const LONG stride = dibRowBytes(tw, 24);
    const std::size_t image = std::size_t(stride) * std::size_t(th);
    const bool greyToo = grey && rotation == 0;
    // Without grey levels there is nothing but the rows to give.
    rows = rows || !greyToo;
    const std::size_t rowBytes = rows ? image : 0;
    const std::size_t greyEnd =
        sizeof(BITMAPINFOHEADER) + rowBytes + std::size_t(tw) * std::size_t(th);
    out.resize(greyToo ? countsOffset(greyEnd) + 256 * sizeof(std::uint32_t)
                       : sizeof(BITMAPINFOHEADER) + image);
    BITMAPINFOHEADER header = target;
    header.biSizeImage = DWORD(image);
    std::memcpy(out.data(), &header, sizeof header);
    std::uint8_t* bitmapRows = out.data() + sizeof header;
    if (rotation != 0) {
        if (sws_scale(m_sws.get(), f->data, f->linesize, 0, f->height, m_rgb->data,
                      m_rgb->linesize) != h) {
            return false;
        }
        turn(rotation, tw, th, stride, target.biHeight > 0, bitmapRows);
        return true;
    }
    std::uint8_t* greyRows = bitmapRows + rowBytes;
    std::uint32_t counts[256] = {};
    const std::size_t used = std::size_t(w) * 3;
    const std::size_t rgbStride = std::size_t(m_rgb->linesize[0]);
    // Each band of source rows gives the output rows it completes; the scaler takes each
    // band's own first rows and writes whole output rows in place.
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(f->format));
    if (!desc) {
        return false;
    }
    const bool palette = (desc->flags & AV_PIX_FMT_FLAG_PAL) != 0;
    // A picture that is scaled goes to the scaler whole: it fills a whole picture anyway, and
    // libswscale given a band at a time read outside the picture when it shrank a tall one many
    // times over (4256 x 12408 to 160 x 120).
    const int bandRows = m_bandOnly ? kBandRows : f->height;
    LONG done = 0;
    for (int y = 0; y < f->height; y += bandRows) {
        const int band = std::min(bandRows, f->height - y);
        const std::uint8_t* from[AV_NUM_DATA_POINTERS] = {};
        for (int p = 0; p < AV_NUM_DATA_POINTERS && f->data[p]; ++p) {
            const bool chroma = (p == 1 || p == 2) && !palette;
            const int planeRow = chroma ? y >> desc->log2_chroma_h : y;
            from[p] = p == 1 && palette ? f->data[p]
                                        : f->data[p] + std::ptrdiff_t(f->linesize[p]) * planeRow;
        }
        // The scaler writes output row r at r rows past the start it is given: for a band's
        // rows, a start that many rows before them (an address only, never written to).
        std::uint8_t* start = m_rgb->data[0];
        if (m_bandOnly) {
            start = reinterpret_cast<std::uint8_t*>(reinterpret_cast<std::uintptr_t>(start) -
                                                    rgbStride * std::size_t(done));
        }
        std::uint8_t* const to[4] = {start, nullptr, nullptr, nullptr};
        const int made = sws_scale(m_sws.get(), from, f->linesize, y, band, to, m_rgb->linesize);
        if (made < 0 || done + made > h || (m_bandOnly && made > kBandCapacity)) {
            return false;
        }
        const std::uint8_t* bandStart = m_bandOnly ? m_rgb->data[0] : start + rgbStride * done;
        for (LONG r = done; r < done + made; ++r) {
            const std::uint8_t* converted = bandStart + rgbStride * std::size_t(r - done);
            if (rows) {
                // Bottom-up bitmaps hold the picture's last row first.
                std::uint8_t* row =
                    bitmapRows +
                    std::size_t(stride) * std::size_t(target.biHeight > 0 ? h - 1 - r : r);
                std::memcpy(row, converted, used);
                std::memset(row + used, 0, std::size_t(stride) - used);
            }
            if (greyToo) {
                platform::bgrToGrey(converted, greyRows + std::size_t(w) * std::size_t(r),
                                    std::size_t(w));
            }
        }
        if (greyToo) {
            platform::countGreyLevels(greyRows + std::size_t(w) * std::size_t(done),
                                      std::size_t(w) * std::size_t(made), counts);
        }
        done += made;
    }
    if (done != h) {
        return false;
    }
    if (greyToo) {
        std::memcpy(out.data() + countsOffset(greyEnd), counts, sizeof counts);
    }
    if (withGrey) {
        *withGrey = greyToo;
    }
    return true;
}

// Writes the converted picture (m_rgb) turned clockwise into rows of a tw x th bitmap.
void PictureConverter::turn(int rotation, LONG tw, LONG th, LONG stride, bool bottomUp,
                            std::uint8_t* rows) {
    const std::uint8_t* src = m_rgb->data[0];
    const std::size_t srcStride = std::size_t(m_rgb->linesize[0]);
    const LONG sw = m_rgb->width, sh = m_rgb->height;
    for (LONG y = 0; y < th; ++y) {
        std::uint8_t* row = rows + std::size_t(stride) * std::size_t(bottomUp ? th - 1 - y : y);
        for (LONG x = 0; x < tw; ++x) {
            LONG sx = x, sy = y;
            if (rotation == 90) {
                sx = y;
                sy = sh - 1 - x;
            } else if (rotation == 180) {
                sx = sw - 1 - x;
                sy = sh - 1 - y;
            } else if (rotation == 270) {
                sx = sw - 1 - y;
                sy = x;
            }
            std::memcpy(row + 3 * std::size_t(x),
                        src + srcStride * std::size_t(sy) + 3 * std::size_t(sx), 3);
        }
        std::memset(row + 3 * std::size_t(tw), 0, std::size_t(stride) - 3 * std::size_t(tw));
    }
}

const std::uint8_t* greyAfterBitmap(const std::uint8_t* block, bool rows) {
    BITMAPINFOHEADER header;
    std::memcpy(&header, block, sizeof header);
    return block + sizeof header + (rows ? header.biSizeImage : 0);
}

const std::uint32_t* greyCountsAfterBitmap(const std::uint8_t* block, bool rows) {
    BITMAPINFOHEADER header;
    std::memcpy(&header, block, sizeof header);
    const std::size_t height =
        std::size_t(header.biHeight < 0 ? -header.biHeight : header.biHeight);
    const std::size_t greyEnd =
        sizeof header + (rows ? header.biSizeImage : 0) + std::size_t(header.biWidth) * height;
    // The block is a vector's, whose start is aligned for any type.
    return reinterpret_cast<const std::uint32_t*>(block + countsOffset(greyEnd));
}
