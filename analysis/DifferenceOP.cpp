#include "analysis/DifferenceOP.h"

#include "media/allocate.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace Quadrel {

// ---- ImgDifferenceOP -------------------------------------------------------------------------

ImgDifferenceOP::ImgDifferenceOP(ulong maxDifference, const ImageViewport& viewport,
                                 float cutoffPercent, const MediaObject* fixedOperand) {
    if (fixedOperand != nullptr) {
        checkImage(*fixedOperand);
    }
    if (maxDifference == 0) {
        throw nullValue;
    }
    checkPercentage(cutoffPercent);
    setLimits(maxDifference, cutoffFor(maxDifference, cutoffPercent));
    m_cutoffPercent = cutoffPercent;
    storeViewport(viewport);
    ImgBinaryOP<float>::setFixedOperand(fixedOperand);
}

void ImgDifferenceOP::checkPercentage(double percent) {
    // Written as a negated range test because NaN fails both comparisons and so is rejected too.
    if (!(percent >= 0.0 && percent <= 100.0)) {
        throw percentageOutOfRange;
    }
}

ulong ImgDifferenceOP::cutoffFor(ulong maxDifference, double percent) noexcept {
    // Truncates: 50688 at 30 percent gives 15206.4, stored as 15206. At 100 percent the result
    // equals maxDifference, the case ImgHistSimpleDiffOP::apply tests for.
    return static_cast<ulong>(static_cast<double>(maxDifference) * percent * 0.01);
}

// ---- ImgHistDiffOP ---------------------------------------------------------------------------

ImgHistDiffOP::ImgHistDiffOP(ulong maxDifference, const ImageViewport& viewport,
                             float cutoffPercent, const MediaObject* fixedOperand)
    : ImgDifferenceOP(maxDifference, viewport, cutoffPercent, fixedOperand),
      m_histogramOp(viewport) {}

void ImgHistDiffOP::setViewport(const Viewport& viewport) {
    const ImageViewport& rect = asImageViewport(viewport);
    storeViewport(rect);
    reset();
    m_histogramOp.setViewport(rect);
}

void ImgHistDiffOP::reset() {
    m_previous.reset();
    m_current.reset();
    m_fixedLoaded = false;
    clearOperandCount();
}

void ImgHistDiffOP::setFixedOperand(const MediaObject* object) {
    ImgBinaryOP<float>::setFixedOperand(object);
    m_fixedLoaded = false;
}

void ImgHistDiffOP::apply(const MediaObject& image, float&) {
    updateHistograms(image);
}

void ImgHistDiffOP::refill(std::unique_ptr<Histogram>& histogram, const Image<uchar>& image) {
    if (!histogram) {
        histogram = makeOwned<Histogram>(histogramLength);
    }
    m_histogramOp.fill(image, *histogram);
}

void ImgHistDiffOP::updateHistograms(const MediaObject& object) {
    // Every test precedes every change, so a rejected operand leaves the sequence intact.
    const Image<uchar>& image = m_histogramOp.checkOperand(object);
    const MediaObject* fixed = fixedOperand();
    const Image<uchar>* fixedImage = nullptr;
    if (fixed != nullptr && !m_fixedLoaded) {
        fixedImage = &m_histogramOp.checkOperand(*fixed);
    }

    countOperand();
    if (fixed == nullptr) {
        std::swap(m_previous, m_current);
    } else if (fixedImage != nullptr) {
        countOperand();
        refill(m_previous, *fixedImage);
        m_fixedLoaded = true;
    }
    refill(m_current, image);
}

// ---- ImgHistSimpleDiffOP ---------------------------------------------------------------------

ulong ImgHistSimpleDiffOP::maxDifferenceFor(const ImageViewport& viewport) {
    // Results divide by maxDifference taken as a signed 32-bit value.
    const std::uint64_t value = 2ull * viewport.width() * viewport.height();
    // The product is formed in 64 bits so it can be tested before narrowing: 32768 x 32768 gives
    // 2147483648, one too many, and is refused.
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
        throw nullValue;
    }
    return static_cast<ulong>(value);
}

ImgHistSimpleDiffOP::ImgHistSimpleDiffOP(const ImageViewport& viewport, float cutoffPercent,
                                         const MediaObject* fixedOperand)
    : ImgHistDiffOP(maxDifferenceFor(viewport), viewport, cutoffPercent, fixedOperand) {}

void ImgHistSimpleDiffOP::setViewport(const Viewport& viewport) {
    const ImageViewport& rect = asImageViewport(viewport);
    const ulong newMax = maxDifferenceFor(rect);
    // Taken from the percentage itself, not from the old raw cut-off: a small placeholder
    // region truncates most percentages to 0.
    const float percent = cutoffPercent();
    ImgHistDiffOP::setViewport(rect);
    setLimits(newMax, cutoffFor(newMax, percent));
}

void ImgHistSimpleDiffOP::apply(const MediaObject& image, float& result) {
    updateHistograms(image);
    if (operandCount() != arity()) {
        result = 100.0f;
        return;
    }
    const ulong* previous = m_previous->data();
    const ulong* current = m_current->data();
    ulong sum = 0;
    if (cutoff() == maxDifference()) {
        for (ulong i = 0; i < histogramLength; ++i) {
            const std::int32_t d =
                static_cast<std::int32_t>(previous[i]) - static_cast<std::int32_t>(current[i]);
            sum += static_cast<ulong>(d < 0 ? -d : d);
        }
    } else {
        const ulong limit = cutoff();
        for (ulong i = 0; i < histogramLength && sum <= limit; ++i) {
            const std::int32_t d =
                static_cast<std::int32_t>(previous[i]) - static_cast<std::int32_t>(current[i]);
            sum += static_cast<ulong>(d < 0 ? -d : d);
        }
    }
    result =
        static_cast<float>(static_cast<double>(sum) /
                           static_cast<double>(static_cast<std::int32_t>(maxDifference())) * 100.0);
}

} // namespace Quadrel
