// Thumbnails scaled to the cell size, cached per scene at the current cell size within a bound
// on bytes. A scene that holds its full-size picture (the pending one) is scaled at once; the
// others are decoded again from the movie on a thread of the cache's own, for the cells asked
// for, while their preview stands in. The full-size bits are a bottom-up 24-bit bitmap; they are
// wrapped in a QImage without copying and flipped while scaling, once per scene and size.
#pragma once

#include "detection/MovieEngine.h"
#include "detection/Scene.h"
#include "platform/wintypes.h"

#include <QCache>
#include <QImage>
#include <QObject>
#include <QSize>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// A QImage over packed bottom-up BGR rows, without copying: its first row is the bottom one.
QImage wrapPackedBits(const BITMAPINFOHEADER& header, const std::uint8_t* bits);
// The bitmap scaled to size (drawn unstretched when size is the frame size), top row first.
QImage scaledThumbnail(const BITMAPINFOHEADER& header, const std::uint8_t* bits, QSize size);

class ThumbnailCache : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kDefaultBytes = 128 * 1024 * 1024;

    explicit ThumbnailCache(qsizetype maxBytes = kDefaultBytes);
    ~ThumbnailCache() override;

    // Opens the reader the background decoding uses, on the user-interface thread, when the
    // first cell is asked for after a clear(); a null reader leaves cells at their preview.
    void setReaderFactory(std::function<std::unique_ptr<IFrameReader>()> factory) {
        m_readerFactory = std::move(factory);
    }
    // Called on the user-interface thread when a decoded cell has come in.
    void setReadyCallback(std::function<void()> ready) { m_ready = std::move(ready); }

    // The picture of a scene at a cell size. Made at once from the full-size picture the scene
    // holds (bits, in header's layout); otherwise the decoded one when it has come in, or the
    // scene's preview scaled as a stand-in (exact false: ask for it with want()). Null image when
    // there is nothing to show yet. Call with the scene list locked.
    const QImage& picture(const CScene& scene, const BITMAPINFOHEADER& header, QSize size,
                          bool& exact);
    // Whether the exact picture of a scene at that size is at hand.
    bool ready(const CScene& scene, QSize size) {
        const Entry* e = lookup(scene, size);
        return e && e->exact;
    }
    // The same for a bitmap given by the caller (benchmarks, tests): exact, made on a miss.
    const QImage& get(POSITION scene, const BITMAPINFOHEADER& header, const std::uint8_t* bits,
                      QSize size);

    struct Want {
        POSITION scene = nullptr;
        int frame = 0;
        std::uint64_t picture = 0;
    };
    // Cells to have ready at that size, most wanted first, onScreen of them on the screen;
    // replaces those asked for before and not begun. Only the first as many as the cache holds
    // count; those that are ready or hold their own picture are left out. Call with the scene
    // list locked.
    void want(std::vector<Want> cells, QSize size, int onScreen);

    void invalidate(POSITION scene);
    // Drops every picture, the cells asked for and the reader (the movie may have changed).
    void clear();
    int size() const { return static_cast<int>(m_cache.size()); }
    int misses() const { return m_nMisses; }
    // Bytes held and the bound on them; the bound grows to hold three screens of cells.
    qsizetype totalBytes() const { return m_cache.totalCost(); }
    qsizetype maxBytes() const { return m_cache.maxCost(); }
    // The bound when the screen needs no more.
    void setBaseBytes(qsizetype bytes) {
        m_nBaseBytes = bytes;
        m_cache.setMaxCost(bytes);
    }
    // Cells decoded in the background since the cache was made.
    int decoded() const { return m_nDecoded; }
    // Waits until the background thread has nothing left to do (tests, benchmarks).
    void waitIdle();

private:
    struct Entry {
        QImage image;
        std::uint64_t picture = 0;
        int frame = 0;
        bool exact = false;
    };
    struct Job {
        Want cell;
        QSize size;
        unsigned generation = 0;
    };

    Entry* lookup(const CScene& scene, QSize size);
    void put(POSITION scene, Entry* entry);
    void workerLoop();
    void deliver(Job job, QImage image, bool failed);

    QCache<POSITION, Entry> m_cache;
    qsizetype m_nBaseBytes;
    QImage m_null;
    int m_nMisses = 0;
    int m_nDecoded = 0;
    std::function<std::unique_ptr<IFrameReader>()> m_readerFactory;
    std::function<void()> m_ready;
    bool m_bReaderAsked = false;

    // Shared with the background thread, under m_mutex.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Job> m_jobs;
    std::unique_ptr<IFrameReader> m_reader;
    std::vector<std::unique_ptr<IFrameReader>> m_oldReaders; // closed by the background thread
    Want m_busyCell;                                         // the cell being decoded
    unsigned m_nGeneration = 0;
    bool m_bBusy = false;
    bool m_bQuit = false;
    std::thread m_thread;
};
