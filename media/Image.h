// Raster images: a CubicMatrix of samples, one (grey) or three (red, green, blue) per pixel.
#pragma once

#include "media/Bands.h"
#include "media/ColorKernels.h"
#include "media/ColorMap.h"
#include "media/Matrix.h"
#include "media/MediaObject.h"
#include "media/allocate.h"

#include <cstring>
#include <memory>
#include <type_traits>
#include <typeinfo>

namespace Quadrel {

template <class T> class Image : public MediaFrame {
public:
    // Frees the pixel store only when the image owns it (writable images always do).
    ~Image() override = default;

    // Checks only: either value 0 raises 27; yields null (the concrete kinds make the image).
    std::unique_ptr<MediaObject> newMediaObject(ulong width, ulong height) const override;
    // Checks in order: 24, 22, 22, 7 (frame); kind or channels differ -> 18; region not an image
    // viewport, outside this image, or not the destination's size -> 45. Nothing is written
    // before all checks pass.
    void copyTo(const Viewport& region, MediaObject& destination) const override;
    // Region not an image viewport or outside this image -> 45; no new object -> 2.
    std::unique_ptr<MediaObject> extract(const Viewport& region) const override;
    // Checks in order: 24, 22, 22, 7, 18; destination region not an image viewport or outside
    // this image -> 41; source region likewise for the source -> 45; sizes differ -> 20.
    void paste(const Viewport& destinationRegion, const Viewport& sourceRegion,
               const MediaObject& source) override;

    bool isAudio() const override { return false; }
    std::type_index elementType() const override { return typeid(T); }
    virtual bool isGrayScale() const = 0;

    ulong width() const noexcept { return m_pixels->width(); }
    ulong height() const noexcept { return m_pixels->height(); }
    ulong channels() const noexcept { return m_pixels->channels(); }

    const CubicMatrix<T>& pixels() const noexcept { return *m_pixels; }
    // Mutable store of a writable image; read-only raises 7.
    CubicMatrix<T>& writablePixels() {
        checkWritable();
        return *m_pixels;
    }

    // Sample access: column >= width, row >= height or channel >= channels raises 28; writing a
    // read-only image raises 7 (after the index checks).
    T sample(ulong row, ulong column, ulong channel = 0) const {
        return m_pixels->at(row, column, channel);
    }
    void setSample(ulong row, ulong column, ulong channel, T value) {
        T& target = m_pixels->at(row, column, channel);
        checkWritable();
        target = value;
    }
    const T* row(ulong r) const { return m_pixels->row(r); }
    T* writableRow(ulong r) {
        T* start = m_pixels->row(r);
        checkWritable();
        return start;
    }

protected:
    // A writable image with its own zero-filled store. Zero width, height or channels raises 4;
    // allocation failure raises 2.
    Image(ulong width, ulong height, ulong channels)
        : m_owned(makeMatrix(width, height, channels)), m_pixels(m_owned.get()) {}
    // A writable image adopting a block of channels x width x height elements (new T[]).
    Image(ulong width, ulong height, ulong channels, std::unique_ptr<T[]> data)
        : m_owned(makeMatrix(width, height, channels, std::move(data))), m_pixels(m_owned.get()) {}
    // A read-only image over a borrowed block of channels x width x height elements that outlives
    // the image; the block is never written or freed by it.
    Image(ulong width, ulong height, ulong channels, const T* borrowedData, BorrowedStore tag)
        : MediaFrame(false), m_owned(makeMatrix(width, height, channels, borrowedData, tag)),
          m_pixels(m_owned.get()) {}
    // A read-only image over a borrowed store that outlives the image; never written or freed.
    Image(const CubicMatrix<T>& borrowedPixels, BorrowedStore)
        : MediaFrame(false), m_pixels(const_cast<CubicMatrix<T>*>(&borrowedPixels)) {}

    static void checkDimensions(ulong width, ulong height) {
        if (width == 0 || height == 0) {
            throw invalidDimensions;
        }
    }

private:
    static std::unique_ptr<CubicMatrix<T>> makeMatrix(ulong w, ulong h, ulong c) {
        return makeOwned<CubicMatrix<T>>(w, h, c);
    }
    static std::unique_ptr<CubicMatrix<T>> makeMatrix(ulong w, ulong h, ulong c,
                                                      std::unique_ptr<T[]> data) {
        return makeOwned<CubicMatrix<T>>(w, h, c, std::move(data));
    }
    static std::unique_ptr<CubicMatrix<T>> makeMatrix(ulong w, ulong h, ulong c, const T* data,
                                                      BorrowedStore tag) {
        return makeOwned<CubicMatrix<T>>(w, h, c, const_cast<T*>(data), tag);
    }

    // The image viewport behind a region that must lie inside this image, else `code`.
    const ImageViewport& regionInside(const Viewport& region, exceptionCode code) const {
        const auto* rect = dynamic_cast<const ImageViewport*>(&region);
        if (rect == nullptr || rect->right() >= width() || rect->bottom() >= height()) {
            throw code;
        }
        return *rect;
    }
    void checkSameKind(const Image& other) const {
        if (other.isGrayScale() != isGrayScale() || other.channels() != channels()) {
            throw imageTypeMismatch;
        }
    }
    static const Image& asImage(const MediaObject& object) {
        const auto* image = dynamic_cast<const Image*>(&object);
        if (image == nullptr) {
            throw mediaFrameTypeMismatch;
        }
        return *image;
    }
    // Copies whole pixels; overlapping regions of one store are walked so that no source row is
    // overwritten before it is read.
    static void copyRegion(const Image& source, const ImageViewport& from, Image& destination,
                           ulong toTop, ulong toLeft) {
        const std::size_t rowElements = static_cast<std::size_t>(from.width()) * source.channels();
        const ulong rows = from.height();
        const bool bottomUp = &source.pixels() == &destination.pixels() && toTop > from.top();
        for (ulong i = 0; i < rows; ++i) {
            const ulong k = bottomUp ? rows - 1 - i : i;
            const T* in = source.m_pixels->row(from.top() + k) +
                          static_cast<std::size_t>(from.left()) * source.channels();
            T* out = destination.m_pixels->row(toTop + k) +
                     static_cast<std::size_t>(toLeft) * destination.channels();
            std::memmove(out, in, rowElements * sizeof(T));
        }
    }

    std::unique_ptr<CubicMatrix<T>> m_owned;
    CubicMatrix<T>* m_pixels;
};

// One sample per pixel, with an optional borrowed colour map.
template <class T> class OneChannelImage : public Image<T> {
public:
    // The map must have exactly 256 colours, else 33; null clears it. The map is borrowed.
    virtual void setColorMap(const ColorMap* map) {
        if (map != nullptr && map->count() != 256) {
            throw invalidColorMap;
        }
        m_colorMap = map;
    }
    const ColorMap* colorMap() const noexcept { return m_colorMap; }

protected:
    using Image<T>::Image;
    void storeColorMap(const ColorMap* map) noexcept { m_colorMap = map; }

private:
    const ColorMap* m_colorMap = nullptr;
};

template <class T> class RgbImage;

// Grey levels.
template <class T> class GrayScaleImage : public OneChannelImage<T> {
public:
    // A writable, zero-filled grey image. 4 for a zero size, 2 on allocation failure, 33 for a
    // map that is not grey (below).
    GrayScaleImage(ulong width, ulong height, const ColorMap* map = nullptr)
        : OneChannelImage<T>(width, height, 1) {
        GrayScaleImage::setColorMap(map);
    }
    // A writable grey image adopting width x height elements allocated with new T[].
    GrayScaleImage(ulong width, ulong height, std::unique_ptr<T[]> data,
                   const ColorMap* map = nullptr)
        : OneChannelImage<T>(width, height, 1, std::move(data)) {
        GrayScaleImage::setColorMap(map);
    }
    // A read-only grey image over a borrowed block of width x height samples.
    GrayScaleImage(ulong width, ulong height, const T* borrowedData, BorrowedStore tag,
                   const ColorMap* map = nullptr)
        : OneChannelImage<T>(width, height, 1, borrowedData, tag) {
        GrayScaleImage::setColorMap(map);
    }
    // A read-only grey image over a borrowed one-channel store (other channel counts raise 18).
    GrayScaleImage(const CubicMatrix<T>& borrowedPixels, BorrowedStore tag)
        : OneChannelImage<T>(borrowedPixels, tag) {
        if (borrowedPixels.channels() != 1) {
            throw imageTypeMismatch;
        }
    }

    bool isGrayScale() const override { return true; }
    // The map must report one component and have exactly 256 colours, else 33; null clears it.
    void setColorMap(const ColorMap* map) override {
        if (map != nullptr && (map->components() != 1 || map->count() != 256)) {
            throw invalidColorMap;
        }
        this->storeColorMap(map);
    }
    // A new writable grey image of that size sharing this image's colour map; 0 raises 27.
    std::unique_ptr<MediaObject> newMediaObject(ulong width, ulong height) const override {
        this->checkDimensions(width, height);
        return makeOwned<GrayScaleImage>(width, height, this->colorMap());
    }

    // A new colour image with the grey value in red, green and blue (with a colour map: the
    // first byte of the sample's entry; an index past the map raises 28). 2 on allocation
    // failure.
    std::unique_ptr<RgbImage<T>> toRgb() const;
    // The same into an existing writable image of this size: read-only raises 7, another size
    // 41, an index past the map 28; nothing is written when a check fails.
    void toRgb(RgbImage<T>& destination) const;
};

// Three samples per pixel.
template <class T> class ThreeChannelImage : public Image<T> {
protected:
    using Image<T>::Image;
};

// Red, green, blue (bytes 0, 1, 2 of a pixel).
template <class T> class RgbImage : public ThreeChannelImage<T> {
public:
    // A writable, zero-filled colour image; 4 for a zero size, 2 on allocation failure.
    RgbImage(ulong width, ulong height) : ThreeChannelImage<T>(width, height, 3) {}
    // A writable colour image adopting 3 x width x height elements allocated with new T[].
    RgbImage(ulong width, ulong height, std::unique_ptr<T[]> data)
        : ThreeChannelImage<T>(width, height, 3, std::move(data)) {}
    // A read-only colour image over a borrowed block of 3 x width x height samples.
    RgbImage(ulong width, ulong height, const T* borrowedData, BorrowedStore tag)
        : ThreeChannelImage<T>(width, height, 3, borrowedData, tag) {}
    // A read-only colour image over a borrowed three-channel store (else 18).
    RgbImage(const CubicMatrix<T>& borrowedPixels, BorrowedStore tag)
        : ThreeChannelImage<T>(borrowedPixels, tag) {
        if (borrowedPixels.channels() != 3) {
            throw imageTypeMismatch;
        }
    }

    bool isGrayScale() const override { return false; }
    // A new writable colour image; 0 raises 27.
    std::unique_ptr<MediaObject> newMediaObject(ulong width, ulong height) const override {
        this->checkDimensions(width, height);
        return makeOwned<RgbImage>(width, height);
    }

    // A new grey image without colour map: (11 R + 16 G + 5 B) >> 5 per pixel. 2 on allocation
    // failure.
    std::unique_ptr<GrayScaleImage<T>> toGrayScale() const;
    // The same into an existing writable grey image of this size, so that a frame loop needs no
    // allocation: read-only raises 7, another size 41. The destination's colour map is kept.
    void toGrayScale(GrayScaleImage<T>& destination) const;
};

// ---------------------------------------------------------------------------------------------

template <class T>
std::unique_ptr<MediaObject> Image<T>::newMediaObject(ulong width, ulong height) const {
    checkDimensions(width, height);
    return nullptr;
}

template <class T> void Image<T>::copyTo(const Viewport& region, MediaObject& destination) const {
    MediaFrame::copyTo(region, destination);
    Image& target = const_cast<Image&>(asImage(destination));
    checkSameKind(target);
    const ImageViewport& rect = regionInside(region, invalidSourceViewport);
    if (rect.width() != target.width() || rect.height() != target.height()) {
        throw invalidSourceViewport;
    }
    copyRegion(*this, rect, target, 0, 0);
}

template <class T> std::unique_ptr<MediaObject> Image<T>::extract(const Viewport& region) const {
    const ImageViewport& rect = regionInside(region, invalidSourceViewport);
    std::unique_ptr<MediaObject> result = newMediaObject(rect.width(), rect.height());
    if (!result) {
        throw notEnoughMemory;
    }
    copyTo(rect, *result);
    return result;
}

template <class T>
void Image<T>::paste(const Viewport& destinationRegion, const Viewport& sourceRegion,
                     const MediaObject& source) {
    MediaFrame::paste(destinationRegion, sourceRegion, source);
    const Image& from = asImage(source);
    checkSameKind(from);
    const ImageViewport& to = regionInside(destinationRegion, invalidDestinationViewport);
    const ImageViewport& rect = from.regionInside(sourceRegion, invalidSourceViewport);
    if (to.width() != rect.width() || to.height() != rect.height()) {
        throw viewportTypeMismatch;
    }
    copyRegion(from, rect, *this, to.top(), to.left());
}

template <class T> std::unique_ptr<RgbImage<T>> GrayScaleImage<T>::toRgb() const {
    auto result = makeOwned<RgbImage<T>>(this->width(), this->height());
    toRgb(*result);
    return result;
}

template <class T> void GrayScaleImage<T>::toRgb(RgbImage<T>& destination) const {
    if (!destination.writable()) {
        throw readOnlyFrame;
    }
    if (destination.width() != this->width() || destination.height() != this->height()) {
        throw invalidDestinationViewport;
    }
    const std::size_t count = this->pixels().elementCount();
    const T* in = this->pixels().data();
    const ColorMap* map = this->colorMap();
    if (map != nullptr) {
        for (std::size_t i = 0; i < count; ++i) {
            if (static_cast<std::size_t>(in[i]) >= map->count()) {
                throw invalidIndex;
            }
        }
    }
    T* out = destination.writablePixels().data();
    for (std::size_t i = 0; i < count; ++i) {
        const T value =
            map != nullptr ? static_cast<T>(map->greyValue(static_cast<ulong>(in[i]))) : in[i];
        out[3 * i] = value;
        out[3 * i + 1] = value;
        out[3 * i + 2] = value;
    }
}

template <class T> std::unique_ptr<GrayScaleImage<T>> RgbImage<T>::toGrayScale() const {
    auto result = makeOwned<GrayScaleImage<T>>(this->width(), this->height());
    toGrayScale(*result);
    return result;
}

template <class T> void RgbImage<T>::toGrayScale(GrayScaleImage<T>& destination) const {
    if (!destination.writable()) {
        throw readOnlyFrame;
    }
    if (destination.width() != this->width() || destination.height() != this->height()) {
        throw invalidDestinationViewport;
    }
    const std::size_t count = destination.pixels().elementCount();
    const T* in = this->pixels().data();
    T* out = destination.writablePixels().data();
    if constexpr (std::is_same_v<T, uchar>) {
        forBands(count, kMinBandPixels, [&](std::size_t, std::size_t begin, std::size_t end) {
            kernels::rgbToGrey(in + 3 * begin, out + begin, end - begin);
        });
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            const auto r = static_cast<unsigned long long>(in[3 * i]);
            const auto g = static_cast<unsigned long long>(in[3 * i + 1]);
            const auto b = static_cast<unsigned long long>(in[3 * i + 2]);
            out[i] = static_cast<T>((11 * r + 16 * g + 5 * b) >> 5);
        }
    }
}

} // namespace Quadrel
