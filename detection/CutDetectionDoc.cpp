// The detection document: opening a movie, the runs of its worker, settings and properties,
// and scenes inserted by hand. Exports are in CutDetectionExports.cpp, the command table in
// CutDetectionCommands.cpp.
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

// Entry function of the worker thread. std::thread discards the returned value, so errors of a run
// reach the user through runOnce and not through this result.
int DetectionWorker(CCutDetectionDoc* pDoc) {
    if (!pDoc)
        return -1;
    pDoc->workerMain();
    return 0;
}

CCutDetectionDoc::CCutDetectionDoc(std::unique_ptr<IMovieEngine> engine, IDetectionHost* host,
                                   IUiDispatcher* dispatcher)
    : m_pEngine(std::move(engine)), m_pHost(host), m_handOff(dispatcher) {
    // The worker first blocks on its events, and a run needs a later startRun, so the progress
    // callback set on the next line is in place before any run begins.
    m_worker = std::thread(DetectionWorker, this);
    m_pEngine->setProgressCallback([this](int percent) { return saveProgress(percent); });
}

CCutDetectionDoc::~CCutDetectionDoc() {
    // Ends the frame loop after the frame in hand; the order of the next steps matters, since the
    // worker must get out of a hand-off before it can see the quit event.
    m_bStop = true;
    // The worker may be waiting for this thread inside a hand-off: release it first, so that
    // it ends its run without further calls to the windows.
    m_handOff.cancel();
    m_quitEvent.set();
    m_doneEvent.wait();
    m_worker.join();
    // Cleared after the join, because a run holds a raw pointer to its pending scene in this list.
    m_scenes.clear();
    m_pEngine->deleteIterator();
}

void CCutDetectionDoc::workerMain() {
    for (;;) {
        // The result is the index in the list of events: 0 is the quit event, anything else starts
        // one run. The quit event is looked at between runs, so a run in progress has to be ended
        // by m_bStop.
        const int which = CAutoResetEvent::waitAny({&m_quitEvent, &m_startEvent});
        if (which == 0)
            break;
        runOnce();
    }
    // The last thing the worker does; the destructor waits for it before it joins the thread.
    m_doneEvent.set();
}

// A new pending scene at the tail, with room for its picture when scenes keep one; false
// (after the message) when memory runs out. The scene finished last gives its full-size
// picture to the new one: finished scenes keep only their preview.
bool CCutDetectionDoc::appendPending(CScene*& pending) {
    // Size 0 means that scenes keep no pictures; the scene is then made with a null buffer, and
    // that is not treated as a lack of memory.
    const std::size_t size = m_bKeepSceneImages ? m_thumbHeader.biSizeImage : 0;
    std::unique_ptr<std::uint8_t[]> bits;
    if (size > 0) {
        // The last scene's buffer is taken over when it was allocated with the size needed now; a
        // movie with another picture size gets a new buffer. That scene then has no full picture,
        // and scenePicture decodes its frame again when asked.
        m_scenes.modify([&](CSceneList::Items& items) {
            if (!items.empty() && items.back()->m_pBits && m_nRecycleSize == size)
                bits = std::move(items.back()->m_pBits);
        });
        // The nothrow form returns null instead of throwing, and the empty parentheses zero the
        // buffer, so a scene that has not been filled yet shows no leftover memory.
        if (!bits)
            bits.reset(new (std::nothrow) std::uint8_t[size]());
    }
    std::unique_ptr<CScene> scene;
    if (bits || size == 0)
        scene.reset(new (std::nothrow) CScene(std::move(bits)));
    if (!scene) {
        IDetectionHost* host = m_pHost;
        send([host] { host->messageBox(kNoMemoryBitmap, MB_ICONSTOP); });
        return false;
    }
    m_nRecycleSize = size;
    // pending does not own the scene: the list does. The pointer survives the move into the list
    // because only the unique_ptr moves and not the scene it points to.
    pending = scene.get();
    m_scenes.append(std::move(scene));
    return true;
}

// The small picture a finished scene keeps, made from its full-size one; none when scenes keep
// no pictures.
CScenePreview CCutDetectionDoc::previewOf(const std::uint8_t* bits) const {
    // Null bits give an empty preview, so callers need not check for a missing picture.
    if (!m_bKeepSceneImages || !bits)
        return {};
    return makeScenePreview(m_thumbHeader, bits);
}

