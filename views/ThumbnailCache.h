// Thumbnails scaled to the cell size, cached per scene at the current cell size. The scene's bits
// are a bottom-up 24-bit bitmap; they are wrapped in a QImage without copying and flipped while
// scaling, once per scene and size.
#pragma once

#include "detection/Scene.h"
#include "platform/wintypes.h"

#include <QCache>
#include <QImage>
#include <QSize>

// A QImage over packed bottom-up BGR rows, without copying: its first row is the bottom one.
QImage wrapPackedBits(const BITMAPINFOHEADER& header, const std::uint8_t* bits);
// The bitmap scaled to size (drawn unstretched when size is the frame size), top row first.
QImage scaledThumbnail(const BITMAPINFOHEADER& header, const std::uint8_t* bits, QSize size);

class ThumbnailCache {
public:
    explicit ThumbnailCache(int maxBytes = 128 * 1024 * 1024) : m_cache(maxBytes) {}

    // The cached image of a scene at that size, made from bits on a miss. Null image when the
    // header does not describe a 24-bit bitmap.
    const QImage& get(POSITION scene, const BITMAPINFOHEADER& header, const std::uint8_t* bits,
                      QSize size);
    void invalidate(POSITION scene);
    void clear() { m_cache.clear(); }
    int size() const { return static_cast<int>(m_cache.size()); }
    int misses() const { return m_nMisses; }

private:
    QCache<POSITION, QImage> m_cache;
    QImage m_null;
    int m_nMisses = 0;
};
