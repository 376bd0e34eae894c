#include "streams/converters/ImgDIBConverter.h"

#include "media/Bands.h"
#include "media/ColorKernels.h"
#include "media/Image.h"
#include "media/allocate.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace Quadrel {
namespace {

constexpr std::uint64_t kHeaderBytes = sizeof(BITMAPINFOHEADER);

bool is24BitRgb(const BITMAPINFOHEADER& header) {
    return header.biBitCount == 24 && header.biCompression == BI_RGB;
}

// The colour image behind a frame: audio, another sample type or grey raises 29.
const RgbImage<uchar>& asColourImage(const MediaFrame& frame) {
    if (frame.isAudio() || frame.elementType() != typeid(uchar)) {
        throw notAnImage;
    }
    const auto* image = dynamic_cast<const Image<uchar>*>(&frame);
    if (image == nullptr || image->isGrayScale()) {
        throw notAnImage;
    }
    // An image that is not grey but is no RgbImage either ends in the same error. The result
    // refers to the caller's frame; nothing is copied.
    const auto* colour = dynamic_cast<const RgbImage<uchar>*>(image);
    if (colour == nullptr) {
        throw notAnImage;
    }
    return *colour;
}

void checkMatches(const BITMAPINFOHEADER& header, const Image<uchar>& image) {
    // The signs are tested before the casts, which would turn a negative LONG into a huge unsigned
    // number. A negative height marks a top-down bitmap; refusing it lets the row loops rely on
    // bottom-up rows.
    if (!is24BitRgb(header) || header.biWidth < 0 || header.biHeight < 0 ||
        static_cast<std::uint64_t>(header.biWidth) != image.width() ||
        static_cast<std::uint64_t>(header.biHeight) != image.height()) {
        throw invalidDisplayFormat;
    }
}

} // namespace

// Negative sizes count as zero, which leaves the header and the colour table. Widening biClrUsed
// keeps the product from wrapping at 32 bits. For 5 x 2 pixels without a colour table the stride
// is 16, so the result is 40 + 0 + 16 x 2 = 72.
std::uint64_t packedBitmapSize(const BITMAPINFOHEADER& header) noexcept {
    const std::uint64_t width = header.biWidth < 0 ? 0 : static_cast<std::uint64_t>(header.biWidth);
    const std::uint64_t height =
        header.biHeight < 0 ? 0 : static_cast<std::uint64_t>(header.biHeight);
    return kHeaderBytes + 4 * std::uint64_t{header.biClrUsed} + bitmapStride(width) * height;
}

std::uint8_t* bitmapBits(BITMAPINFO& bitmap) noexcept {
    return reinterpret_cast<std::uint8_t*>(&bitmap) + kHeaderBytes +
           4 * std::size_t{bitmap.bmiHeader.biClrUsed};
}

const std::uint8_t* bitmapBits(const BITMAPINFO& bitmap) noexcept {
    // Dropping const is harmless here: the other overload only computes an address, and the return
    // type puts const back.
    return bitmapBits(const_cast<BITMAPINFO&>(bitmap));
}

void bitmapToGrey(const BITMAPINFO& bitmap, GrayScaleImage<uchar>& grey) {
    checkMatches(bitmap.bmiHeader, grey);
    if (!grey.writable()) {
        throw readOnlyFrame;
    }
    uchar* out = grey.writablePixels().data();
    const ulong width = grey.width();
    const ulong height = grey.height();
    const std::size_t stride = bitmapStride(width);
    const std::uint8_t* bits = bitmapBits(bitmap);
    forBands(height, minBandRows(width), [&](std::size_t, std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            // Image row i is bitmap row height - 1 - i. With a height of 3, image row 0 comes from
            // bitmap row 2, the last one in the block.
            kernels::bgrToGrey(bits + (height - 1 - i) * stride, out + i * width, width);
        }
    });
}

void copyBitmapPixels(const BITMAPINFO& from, BITMAPINFO& to) {
    const BITMAPINFOHEADER& a = from.bmiHeader;
    const BITMAPINFOHEADER& b = to.bmiHeader;
    if (!is24BitRgb(a) || !is24BitRgb(b) || a.biWidth < 0 || a.biHeight < 0 ||
        a.biWidth != b.biWidth || a.biHeight != b.biHeight) {
        throw invalidDisplayFormat;
    }
    copyBitmapPixels(from, bitmapBits(to));
}

void copyBitmapPixels(const BITMAPINFO& from, std::uint8_t* out) {
    const BITMAPINFOHEADER& a = from.bmiHeader;
    if (!is24BitRgb(a) || a.biWidth < 0 || a.biHeight < 0) {
        throw invalidDisplayFormat;
    }
    const std::size_t width = static_cast<std::size_t>(a.biWidth);
    const std::size_t stride = bitmapStride(width);
    const std::uint8_t* in = bitmapBits(from);
    forBands(std::size_t(a.biHeight), minBandRows(width),
             [&](std::size_t, std::size_t begin, std::size_t end) {
                 for (std::size_t i = begin; i < end; ++i) {
                     std::memcpy(out + i * stride, in + i * stride, 3 * width);
                 }
             });
}