// One examined frame with exact cuts or cut guards: the refiner gets it, the decisions it has
// made final are committed in frame order, and the pending scene shows the frame.
bool CCutDetectionDoc::refineFrame(int pos, const FrameExam& exam, CScene*& pending,
                                   int& lastSceneFirst, int& tail) {
    FrameSignature signature;
    // Not every frame has a signature; the refiner is then given a null pointer in its place.
    const bool known = m_pEngine->currentSignature(signature);
    std::vector<std::uint8_t> bits;
    // The decision on a cut may come several frames later, when the working bitmap shows another
    // frame, so the picture of a candidate cut is copied now. Frames without a cut send an empty
    // buffer and cost no copy.
    if (exam.cut && m_bKeepSceneImages) {
        m_pEngine->fillWorkingBitmap();
        const std::uint8_t* p = m_pEngine->workingBits();
        bits.assign(p, p + m_thumbHeader.biSizeImage);
    }
    m_refiner.push(pos, exam, known ? &signature : nullptr, std::move(bits));
    // One pushed frame may settle none, one or several earlier ones; false asks only for those
    // whose decision is final. commitRefined fails only when no scene can be allocated, and that
    // ends the run.
    while (std::optional<RefinedFrame> d = m_refiner.pop(false))
        if (!commitRefined(*d, pending, lastSceneFirst))
            return false;
    // For the live preview the pending scene shows the frame just examined, even though the
    // refiner may not have decided on it yet. Without the preview, a pending scene is first made
    // by commitRefined, for a kept cut.
    if (m_bLivePreview && m_bKeepSceneImages) {
        if (!pending && !appendPending(pending))
            return false;
        m_pEngine->fillWorkingBitmap();
        m_scenes.modify([&](CSceneList::Items&) {
            std::memcpy(pending->m_pBits.get(), m_pEngine->workingBits(),
                        m_thumbHeader.biSizeImage);
            pending->m_nPicture = nextScenePicture();
        });
    }
    // The index of the last scene, or -1 while the list is empty, as it can be here when live
    // preview is off and no cut has been committed.
    tail = m_scenes.count() - 1;
    return true;
}

// Tells the observer about one decided frame and, for a kept cut, finishes a scene on it.
bool CCutDetectionDoc::commitRefined(RefinedFrame& d, CScene*& pending, int& lastSceneFirst) {
    // A moved cut starts its scene at movedTo; a negative movedTo means that it stays on the
    // examined frame.
    int cutFrame = d.movedTo >= 0 ? d.movedTo : d.frame;
    // With a minimum of 10 and the latest scene starting at frame 100, a cut at 108 is dropped and
    // one at 110 is kept. The first cut of a run is not subject to this, as lastSceneFirst is
    // still -1. The length is measured from the moved position, since that is where the scene
    // would start.
    if (d.exam.cut && m_nMinSceneLength > 0 && lastSceneFirst >= 0 &&
        cutFrame - lastSceneFirst < m_nMinSceneLength) {
        d.exam.cut = false;
        d.droppedBy = cut_guard::kMinLength;
        d.movedTo = -1;
    }
    std::vector<std::uint8_t> bits;
    // The picture copied by refineFrame shows the examined frame, so a cut that was moved or
    // located between examined frames needs its own frame decoded.
    if (m_bKeepSceneImages && d.exam.cut && (d.movedTo >= 0 || d.located)) {
        try {
            bits = m_pEngine->refinedFrameBits(cutFrame);
        } catch (const CLibraryError&) {
            // A decoding error does not end the run: the empty buffer fails the size check below
            // and takes the same way as a picture of the wrong size.
            bits.clear();
        }
        if (bits.size() != m_thumbHeader.biSizeImage) {
            // A frame that cannot be shown starts no scene: a moved cut stays where the rule
            // found it, a further cut between examined frames is left out.
            bits.clear();
            if (d.located)
                d.exam.cut = false;
            d.movedTo = -1;
            cutFrame = d.frame;
        }
    }
    // Falls back to the copy taken in refineFrame, for a cut that stayed on its examined frame or
    // had to go back to it.
    if (bits.empty())
        bits = std::move(d.bits);
    // Set only after the picture check, so that a cut left out there does not count as the start
    // of a scene for the minimum length.
    if (d.exam.cut)
        lastSceneFirst = cutFrame;
    // Called for frames without a cut too, and before the return below, so the observer sees each
    // decided frame once with the final result. It runs on the worker thread.
    if (m_frameObserver) {
        FrameRecord r{d.frame, m_pEngine->sampleToTime(d.frame), d.exam, d.droppedBy, d.movedTo};
        m_frameObserver(r);
    }
    if (!d.exam.cut)
        return true;
    if (!pending && !appendPending(pending))
        return false;
    const int time = m_pEngine->sampleToTime(cutFrame);
    const bool picture = bits.size() == m_thumbHeader.biSizeImage;
    // Built before the modify call, so that this work is not done while the list is being changed.
    CScenePreview preview = picture ? previewOf(bits.data()) : CScenePreview{};
    m_scenes.modify([&](CSceneList::Items&) {
        if (pending->m_pBits && picture)
            std::memcpy(pending->m_pBits.get(), bits.data(), bits.size());
        pending->m_nPicture = nextScenePicture();
        pending->m_preview = std::move(preview);
        pending->m_nFrame = cutFrame;
        pending->m_nTime = time;
        // Scenes are numbered from 0 in the order they are committed; Continue goes on with the
        // number reached before.
        pending->m_nScene = static_cast<std::int32_t>(m_nNextScene);
    });
    ++m_nNextScene;
    // The scene is finished and stays in the list; the next call that needs a pending one appends
    // a new scene.
    pending = nullptr;
    return true;
}

