// One detected scene and the list that owns the scenes of a movie.
#pragma once

#include "platform/wintypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// A small copy of a scene's picture that views show while the full picture is decoded again
// from the movie: packed bottom-up BGR rows padded to 4 bytes, like the full-size bitmap.
struct CScenePreview {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bits;

    bool empty() const { return bits.empty(); }
};

// The longest side of a scene preview.
constexpr int kScenePreviewSide = 160;

// The preview of a full-size bitmap: every pixel the one at the centre of its block, the
// whole bitmap when it is no larger. Empty when the header does not describe a 24-bit bitmap.
CScenePreview makeScenePreview(const BITMAPINFOHEADER& header, const std::uint8_t* bits);

// One scene: its number, where it starts and a small preview of its first frame. Only the
// pending scene (and the scene finished last, until the next one is pending) holds a full-size
// picture in m_pBits, laid out as the document's shared thumbnail header says (24-bit
// bottom-up rows); every other full-size picture is decoded again from the movie, which gives
// the same bits.
// A number no picture of any scene had before, for m_nPicture.
std::uint64_t nextScenePicture();

class CScene {
public:
    explicit CScene(std::unique_ptr<std::uint8_t[]> bits) : m_pBits(std::move(bits)) {}
    virtual ~CScene() = default;
    CScene(const CScene&) = delete;
    CScene& operator=(const CScene&) = delete;

    std::int32_t m_nScene = 0;
    std::unique_ptr<std::uint8_t[]> m_pBits;
    std::int32_t m_nFrame = 0;
    std::int32_t m_nTime = 0;
    // Names the picture's state: a new number (nextScenePicture) whenever it changes, as the
    // live preview does at every examined frame, so that a copy made earlier is known stale.
    std::uint64_t m_nPicture = nextScenePicture();
    CScenePreview m_preview;
};

// A scene is named by its position: the scene object's address, valid while it is in the list.
using POSITION = const CScene*;
// A list of scenes in the order to use; an empty optional (null list) means all scenes.
using CPositionList = std::vector<POSITION>;

// The numbers of one scene as read under the list's lock.
struct SceneInfo {
    int scene = 0;
    int frame = 0;
    int time = 0;
    int lastFrame = -1; // first frame of the next scene - 1, or -1 for the tail
    int endTime = -1;   // time of the next scene - 1, or -1 for the tail
};

// The scenes in frame order. The worker appends and trims it while the user-interface thread
// reads it, so every access takes the list's lock; read() hands the locked list to a callback
// for longer reads such as painting.
class CSceneList {
public:
    using Items = std::vector<std::unique_ptr<CScene>>;

    int count() const;
    bool isEmpty() const { return count() == 0; }
    POSITION head() const;
    POSITION tail() const;
    POSITION next(POSITION pos) const; // null after the tail or for an unknown position
    int indexOf(POSITION pos) const;   // -1 when not in the list
    POSITION at(int index) const;      // null when out of range
    std::vector<POSITION> positions() const;
    bool contains(POSITION pos) const { return indexOf(pos) >= 0; }

    // Numbers and span of a scene; false when the position is not in the list.
    bool info(POSITION pos, SceneInfo& out) const;
    // Spans of the given positions (all scenes when null), in the given order.
    std::vector<SceneInfo> infos(const CPositionList* list) const;

    void append(std::unique_ptr<CScene> scene);
    void insertAt(int index, std::unique_ptr<CScene> scene);
    std::unique_ptr<CScene> removeTail();
    void clear();

    // Runs f with the list locked; f must not call back into the list.
    void read(const std::function<void(const Items&)>& f) const;
    void modify(const std::function<void(Items&)>& f);

private:
    int indexOfLocked(POSITION pos) const;
    SceneInfo infoLocked(std::size_t index) const;

    mutable std::mutex m_mutex;
    Items m_items;
};

// Totals shown by the scenes properties dialog.
struct SceneTotals {
    int count = 0;
    long long frames = 0;
    long long milliseconds = 0;
};

// Frames of a scene run from its first frame to its last (the movie's last frame for the tail);
// its milliseconds from its time to its end time (the movie's duration for the tail).
SceneTotals sceneTotals(const std::vector<SceneInfo>& scenes, int frameCount, int durationMs);
inline int sceneLastFrame(const SceneInfo& s, int frameCount) {
    return s.lastFrame < 0 ? frameCount - 1 : s.lastFrame;
}
inline int sceneEndTime(const SceneInfo& s, int durationMs) {
    return s.endTime < 0 ? durationMs : s.endTime;
}
