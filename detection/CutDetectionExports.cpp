// The exports of the detection document: clips, scene pictures, the sound, a movie of scenes,
// the HTML index, edit lists and timelines.
#include "detection/CutDetectionDoc.h"

#include "detection/CutRefiner.h"
#include "detection/Messages.h"
#include "detection/TextExports.h"
#include "detection/WaitCursor.h"
#include "platform/avi/vfw.h"
#include "platform/replacefile.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <sys/stat.h>

using namespace detection_cmd;
using namespace detection_mb;
using namespace detection_text;

namespace {

bool endsWithNoCase(const std::string& s, const char* ext) {
    const std::size_t n = std::strlen(ext);
    if (s.size() < n)
        return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) !=
            std::tolower(static_cast<unsigned char>(ext[i])))
            return false;
    return true;
}

std::string joinPath(const std::string& folder, const std::string& name) {
    if (folder.empty())
        return name;
    if (folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

} // namespace

// ---- clip export ---------------------------------------------------------------------------

int CCutDetectionDoc::saveProgress(int percent) {
    const bool abort = m_pHost->pollSaveAbort();
    percent = std::clamp(percent, 0, 100);
    if (m_pHost->isMainWindowMinimised())
        m_pHost->setMainWindowText(abort ? std::string(kTitle)
                                         : strprintf(kTitleProgress, static_cast<long>(percent)));
    else
        m_pHost->setMessageText(abort ? std::string(kSaveAborted)
                                      : strprintf(kSaveProgress, static_cast<long>(percent)));
    m_pHost->repaintMainWindow();
    if (percent == 100 || abort) {
        if (m_bWaitCursor) {
            m_pHost->endWaitCursor();
            m_bWaitCursor = false;
        }
    } else if (!m_bWaitCursor) {
        m_pHost->beginWaitCursor();
        m_bWaitCursor = true;
    }
    return abort ? static_cast<int>(AVIERR_USERABORT) : 0;
}

StreamWriter CCutDetectionDoc::writerForFlags() const {
    if (m_bSaveVideo && !m_bSaveAudio)
        return StreamWriter::Video;
    if (!m_bSaveVideo && m_bSaveAudio)
        return StreamWriter::Audio;
    return StreamWriter::Composite;
}

WriteSpan CCutDetectionDoc::spanOf(const SceneInfo& info) const {
    WriteSpan span;
    span.first = info.frame;
    span.last = ::sceneLastFrame(info, m_nFrameCount);
    span.startMs = info.time;
    span.endMs = ::sceneEndTime(info, m_nDurationMs);
    return span;
}

void CCutDetectionDoc::saveFinished() {
    saveProgress(100);
    showSaveEnd(kSavingCompleted);
}

void CCutDetectionDoc::showSaveEnd(const char* statusText) {
    // The progress goes: the minimised window's title names the movie again.
    if (m_pHost->isMainWindowMinimised())
        m_pHost->setMainWindowText(strprintf(kTitleMovie, m_strTitle.c_str()));
    else
        m_pHost->setMessageText(statusText);
}

void CCutDetectionDoc::showLibraryError(const char* sentence, int code, unsigned style) {
    if (m_bWaitCursor) {
        m_pHost->endWaitCursor();
        m_bWaitCursor = false;
    }
    if (code == 0)
        return;      // the user stopped the save
    showSaveEnd(""); // the save did not finish: its last percentage is no longer true
    const std::string text = m_pEngine->message(code);
    m_pHost->messageBox(strprintf(sentence, text.c_str()), style);
}

bool CCutDetectionDoc::clipWriter(StreamWriter writer, const WriteSpan& span,
                                  const std::string& path) {
    try {
        m_pEngine->saveSpan(writer, span, path);
        saveFinished();
        return true;
    } catch (const CLibraryError& e) {
        const char* sentence = writer == StreamWriter::Video   ? kVideoFailed
                               : writer == StreamWriter::Audio ? kAudioFailed
                                                               : kCompositeFailed;
        showLibraryError(sentence, e.code, MB_OK);
        return false;
    }
}

bool CCutDetectionDoc::scenePicture(POSITION pos, BITMAPINFOHEADER& header,
                                    std::vector<std::uint8_t>& bits) {
    bool found = false;
    int frame = -1; // the scene holds no full picture: decoded again
    bits.clear();
    m_scenes.read([&](const CSceneList::Items& items) {
        for (const auto& s : items)
            if (s.get() == pos) {
                header = m_thumbHeader;
                if (s->m_pBits)
                    bits.assign(s->m_pBits.get(), s->m_pBits.get() + header.biSizeImage);
                else
                    frame = s->m_nFrame;
                found = true;
            }
    });
    if (found && frame >= 0)
        bits = m_pEngine->frameBits(frame, header);
    return found;
}

bool CCutDetectionDoc::writeSceneJpeg(POSITION pos, const std::string& path) {
    try {
        std::vector<std::uint8_t> bits;
        BITMAPINFOHEADER header{};
        if (!scenePicture(pos, header, bits))
            return false;
        m_pEngine->writeJpeg(header, bits.data(), path);
        return true;
    } catch (const CLibraryError& e) {
        const std::string text = m_pEngine->message(e.code);
        m_pHost->messageBox(strprintf(kJpegFailed, text.c_str()), MB_OK);
        return false;
    }
}

bool CCutDetectionDoc::saveScene(POSITION pos) {
    if (refuseWhileRunning())
        return false;
    SceneInfo info;
    if (!m_scenes.info(pos, info))
        return false;
    const auto name =
        m_pHost->sceneSaveDialog(info.scene, strprintf("%s%d.avi", m_strTitle.c_str(), info.scene));
    if (!name)
        return false;
    if (endsWithNoCase(*name, ".jpg"))
        return writeSceneJpeg(pos, *name);
    if (endsWithNoCase(*name, ".avi"))
        return clipWriter(writerForFlags(), spanOf(info), *name);
    m_pHost->messageBox(strprintf(kBadSceneExtension, name->c_str()), MB_OK);
    return false;
}

bool CCutDetectionDoc::extractAudio() {
    if (refuseWhileRunning() || !isOpen() || !m_bHasAudio)
        return false;
    const auto path =
        m_pHost->saveFileDialog({kSaveAudioAs, "a" + m_strTitle + ".avi", kAviFilter, "avi"});
    if (!path)
        return false;
    try {
        m_pEngine->extractAudio(*path);
        saveFinished();
        return true;
    } catch (const CLibraryError& e) {
        showLibraryError(kExtractAudioFailed, e.code, MB_OK);
        return false;
    }
}

bool CCutDetectionDoc::saveAllClips(const CPositionList* list) {
    if (refuseWhileRunning() || m_scenes.isEmpty())
        return false;
    const auto folder = m_pHost->folderDialog(kSaveClipsIn);
    if (!folder)
        return false;
    const StreamWriter writer = writerForFlags();
    for (const SceneInfo& info : sceneInfos(list)) {
        if (!clipWriter(writer, spanOf(info),
                        joinPath(*folder, strprintf("scene%d.avi", info.scene))))
            return false;
    }
    m_pHost->setMessageText(kSavingCompleted);
    return true;
}

bool CCutDetectionDoc::makeMovie(const CPositionList& list) {
    if (refuseWhileRunning() || list.empty())
        return false;
    const auto path =
        m_pHost->saveFileDialog({kSaveNewMovieAs, m_strTitle + "_clip.avi", kAviFilter, "avi"});
    if (!path)
        return false;
    std::vector<WriteSpan> spans;
    for (const SceneInfo& info : sceneInfos(&list))
        spans.push_back(spanOf(info));
    if (spans.empty())
        return false;
    try {
        m_pEngine->saveJoined(writerForFlags(), spans, *path);
        saveFinished();
        return true;
    } catch (const CLibraryError& e) {
        showLibraryError(kMakeMovieFailed, e.code, MB_ICONSTOP);
        return false;
    }
}

// ---- index and edit list -------------------------------------------------------------------

namespace {

// A text file written piece by piece; the first failure is kept as an errno value. A regular
// file is written under a private name beside it and takes its place only when complete, so a
// failed or stopped write leaves an older file as it was; devices and pipes are written directly.
class TextFile {
public:
    explicit TextFile(const std::string& path)
        : m_out(path, ".tmp", platform::ReplacingFile::Devices::direct) {
        m_error = m_out.error();
        if (!m_error) {
            m_file = std::fopen(m_out.path().c_str(), "wb");
            if (!m_file)
                m_error = errno ? errno : EIO;
        }
    }
    ~TextFile() {
        if (m_file)
            std::fclose(m_file);
    }
    bool write(const std::string& text) {
        if (m_error)
            return false;
        if (std::fwrite(text.data(), 1, text.size(), m_file) != text.size() ||
            std::fflush(m_file) != 0)
            m_error = errno ? errno : EIO;
        return !m_error;
    }
    bool close() {
        if (m_file && std::fclose(m_file) != 0 && !m_error)
            m_error = errno ? errno : EIO;
        m_file = nullptr;
        if (!m_error)
            m_error = m_out.commit();
        return !m_error;
    }
    int error() const { return m_error; }

private:
    platform::ReplacingFile m_out;
    std::FILE* m_file = nullptr;
    int m_error = 0;
};

// The movie's full path, also when it was opened by a relative one.
std::string fullPath(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(path, ec);
    return ec ? path : full.lexically_normal().string();
}

} // namespace

bool CCutDetectionDoc::htmlIndex(const CPositionList* list, bool withClips) {
    if (refuseWhileRunning() || m_scenes.isEmpty())
        return false;
    const auto path =
        m_pHost->saveFileDialog({kSaveHtmlAs, m_strTitle + ".htm", kHtmlFilter, "htm"});
    if (!path)
        return false;
    if (m_pHost->messageBox(withClips ? kHtmlAskClips : kHtmlAskImages,
                            MB_ICONINFORMATION | MB_OKCANCEL) == IDCANCEL)
        return false;
    WaitCursor wait(m_pHost);
    const text_export::IndexNames names = text_export::indexNames(*path);
    const StreamWriter writer = writerForFlags();
    TextFile file(*path);
    auto fileFailed = [&] {
        m_pHost->messageBox(text_export::fileErrorMessage(file.error()), MB_ICONSTOP);
        return false;
    };
    if (!file.write(text_export::htmlIndexHead(m_strTitle)))
        return fileFailed();
    const std::vector<POSITION> positions = list ? *list : m_scenes.positions();
    for (POSITION pos : positions) {
        SceneInfo info;
        if (!m_scenes.info(pos, info))
            continue;
        if (!writeSceneJpeg(pos, text_export::jpegPath(names, info.scene)))
            return false;
        if (withClips &&
            !clipWriter(writer, spanOf(info), text_export::clipPath(names, info.scene)))
            return false;
        if (!file.write(text_export::htmlIndexEntry(info, names, withClips)))
            return fileFailed();
    }
    if (!file.write(text_export::htmlIndexTail()) || !file.close())
        return fileFailed();
    m_pHost->setMessageText(kHtmlCompleted);
    m_pHost->showPreview(kPreviewHtml, *path);
    return true;
}

bool CCutDetectionDoc::saveEditList(const CPositionList& list) {
    if (refuseWhileRunning())
        return false;
    const auto path =
        m_pHost->saveFileDialog({kSaveEditListAs, m_strTitle + "_edl.txt", kTxtFilter, "txt"});
    if (!path)
        return false;
    WaitCursor wait(m_pHost);
    TextFile file(*path);
    if (!file.write(text_export::editList(fullPath(m_strPathName), sceneInfos(&list))) ||
        !file.close()) {
        m_pHost->messageBox(text_export::fileErrorMessage(file.error()), MB_ICONSTOP);
        return false;
    }
    m_pHost->showPreview(kPreviewEditList, *path);
    return true;
}

bool CCutDetectionDoc::saveTimeline(const CPositionList* list, const std::string& path,
                                    timeline::Format format) {
    if (refuseWhileRunning() || m_scenes.isEmpty())
        return false;
    timeline::Movie movie;
    movie.path = fullPath(m_strPathName);
    if (!m_pEngine->frameRate(movie.rate, movie.scale)) {
        movie.rate = static_cast<unsigned>(m_nFps);
        movie.scale = 1;
    }
    movie.frameCount = m_nFrameCount;
    movie.width = m_nWidth;
    movie.height = m_nHeight;
    movie.hasAudio = m_bHasAudio;
    std::vector<timeline::Clip> clips;
    for (const SceneInfo& info : sceneInfos(list))
        clips.push_back({info.scene, info.frame, ::sceneLastFrame(info, m_nFrameCount)});
    std::string text;
    try {
        text = timeline::write(format, movie, clips);
    } catch (const timeline::Error& e) {
        m_pHost->messageBox(strprintf(kTimelineFailed, e.what()), MB_ICONSTOP);
        return false;
    }
    WaitCursor wait(m_pHost);
    TextFile file(path);
    if (!file.write(text) || !file.close()) {
        m_pHost->messageBox(text_export::fileErrorMessage(file.error()), MB_ICONSTOP);
        return false;
    }
    m_pHost->setMessageText(kTimelineExported);
    return true;
}