void CCutDetectionDoc::runOnce() {
    IDetectionHost* host = m_pHost;
    send([host] { host->detectionStarted(); });

    const int first = m_pEngine->spanFirst();
    const int last = m_pEngine->spanLast();
    const int step = m_pEngine->spanStep();
    const float perFrame =
        static_cast<float>(step * 100.0 / static_cast<double>(last - m_nIntervalStart + 1));

    CScene* pending = nullptr;
    // First frame of the latest scene of this run; -1 until the run finds its first cut.
    int lastSceneFirst = -1;
    const bool refining = m_bExactCuts || m_bCutGuards;
    bool noMemory = false; // a scene could not be allocated; nothing more is committed
    int lastProcessed = -1;
    bool mainGone = false;
    bool reachedEnd = false;
    int errorCode = -1;
    m_lastRun = RunOutcome{};
    try {
        if (m_nCurrentFrame == m_nIntervalStart || !m_bFreshRunDone) {
            m_nProcessedFrames = 0;
            m_nNextScene = 0;
            lastProcessed = first;
            const BITMAPINFOHEADER header = m_pEngine->buildWorkingBitmap();
            m_scenes.modify([&](CSceneList::Items&) {
                m_thumbHeader = header;
                m_nWidth = header.biWidth;
                m_nHeight = header.biHeight;
            });
            m_bFreshRunDone = true;
        }
        m_pEngine->resetDetector(m_nWidth, m_nHeight);
        // A live preview shows every frame; otherwise only cuts need their bitmaps.
        m_pEngine->wantEveryBitmap(m_bKeepSceneImages && m_bLivePreview);
        if (refining)
            m_refiner.begin(m_pEngine.get(),
                            RefinerSettings{m_bExactCuts, m_bCutGuards, step, m_fDistance});

        for (;;) {
            const int pos = m_pEngine->position();
            lastProcessed = pos;
            FrameExam exam = m_pEngine->examineCurrent();
            ++m_nProcessedFrames;
            int tail = 0;
            if (refining) {
                if (!refineFrame(pos, exam, pending, lastSceneFirst, tail)) {
                    noMemory = true;
                    break;
                }
            } else {
                const char* droppedBy = nullptr;
                if (exam.cut && m_nMinSceneLength > 0 && lastSceneFirst >= 0 &&
                    pos - lastSceneFirst < m_nMinSceneLength) {
                    exam.cut = false;
                    droppedBy = cut_guard::kMinLength;
                }
                if (exam.cut)
                    lastSceneFirst = pos;
                if (m_frameObserver)
                    m_frameObserver(
                        FrameRecord{pos, m_pEngine->sampleToTime(pos), exam, droppedBy});

                const std::size_t size = m_bKeepSceneImages ? m_thumbHeader.biSizeImage : 0;
                if (!pending && !appendPending(pending))
                    break;
                const bool convert = size > 0 && (m_bLivePreview || exam.cut);
                if (convert)
                    m_pEngine->fillWorkingBitmap();
                const int time = exam.cut ? m_pEngine->sampleToTime(pos) : 0;
                CScenePreview preview =
                    convert && exam.cut ? previewOf(m_pEngine->workingBits()) : CScenePreview{};
                m_scenes.modify([&](CSceneList::Items& items) {
                    if (convert) {
                        std::memcpy(pending->m_pBits.get(), m_pEngine->workingBits(), size);
                        pending->m_nPicture = nextScenePicture();
                    }
                    if (exam.cut) {
                        pending->m_preview = std::move(preview);
                        pending->m_nFrame = pos;
                        pending->m_nTime = time;
                        pending->m_nScene = static_cast<std::int32_t>(m_nNextScene);
                    }
                    tail = static_cast<int>(items.size()) - 1;
                });
                if (exam.cut) {
                    ++m_nNextScene;
                    pending = nullptr;
                }
            }
            // Continue keeps counting against the whole interval, which can pass 100 when the
            // step does not divide it; what is shown stops at 100.
            const long percent = std::min(
                100L, static_cast<long>(static_cast<float>(m_nProcessedFrames) * perFrame));
            const long processed = m_nProcessedFrames;
            const long scenes = m_nNextScene;
            // One hand-off per frame: the view update, then the progress.
            bool exists = false;
            if (!send([&] {
                    host->scenesChanged(tail);
                    exists = host->mainWindowExists();
                    if (!exists)
                        return;
                    if (host->isMainWindowMinimised())
                        host->setMainWindowText(strprintf(kTitleProgress, percent));
                    else
                        host->setMessageText(
                            strprintf(kDetectProgress, percent, processed, scenes));
                }))
                exists = false;
            if (!exists) {
                mainGone = true;
                break;
            }
            if (pos + step > last) {
                reachedEnd = true;
                break;
            }
            m_pEngine->advance();
            if (m_bStop)
                break;
        }
    } catch (const CLibraryError& e) {
        errorCode = e.code;
    } catch (const std::bad_alloc&) {
        errorCode = 2;
    }

    // Frames still waiting for frames a guard wanted to see are decided on what was seen.
    if (refining) {
        bool committed = false;
        try {
            while (!noMemory) {
                std::optional<RefinedFrame> d = m_refiner.pop(true);
                if (!d)
                    break;
                noMemory = !commitRefined(*d, pending, lastSceneFirst);
                committed = committed || d->exam.cut;
            }
        } catch (const CLibraryError& e) {
            if (errorCode < 0)
                errorCode = e.code;
        }
        m_refiner.begin(nullptr, RefinerSettings{});
        if (committed && !mainGone) {
            const int tail = m_scenes.count() - 1;
            send([host, tail] { host->scenesChanged(tail); });
        }
    }

    // A frame that failed counts as examined, so that Continue goes on behind it.
    if (lastProcessed < 0)
        lastProcessed = first;
    m_nCurrentFrame = lastProcessed + step <= last ? lastProcessed + step : m_nFrameCount;
    send([host] { host->detectionEnded(); });
    m_pEngine->deleteIterator();
    m_lastRun.finished = reachedEnd;
    m_lastRun.lastFrame = lastProcessed;
    if (errorCode >= 0) {
        m_lastRun.failedFrame = lastProcessed;
        m_lastRun.errorCode = errorCode;
        const std::string text = m_pEngine->message(errorCode);
        send([host, &text] { host->messageBox(text, MB_ICONSTOP); });
    }
    if (!mainGone) {
        bool exists = false;
        send([&] {
            exists = host->mainWindowExists();
            if (!exists)
                return;
            if (host->isMainWindowMinimised())
                host->setMainWindowText(kTitle);
            else
                host->setMessageText(kDetectionStopped);
        });
        if (pending) {
            std::unique_ptr<CScene> gone;
            int count = 0;
            m_scenes.modify([&](CSceneList::Items& items) {
                if (!items.empty() && items.back().get() == pending) {
                    gone = std::move(items.back());
                    items.pop_back();
                }
                count = static_cast<int>(items.size());
            });
            if (gone)
                send([host, count] { host->scenesChanged(count); });
        }
    }
    m_bRunning = false;
    // A loop waiting for the run's end sees it at once.
    m_handOff.notify();
}

