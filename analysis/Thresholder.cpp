#include "analysis/Thresholder.h"

#include <algorithm>

namespace Quadrel {

// ---- ImgThresholderOP ------------------------------------------------------------------------

ImgThresholderOP::ImgThresholderOP(float threshold, const ImageViewport& viewport) {
    checkPercentage(threshold);
    storeViewport(viewport);
    m_threshold = threshold;
}

void ImgThresholderOP::checkPercentage(float percent) {
    // The negated form also rejects NaN, for which both comparisons are false.
    if (!(percent >= 0.0f && percent <= 100.0f)) {
        throw percentageOutOfRange;
    }
}

void ImgThresholderOP::setThreshold(float percent) {
    checkPercentage(percent);
    m_threshold = percent;
}

// ---- ImgDiffThreshOP -------------------------------------------------------------------------

namespace {

// Runs in the initializer list, before the constructor body dereferences the operator. A stream is
// let through here and refused by setFixedOperand in the body, so a null operator is reported
// ahead of it.
std::unique_ptr<ImgBinaryOP<float>> checkedParts(std::unique_ptr<ImgBinaryOP<float>> op,
                                                 const MediaObject* fixedOperand) {
    if (fixedOperand != nullptr && !fixedOperand->isStream() &&
        asMediaFrame(*fixedOperand).isAudio()) {
        throw notAnImage;
    }
    if (!op) {
        throw nullPointer;
    }
    return op;
}

} // namespace

ImgDiffThreshOP::ImgDiffThreshOP(float threshold, std::unique_ptr<ImgBinaryOP<float>> differenceOp,
                                 const ImageViewport& viewport, const MediaObject* fixedOperand)
    : ImgThresholderOP(threshold, viewport),
      m_differenceOp(checkedParts(std::move(differenceOp), fixedOperand)) {
    m_differenceOp->setViewport(viewport);
    m_differenceOp->setFixedOperand(fixedOperand);
}

void ImgDiffThreshOP::setViewport(const Viewport& viewport) {
    const ImageViewport& rect = asImageViewport(viewport);
    // The difference operator takes the region first: if it refuses it, nothing here changed.
    m_differenceOp->setViewport(rect);
    storeViewport(rect);
    reset();
}

void ImgDiffThreshOP::setFixedOperand(const MediaObject* object) {
    ImgBinaryOP<bool>::setFixedOperand(object);
    m_differenceOp->setFixedOperand(object);
}

void ImgDiffThreshOP::reset() {
    clearOperandCount();
    m_differenceOp->reset();
}

// ---- ImgAdaptDiffThreshOP --------------------------------------------------------------------

void ImgAdaptDiffThreshOP::apply(const MediaObject& object, bool& cut) {
    checkImage(object);
    const float difference = m_differenceOp->apply(object);
    // Counted only once the measure succeeded, so a rejected frame changes nothing here.
    countOperand();
    m_lastDifference = difference;
    cut = difference >= threshold();
    adapt(difference, object);
}

// ---- ImgPrevDiffDistADThreshOP ---------------------------------------------------------------

ImgPrevDiffDistADThreshOP::ImgPrevDiffDistADThreshOP(
    float distance, std::unique_ptr<ImgBinaryOP<float>> differenceOp, const ImageViewport& viewport,
    const MediaObject* fixedOperand)
    : ImgAdaptDiffThreshOP(distance, std::move(differenceOp), viewport, fixedOperand),
      m_distance(distance) {}

void ImgPrevDiffDistADThreshOP::setDistance(float percent) {
    checkPercentage(percent);
    m_distance = percent;
}

void ImgPrevDiffDistADThreshOP::adapt(float difference, const MediaObject&) {
    const double sum = static_cast<double>(difference) + static_cast<double>(m_distance);
    setThreshold(static_cast<float>(std::min(sum, 100.0)));
}

void ImgPrevDiffDistADThreshOP::reset() {
    ImgDiffThreshOP::reset();
    setThreshold(m_distance);
}

} // namespace Quadrel
