#include "views/ThumbnailCache.h"

#include <QPainter>
#include <cstdlib>

QImage wrapPackedBits(const BITMAPINFOHEADER& header, const std::uint8_t* bits) {
    const int w = header.biWidth;
    const int h = std::abs(header.biHeight);
    if (!bits || w <= 0 || h <= 0 || header.biBitCount != 24)
        return QImage();
    const int stride = (w * 3 + 3) & ~3;
    return QImage(bits, w, h, stride, QImage::Format_BGR888);
}

QImage scaledThumbnail(const BITMAPINFOHEADER& header, const std::uint8_t* bits, QSize size) {
    const QImage src = wrapPackedBits(header, bits);
    if (src.isNull() || size.isEmpty())
        return QImage();
    const bool bottomUp = header.biHeight > 0;
    QImage out(size, QImage::Format_RGB32);
    QPainter p(&out);
    if (bottomUp) {
        p.translate(0, size.height());
        p.scale(1, -1);
    }
    if (size == src.size()) {
        p.drawImage(0, 0, src);
    } else {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRect(QPoint(0, 0), size), src);
    }
    return out;
}

const QImage& ThumbnailCache::get(POSITION scene, const BITMAPINFOHEADER& header,
                                  const std::uint8_t* bits, QSize size) {
    if (QImage* hit = m_cache.object(scene); hit && hit->size() == size)
        return *hit;
    ++m_nMisses;
    auto* img = new QImage(scaledThumbnail(header, bits, size));
    if (img->isNull()) {
        delete img;
        return m_null;
    }
    const qsizetype cost = img->sizeInBytes();
    // insert() takes ownership; it may refuse (and delete) an image larger than the cache.
    if (!m_cache.insert(scene, img, cost))
        return m_null;
    return *m_cache.object(scene);
}

void ThumbnailCache::invalidate(POSITION scene) {
    m_cache.remove(scene);
}
