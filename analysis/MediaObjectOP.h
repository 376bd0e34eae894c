// Operator interfaces. An operator is built once, given the region to look at, then fed one
// media object per call. The common roots are virtual bases, so that an operator combining two
// roles (an image operator that is also a two-operand operator) has exactly one MediaObjectOP
// interface, one viewport and one operand count.
//
// Virtual bases are built by the most derived class with their default constructors; every
// intermediate constructor sets what it needs in its body.
#pragma once

#include "media/Image.h"
#include "media/MediaObject.h"
#include "media/Viewport.h"
#include "media/exceptionCode.h"

namespace Quadrel {

// T is the result type: bool (a decision), float (a measure in percent), Histogram* (a histogram).
template <class T> class MediaObjectOP {
public:
    virtual ~MediaObjectOP() = default;
    MediaObjectOP(const MediaObjectOP&) = delete;
    MediaObjectOP& operator=(const MediaObjectOP&) = delete;

    // The viewport last set, at construction or by setViewport.
    virtual const Viewport& getViewport() const = 0;
    // The region to work on from now on; the operator keeps its own copy.
    virtual void setViewport(const Viewport& viewport) = 0;
    // Runs on one object and writes the result.
    virtual void apply(const MediaObject& object, T& result) = 0;
    // Runs on one object and returns the result.
    virtual T apply(const MediaObject& object) = 0;

protected:
    MediaObjectOP() = default;
};

// An operator on single frames: a stream raises 34, anything else yields the default result.
template <class T> class MediaFrameOP : public virtual MediaObjectOP<T> {
public:
    void apply(const MediaObject& object, T&) override { asMediaFrame(object); }
    T apply(const MediaObject& object) override {
        T result{};
        this->apply(object, result);
        return result;
    }

protected:
    MediaFrameOP() = default;
};

// An operator on images, with its image viewport (placeholder (0, 0, 1, 1) until set).
template <class T> class ImageOP : public virtual MediaFrameOP<T> {
public:
    const Viewport& getViewport() const override { return m_viewport; }
    // Copies the bounds; they are tested against each frame by the measures. A stream viewport
    // raises 30 and changes nothing.
    void setViewport(const Viewport& viewport) override { storeViewport(viewport); }
    // A stream raises 34, an audio frame 29; otherwise the default result.
    void apply(const MediaObject& object, T&) override { checkImage(object); }
    T apply(const MediaObject& object) override {
        T result{};
        this->apply(object, result);
        return result;
    }

    const ImageViewport& imageViewport() const noexcept { return m_viewport; }

protected:
    ImageOP() = default;

    void storeViewport(const Viewport& viewport) { m_viewport = asImageViewport(viewport); }
    static const ImageViewport& asImageViewport(const Viewport& viewport) {
        const auto* rect = dynamic_cast<const ImageViewport*>(&viewport);
        if (rect == nullptr) {
            throw invalidViewport;
        }
        return *rect;
    }
    // The frame behind an image operand: a stream raises 34, an audio frame 29.
    static const MediaFrame& checkImage(const MediaObject& object) {
        const MediaFrame& frame = asMediaFrame(object);
        if (frame.isAudio()) {
            throw notAnImage;
        }
        return frame;
    }

private:
    ImageViewport m_viewport{0, 0, 1, 1};
};

// An operator that needs several operands before it gives a real result.
template <class T> class MObjectStatefullOP : public virtual MediaObjectOP<T> {
public:
    // Forgets the operands received; derived classes also drop what they computed from them.
    virtual void reset() { m_operandCount = 0; }

    void setViewport(const Viewport&) override { reset(); }
    void apply(const MediaObject&, T&) override { countOperand(); }
    T apply(const MediaObject& object) override {
        T result{};
        this->apply(object, result);
        return result;
    }

    ulong operandCount() const noexcept { return m_operandCount; }
    ulong arity() const noexcept { return m_arity; }

protected:
    explicit MObjectStatefullOP(ulong arity = 2) : m_arity(arity) {}
    // Rises by one until it reaches arity, then stays.
    void countOperand() noexcept {
        if (m_operandCount != m_arity) {
            ++m_operandCount;
        }
    }
    void clearOperandCount() noexcept { m_operandCount = 0; }

private:
    ulong m_operandCount = 0;
    ulong m_arity;
};

// A two-operand operator with an optional fixed first operand.
template <class T> class MObjectBinaryOP : public virtual MObjectStatefullOP<T> {
public:
    // Makes object (borrowed: the caller keeps it alive while it is set) the first operand of
    // every following call; null goes back to comparing each object with the one before it.
    virtual void setFixedOperand(const MediaObject* object) { m_fixedOperand = object; }
    const MediaObject* fixedOperand() const noexcept { return m_fixedOperand; }

protected:
    MObjectBinaryOP() = default;

private:
    const MediaObject* m_fixedOperand = nullptr;
};

// A two-operand image operator.
template <class T>
class ImgBinaryOP : public virtual ImageOP<T>, public virtual MObjectBinaryOP<T> {
public:
    const Viewport& getViewport() const override { return ImageOP<T>::getViewport(); }
    // Copies the viewport (a stream viewport raises 30 and changes nothing), then calls the most
    // derived reset.
    void setViewport(const Viewport& viewport) override {
        this->storeViewport(viewport);
        this->reset();
    }
    // A stream raises 34, an audio frame 29, before anything changes; then the operand is
    // counted. Subclasses compute their result after this step.
    void apply(const MediaObject& object, T&) override {
        this->checkImage(object);
        this->countOperand();
    }
    T apply(const MediaObject& object) override {
        T result{};
        this->apply(object, result);
        return result;
    }
    void reset() override { this->clearOperandCount(); }
    // Null is accepted; a stream raises 34, an audio frame 29; otherwise stored (borrowed).
    void setFixedOperand(const MediaObject* object) override {
        if (object != nullptr) {
            this->checkImage(*object);
        }
        MObjectBinaryOP<T>::setFixedOperand(object);
    }

protected:
    ImgBinaryOP() = default;
};

} // namespace Quadrel
