// Cells of scenes that keep only a preview: decoded again in the background through the host's
// frame reader, the preview standing in meanwhile; the picture is exactly the full-size frame
// scaled as before at every image size, and the cache stays within its bound while the grid is
// scrolled through many scenes.
#include "view_test_host.h"
#include "views/CutDetectionView.h"

#include <QScrollBar>
#include <QTest>
#include <atomic>
#include <gtest/gtest.h>

namespace {

using namespace views_cmd;

// The full-size picture of a frame: a pattern of its own for every frame number.
std::vector<std::uint8_t> patternBits(const BITMAPINFOHEADER& h, int frame) {
    std::vector<std::uint8_t> bits(h.biSizeImage);
    for (std::size_t i = 0; i < bits.size(); ++i)
        bits[i] = static_cast<std::uint8_t>((i * 7 + (i / 97) * 31 + frame * 13) & 0xFF);
    return bits;
}

// What a movie's reader gives: the pattern of the frame, or a library error for bad frames.
class PatternReader : public IFrameReader {
public:
    PatternReader(BITMAPINFOHEADER h, std::atomic<int>& reads, int badFrame)
        : m_header(h), m_reads(reads), m_nBad(badFrame) {}
    std::vector<std::uint8_t> frameBits(int frame, BITMAPINFOHEADER& header) override {
        ++m_reads;
        if (frame == m_nBad)
            throw CLibraryError{17};
        header = m_header;
        return patternBits(m_header, frame);
    }

private:
    BITMAPINFOHEADER m_header;
    std::atomic<int>& m_reads;
    int m_nBad;
};

class ReaderHost : public TestViewHost {
public:
    ReaderHost() : TestViewHost(320, 240) {} // previews are smaller: they differ from the cells
    std::unique_ptr<IFrameReader> newFrameReader() override {
        ++opened;
        return std::make_unique<PatternReader>(m_header, reads, badFrame);
    }
    // Scenes at frames 100 * index holding their preview only, as finished scenes do.
    void addFinishedScenes(int n) {
        for (int k = 0; k < n; ++k) {
            auto scene = std::make_unique<CScene>(nullptr);
            scene->m_nScene = m_scenes.count();
            scene->m_nFrame = scene->m_nScene * 100;
            scene->m_preview =
                makeScenePreview(m_header, patternBits(m_header, scene->m_nFrame).data());
            m_scenes.append(std::move(scene));
        }
    }
    std::atomic<int> reads{0};
    int opened = 0;
    int badFrame = -1;
};

class ThumbnailCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        testApp();
        view = std::make_unique<CCutDetectionView>(&host);
        view->resize(400 + 2 * view->frameWidth(), 300 + 2 * view->frameWidth());
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        view->OnInitialUpdate();
    }
    QSize cell() const { return QSize(view->cellWidth(), view->cellHeight()); }
    ThumbnailCache& cache() { return view->thumbnails(); }
    // The cells on the screen, first and last.
    std::pair<int, int> onScreen() const {
        int first, last;
        CGridGeometry g = view->geometry();
        g.cellsIn(QRect(view->scrollPosition(), view->viewport()->size()), host.m_scenes.count(),
                  first, last);
        return {first, last};
    }
    bool screenReady() {
        const auto [first, last] = onScreen();
        for (int i = first; i <= last; ++i)
            if (!cache().ready(*host.scene(i), cell()))
                return false;
        return true;
    }
    // Paints until the cells on the screen have come in; the last screenshot.
    QImage settle() {
        for (int k = 0; k < 200 && !screenReady(); ++k) {
            view->viewport()->grab();
            cache().waitIdle();
            QCoreApplication::processEvents();
        }
        return view->viewport()->grab().toImage();
    }
    // Whether the visible part of cell i in a screenshot shows img.
    bool shows(const QImage& shot, int i, const QImage& img) const {
        const QRect r = view->geometry().cellRect(i).translated(-view->scrollPosition());
        const QRect seen = r.intersected(shot.rect());
        if (seen.isEmpty() || img.size() != r.size())
            return false;
        for (int y = seen.top(); y <= seen.bottom(); ++y)
            for (int x = seen.left(); x <= seen.right(); ++x)
                if (shot.pixel(x, y) != img.pixel(x - r.left(), y - r.top()))
                    return false;
        return true;
    }
    QImage standIn(int i) const {
        const CScenePreview& p = host.scene(i)->m_preview;
        BITMAPINFOHEADER h = thumbHeader(p.width, p.height);
        return scaledThumbnail(h, p.bits.data(), cell());
    }
    QImage expected(int i) const {
        const int frame = host.scene(i)->m_nFrame;
        return scaledThumbnail(host.m_header, patternBits(host.m_header, frame).data(), cell());
    }

    ReaderHost host;
    std::unique_ptr<CCutDetectionView> view;
};

