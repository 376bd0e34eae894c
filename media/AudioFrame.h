// Blocks of uncompressed audio: interleaved samples of type T (uchar 8-bit, ushort 16-bit).
//
// Regions are stream viewports of one of two kinds:
// - spanKind 0 (FrameSViewport): first and last are sample positions; all channels of a
//   position move together.
// - spanKind 1 (TimeSViewport): first and last are milliseconds. Millisecond m covers the whole
//   millisecond, sample positions m x samplesPerMs to (m + 1) x samplesPerMs - 1, so a region of
//   n milliseconds is exactly n x samplesPerMs positions. A frame lasts durationMs() =
//   sampleCount / samplesPerMs (truncated) milliseconds; the few positions after its last whole
//   millisecond are never part of a time region. A region whose first millisecond is not before
//   the duration raises 32; one whose last millisecond is not before it raises 45 (41 for the
//   destination region of paste). A time region matches a destination frame when its length in
//   milliseconds equals the destination's duration (else 41 in copyTo); the copy fills the
//   destination's first n x samplesPerMs positions. In paste both regions must be time regions
//   (else 45), of the same samplesPerMs (else 21) and of the same length (else 20).
// Other span kinds are refused like an image viewport (45; 41 for the destination of paste).
#pragma once

#include "media/MediaObject.h"
#include "media/Vector.h"
#include "media/allocate.h"

#include <cstring>
#include <memory>
#include <typeinfo>

