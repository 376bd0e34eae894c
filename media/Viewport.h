// Viewports: the rectangle of an image or the span of a stream an operation works on. They are
// small value objects with no reference to any media object; the operation that uses one tests
// whether it fits.
#pragma once

#include "media/exceptionCode.h"
#include "media/types.h"

namespace Quadrel {

class Viewport {
public:
    virtual ~Viewport() = default;
    virtual bool isStreamViewport() const = 0;

protected:
    Viewport() = default;
    Viewport(const Viewport&) = default;
    Viewport& operator=(const Viewport&) = default;
};

// A rectangle of pixels; all four bounds are inclusive.
class ImageViewport : public Viewport {
public:
    // right = left + width - 1, bottom = top + height - 1. Width 0 (tested first) or height 0
    // raises 4; a rectangle reaching past the largest 32-bit coordinate raises 30.
    ImageViewport(ulong top, ulong left, ulong width, ulong height);

    bool isStreamViewport() const override { return false; }

    ulong top() const noexcept { return m_top; }
    ulong left() const noexcept { return m_left; }
    ulong bottom() const noexcept { return m_bottom; }
    ulong right() const noexcept { return m_right; }
    ulong width() const noexcept { return m_right - m_left + 1; }
    ulong height() const noexcept { return m_bottom - m_top + 1; }

    friend bool operator==(const ImageViewport& a, const ImageViewport& b) noexcept {
        return a.m_top == b.m_top && a.m_left == b.m_left && a.m_bottom == b.m_bottom &&
               a.m_right == b.m_right;
    }

private:
    ulong m_top, m_left, m_bottom, m_right;
};

// Kinds of stream span reported by spanKind.
inline constexpr int frameSpan = 0;
inline constexpr int timeSpan = 1;
inline constexpr int discreteSpan = 2;

// A span of a stream: first and last inclusive, in frames (or samples) or milliseconds.
template <class T> class StreamViewport : public Viewport {
public:
    bool isStreamViewport() const override { return true; }
    virtual int spanKind() const = 0;

    T first() const noexcept { return m_first; }
    T last() const noexcept { return m_last; }
    T count() const noexcept { return m_last - m_first + 1; }

protected:
    // count 0 raises 4; a span reaching past the largest value of T raises 30.
    StreamViewport(T first, T count);

private:
    T m_first, m_last;
};

// A span of frames.
class FrameSViewport : public StreamViewport<ulong> {
public:
    FrameSViewport(ulong firstFrame, ulong frameCount) : StreamViewport(firstFrame, frameCount) {}
    int spanKind() const override { return frameSpan; }
};

// A span of time in milliseconds.
class TimeSViewport : public StreamViewport<ulong> {
public:
    TimeSViewport(ulong startMs, ulong lengthMs) : StreamViewport(startMs, lengthMs) {}
    int spanKind() const override { return timeSpan; }
};

// A span read at a fixed, non-zero step.
template <class T> class DiscreteStreamViewport : public StreamViewport<T> {
public:
    int spanKind() const override { return discreteSpan; }
    virtual int positionKind() const = 0;
    T step() const noexcept { return m_step; }

protected:
    // The count is tested (4) before the step (4).
    DiscreteStreamViewport(T first, T count, T step);

private:
    T m_step;
};

// Every step-th frame of a span of frames.
class FrameDSViewport : public DiscreteStreamViewport<ulong> {
public:
    FrameDSViewport(ulong firstFrame, ulong frameCount, ulong step)
        : DiscreteStreamViewport(firstFrame, frameCount, step) {}
    int positionKind() const override { return frameSpan; }
};

// ---------------------------------------------------------------------------------------------

template <class T> StreamViewport<T>::StreamViewport(T first, T count) {
    if (count == 0) {
        throw nullValue;
    }
    if (static_cast<T>(count - 1) > static_cast<T>(~T{0}) - first) {
        throw invalidViewport;
    }
    m_first = first;
    m_last = static_cast<T>(first + (count - 1));
}

template <class T>
DiscreteStreamViewport<T>::DiscreteStreamViewport(T first, T count, T step)
    : StreamViewport<T>(first, count) {
    if (step == 0) {
        throw nullValue;
    }
    m_step = step;
}

} // namespace Quadrel
