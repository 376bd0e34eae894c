// Images to packed bitmaps and back. A packed bitmap is one block: the 40-byte header, biClrUsed
// colour entries, then 24-bit rows stored bottom-up as blue, green, red, each padded with zero
// bytes to a multiple of 4.
#pragma once

#include "media/Image.h"
#include "platform/wintypes.h"
#include "streams/converters/MFrameDisplayConverter.h"

#include <cstddef>
#include <cstdint>

namespace Quadrel {

// A packed bitmap owned by the caller (one calloc'ed block).
using PackedBitmap = std::unique_ptr<BITMAPINFO, FreeBlock>;

// Bytes per bitmap row: 3 x width rounded up to a multiple of 4.
constexpr std::uint64_t bitmapStride(std::uint64_t width) noexcept {
    return (3 * width + 3) & ~std::uint64_t{3};
}
// Header, colour table and rows.
std::uint64_t packedBitmapSize(const BITMAPINFOHEADER& header) noexcept;
// The first byte of the pixel rows (the bottom row of the picture).
std::uint8_t* bitmapBits(BITMAPINFO& bitmap) noexcept;
const std::uint8_t* bitmapBits(const BITMAPINFO& bitmap) noexcept;

// The header of a 24-bit bitmap of that size; 2 when no header can describe it.
BITMAPINFOHEADER bitmapHeader(ulong width, ulong height);
// A zero-filled 24-bit bitmap of that size; 2 when no header can describe it or out of memory.
PackedBitmap blankBitmap(ulong width, ulong height);
// The grey image of a 24-bit bitmap made straight from its rows: the same pixels as fillFrame
// followed by RgbImage::toGrayScale, without the colour image between. 43 for a bitmap that is
// not 24-bit BI_RGB of the image's width and height; 7 for a read-only image.
void bitmapToGrey(const BITMAPINFO& bitmap, GrayScaleImage<uchar>& grey);
// Copies the pixels of one 24-bit bitmap into another of the same size, as fillFrame followed
// by fillDisplayFormat would; row padding is left as it is. 43 for a size or format mismatch.
void copyBitmapPixels(const BITMAPINFO& from, BITMAPINFO& to);
// The same into rows of the bitmap's own layout (bitmapHeader's biSizeImage bytes).
void copyBitmapPixels(const BITMAPINFO& from, std::uint8_t* rows);

template <class T> class ImgDispConverter : public MFrameDisplayConverter<T, PackedBitmap> {
protected:
    using MFrameDisplayConverter<T, PackedBitmap>::MFrameDisplayConverter;
};

class ImgDIBConverter : public ImgDispConverter<BITMAPINFO> {
public:
    // Each failure raises 46, tested in this order: an element type other than 8-bit; mode not
    // 0; a preferred format that is not 24-bit BI_RGB; reserved not 0. The preferred format is
    // borrowed and only validated: every bitmap made here is 24-bit BI_RGB of the frame's size.
    ImgDIBConverter(const BITMAPINFO* preferredFormat = nullptr, int reserved = 0, int mode = 0,
                    std::type_index elementType = typeid(uchar));

    // Only the 8-bit sample type, else 46.
    void setElementType(std::type_index type) override;
    // 29 for audio, a sample type other than 8-bit or a grey image; 43 for a bitmap that is not
    // 24-bit BI_RGB of the frame's width and height. Row padding is left as it is.
    void fillDisplayFormat(const MediaFrame& frame, BITMAPINFO& bitmap) override;
    // A zero-filled bitmap of the frame's size, then filled. 29 as above, 2 out of memory.
    PackedBitmap toDisplayFormat(const MediaFrame& frame) override;
    // 29 for audio, not 8-bit or grey; 43 for a size or format mismatch; 7 read-only.
    void fillFrame(const BITMAPINFO& bitmap, MediaFrame& frame) override;
    // A new RgbImage<uchar> of the bitmap's size. 43 not 24-bit BI_RGB (or a top-down bitmap);
    // 29 mode not 0 or not 8-bit; 4 a zero size; 2 out of memory.
    std::unique_ptr<MediaFrame> toFrame(const BITMAPINFO& bitmap) override;

    const BITMAPINFO* preferredFormat() const noexcept { return m_preferredFormat; }

private:
    const BITMAPINFO* m_preferredFormat;
};

} // namespace Quadrel
