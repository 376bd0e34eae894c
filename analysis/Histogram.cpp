#include "analysis/Histogram.h"

#include "media/Bands.h"
#include "media/allocate.h"

#include <cstdint>
#include <cstring>
#include <typeinfo>

namespace Quadrel {

ImgHistogramOP::ImgHistogramOP(const ImageViewport& viewport) {
    storeViewport(viewport);
}

namespace {

// The 8-bit grey image behind an operand: a stream raises 34, anything else 29.
const Image<uchar>& asGreyBytes(const MediaObject& object) {
    const MediaFrame& frame = asMediaFrame(object);
    if (frame.isAudio() || frame.elementType() != typeid(uchar)) {
        throw notAnImage;
    }
    const auto* image = dynamic_cast<const Image<uchar>*>(&frame);
    // countRows reads one byte per pixel, so the image must be grey and also have a single
    // channel.
    if (image == nullptr || !image->isGrayScale() || image->channels() != 1) {
        throw notAnImage;
    }
    return *image;
}

} // namespace

const Image<uchar>& ImgHistogramOP::checkOperand(const MediaObject& object) const {
    const Image<uchar>& image = asGreyBytes(object);
    const ImageViewport& rect = imageViewport();
    // Bounds are inclusive: an image 176 pixels wide accepts a right bound of 175 and refuses 176.
    if (rect.right() >= image.width() || rect.bottom() >= image.height()) {
        throw invalidViewport;
    }
    return image;
}

void ImgHistogramOP::apply(const MediaObject& object, Histogram*& histogram) {
    asGreyBytes(object); // the histogram checks come between the kind and the region checks
    if (histogram == nullptr) {
        throw nullPointer;
    }
    if (histogram->length() != histogramLength) {
        throw invalidHistogram;
    }
    fill(checkOperand(object), *histogram);
}

Histogram* ImgHistogramOP::apply(const MediaObject& object) {
    const Image<uchar>& image = checkOperand(object);
    // Allocated after the checks, so a refused operand costs no allocation; release then hands
    // ownership to the caller.
    auto histogram = makeOwned<Histogram>(histogramLength);
    fill(image, *histogram);
    return histogram.release();
}

namespace {

// Counts the grey levels of rows [top, bottom) from column left on, width pixels each.
void countRows(const uchar* const* rows, std::size_t top, std::size_t bottom, std::size_t left,
               std::size_t width, ulong* bins) noexcept {
    // Four partial tables break the store-to-load chain when neighbouring pixels share a level.
    ulong partial[4][histogramLength];
    std::memset(partial, 0, sizeof partial);
    for (std::size_t r = top; r < bottom; ++r) {
        const uchar* p = rows[r] + left;
        std::size_t i = 0;
        // Takes eight pixels per step; a width of 19 gives two steps and leaves three pixels to
        // the loop below.
        for (; i + 8 <= width; i += 8) {
            std::uint64_t eight;
            // memcpy allows a load from any address, as p + i need not be aligned. The machine's
            // byte order affects which partial table a pixel lands in, but not the totals.
            std::memcpy(&eight, p + i, sizeof eight);
            ++partial[0][eight & 0xFF];
            ++partial[1][(eight >> 8) & 0xFF];
            ++partial[2][(eight >> 16) & 0xFF];
            ++partial[3][(eight >> 24) & 0xFF];
            ++partial[0][(eight >> 32) & 0xFF];
            ++partial[1][(eight >> 40) & 0xFF];
            ++partial[2][(eight >> 48) & 0xFF];
            // The shift leaves just the top byte, so no mask is needed.
            ++partial[3][eight >> 56];
        }
        for (; i < width; ++i) {
            ++partial[0][p[i]];
        }
    }
    for (ulong v = 0; v < histogramLength; ++v) {
        bins[v] = partial[0][v] + partial[1][v] + partial[2][v] + partial[3][v];
    }
}

} // namespace

void ImgHistogramOP::fill(const Image<uchar>& image, Histogram& histogram) const noexcept {
    const ImageViewport& rect = imageViewport();
    const std::size_t width = rect.width();
    const std::size_t top = rect.top();
    const std::size_t height = rect.bottom() + 1 - top;
    const auto* counted = dynamic_cast<const CountedGreyImage*>(&image);
    if (counted != nullptr && rect.left() == 0 && top == 0 && width == image.width() &&
        height == image.height()) {
        static_assert(sizeof(ulong) == sizeof(std::uint32_t));
        std::memcpy(histogram.data(), counted->levelCounts(), histogramLength * sizeof(ulong));
        return;
    }
    const uchar* const* rows = image.pixels().rowPointers().data();
    // Bands of rows count into tables of their own, added up afterwards.
    ulong bands[kMaxBands][histogramLength];
    std::size_t used = 0;
    forBands(height, minBandRows(width), [&](std::size_t band, std::size_t begin, std::size_t end) {
        countRows(rows, top + begin, top + end, rect.left(), width, bands[band]);
        if (end == height) {
            used = band + 1;
        }
    });
    ulong* bins = histogram.data();
    for (ulong v = 0; v < histogramLength; ++v) {
        ulong sum = 0;
        for (std::size_t b = 0; b < used; ++b) {
            sum += bands[b][v];
        }
        bins[v] = sum;
    }
}

} // namespace Quadrel
