// What the scene views ask of the windows around them: the detection frame (its document's
// scenes, exports and queries), the edit and movie player frames, the main frame's status bar,
// message boxes, dialogs and context menus. The main frame implements it over its three frame
// pointers; a frame that is not registered answers "no" to has...Frame() and its calls are not
// made. All calls happen on the user-interface thread.
#pragma once

#include "detection/CommandIds.h"
#include "detection/MessageBoxStyles.h"
#include "detection/MovieEngine.h"
#include "detection/Scene.h"
#include "platform/wintypes.h"

#include <QPoint>
#include <QSize>
#include <QString>
#include <optional>

class QWidget;

// Command ids the views handle (the main frame's command table holds their texts and keys).
namespace views_cmd = detection_cmd;

// Message-box styles and answers used by the views.
namespace views_mb = detection_mb;

namespace views_text {
constexpr const char* kNoMemory = "There is insuficient memory to complete the operation !";
constexpr const char* kCantUndo = "Can't Undo";
constexpr const char* kCantRedo = "Can't Redo";
constexpr const char* kUndo = "Undo\tCtrl+Z";
constexpr const char* kRedo = "Redo\tCtrl+Y";
constexpr const char* kDetectionSelectionProperties = "Detection View Selection Properties";
constexpr const char* kEditScenesProperties = "Edit View Scenes Properties";
constexpr const char* kEditSelectionProperties = "Edit View Selection Properties";
constexpr const char* kInsertSceneAsk = "This action cannot be undone. Do you want to proceed ?";
constexpr const char* kInsertSceneTitle = "Insert New Scene";
constexpr const char* kPlayerError = "An error occured in Active Movie !";
} // namespace views_text

class IViewHost {
public:
    virtual ~IViewHost() = default;

    // ---- the detection frame (m_pDetectionFrame) and its document
    virtual bool hasDetectionFrame() = 0;
    // The scene list; valid while the detection frame is registered.
    virtual const CSceneList& scenes() = 0;
    virtual QSize frameSize() = 0;                         // WM_GET_FRAME_SIZE
    virtual const BITMAPINFOHEADER& thumbnailHeader() = 0; // WM_GET_THUMBNAIL_HEADER
    // The movie's length, for the last scene's span (0 without a movie).
    virtual int frameCount() { return 0; }
    virtual int durationMs() { return 0; }
    // A reader of the open movie's frames for the views' background decoding of the cells
    // they show; null when there is none (cells keep their preview).
    virtual std::unique_ptr<IFrameReader> newFrameReader() { return nullptr; }
    virtual bool isDetectionRunning() = 0;
    // Status-bar information of a scene; null shows the empty text.
    virtual void showSceneInfo(POSITION scene) = 0; // WM_SHOW_SCENE_INFO
    virtual void saveScene(POSITION scene) = 0;     // WM_SAVE_SCENE
    // A null list means all scenes of the detection document.
    virtual void showScenesProperties(const CPositionList* list, const QString& title) = 0;
    virtual void makeMovie(const CPositionList& list) = 0;             // WM_MAKE_MOVIE
    virtual void saveEditList(const CPositionList& list) = 0;          // WM_SAVE_EDIT_LIST
    virtual void saveAllClips(const CPositionList* list) = 0;          // WM_SAVE_ALL_CLIPS
    virtual void htmlIndex(const CPositionList* list, bool clips) = 0; // WM_HTML_(CLIPS_)INDEX
    // Clears the detection view's selection and inserts a scene at that frame.
    virtual void insertScene(int frame) = 0; // WM_INSERT_SCENE
    virtual QWidget* detectionFrameWindow() = 0;

    // ---- the edit frame (m_pEditFrame)
    virtual bool hasEditFrame() = 0;
    // Shows the edit frame and inserts the scenes there; at a drop point (screen coordinates)
    // or appended when null.
    virtual void addScenesToEdit(const CPositionList& list, const QPoint* screenPoint) = 0;
    virtual QWidget* editFrameWindow() = 0;

    // ---- the movie player frame (m_pPlayerFrame)
    virtual bool hasPlayerFrame() = 0;
    virtual void playScene(POSITION scene) = 0;             // WM_PLAY_SCENE
    virtual void playScenes(const CPositionList& list) = 0; // WM_PLAY_SCENES
    // Shows the player frame standing paused at that frame of the whole movie.
    virtual void showFrameInPlayer(int frame) { (void)frame; }

    // ---- the main frame
    virtual void setMessageText(const QString& text) = 0;
    // Returns the views_mb answer.
    virtual int messageBox(const QString& text, const QString& caption, unsigned style) = 0;
    // The image size dialog with a percentage; empty on Cancel.
    virtual std::optional<int> imageSizeDialog(int percent) = 0;
    // Context menu 147 .. 150 at a screen point, owned by the main window.
    virtual void showContextMenu(int menuId, const QPoint& globalPos) = 0;
    // A view's command state may have changed (re-run the update functions).
    virtual void commandStateChanged() {}
};
