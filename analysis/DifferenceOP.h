// Difference measures between a frame and the frame before it (or a fixed frame), in percent:
// 0 for identical histograms, 100 for histograms with no grey level in common.
#pragma once

#include "analysis/Histogram.h"
#include "analysis/MediaObjectOP.h"

#include <memory>

namespace Quadrel {

// Percent scaling and the optional cut-off of a raw difference.
class ImgDifferenceOP : public ImgBinaryOP<float> {
public:
    // Checks in order: a fixed operand (borrowed, may be null) that is a stream -> 34 or an audio
    // frame -> 29; maxDifference 0 -> 4; cut-off percentage below 0, above 100 or NaN -> 5.
    // cutoff = truncate(maxDifference x percentage x 0.01).
    ImgDifferenceOP(ulong maxDifference, const ImageViewport& viewport, float cutoffPercent,
                    const MediaObject* fixedOperand);

    // The raw difference that stands for 100 percent, never 0.
    ulong maxDifference() const noexcept { return m_maxDifference; }
    // The raw difference above which summing may stop; equal to maxDifference at 100 percent.
    ulong cutoff() const noexcept { return m_cutoff; }
    // The cut-off percentage given at construction; new regions derive their cut-off from it.
    float cutoffPercent() const noexcept { return m_cutoffPercent; }

protected:
    static void checkPercentage(double percent);
    static ulong cutoffFor(ulong maxDifference, double percent) noexcept;
    void setLimits(ulong maxDifference, ulong cutoff) noexcept {
        m_maxDifference = maxDifference;
        m_cutoff = cutoff;
    }

private:
    ulong m_maxDifference = 4;
    ulong m_cutoff = 4;
    float m_cutoffPercent = 100.0f;
};

// Keeps the histograms of the two latest operands. Its own apply updates them and yields 0.0.
//
// Both histograms are reused: from the third frame of a sequence on nothing is allocated. A
// rejected operand (or fixed operand) changes nothing: the operand count, both histograms and
// their order stay as they were.
class ImgHistDiffOP : public ImgDifferenceOP {
public:
    ImgHistDiffOP(ulong maxDifference, const ImageViewport& viewport, float cutoffPercent,
                  const MediaObject* fixedOperand);

    // Copies the viewport (a stream viewport raises 30 and changes nothing), resets, and gives
    // it to the histogram operator.
    void setViewport(const Viewport& viewport) override;
    // Drops both histograms and the operand count; the fixed operand stays set.
    void reset() override;
    // Null goes back to comparing with the predecessor; a new fixed operand is compared with
    // from the next frame on, even in the middle of a sequence.
    void setFixedOperand(const MediaObject* object) override;
    // Checks: a stream -> 34; an audio frame, non-8-bit or colour image -> 29; the viewport
    // reaching past the frame -> 30; the same for the fixed operand when it must be read.
    void apply(const MediaObject& image, float& result) override;
    using ImgBinaryOP<float>::apply;

    const Histogram* previousHistogram() const noexcept { return m_previous.get(); }
    const Histogram* currentHistogram() const noexcept { return m_current.get(); }
    const ImgHistogramOP& histogramOp() const noexcept { return m_histogramOp; }

protected:
    // The histogram step shared by the measures: checks, counts the operand and leaves the
    // histogram of the comparison frame in previousHistogram and that of image in
    // currentHistogram (previousHistogram is null on the first frame without fixed operand).
    void updateHistograms(const MediaObject& image);

    ImgHistogramOP m_histogramOp;
    std::unique_ptr<Histogram> m_previous;
    std::unique_ptr<Histogram> m_current;

private:
    void refill(std::unique_ptr<Histogram>& histogram, const Image<uchar>& image);
    bool m_fixedLoaded = false; // m_previous holds the fixed operand's histogram
};

// Sum of the absolute bin differences of the two histograms, over 2 x viewport area, in percent.
// The first frame after construction, reset or setViewport has no predecessor and yields 100.0
// (unless a fixed operand is set).
class ImgHistSimpleDiffOP : public ImgHistDiffOP {
public:
    // maxDifference = 2 x width x height of the viewport (too large for a signed 32-bit value
    // raises 4); then the checks of ImgDifferenceOP.
    ImgHistSimpleDiffOP(const ImageViewport& viewport, float cutoffPercent,
                        const MediaObject* fixedOperand = nullptr);

    // Also recomputes maxDifference and cutoff for the new region, keeping the cut-off
    // percentage. A stream viewport raises 30, a region too large to measure raises 4; both
    // change nothing.
    void setViewport(const Viewport& viewport) override;
    void apply(const MediaObject& image, float& result) override;
    using ImgBinaryOP<float>::apply;

    static ulong maxDifferenceFor(const ImageViewport& viewport);
};

} // namespace Quadrel
