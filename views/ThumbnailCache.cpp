#include "views/ThumbnailCache.h"

#include <QPainter>
#include <algorithm>
#include <cstdlib>

QImage wrapPackedBits(const BITMAPINFOHEADER& header, const std::uint8_t* bits) {
    const int w = header.biWidth;
    const int h = std::abs(header.biHeight);
    if (!bits || w <= 0 || h <= 0 || header.biBitCount != 24)
        return QImage();
    return QImage(bits, w, h, dibRowBytes(w), QImage::Format_BGR888);
}

QImage scaledThumbnail(const BITMAPINFOHEADER& header, const std::uint8_t* bits, QSize size) {
    const QImage src = wrapPackedBits(header, bits);
    if (src.isNull() || size.isEmpty())
        return QImage();
    const bool bottomUp = header.biHeight > 0;
    QImage out(size, QImage::Format_RGB32);
    QPainter p(&out);
    // A positive height means the first row in memory is the bottom one. Flipping the painter
    // sends y to height - y, so at a height of 90 source row 0 lands on the last output row.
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

namespace {

// The header of a scene's preview, in the same row order as the full picture.
BITMAPINFOHEADER previewHeader(const CScenePreview& preview, const BITMAPINFOHEADER& full) {
    BITMAPINFOHEADER h = full;
    h.biWidth = preview.width;
    h.biHeight = full.biHeight < 0 ? -preview.height : preview.height;
    h.biSizeImage = static_cast<DWORD>(preview.bits.size());
    return h;
}

qsizetype costOf(const QImage& image) {
    // Null images count as 1, so remembered failures also weigh against the bound.
    return std::max<qsizetype>(1, image.sizeInBytes());
}

} // namespace

ThumbnailCache::ThumbnailCache(qsizetype maxBytes)
    : m_cache(maxBytes), m_nBaseBytes(maxBytes), m_thread([this] { workerLoop(); }) {}

ThumbnailCache::~ThumbnailCache() {
    {
        std::lock_guard lock(m_mutex);
        // Set under the lock, so the worker cannot miss it between testing its condition and going
        // to sleep. The join then waits at most for the decode in progress.
        m_bQuit = true;
        m_jobs.clear();
    }
    m_wake.notify_all();
    m_thread.join();
}

ThumbnailCache::Entry* ThumbnailCache::lookup(const CScene& scene, QSize size) {
    Entry* e = m_cache.object(&scene);
    // The key is only an address, so picture and frame numbers must match too. A null image fits
    // any size, as there is nothing to rescale.
    if (e && e->picture == scene.m_nPicture && e->frame == scene.m_nFrame &&
        (e->image.isNull() || e->image.size() == size))
        return e;
    return nullptr;
}

void ThumbnailCache::put(POSITION scene, Entry* entry) {
    // insert() takes ownership; it refuses (and deletes) an entry larger than the whole cache.
    m_cache.insert(scene, entry, costOf(entry->image));
}

const QImage& ThumbnailCache::picture(const CScene& scene, const BITMAPINFOHEADER& header,
                                      QSize size, bool& exact) {
    exact = true;
    Entry* e = lookup(scene, size);
    if (e && (e->exact || !scene.m_pBits)) {
        exact = e->exact;
        return e->image.isNull() ? m_null : e->image;
    }
    ++m_nMisses;
    auto* made = new Entry{QImage(), scene.m_nPicture, scene.m_nFrame, true};
    if (scene.m_pBits) {
        made->image = scaledThumbnail(header, scene.m_pBits.get(), size);
    } else {
        made->exact = false;
        exact = false;
        if (!scene.m_preview.empty())
            made->image = scaledThumbnail(previewHeader(scene.m_preview, header),
                                          scene.m_preview.bits.data(), size);
    }
    put(&scene, made);
    // Looked up again because put() may have deleted the entry. The returned reference points into
    // the cache and holds only until the cache next changes.
    e = lookup(scene, size);
    return e && !e->image.isNull() ? e->image : m_null;
}

const QImage& ThumbnailCache::get(POSITION scene, const BITMAPINFOHEADER& header,
                                  const std::uint8_t* bits, QSize size) {
    if (Entry* hit = m_cache.object(scene);
        hit && hit->exact && !hit->image.isNull() && hit->image.size() == size)
        return hit->image;
    ++m_nMisses;
    QImage img = scaledThumbnail(header, bits, size);
    // A failure is not stored, so the next call tries again.
    if (img.isNull())
        return m_null;
    put(scene, new Entry{std::move(img), scene->m_nPicture, scene->m_nFrame, true});
    Entry* e = m_cache.object(scene);
    return e ? e->image : m_null;
}

void ThumbnailCache::want(std::vector<Want> cells, QSize size, int onScreen) {
    if (size.isEmpty())
        return;
    // The bound follows the screen: it holds three screens of cells, so that the screen and
    // one screen of cells beside it fit with room to spare for pictures still coming in, and
    // cells in view are never pushed out by the ones decoded beside them.
    const qsizetype cellBytes = static_cast<qsizetype>(size.width()) * size.height() * 4;
    const int screen = std::max(1, onScreen);
    m_cache.setMaxCost(std::max(m_nBaseBytes, 3 * screen * cellBytes));
    // At 160 by 90 a cell takes 57600 bytes. With 30 on screen the bound is at least 90 cells,
    // about 5.2 MB, and at that bound 60 may be requested.
    const qsizetype fit = std::max<qsizetype>(screen, m_cache.maxCost() / cellBytes - screen);
    if (static_cast<qsizetype>(cells.size()) > fit)
        cells.resize(static_cast<std::size_t>(fit));
    std::erase_if(cells, [&](const Want& c) {
        const Entry* e = lookup(*c.scene, size);
        return c.scene->m_pBits || (e && e->exact);
    });

    // The factory is asked once until clear(), even if it returned null. It runs outside the lock
    // so the worker is not held up.
    if (!m_bReaderAsked && !cells.empty()) {
        m_bReaderAsked = true;
        std::unique_ptr<IFrameReader> reader = m_readerFactory ? m_readerFactory() : nullptr;
        std::lock_guard lock(m_mutex);
        m_reader = std::move(reader);
    }
    {
        std::lock_guard lock(m_mutex);
        // Cells scrolled out of view lose their place here. The cell being decoded at the moment
        // is not queued again.
        m_jobs.clear();
        if (!m_reader)
            return;
        for (const Want& c : cells)
            if (c.scene != m_busyCell.scene || c.picture != m_busyCell.picture)
                m_jobs.push_back(Job{c, size, m_nGeneration});
    }
    m_wake.notify_one();
}

void ThumbnailCache::workerLoop() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        // Old readers are destroyed here, between jobs, when this thread cannot be using one.
        m_oldReaders.clear();
        m_bBusy = false;
        m_busyCell = Want{};
        m_idle.notify_all();
        m_wake.wait(lock, [&] { return m_bQuit || !m_jobs.empty() || !m_oldReaders.empty(); });
        if (m_bQuit)
            return;
        // Woken just to free old readers: go round again.
        if (m_jobs.empty())
            continue;
        Job job = m_jobs.front();
        m_jobs.pop_front();
        m_bBusy = true;
        m_busyCell = job.cell;
        // A reader replaced meanwhile waits in m_oldReaders until this job is done.
        IFrameReader* reader = m_reader.get();
        // Unlocked while decoding, so want() and clear() do not wait for it. The raw pointer stays
        // valid because a replaced reader is destroyed only by this thread. A queued job implies a
        // reader, as clear() empties both together.
        lock.unlock();
        QImage image;
        bool failed = false;
        try {
            BITMAPINFOHEADER header{};
            const std::vector<std::uint8_t> bits = reader->frameBits(job.cell.frame, header);
            // Too few bytes for the header leave the image null, which counts as a failure like
            // the exceptions below; none may escape the thread.
            if (bits.size() >= header.biSizeImage)
                image = scaledThumbnail(header, bits.data(), job.size);
            failed = image.isNull();
        } catch (const CLibraryError&) {
            failed = true;
        } catch (const std::bad_alloc&) {
            failed = true;
        }
        QMetaObject::invokeMethod(
            this, [this, job, image, failed] { deliver(job, image, failed); },
            Qt::QueuedConnection);
        lock.lock();
    }
}