// ---- opening and running -------------------------------------------------------------------

void CCutDetectionDoc::stopAndWait() {
    if (!m_bRunning)
        return;
    m_bStop = true;
    // The worker may be waiting inside send for this very thread, so the loop runs the waiting
    // hand-offs itself; sleeping alone would leave both threads waiting for each other. It
    // therefore belongs on the window thread.
    while (m_bRunning) {
        m_handOff.drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void CCutDetectionDoc::DeleteContents() {
    // The worker has to be idle before its scenes and the open movie are taken away.
    stopAndWait();
    m_scenes.clear();
    m_pEngine->clearCompressionOptions();
    m_pEngine->close();
}

bool CCutDetectionDoc::OnOpenDocument(const std::string& path) {
    // The edit refers to the scenes about to be deleted; it goes first, before any message
    // box lets it paint them.
    if (!m_scenes.isEmpty())
        m_pHost->clearEdit();
    DeleteContents();
    // A pipe or a device would be read as a movie that never ends, or never starts.
    struct stat st {};
    // Only a path that exists and is not a regular file is refused here; a missing file goes on to
    // the engine, whose error gives the message.
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        // Without a slash, find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is
        // shown as the name.
        const std::size_t slash = path.find_last_of('/');
        m_pHost->messageBox(strprintf(kNotARegularFile, path.substr(slash + 1).c_str()),
                            MB_ICONSTOP);
        m_nIntervalStart = m_nIntervalLength = m_nFrameCount = 0;
        m_nCurrentFrame = 0;
        return false;
    }
    try {
        m_pEngine->open(path);
        m_nFrameCount = m_pEngine->frameCount();
        m_nDurationMs = m_pEngine->durationMs();
    } catch (const CLibraryError& e) {
        // Nothing of the previous movie stays: no title, no path, no scenes on screen.
        m_nIntervalStart = m_nIntervalLength = m_nFrameCount = 0;
        m_nCurrentFrame = 0;
        m_nDurationMs = 0;
        m_bHasAudio = false;
        m_strPathName.clear();
        m_strTitle.clear();
        m_pEngine->close();
        m_pHost->updateAllViews(-1);
        m_pHost->messageBox(m_pEngine->message(e.code), MB_ICONSTOP);
        return false;
    }
    // Bounded before the conversion: a stream of a few milliseconds may claim any frame count.
    m_nFps = m_nDurationMs > 0
                 ? static_cast<int>(std::min((m_nFrameCount + 0.5) * 1000.0 / m_nDurationMs, 1e6))
                 : 0;
    // The half frame added above makes up for a duration rounded up: 250 frames in 10001 ms still
    // give 25. Very slow movies end at 0, as 10 frames in 60000 ms do, and are raised here.
    if (m_nFps < 1)
        m_nFps = 1; // the step divides by the rate
    // 0 means that no rate has been chosen yet. A rate once set is kept for later movies: 25 from
    // the first movie gives step 2 with one of 50 frames per second.
    if (m_nProcessingFps == 0)
        m_nProcessingFps = m_nFps;
    m_nIntervalStart = 0;
    m_nIntervalLength = m_nFrameCount;
    m_nCurrentFrame = 0;
    // The new movie may have another picture size, so the next run has to build the bitmap header
    // again wherever it starts.
    m_bFreshRunDone = false;
    m_bHasAudio = m_pEngine->hasAudio();
    m_strPathName = path;
    const std::size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // The name without its extension (".avi", ".mp4", ".ts" …).
    const std::size_t dot = name.find_last_of('.');
    // Only the last extension goes, so "a.b.avi" becomes "a.b"; a name that starts with its only
    // dot, such as ".avi", is kept whole and not left empty.
    m_strTitle = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    m_pHost->setMainWindowText(strprintf(kTitleMovie, m_strTitle.c_str()));
    m_pHost->showMoviePlayer();
    if (m_bAutoStart)
        OnStart();
    return true;
}

int CCutDetectionDoc::processingStep() const {
    if (m_nProcessingFps <= 0)
        return 1;
    // The division drops the remainder, so the movie may be examined faster than asked: 25 frames
    // per second at 10 give step 2. A chosen rate above the movie's gives 0, raised to 1, which
    // examines each frame.
    return std::max(1, m_nFps / m_nProcessingFps);
}

bool CCutDetectionDoc::startRun(bool restart) {
    if (m_bRunning || m_nFrameCount == 0)
        return false;
    // Continue has nothing to do once the last run has reached the end of its interval; Restart is
    // still possible.
    if (!restart && m_nCurrentFrame >= m_nFrameCount)
        return false;
    if (!restart)
        m_pHost->showDetectionView();
    try {
        const int threshold = m_pHost->getThreshold();
        // A threshold out of range is thrown into the handler below, so it ends with the same
        // message as an iterator that could not be made.
        if (threshold < 0 || threshold > 100)
            throw CLibraryError{5};
        m_pEngine->setDistance(static_cast<float>(threshold));
        // Kept beside the engine's own setting because runOnce passes it to the refiner.
        m_fDistance = static_cast<float>(threshold);
        const int step = processingStep();
        // Cleared before the start event is set; a flag left from the last stop would end the new
        // run after its first frame.
        m_bStop = false;
        if (restart)
            m_nCurrentFrame = m_nIntervalStart;
        const int first = m_nCurrentFrame;
        // What is left of the interval: start 100, length 200 and current frame 150 leave 150
        // frames. Zero or less means that the current frame lies behind the interval.
        const int length = m_nIntervalStart + m_nIntervalLength - first;
        if (length <= 0)
            throw CLibraryError{4};
        // A run from the start of the interval replaces the scenes; a continued one adds to them.
        // The edit is cleared first because it refers to scenes in the list.
        if (restart || m_nCurrentFrame == m_nIntervalStart) {
            m_pHost->clearEdit();
            m_scenes.clear();
            m_pHost->updateAllViews(-1);
        }
        // Made on this thread, so that a failure is reported at once and the worker is never
        // started for it.
        m_pEngine->newIterator(first, length, step);
    } catch (const CLibraryError&) {
        m_pHost->messageBox(kOpenVideoError, MB_ICONSTOP);
        return false;
    }
    // Set before the event, because the worker clears it at its end: in the other order a very
    // short run could clear it first, and the flag would then stay on with no run behind it.
    m_bRunning = true;
    m_startEvent.set();
    return true;
}

void CCutDetectionDoc::OnStart() {
    startRun(false);
}
void CCutDetectionDoc::OnRestart() {
    startRun(true);
}
void CCutDetectionDoc::OnStop() {
    // Only asks for the stop and returns at once; the worker ends after the frame in hand.
    // stopAndWait is for callers that need the run to be over.
    m_bStop = true;
}

// ---- settings and properties ---------------------------------------------------------------

void CCutDetectionDoc::OnCompressionOptions() {
    if (!isOpen())
        return;
    m_pEngine->clearCompressionOptions();
    m_pEngine->chooseCompressionOptions(*m_pHost);
}

void CCutDetectionDoc::OnFileProperties() {
    if (!isOpen())
        return;
    MovieProperties p;
    p.title = m_strTitle;
    p.path = m_strPathName;
    struct stat st {};
    // -1 tells that the size could not be read; the other properties are shown all the same.
    p.fileSize = ::stat(m_strPathName.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
    p.frameCount = m_nFrameCount;
    p.durationMs = m_nDurationMs;
    p.fps = m_nFps;
    // The size comes from the bitmap built by the first run after opening and is not read from the
    // movie here.
    p.width = m_nWidth;
    p.height = m_nHeight;
    p.hasAudio = m_bHasAudio;
    if (m_bHasAudio) {
        m_pEngine->audioInfo(p.audioSamples, p.audioDurationMs);
        // Samples per second in thousands: 441000 samples in 10000 ms give 44.1. Without a
        // duration the field keeps its initial value.
        if (p.audioDurationMs > 0)
            p.audioKHz = static_cast<float>(p.audioSamples / (p.audioDurationMs * 0.001) * 0.001);
    }
    m_pHost->showMovieProperties(p);
}

std::vector<SceneInfo> CCutDetectionDoc::sceneInfos(const CPositionList* list) const {
    // A null list stands for all scenes here, and the callers that pass null rely on that.
    return m_scenes.infos(list);
}

int CCutDetectionDoc::sceneLastFrame(POSITION pos) const {
    SceneInfo info;
    // -1 when the position no longer names a scene in the list.
    return m_scenes.info(pos, info) ? info.lastFrame : -1;
}

int CCutDetectionDoc::sceneEndTime(POSITION pos) const {
    SceneInfo info;
    return m_scenes.info(pos, info) ? info.endTime : -1;
}

void CCutDetectionDoc::showScenesProperties(const CPositionList* list, const std::string& title) {
    WaitCursor wait(m_pHost);
    ScenesProperties p;
    p.title = title;
    // The movie's frame count and duration are needed because the last scene has no scene behind
    // it to mark its end.
    p.totals = sceneTotals(sceneInfos(list), m_nFrameCount, m_nDurationMs);
    m_pHost->showScenesProperties(p);
}

void CCutDetectionDoc::showSceneInfo(POSITION pos) {
    SceneInfo info;
    // No position, or one whose scene is gone, clears the text, so the status bar does not go on
    // describing an earlier scene.
    if (!pos || !m_scenes.info(pos, info)) {
        m_pHost->setMessageText("");
        return;
    }
    m_pHost->setMessageText(strprintf(kSceneInfo, static_cast<long>(info.scene),
                                      static_cast<long>(info.frame), static_cast<long>(info.time)));
}

void CCutDetectionDoc::playScene(POSITION pos) {
    if (pos)
        m_pHost->playScene(pos);
}

void CCutDetectionDoc::playScenes(const CPositionList* list) {
    m_pHost->playScenes(list ? *list : m_scenes.positions());
}

void CCutDetectionDoc::addScenesToEdit(const CPositionList& list) {
    m_pHost->addScenesToEdit(list);
}

// ---- inserting a scene by hand -------------------------------------------------------------

bool CCutDetectionDoc::refuseWhileRunning() {
    if (!m_bRunning)
        return false;
    // The tail is a pending scene and the worker reads the movie: nothing consistent to use.
    m_pHost->messageBox(kBusyRunning, MB_ICONSTOP);
    return true;
}

bool CCutDetectionDoc::insertScene(int frame) {
    if (!isOpen() || m_scenes.isEmpty())
        return false;
    if (refuseWhileRunning())
        return false;
    const std::vector<SceneInfo> all = sceneInfos(nullptr);
    int before = -1;
    // Looks for the first scene that starts later, relying on the list being in frame order. If
    // there is none, before stays -1 and the scene goes to the end. A frame that already starts a
    // scene is refused, so no scene can be empty.
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].frame == frame) {
            m_pHost->messageBox(kSceneAlready, MB_ICONSTOP);
            return false;
        }
        if (all[i].frame > frame) {
            before = static_cast<int>(i);
            break;
        }
    }
    std::unique_ptr<CScene> scene;
    try {
        // The new scene keeps its preview only; its full picture is decoded again when needed.
        BITMAPINFOHEADER header{};
        // The frame is decoded before the list is touched, so a frame that cannot be read leaves
        // the scenes as they were.
        std::vector<std::uint8_t> bits = m_pEngine->frameBits(frame, header);
        scene.reset(new (std::nothrow) CScene(nullptr));
        if (!scene)
            return false;
        if (m_bKeepSceneImages && bits.size() >= header.biSizeImage)
            scene->m_preview = makeScenePreview(header, bits.data());
        scene->m_nFrame = frame;
        scene->m_nTime = m_pEngine->sampleToTime(frame);
    } catch (const CLibraryError& e) {
        m_pHost->messageBox(m_pEngine->message(e.code), MB_ICONSTOP);
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    int number = 0;
    int index = 0;
    // The new scene takes the number of the one it pushes back: with scenes at 0, 100 and 200,
    // frame 150 becomes scene 2 and the old scene 2 moves to index 3.
    m_scenes.modify([&](CSceneList::Items& items) {
        if (before >= 0) {
            number = items[before]->m_nScene;
            index = before;
        } else {
            number = static_cast<int>(items.size());
            index = number;
        }
        scene->m_nScene = number;
        items.insert(items.begin() + index, std::move(scene));
    });
    m_pHost->updateAllViews(number);
    const int count = m_scenes.count();
    // Numbers follow the index, so the scenes behind the new one are counted up. Each gets its own
    // modify call, which keeps the view updates outside the change of the list.
    for (int i = index + 1; i < count; ++i) {
        m_scenes.modify([&](CSceneList::Items& items) { items[i]->m_nScene = i; });
        m_pHost->updateAllViews(i);
    }
    return true;
}
