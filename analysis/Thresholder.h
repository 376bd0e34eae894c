// Cut decisions: a frame is a cut when its difference to its predecessor reaches a threshold
// that adapts after every frame.
#pragma once

#include "analysis/MediaObjectOP.h"

#include <memory>

namespace Quadrel {

// A threshold in percent, always within 0 to 100.
class ImgThresholderOP : public virtual ImageOP<bool> {
public:
    // A threshold below 0, above 100 or NaN raises 5.
    ImgThresholderOP(float threshold, const ImageViewport& viewport);

    // Below 0, above 100 or NaN raises 5 and keeps the old threshold; 0 and 100 are accepted.
    virtual void setThreshold(float percent);
    float threshold() const noexcept { return m_threshold; }

    static void checkPercentage(float percent);

private:
    float m_threshold = 0.0f;
};

// A threshold bound to an owned difference operator (in percent). Used on its own it yields
// false for every frame; the adaptive subclass makes the decision.
class ImgDiffThreshOP : public ImgThresholderOP, public ImgBinaryOP<bool> {
public:
    // In order: threshold checks (5); a fixed operand that is an audio frame -> 29; a null
    // difference operator -> 1. The difference operator is owned from then on and gets the
    // viewport and the fixed operand (borrowed, may be null). This operator's own operand count
    // is 0 and its own fixed operand null.
    ImgDiffThreshOP(float threshold, std::unique_ptr<ImgBinaryOP<float>> differenceOp,
                    const ImageViewport& viewport, const MediaObject* fixedOperand);

    const Viewport& getViewport() const override { return ImageOP<bool>::getViewport(); }
    // Passes the viewport to the difference operator, keeps it, and resets (the most derived
    // reset). A region either refuses (a stream viewport 30, one too large 4) changes nothing.
    void setViewport(const Viewport& viewport) override;
    // Null or an image (a stream -> 34, an audio frame -> 29); stored (borrowed) and passed on.
    void setFixedOperand(const MediaObject* object) override;
    // Operand count 0, then the difference operator's reset.
    void reset() override;
    void apply(const MediaObject& object, bool& cut) override {
        ImgBinaryOP<bool>::apply(object, cut);
    }
    bool apply(const MediaObject& object) override {
        bool cut = false;
        apply(object, cut);
        return cut;
    }

    const ImgBinaryOP<float>& differenceOp() const noexcept { return *m_differenceOp; }

protected:
    std::unique_ptr<ImgBinaryOP<float>> m_differenceOp;
};

// The decision: cut = (difference >= threshold), then adapt the threshold.
class ImgAdaptDiffThreshOP : public ImgDiffThreshOP {
public:
    using ImgDiffThreshOP::ImgDiffThreshOP;

    // A stream raises 34, an audio frame 29; a failure of the difference operator (a colour
    // frame 29, a viewport outside the frame 30) propagates. On any failure cut, the threshold
    // and the operand count are unchanged.
    void apply(const MediaObject& object, bool& cut) override;
    using ImgDiffThreshOP::apply;

    // Sets the threshold for the next frame from this frame's difference d (percent).
    virtual void adapt(float difference, const MediaObject& frame) = 0;

    // The difference of the last accepted frame, for progress displays (0 before the first).
    float lastDifference() const noexcept { return m_lastDifference; }

private:
    float m_lastDifference = 0.0f;
};

// The detector: a frame is a cut when its difference rises by at least `distance` above the
// previous frame's difference (capped at 100). The first frame after a reset is always a cut.
class ImgPrevDiffDistADThreshOP : public ImgAdaptDiffThreshOP {
public:
    // As ImgDiffThreshOP with threshold = distance (so a bad distance raises 5).
    ImgPrevDiffDistADThreshOP(float distance, std::unique_ptr<ImgBinaryOP<float>> differenceOp,
                              const ImageViewport& viewport,
                              const MediaObject* fixedOperand = nullptr);

    // Below 0, above 100 or NaN raises 5 and changes nothing. The threshold is not touched: the
    // new distance applies from the next adapt on and to the threshold at the next reset.
    void setDistance(float percent);
    float distance() const noexcept { return m_distance; }

    // threshold = min(d + distance, 100).
    void adapt(float difference, const MediaObject& frame) override;
    // Operand count 0, the difference operator's reset, then threshold = distance.
    void reset() override;

private:
    float m_distance;
};

} // namespace Quadrel