ImgDIBConverter::ImgDIBConverter(const BITMAPINFO* preferredFormat, int reserved, int mode,
                                 std::type_index elementType)
    : ImgDispConverter(mode, elementType), m_preferredFormat(preferredFormat) {
    if (elementType != typeid(uchar) || mode != 0 ||
        (preferredFormat != nullptr && !is24BitRgb(preferredFormat->bmiHeader)) || reserved != 0) {
        throw invalidPreferredFormat;
    }
}

void ImgDIBConverter::setElementType(std::type_index type) {
    // Tested before the base class stores it, so a refused type leaves the current one in place.
    if (type != typeid(uchar)) {
        throw invalidPreferredFormat;
    }
    ImgDispConverter::setElementType(type);
}

void ImgDIBConverter::fillDisplayFormat(const MediaFrame& frame, BITMAPINFO& bitmap) {
    const RgbImage<uchar>& image = asColourImage(frame);
    checkMatches(bitmap.bmiHeader, image);
    const ulong width = image.width();
    const ulong height = image.height();
    const std::size_t stride = bitmapStride(width);
    std::uint8_t* bits = bitmapBits(bitmap);
    forBands(height, minBandRows(width), [&](std::size_t, std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            kernels::swapRedBlue(image.row(i), bits + (height - 1 - i) * stride, width);
        }
    });
}

BITMAPINFOHEADER bitmapHeader(ulong width, ulong height) {
    constexpr auto kLongMax = static_cast<std::uint64_t>(std::numeric_limits<LONG>::max());
    const std::uint64_t imageBytes = bitmapStride(width) * height;
    if (width > kLongMax || height > kLongMax || imageBytes > std::numeric_limits<DWORD>::max()) {
        throw notEnoughMemory; // no bitmap header can describe it
    }
    return bgr24Header(static_cast<LONG>(width), static_cast<LONG>(height));
}

PackedBitmap blankBitmap(ulong width, ulong height) {
    const BITMAPINFOHEADER header = bitmapHeader(width, height);
    PackedBitmap bitmap(
        static_cast<BITMAPINFO*>(std::calloc(1, kHeaderBytes + std::size_t{header.biSizeImage})));
    if (!bitmap) {
        throw notEnoughMemory;
    }
    bitmap->bmiHeader = header;
    return bitmap;
}

PackedBitmap ImgDIBConverter::toDisplayFormat(const MediaFrame& frame) {
    // Narrowing the frame before allocating means that an unsuitable one raises 29 without taking
    // any memory.
    const RgbImage<uchar>& image = asColourImage(frame);
    PackedBitmap bitmap = blankBitmap(image.width(), image.height());
    fillDisplayFormat(image, *bitmap);
    return bitmap;
}

void ImgDIBConverter::fillFrame(const BITMAPINFO& bitmap, MediaFrame& frame) {
    const RgbImage<uchar>& image = asColourImage(frame);
    checkMatches(bitmap.bmiHeader, image);
    // asColourImage returns a const reference, but the caller passed a non-const frame, so const
    // may be removed for writing.
    auto& target = const_cast<RgbImage<uchar>&>(image);
    uchar* pixels = target.writablePixels().data();
    const ulong width = image.width();
    const ulong height = image.height();
    const std::size_t stride = bitmapStride(width);
    const std::uint8_t* bits = bitmapBits(bitmap);
    forBands(height, minBandRows(width), [&](std::size_t, std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            // Frame rows follow one another without padding, hence i * width * 3. Swapping red and
            // blue is its own inverse, so the same kernel serves both directions.
            kernels::swapRedBlue(bits + (height - 1 - i) * stride, pixels + i * width * 3, width);
        }
    });
}

std::unique_ptr<MediaFrame> ImgDIBConverter::toFrame(const BITMAPINFO& bitmap) {
    const BITMAPINFOHEADER& header = bitmap.bmiHeader;
    if (!is24BitRgb(header) || header.biWidth < 0 || header.biHeight < 0) {
        throw invalidDisplayFormat;
    }
    if (mode() != 0 || elementType() != typeid(uchar)) {
        throw notAnImage;
    }
    std::unique_ptr<RgbImage<uchar>> image = makeOwned<RgbImage<uchar>>(
        static_cast<ulong>(header.biWidth), static_cast<ulong>(header.biHeight));
    fillFrame(bitmap, *image);
    return image;
}

} // namespace Quadrel