namespace Quadrel {

template <class T> class AudioFrame : public MediaFrame {
public:
    // Frees the samples only when the frame owns them (writable frames always do).
    ~AudioFrame() override = default;

    // Checks only: a sample count of 0 raises 27; the second value is ignored. Yields null.
    std::unique_ptr<MediaObject> newMediaObject(ulong sampleCount, ulong) const override;
    // Checks in order: 24, 22, 22, 7 (frame); channels, isCompressed or samplesPerMs differ ->
    // 21; region not a stream viewport -> 45; then the region checks above.
    void copyTo(const Viewport& region, MediaObject& destination) const override;
    // Region not a stream viewport or outside this frame -> 45 (32 for a time region starting
    // past the end); no new frame -> 2.
    std::unique_ptr<MediaObject> extract(const Viewport& region) const override;
    // Checks in order: 24, 22, 22, 7; channels or isCompressed differ -> 21; destination region
    // not a stream viewport -> 41; source region not one -> 45; then the region checks above.
    void paste(const Viewport& destinationRegion, const Viewport& sourceRegion,
               const MediaObject& source) override;

    bool isAudio() const override { return true; }
    std::type_index elementType() const override { return typeid(T); }
    virtual bool isCompressed() const = 0;

    ulong samplesPerMs() const noexcept { return m_samplesPerMs; }
    ulong channels() const noexcept { return m_samples->channels(); }
    bool isStereo() const noexcept { return channels() == 2; }
    ulong sampleCount() const noexcept { return m_samples->sampleCount(); }
    ulong durationMs() const noexcept { return sampleCount() / m_samplesPerMs; }

    const MatrixVector<T>& samples() const noexcept { return *m_samples; }
    // Mutable samples of a writable frame; read-only raises 7.
    MatrixVector<T>& writableSamples() {
        checkWritable();
        return *m_samples;
    }
    // Position or channel out of range raises 28; writing a read-only frame raises 7.
    T sample(ulong position, ulong channel = 0) const { return m_samples->at(position, channel); }
    void setSample(ulong position, ulong channel, T value) {
        T& target = m_samples->at(position, channel);
        checkWritable();
        target = value;
    }

protected:
    // A writable frame with zeroed samples. sampleCount x channels of 0 raises 4, then
    // samplesPerMs 0 raises 4; allocation failure raises 2.
    AudioFrame(ulong sampleCount, ulong channels, ulong samplesPerMs)
        : m_samplesPerMs(checkedRate(sampleCount, channels, samplesPerMs)),
          m_owned(makeSamples(sampleCount, channels)), m_samples(m_owned.get()) {}
    // A read-only frame over a borrowed block of sampleCount x channels samples that outlives
    // the frame; it is never written or freed by it.
    AudioFrame(ulong sampleCount, ulong channels, ulong samplesPerMs, const T* borrowedData,
               BorrowedStore tag)
        : MediaFrame(false), m_samplesPerMs(checkedRate(sampleCount, channels, samplesPerMs)),
          m_owned(makeSamples(sampleCount, channels, borrowedData, tag)), m_samples(m_owned.get()) {
    }

private:
    struct Span {
        ulong first; // sample position
        ulong count; // positions
        int kind;
        ulong lengthMs; // time regions only
    };

    static ulong checkedRate(ulong sampleCount, ulong channels, ulong samplesPerMs) {
        if (sampleCount == 0 || channels == 0 || samplesPerMs == 0) {
            throw nullValue;
        }
        return samplesPerMs;
    }
    static std::unique_ptr<MatrixVector<T>> makeSamples(ulong sampleCount, ulong channels) {
        return makeOwned<MatrixVector<T>>(sampleCount, channels);
    }
    static std::unique_ptr<MatrixVector<T>> makeSamples(ulong sampleCount, ulong channels,
                                                        const T* data, BorrowedStore tag) {
        return makeOwned<MatrixVector<T>>(sampleCount, channels, const_cast<T*>(data), tag);
    }
    static const AudioFrame& asAudio(const MediaObject& object) {
        const auto* frame = dynamic_cast<const AudioFrame*>(&object);
        if (frame == nullptr) {
            throw audioFrameTypeMismatch;
        }
        return *frame;
    }
    // The positions a stream region covers in this frame; a region outside it raises
    // rangeCode (32 for a time region that starts past the end).
    Span spanOf(const StreamViewport<ulong>& region, exceptionCode rangeCode) const {
        if (region.spanKind() == frameSpan) {
            if (region.last() >= sampleCount()) {
                throw rangeCode;
            }
            return {region.first(), region.count(), frameSpan, 0};
        }
        if (region.spanKind() == timeSpan) {
            if (region.first() >= durationMs()) {
                throw invalidTimeIndex;
            }
            if (region.last() >= durationMs()) {
                throw rangeCode;
            }
            // Both products stay below sampleCount, so they fit 32 bits.
            return {region.first() * m_samplesPerMs, region.count() * m_samplesPerMs, timeSpan,
                    region.count()};
        }
        throw rangeCode;
    }
    static const StreamViewport<ulong>& asStreamRegion(const Viewport& region, exceptionCode code) {
        const auto* span = dynamic_cast<const StreamViewport<ulong>*>(&region);
        if (span == nullptr) {
            throw code;
        }
        return *span;
    }
    static void copyPositions(const AudioFrame& source, ulong from, AudioFrame& destination,
                              ulong to, ulong count) {
        const std::size_t channels = source.channels();
        std::memmove(destination.m_samples->data() + static_cast<std::size_t>(to) * channels,
                     source.m_samples->data() + static_cast<std::size_t>(from) * channels,
                     static_cast<std::size_t>(count) * channels * sizeof(T));
    }

    ulong m_samplesPerMs;
    std::unique_ptr<MatrixVector<T>> m_owned;
    MatrixVector<T>* m_samples;
};

// Plain PCM samples: the only concrete audio frame.
template <class T> class PcmAudioFrame : public AudioFrame<T> {
public:
    // A writable frame of sampleCount positions x channels; see AudioFrame for the checks.
    PcmAudioFrame(ulong sampleCount, ulong channels, ulong samplesPerMs)
        : AudioFrame<T>(sampleCount, channels, samplesPerMs) {}
    // A read-only frame over borrowed samples; see AudioFrame.
    PcmAudioFrame(ulong sampleCount, ulong channels, ulong samplesPerMs, const T* borrowedData,
                  BorrowedStore tag)
        : AudioFrame<T>(sampleCount, channels, samplesPerMs, borrowedData, tag) {}

    bool isCompressed() const override { return false; }
    // A new writable PCM frame of n positions with this frame's channels and samplesPerMs;
    // n = 0 raises 27, allocation failure 2.
    std::unique_ptr<MediaObject> newMediaObject(ulong sampleCount, ulong ignored) const override {
        AudioFrame<T>::newMediaObject(sampleCount, ignored);
        return makeOwned<PcmAudioFrame>(sampleCount, this->channels(), this->samplesPerMs());
    }
};

// ---------------------------------------------------------------------------------------------

template <class T>
std::unique_ptr<MediaObject> AudioFrame<T>::newMediaObject(ulong sampleCount, ulong) const {
    if (sampleCount == 0) {
        throw invalidDimensions;
    }
    return nullptr;
}

template <class T>
void AudioFrame<T>::copyTo(const Viewport& region, MediaObject& destination) const {
    MediaFrame::copyTo(region, destination);
    AudioFrame& target = const_cast<AudioFrame&>(asAudio(destination));
    if (target.channels() != channels() || target.isCompressed() != isCompressed() ||
        target.samplesPerMs() != samplesPerMs()) {
        throw audioFrameTypeMismatch;
    }
    const Span span = spanOf(asStreamRegion(region, invalidSourceViewport), invalidSourceViewport);
    if (span.kind == timeSpan ? span.lengthMs != target.durationMs()
                              : span.count != target.sampleCount()) {
        throw invalidDestinationViewport;
    }
    copyPositions(*this, span.first, target, 0, span.count);
}

template <class T>
std::unique_ptr<MediaObject> AudioFrame<T>::extract(const Viewport& region) const {
    const Span span = spanOf(asStreamRegion(region, invalidSourceViewport), invalidSourceViewport);
    std::unique_ptr<MediaObject> result = newMediaObject(span.count, 0);
    if (!result) {
        throw notEnoughMemory;
    }
    copyTo(region, *result);
    return result;
}

template <class T>
void AudioFrame<T>::paste(const Viewport& destinationRegion, const Viewport& sourceRegion,
                          const MediaObject& source) {
    MediaFrame::paste(destinationRegion, sourceRegion, source);
    const AudioFrame& from = asAudio(source);
    if (from.channels() != channels() || from.isCompressed() != isCompressed()) {
        throw audioFrameTypeMismatch;
    }
    const auto& toRegion = asStreamRegion(destinationRegion, invalidDestinationViewport);
    const auto& fromRegion = asStreamRegion(sourceRegion, invalidSourceViewport);
    const Span to = spanOf(toRegion, invalidDestinationViewport);
    if (fromRegion.spanKind() != to.kind) {
        throw invalidSourceViewport;
    }
    if (to.kind == timeSpan && from.samplesPerMs() != samplesPerMs()) {
        throw audioFrameTypeMismatch;
    }
    const Span span = from.spanOf(fromRegion, invalidSourceViewport);
    if (span.count != to.count) {
        throw viewportTypeMismatch;
    }
    copyPositions(from, span.first, *this, to.first, span.count);
}

} // namespace Quadrel
