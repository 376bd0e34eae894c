// A host for the views under test: a real scene list with real thumbnail bitmaps, and a record
// of every request the views make of the other windows.
#pragma once

#include "views/ViewHost.h"

#include <QApplication>
#include <QWidget>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// Offscreen Qt application shared by all tests of one executable. It is never destroyed: a
// static QApplication would be torn down after Qt's own globals at exit.
inline QApplication& testApp() {
    // QApplication keeps references to argc and argv for as long as it lives, so they are static
    // and not locals of the first call. Later calls return the same application.
    static int argc = 1;
    static char name[] = "views_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// A 24-bit bottom-up bitmap header for frames of w x h.
inline BITMAPINFOHEADER thumbHeader(int w, int h) {
    return bgr24Header(w, h);
}

// Answers the views' questions from public fields that a test sets beforehand, and notes their
// requests in other fields that the test reads afterwards. Dialogs and menus are only recorded, so
// a test never waits for a user.
class TestViewHost : public IViewHost {
public:
    TestViewHost(int width = 352, int height = 288)
        : m_header(thumbHeader(width, height)), m_frame(width, height) {}

    // Appends scenes whose frame numbers are 100 * index; the top row of each thumbnail is red,
    // the rest is a grey level from the index.
    void addScenes(int n) {
        for (int k = 0; k < n; ++k) {
            // Numbering goes on from the scenes already in the list: two calls of addScenes(3)
            // give indices 0 to 5 and frames 0 to 500.
            const int index = m_scenes.count();
            auto bits = std::make_unique<std::uint8_t[]>(m_header.biSizeImage);
            // The grey stays within 20 and 219: index 0 gives 20, index 28 gives 216, and index 29
            // wraps round to 23.
            std::memset(bits.get(), (index * 7) % 200 + 20, m_header.biSizeImage);
            const int stride = (m_frame.width() * 3 + 3) & ~3;
            std::uint8_t* top = bits.get() + static_cast<std::size_t>(stride) *
                                                 (m_frame.height() - 1); // bottom-up rows
            for (int x = 0; x < m_frame.width(); ++x) {
                top[3 * x] = 0;       // blue
                top[3 * x + 1] = 0;   // green
                top[3 * x + 2] = 255; // red
            }
            auto scene = std::make_unique<CScene>(std::move(bits));
            scene->m_nScene = index;
            scene->m_nFrame = index * 100;
            // 100 frames at 25 per second last 4000 ms, the rate setSceneFrames uses too.
            scene->m_nTime = index * 4000;
            m_scenes.append(std::move(scene));
        }
    }
    // Replaces the list by scenes starting at these frames (25 frames per second).
    void setSceneFrames(std::initializer_list<int> frames) {
        // The list is emptied first so that addScenes counts from 0 and items[k] below is the
        // scene for the k-th frame given. The thumbnails keep the grey of their index, whatever
        // the frame.
        m_scenes.clear();
        addScenes(static_cast<int>(frames.size()));
        m_scenes.modify([&](CSceneList::Items& items) {
            int k = 0;
            for (int f : frames) {
                items[k]->m_nFrame = f;
                // One frame lasts 40 ms, so frame 250 starts at 10000 ms.
                items[k]->m_nTime = f * 40;
                ++k;
            }
        });
    }
    POSITION scene(int i) const { return m_scenes.at(i); }
    // Positions come in the order of the indices given, and an index named twice is listed twice.
    CPositionList scenesAt(std::initializer_list<int> indices) const {
        CPositionList list;
        for (int i : indices)
            list.push_back(scene(i));
        return list;
    }

    bool hasDetectionFrame() override { return m_bDetection; }
    const CSceneList& scenes() override { return m_scenes; }
    QSize frameSize() override { return m_frame; }
    const BITMAPINFOHEADER& thumbnailHeader() override { return m_header; }
    int frameCount() override { return m_nFrameCount; }
    int durationMs() override { return m_nDurationMs; }
    bool isDetectionRunning() override { return m_bRunning; }
    void showSceneInfo(POSITION s) override { m_info.push_back(s); }
    void saveScene(POSITION s) override { m_saved.push_back(s); }
    void showScenesProperties(const CPositionList* list, const QString& title) override {
        m_propertiesTitle = title;
        // A null list is recorded as an empty one; the two look the same to a test.
        m_properties = list ? *list : CPositionList{};
    }
    void makeMovie(const CPositionList& list) override { m_madeMovie = list; }
    void saveEditList(const CPositionList& list) override { m_editListSaved = list; }
    // A null list leaves the earlier record as it was, so m_clips tells only of calls that named
    // their scenes.
    void saveAllClips(const CPositionList* list) override { m_clips = list ? *list : m_clips; }
    // Only the flag is kept: 0 or 1, against -1 while no call has come.
    void htmlIndex(const CPositionList*, bool clips) override { m_htmlClips = clips ? 1 : 0; }
    void insertScene(int frame) override { m_inserted.push_back(frame); }
    QWidget* detectionFrameWindow() override { return m_pDetectionWindow; }

    // A window in m_pEditWindow counts as a frame by itself, so a test that wants no edit frame
    // needs it null and m_bEdit false.
    bool hasEditFrame() override { return m_pEditWindow != nullptr || m_bEdit; }
    void addScenesToEdit(const CPositionList& list, const QPoint* point) override {
        m_sentToEdit.push_back(list);
        // Stays in step with m_sentToEdit, entry for entry; (-1, -1) marks a call without a point.
        m_sentPoints.push_back(point ? *point : QPoint(-1, -1));
    }
    QWidget* editFrameWindow() override { return m_pEditWindow; }

    bool hasPlayerFrame() override { return m_bPlayer; }
    // Recorded as a list of one, so m_played gains one entry per request whichever of the two play
    // methods was called.
    void playScene(POSITION s) override { m_played.push_back({s}); }
    void playScenes(const CPositionList& list) override { m_played.push_back(list); }

    void setMessageText(const QString& text) override { m_status = text; }
    int messageBox(const QString& text, const QString& caption, unsigned style) override {
        m_boxes.push_back({text, caption, style});
        return m_nAnswer;
    }
    std::optional<int> imageSizeDialog(int percent) override {
        m_dialogPercent = percent;
        return m_sizeAnswer;
    }
    void showContextMenu(int menuId, const QPoint&) override { m_menus.push_back(menuId); }

    struct Box {
        QString text;
        QString caption;
        unsigned style;
    };

    CSceneList m_scenes;
    BITMAPINFOHEADER m_header;
    QSize m_frame;
    int m_nFrameCount = 0;
    int m_nDurationMs = 0;
    bool m_bDetection = true;
    bool m_bRunning = false;
    bool m_bEdit = true;
    bool m_bPlayer = true;
    QWidget* m_pDetectionWindow = nullptr;
    QWidget* m_pEditWindow = nullptr;
    int m_nAnswer = views_mb::IDYES;
    // Empty unless a test sets it; imageSizeDialog then returns no value.
    std::optional<int> m_sizeAnswer;
    int m_dialogPercent = -1;

    std::vector<POSITION> m_info;
    std::vector<POSITION> m_saved;
    QString m_propertiesTitle;
    CPositionList m_properties;
    CPositionList m_madeMovie;
    CPositionList m_editListSaved;
    CPositionList m_clips;
    int m_htmlClips = -1;
    std::vector<int> m_inserted;
    std::vector<CPositionList> m_sentToEdit;
    std::vector<QPoint> m_sentPoints;
    std::vector<CPositionList> m_played;
    QString m_status;
    std::vector<Box> m_boxes;
    std::vector<int> m_menus;
};
