// Grey-level histograms of images.
#pragma once

#include "analysis/MediaObjectOP.h"
#include "media/Image.h"
#include "media/Vector.h"

#include <cstdint>
#include <memory>

namespace Quadrel {

// 256 absolute counts; bin v counts the pixels of grey level v. The operators below accept only
// vectors of exactly this length (else 31).
using Histogram = Vector<ulong>;
inline constexpr ulong histogramLength = 256;

// A read-only grey image over borrowed pixels that comes with how many of them have each level,
// counted where the image was made: a histogram of the whole image copies the counts.
class CountedGreyImage : public GrayScaleImage<uchar> {
public:
    // counts: histogramLength counts over all width x height pixels, borrowed as the pixels.
    CountedGreyImage(ulong width, ulong height, const uchar* pixels, const std::uint32_t* counts)
        : GrayScaleImage<uchar>(width, height, pixels, borrowedStore), m_counts(counts) {}
    const std::uint32_t* levelCounts() const noexcept { return m_counts; }

private:
    const std::uint32_t* m_counts;
};

// Builds the histogram of an 8-bit grey image inside the viewport (bounds included).
class ImgHistogramOP : public ImageOP<Histogram*> {
public:
    explicit ImgHistogramOP(const ImageViewport& viewport);

    // Refills the given histogram. Checks in order: a stream -> 34; an audio frame or samples
    // that are not 8-bit -> 29; a colour image -> 29; a null histogram -> 1; a length other than
    // 256 -> 31; the viewport reaching past the image -> 30. Nothing is written when a check
    // fails.
    void apply(const MediaObject& image, Histogram*& histogram) override;
    // A new histogram (the caller owns it), after the same checks; allocation failure -> 2.
    Histogram* apply(const MediaObject& image) override;
    // The returning form with its ownership spelled out.
    std::unique_ptr<Histogram> newHistogram(const MediaObject& image) {
        return std::unique_ptr<Histogram>(apply(image));
    }

    // The operand checks (34, 29, 29) and the viewport check (30), without filling anything.
    const Image<uchar>& checkOperand(const MediaObject& image) const;
    // Fills a histogram of length 256 from an image that passed checkOperand.
    void fill(const Image<uchar>& image, Histogram& histogram) const noexcept;
};

} // namespace Quadrel
