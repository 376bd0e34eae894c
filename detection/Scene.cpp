/*
 * Keeps a movie's scenes in order behind one mutex, works out spans and totals from them, and
 * shrinks pictures to previews. The public list methods take the lock once and then call the
 * Locked helpers, because the mutex is not recursive. A position is turned back into an index by
 * comparing addresses, so one whose scene is gone is looked up without being dereferenced. Spans
 * are computed at read time from the following scene, so an insertion or removal changes the
 * neighbour's span with no further bookkeeping.
 */
#include "detection/Scene.h"

#include <algorithm>
#include <atomic>
#include <cstring>

int CSceneList::count() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_items.size());
}

POSITION CSceneList::head() const {
    std::lock_guard lock(m_mutex);
    return m_items.empty() ? nullptr : m_items.front().get();
}

POSITION CSceneList::tail() const {
    std::lock_guard lock(m_mutex);
    return m_items.empty() ? nullptr : m_items.back().get();
}

// The caller must hold m_mutex. The search is linear, and null or an unknown address gives -1.
int CSceneList::indexOfLocked(POSITION pos) const {
    if (!pos)
        return -1;
    for (std::size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i].get() == pos)
            return static_cast<int>(i);
    return -1;
}

POSITION CSceneList::next(POSITION pos) const {
    std::lock_guard lock(m_mutex);
    const int i = indexOfLocked(pos);
    if (i < 0 || i + 1 >= static_cast<int>(m_items.size()))
        return nullptr;
    return m_items[i + 1].get();
}

int CSceneList::indexOf(POSITION pos) const {
    std::lock_guard lock(m_mutex);
    return indexOfLocked(pos);
}

POSITION CSceneList::at(int index) const {
    std::lock_guard lock(m_mutex);
    if (index < 0 || index >= static_cast<int>(m_items.size()))
        return nullptr;
    return m_items[index].get();
}

std::vector<POSITION> CSceneList::positions() const {
    std::lock_guard lock(m_mutex);
    std::vector<POSITION> result;
    result.reserve(m_items.size());
    for (const auto& s : m_items)
        result.push_back(s.get());
    return result;
}

// The caller holds m_mutex and i is in range. If the next scene starts at frame 250 and 10000 ms,
// this one ends at 249 and 9999; the tail keeps -1 for both.
SceneInfo CSceneList::infoLocked(std::size_t i) const {
    const CScene& s = *m_items[i];
    SceneInfo info{s.m_nScene, s.m_nFrame, s.m_nTime, -1, -1};
    if (i + 1 < m_items.size()) {
        info.lastFrame = m_items[i + 1]->m_nFrame - 1;
        info.endTime = m_items[i + 1]->m_nTime - 1;
    }
    return info;
}

bool CSceneList::info(POSITION pos, SceneInfo& out) const {
    std::lock_guard lock(m_mutex);
    const int i = indexOfLocked(pos);
    if (i < 0)
        return false;
    out = infoLocked(static_cast<std::size_t>(i));
    return true;
}

std::vector<SceneInfo> CSceneList::infos(const CPositionList* list) const {
    std::lock_guard lock(m_mutex);
    std::vector<SceneInfo> result;
    if (!list) {
        for (std::size_t i = 0; i < m_items.size(); ++i)
            result.push_back(infoLocked(i));
        return result;
    }
    // Unknown positions are skipped, so the result can be shorter than the list given. Each span
    // still ends at the neighbour in the full list, not at the next selected scene.
    for (POSITION pos : *list) {
        const int i = indexOfLocked(pos);
        if (i >= 0)
            result.push_back(infoLocked(static_cast<std::size_t>(i)));
    }
    return result;
}

void CSceneList::append(std::unique_ptr<CScene> scene) {
    std::lock_guard lock(m_mutex);
    m_items.push_back(std::move(scene));
}

void CSceneList::insertAt(int index, std::unique_ptr<CScene> scene) {
    std::lock_guard lock(m_mutex);
    // An index out of range appends instead of failing.
    if (index < 0 || index > static_cast<int>(m_items.size()))
        index = static_cast<int>(m_items.size());
    m_items.insert(m_items.begin() + index, std::move(scene));
}

std::unique_ptr<CScene> CSceneList::removeTail() {
    std::lock_guard lock(m_mutex);
    if (m_items.empty())
        return nullptr;
    auto scene = std::move(m_items.back());
    m_items.pop_back();
    return scene;
}

void CSceneList::clear() {
    // Declared outside the locked block, so the scenes are destroyed after the mutex is released
    // and other threads need not wait for that.
    Items gone;
    {
        std::lock_guard lock(m_mutex);
        gone.swap(m_items);
    }
}

void CSceneList::read(const std::function<void(const Items&)>& f) const {
    std::lock_guard lock(m_mutex);
    f(m_items);
}

void CSceneList::modify(const std::function<void(Items&)>& f) {
    std::lock_guard lock(m_mutex);
    f(m_items);
}

SceneTotals sceneTotals(const std::vector<SceneInfo>& scenes, int frameCount, int durationMs) {
    SceneTotals t;
    t.count = static_cast<int>(scenes.size());
    for (const SceneInfo& s : scenes) {
        // Both ends count, hence the + 1: frames 100 to 249 make 150. Widening first keeps the
        // arithmetic in 64 bits.
        t.frames += static_cast<long long>(sceneLastFrame(s, frameCount)) - s.frame + 1;
        t.milliseconds += static_cast<long long>(sceneEndTime(s, durationMs)) - s.time;
    }
    return t;
}

CScenePreview makeScenePreview(const BITMAPINFOHEADER& header, const std::uint8_t* bits) {
    CScenePreview preview;
    const int w = header.biWidth;
    const int h = header.biHeight < 0 ? -header.biHeight : header.biHeight;
    if (!bits || w <= 0 || h <= 0 || header.biBitCount != 24)
        return preview;
    const int longest = std::max(w, h);
    // 640 x 480 becomes 160 x 120; a 2000 x 4 strip would round down to height 0 without the max.
    const int pw = longest <= kScenePreviewSide
                       ? w
                       : std::max(1, static_cast<int>(static_cast<long long>(w) *
                                                      kScenePreviewSide / longest));
    const int ph = longest <= kScenePreviewSide
                       ? h
                       : std::max(1, static_cast<int>(static_cast<long long>(h) *
                                                      kScenePreviewSide / longest));
    const std::size_t srcStride = (static_cast<std::size_t>(w) * 3 + 3) & ~std::size_t(3);
    const std::size_t stride = (static_cast<std::size_t>(pw) * 3 + 3) & ~std::size_t(3);
    preview.width = pw;
    preview.height = ph;
    preview.bits.assign(stride * ph, 0);
    // Rows keep the source's order (bottom-up or top-down), so the header's sign still holds.
    for (int y = 0; y < ph; ++y) {
        // Samples the middle of each block: with h 480 and ph 120, row 0 reads source row 2 and
        // row 119 reads 478. At equal sizes it gives y itself.
        const int sy = static_cast<int>((2LL * y + 1) * h / (2LL * ph));
        const std::uint8_t* src = bits + srcStride * sy;
        std::uint8_t* dst = preview.bits.data() + stride * y;
        for (int x = 0; x < pw; ++x) {
            const int sx = static_cast<int>((2LL * x + 1) * w / (2LL * pw));
            std::memcpy(dst + 3 * x, src + 3 * sx, 3);
        }
    }
    return preview;
}

std::uint64_t nextScenePicture() {
    // Atomic, so threads creating scenes at the same time get different numbers; counting starts
    // at 1.
    static std::atomic<std::uint64_t> next{1};
    return next++;
}