TEST_F(ThumbnailCacheTest, CellsFillInWithTheScaledFullPictureAtEverySize) {
    host.addFinishedScenes(6);
    view->OnUpdate(-1);
    // Before anything is decoded the preview stands in.
    const QImage first = view->viewport()->grab().toImage();
    const BITMAPINFOHEADER& h = host.m_header;
    EXPECT_EQ(host.scene(0)->m_preview.width, 160);
    EXPECT_TRUE(shows(first, 0, standIn(0)));
    EXPECT_FALSE(shows(first, 0, expected(0)));
    struct {
        int id;
        int cellWidth;
    } sizes[] = {{ID_IMAGESIZE_50, 160}, {ID_IMAGESIZE_ORIGINAL, 320}, {ID_IMAGESIZE_25, 80}};
    for (const auto& c : sizes) {
        view->onCommand(c.id);
        ASSERT_EQ(view->cellWidth(), c.cellWidth);
        const QImage shot = settle();
        ASSERT_TRUE(screenReady()) << c.cellWidth;
        const auto [from, to] = onScreen();
        for (int i = from; i <= to; ++i)
            EXPECT_TRUE(shows(shot, i, expected(i))) << "cell " << i << " at " << c.cellWidth;
    }
    // At the original size the cell is the frame itself, top row first.
    view->onCommand(ID_IMAGESIZE_ORIGINAL);
    const QImage shot = settle();
    const std::vector<std::uint8_t> bits = patternBits(h, 0);
    const QImage frame = wrapPackedBits(h, bits.data()).mirrored(false, true);
    EXPECT_TRUE(shows(shot, 0, frame.convertToFormat(QImage::Format_RGB32)));
}

TEST_F(ThumbnailCacheTest, APendingSceneIsDrawnFromItsOwnBitsAsTheyChange) {
    host.addScenes(1); // holds its full-size picture, as the pending scene does
    view->OnUpdate(-1);
    const int reads = host.reads;
    CScene& pending = const_cast<CScene&>(*host.scene(0));
    for (int frame : {7, 8}) {
        const std::vector<std::uint8_t> bits = patternBits(host.m_header, frame);
        host.m_scenes.modify([&](CSceneList::Items&) {
            std::memcpy(pending.m_pBits.get(), bits.data(), bits.size());
            pending.m_nPicture = nextScenePicture();
        });
        view->OnUpdate(0);
        const QImage shot = view->viewport()->grab().toImage();
        EXPECT_TRUE(shows(shot, 0, scaledThumbnail(host.m_header, bits.data(), cell()))) << frame;
    }
    cache().waitIdle();
    EXPECT_EQ(host.reads, reads); // nothing decoded from the movie
}

TEST_F(ThumbnailCacheTest, AFrameThatCannotBeDecodedKeepsItsPreviewAndIsNotAskedAgain) {
    host.badFrame = 100;
    host.addFinishedScenes(3);
    view->OnUpdate(-1);
    const QImage shot = settle();
    EXPECT_TRUE(shows(shot, 0, expected(0)));
    EXPECT_TRUE(shows(shot, 1, standIn(1)));
    const int reads = host.reads;
    for (int k = 0; k < 3; ++k) {
        view->viewport()->grab();
        cache().waitIdle();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(host.reads, reads);
}

// Scrolling through many scenes at the original size: every cell on a screen comes in, the
// cache never holds more than its bound, and the bound follows the screen, not the scenes.
TEST_F(ThumbnailCacheTest, ScrollingThroughManyScenesStaysWithinTheBound) {
    host.addFinishedScenes(120);
    view->onCommand(ID_IMAGESIZE_ORIGINAL);
    view->thumbnails().setBaseBytes(64 * 1024); // a few cells; the screen's need sets the bound
    const qsizetype cellBytes = qsizetype(320) * 240 * 4;
    QScrollBar* bar = view->verticalScrollBar();
    qsizetype bound = 0;
    for (int y = 0;; y += bar->pageStep()) {
        bar->setValue(std::min(y, bar->maximum()));
        const QImage shot = settle();
        ASSERT_TRUE(screenReady())
            << "at " << y << " cells " << onScreen().first << ".." << onScreen().second << " held "
            << cache().size() << " of " << cache().maxBytes() << " decoded " << cache().decoded();
        const auto [from, to] = onScreen();
        for (int i = from; i <= to; ++i)
            if (view->geometry().cellRect(i).intersects(
                    QRect(view->scrollPosition(), view->viewport()->size()))) {
                EXPECT_TRUE(shows(shot, i, expected(i))) << "cell " << i;
            }
        EXPECT_LE(cache().totalBytes(), cache().maxBytes());
        bound = std::max(bound, cache().maxBytes());
        EXPECT_LE(cache().maxBytes(),
                  std::max<qsizetype>(64 * 1024, 3 * (to - from + 1) * cellBytes));
        if (bar->value() == bar->maximum())
            break;
    }
    EXPECT_GE(cache().decoded(), 120);
    EXPECT_LT(cache().size(), 120);
    EXPECT_LT(bound, 120 * cellBytes / 4);
    EXPECT_EQ(host.opened, 1); // one reader for the whole movie
}

} // namespace
