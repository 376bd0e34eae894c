// The detection document: the open movie, the processing settings, the scene list and the
// worker thread that detects scenes, plus the export operations shared with the edit document.
// All public operations are for the user-interface thread (the thread that built the document).
#pragma once

#include "detection/CommandTable.h"
#include "detection/CutRefiner.h"
#include "detection/DetectionHost.h"
#include "detection/Events.h"
#include "detection/MovieEngine.h"
#include "detection/Scene.h"
#include "detection/Timeline.h"
#include "detection/UiHandOff.h"

#include <atomic>
#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <thread>

class CCutDetectionDoc;
// The worker's thread procedure: 0 when it ends normally, -1 when given no document.
int DetectionWorker(CCutDetectionDoc* pDoc);

// What the worker saw of one examined frame; for statistics, called on the worker thread.
struct FrameRecord {
    int frame = 0;
    int timeMs = 0;
    FrameExam exam;
    // Name of the cut guard that dropped the cut the rule found at this frame (exam.cut is then
    // false); null when the rule found none or the cut was kept. One of the cut_guard names
    // (detection/CutRefiner.h): "flat", "flash", "repeat", "fade", "min-length".
    const char* droppedBy = nullptr;
    // With exact cuts: the frame a cut found here was moved to; -1 when none moved. A further
    // cut located between examined frames comes as a record of its own for that frame, its
    // difference and threshold those of the rule at every frame there.
    int movedTo = -1;
};

// How the latest run ended, for front ends that report it.
struct RunOutcome {
    bool finished = false; // the interval was examined to its end
    int lastFrame = -1;    // the last frame the run reached (examined, or failed to decode)
    int failedFrame = -1;  // the frame whose library error ended the run; -1 when none did
    int errorCode = -1;    // that error's code
};

class CCutDetectionDoc {
public:
    // host and dispatcher are borrowed and must outlive the document.
    CCutDetectionDoc(std::unique_ptr<IMovieEngine> engine, IDetectionHost* host,
                     IUiDispatcher* dispatcher);
    ~CCutDetectionDoc();
    CCutDetectionDoc(const CCutDetectionDoc&) = delete;
    CCutDetectionDoc& operator=(const CCutDetectionDoc&) = delete;

    // Open a movie and start detecting at once; false (after a message) when it cannot be read.
    bool OnOpenDocument(const std::string& path);
    void DeleteContents();

    // Commands by id, and their menu state.
    static const CCommandTable<CCutDetectionDoc>& commands();
    void onCommand(int id);
    CCommandState commandState(int id) const;

    void OnStart();
    void OnRestart();
    void OnStop();
    void OnCompressionOptions();
    void OnFileProperties();

    // Operations for the other windows. A null list means all scenes.
    int sceneLastFrame(POSITION pos) const; // -1 for the tail
    int sceneEndTime(POSITION pos) const;   // -1 for the tail
    void showScenesProperties(const CPositionList* list, const std::string& title);
    void showSceneInfo(POSITION pos);
    bool insertScene(int frame);
    bool saveScene(POSITION pos);
    bool saveAllClips(const CPositionList* list);
    bool makeMovie(const CPositionList& list);
    bool extractAudio();
    bool htmlIndex(const CPositionList* list, bool withClips);
    bool saveEditList(const CPositionList& list);
    // The scenes of the list (all scenes when null), in its order, as a timeline for editing
    // programs at path. No dialog: the caller chose the file and its format.
    bool saveTimeline(const CPositionList* list, const std::string& path, timeline::Format format);
    void playScene(POSITION pos);
    void playScenes(const CPositionList* list);
    void addScenesToEdit(const CPositionList& list);

    // The save progress callback: percent done, non-zero to stop.
    int saveProgress(int percent);

    // Settings.
    void setProcessingFps(int fps) { m_nProcessingFps = fps; }
    // The interval's end (start + length) always fits an int; a longer one ends there.
    void setInterval(int start, int length) {
        m_nIntervalStart = start;
        m_nIntervalLength = start > 0 && length > INT_MAX - start ? INT_MAX - start : length;
    }
    void setSaveStreams(bool video, bool audio) {
        m_bSaveVideo = video;
        m_bSaveAudio = audio;
    }
    int processingStep() const;
    // Open starts a run at once unless turned off (batch use sets the interval first).
    void setAutoStart(bool autoStart) { m_bAutoStart = autoStart; }
    // The pending scene shows every examined frame while it is pending. Without a view to show
    // it (batch use) only the frames that start a scene are converted.
    void setLivePreview(bool preview) { m_bLivePreview = preview; }
    // Scenes keep a small preview of their first frame (on by default), which views show while
    // they decode the full picture again. Batch use turns it off: scenes then keep no picture
    // at all. Either way a full-size picture asked of a scene is decoded from the movie again.
    void setKeepSceneImages(bool keep) { m_bKeepSceneImages = keep; }
    // The full-size picture of a scene's first frame in the thumbnail header's layout, decoded
    // again unless the scene still holds it; false when the position is not in the list.
    // Throws CLibraryError. Reads through the run's decoder: not while a run is active.
    bool scenePicture(POSITION pos, BITMAPINFOHEADER& header, std::vector<std::uint8_t>& bits);
    // A reader of the movie's frames for another thread; null when no movie is open.
    std::unique_ptr<IFrameReader> newFrameReader() { return m_pEngine->newFrameReader(); }
    // Optional refinements of the cut rule, all off by default. Set while idle.
    // Exact cuts: where a change was seen between two examined frames, the frames in between
    // are read and the rule applied to each, so a cut is moved to the frame where the picture
    // jumps (a gradual change keeps it where found) and a further cut there is found too.
    void setExactCuts(bool on) { m_bExactCuts = on; }
    bool exactCuts() const { return m_bExactCuts; }
    // Cut guards drop cuts the rule found that are flashes, fades or flat-frame noise.
    void setCutGuards(bool on) { m_bCutGuards = on; }
    bool cutGuards() const { return m_bCutGuards; }
    // A cut fewer than this many frames after the previous scene's first frame is dropped
    // (the two scenes merge); 0 turns it off.
    void setMinSceneLength(int frames) { m_nMinSceneLength = frames > 0 ? frames : 0; }
    int minSceneLength() const { return m_nMinSceneLength; }

