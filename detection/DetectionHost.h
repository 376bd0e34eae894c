// Everything the detection document asks of windows: the main frame's status bar and title,
// message boxes, file dialogs, the views and the other frames. The GUI implements it over its
// windows and the command-line tool over the terminal. The document calls it on the
// user-interface thread only; the worker reaches it through the document's hand-off.
// Every call has a quiet default so that a host implements only what it shows.
#pragma once

#include "detection/Messages.h"
#include "detection/Scene.h"
#include "platform/wintypes.h"

namespace Quadrel {
class SaveOptionsDialog;
}

#include <optional>
#include <string>
#include <vector>

struct FileDialogRequest {
    std::string title;
    std::string defaultName;
    std::string filter;     // "Description (*.ext)|*.ext||"
    std::string defaultExt; // without the dot
};

struct MovieProperties {
    std::string title;
    std::string path;
    long long fileSize = -1;
    int frameCount = 0;
    int durationMs = 0;
    int fps = 0;
    int width = 0;
    int height = 0;
    bool hasAudio = false;
    unsigned audioSamples = 0;
    unsigned audioDurationMs = 0;
    float audioKHz = 0.0f;
};

struct ScenesProperties {
    std::string title;
    SceneTotals totals;
};

struct ProcessingInterval {
    int start = 0;
    int length = 0;
};

class IDetectionHost {
public:
    virtual ~IDetectionHost() = default;

    // Main frame.
    virtual void setMessageText(const std::string& /*text*/) {}
    virtual void setMainWindowText(const std::string& /*text*/) {}
    virtual bool isMainWindowMinimised() { return false; }
    virtual bool mainWindowExists() { return true; }
    virtual void repaintMainWindow() {}
    virtual void beginWaitCursor() {}
    virtual void endWaitCursor() {}
    // Returns IDOK or IDCANCEL (detection_mb); style is MB_* flags.
    virtual int messageBox(const std::string& /*text*/, unsigned /*style*/) {
        return detection_mb::IDOK;
    }
    virtual int getThreshold() { return 9; } // WM_GET_THRESHOLD
    virtual void detectionStarted() {}       // WM_DETECTION_STARTED
    virtual void detectionEnded() {}         // WM_DETECTION_ENDED
    virtual void showMoviePlayer() {}        // WM_SHOW_MOVIE_PLAYER
    virtual void showDetectionView() {}      // WM_SHOW_DETECTION_VIEW
    virtual void playMovie() {}              // WM_COMMAND "Play Movie"
    // One pending user event during a save: true for Esc or a request to close the main window.
    virtual bool pollSaveAbort() { return false; }

    // Views and other frames.
    virtual void updateAllViews(int /*hint*/) {}  // -1: everything
    virtual void scenesChanged(int /*index*/) {}  // WM_SCENES_CHANGED to the detection view
    virtual void clearEdit() {}                   // WM_CLEAR_EDIT, when the edit frame exists
    virtual void playScene(POSITION /*scene*/) {} // WM_PLAY_SCENE
    virtual void playScenes(const CPositionList& /*scenes*/) {}      // WM_PLAY_SCENES
    virtual void addScenesToEdit(const CPositionList& /*scenes*/) {} // WM_ADD_SCENES_TO_EDIT

    // Dialogs; an empty answer is Cancel.
    virtual std::optional<std::string> saveFileDialog(const FileDialogRequest& /*request*/) {
        return std::nullopt;
    }
    // The chosen folder (without a placeholder file name).
    virtual std::optional<std::string> folderDialog(const std::string& /*title*/) {
        return std::nullopt;
    }
    virtual std::optional<std::string> sceneSaveDialog(int /*scene*/,
                                                       const std::string& /*defaultName*/) {
        return std::nullopt;
    }
    // The compression options dialog (borrowed), or null when the host has none.
    virtual Quadrel::SaveOptionsDialog* saveOptionsDialog() { return nullptr; }
    virtual std::optional<int> processingFpsDialog(int /*current*/) { return std::nullopt; }
    virtual std::optional<ProcessingInterval> intervalDialog(int /*start*/, int /*length*/,
                                                             int /*total*/) {
        return std::nullopt;
    }
    virtual void showMovieProperties(const MovieProperties& /*properties*/) {}
    virtual void showScenesProperties(const ScenesProperties& /*properties*/) {}
    virtual void showPreview(const std::string& /*caption*/, const std::string& /*path*/) {}
};