void ThumbnailCache::deliver(Job job, QImage image, bool failed) {
    {
        std::lock_guard lock(m_mutex);
        // Begun before clear(): its scene address may by now belong to something else.
        if (job.generation != m_nGeneration)
            return;
    }
    if (Entry* e = m_cache.object(job.cell.scene);
        e && e->exact && e->picture == job.cell.picture && e->frame == job.cell.frame)
        return; // made meanwhile from the scene's own bits
    ++m_nDecoded;
    // A frame that cannot be decoded keeps its stand-in and is not asked for again.
    auto* entry =
        new Entry{failed ? QImage() : std::move(image), job.cell.picture, job.cell.frame, true};
    // The entry stays marked exact, which is what stops want() from asking again. The image is
    // copied before put() deletes the old entry.
    if (failed)
        if (Entry* e = m_cache.object(job.cell.scene);
            e && e->picture == job.cell.picture && e->frame == job.cell.frame)
            entry->image = e->image;
    put(job.cell.scene, entry);
    // Comes after put(), so a repaint finds the new picture.
    if (m_ready)
        m_ready();
}

void ThumbnailCache::invalidate(POSITION scene) {
    m_cache.remove(scene);
}

void ThumbnailCache::clear() {
    m_cache.clear();
    m_cache.setMaxCost(m_nBaseBytes);
    m_bReaderAsked = false;
    {
        std::lock_guard lock(m_mutex);
        m_jobs.clear();
        ++m_nGeneration;
        // The worker may be inside this reader right now, so it is handed over rather than
        // destroyed.
        if (m_reader)
            m_oldReaders.push_back(std::move(m_reader));
    }
    m_wake.notify_one();
}

void ThumbnailCache::waitIdle() {
    // Idle covers the worker only. Finished pictures enter the cache when the event loop runs
    // their queued deliver().
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock,
                [&] { return m_bQuit || (!m_bBusy && m_jobs.empty() && m_oldReaders.empty()); });
}