    // State.
    bool isRunning() const { return m_bRunning; }
    bool isOpen() const { return m_pEngine->isOpen(); }
    const CSceneList& scenes() const { return m_scenes; }
    CSceneList& scenes() { return m_scenes; }
    const BITMAPINFOHEADER& thumbHeader() const { return m_thumbHeader; }
    const std::string& title() const { return m_strTitle; }
    const std::string& pathName() const { return m_strPathName; }
    int fps() const { return m_nFps; }
    int frameCount() const { return m_nFrameCount; }
    int durationMs() const { return m_nDurationMs; }
    int width() const { return m_nWidth; }
    int height() const { return m_nHeight; }
    int processingFps() const { return m_nProcessingFps; }
    int intervalStart() const { return m_nIntervalStart; }
    int intervalLength() const { return m_nIntervalLength; }
    int currentFrame() const { return m_nCurrentFrame; }
    // Read while idle; set before the run's error box is shown.
    const RunOutcome& lastRun() const { return m_lastRun; }
    bool hasAudio() const { return m_bHasAudio; }
    bool saveVideo() const { return m_bSaveVideo; }
    bool saveAudio() const { return m_bSaveAudio; }
    IMovieEngine& engine() { return *m_pEngine; }
    CUiHandOff& handOff() { return m_handOff; }
    // Called on the worker thread for every examined frame (statistics), in frame order with its
    // final decision; with cut guards a few frames late, the last ones when the run ends or
    // stops. Set while idle.
    void setFrameObserver(std::function<void(const FrameRecord&)> observer) {
        m_frameObserver = std::move(observer);
    }

private:
    friend int DetectionWorker(CCutDetectionDoc* pDoc);

    // Sets the stop flag and serves the worker's calls until its run has ended.
    void stopAndWait();
    bool startRun(bool restart);
    bool refuseWhileRunning();
    StreamWriter writerForFlags() const;
    WriteSpan spanOf(const SceneInfo& info) const;
    bool clipWriter(StreamWriter writer, const WriteSpan& span, const std::string& path);
    bool writeSceneJpeg(POSITION pos, const std::string& path);
    void showLibraryError(const char* sentence, int code, unsigned style);
    // A save wrote its file: the progress text gives way to "Saving Completed !".
    void saveFinished();
    // The ending clips of this movie are saved with (its container's, or ".avi"), and the
    // save dialogs' filter for it.
    std::string clipExtension() const;
    std::string clipFilter() const;
    void showSaveEnd(const char* statusText);
    std::vector<SceneInfo> sceneInfos(const CPositionList* list) const;

    // Worker side.
    void workerMain();
    void runOnce();
    bool appendPending(CScene*& pending);
    CScenePreview previewOf(const std::uint8_t* bits) const;
    bool refineFrame(int pos, const FrameExam& exam, CScene*& pending, int& lastSceneFirst,
                     int& tail);
    bool commitRefined(RefinedFrame& d, CScene*& pending, int& lastSceneFirst);
    bool send(const std::function<void()>& f) { return m_handOff.send(f); }

    std::unique_ptr<IMovieEngine> m_pEngine;
    IDetectionHost* m_pHost;
    CUiHandOff m_handOff;

    std::string m_strPathName;
    std::string m_strTitle;
    int m_nFps = 0;
    int m_nFrameCount = 0;
    int m_nDurationMs = 0;
    std::atomic<int> m_nWidth{0};
    std::atomic<int> m_nHeight{0};
    std::atomic<bool> m_bRunning{false};
    CSceneList m_scenes;
    BITMAPINFOHEADER m_thumbHeader{};
    int m_nProcessingFps = 5;
    int m_nIntervalStart = 0;
    int m_nIntervalLength = 0;
    std::atomic<int> m_nCurrentFrame{0};
    std::atomic<bool> m_bStop{false};
    CEventHub m_eventHub;
    CAutoResetEvent m_startEvent{m_eventHub};
    CAutoResetEvent m_quitEvent{m_eventHub};
    CAutoResetEvent m_doneEvent{m_eventHub};
    bool m_bHasAudio = false;
    bool m_bSaveAudio = true;
    bool m_bSaveVideo = true;
    bool m_bAutoStart = true;
    bool m_bLivePreview = true;
    bool m_bKeepSceneImages = true;
    std::size_t m_nRecycleSize = 0; // size of the full-size pictures the worker hands on
    bool m_bExactCuts = false;
    bool m_bCutGuards = false;
    int m_nMinSceneLength = 0;
    float m_fDistance = 100.0f; // the threshold of the latest Start, for the refinements
    CCutRefiner m_refiner;      // the worker's, during a run
    bool m_bWaitCursor = false; // the save progress callback's wait cursor
    std::function<void(const FrameRecord&)> m_frameObserver;

    // Kept by the worker from run to run.
    long m_nProcessedFrames = 0;
    long m_nNextScene = 0;
    bool m_bFreshRunDone = false;
    RunOutcome m_lastRun;

    std::thread m_worker;
};
