// Codes of the messages among the windows, command ids, message-box styles and the fixed texts
// the detection document shows. The codes stay those of the message table so that the views and
// the main frame can log and route them by number.
#pragma once

#include "detection/CommandIds.h"
#include "detection/MessageBoxStyles.h"

namespace detection_msg {

// Windows leaves the numbers from 0x400 up to an application's own window classes, so each code
// below is this base plus an offset: WM_GET_THRESHOLD is 0x400 + 0x0D = 0x40D.
constexpr unsigned WM_USER = 0x400;
constexpr unsigned WM_PLAY_SCENE = WM_USER + 0x00;
constexpr unsigned WM_PLAY_SCENES = WM_USER + 0x01;
constexpr unsigned WM_ADD_SCENES_TO_EDIT = WM_USER + 0x02;
constexpr unsigned WM_CLEAR_EDIT = WM_USER + 0x03;
constexpr unsigned WM_SAVE_SCENE = WM_USER + 0x04;
constexpr unsigned WM_GET_FRAME_SIZE = WM_USER + 0x05;
// 0x406 is not used.
constexpr unsigned WM_SHOW_SCENES_PROPERTIES = WM_USER + 0x07;
// The offsets are hexadecimal and go on after the gap: 0x08 gives 0x408, 0x0A gives 0x40A and 0x10
// gives 0x410, so the last two digits of a logged number are the offset.
constexpr unsigned WM_GET_THUMBNAIL_HEADER = WM_USER + 0x08;
constexpr unsigned WM_GET_SCENE_BITS = WM_USER + 0x09;
constexpr unsigned WM_SHOW_SCENE_INFO = WM_USER + 0x0A;
constexpr unsigned WM_SHOW_MOVIE_PLAYER = WM_USER + 0x0B;
constexpr unsigned WM_SHOW_DETECTION_VIEW = WM_USER + 0x0C;
constexpr unsigned WM_GET_THRESHOLD = WM_USER + 0x0D;
constexpr unsigned WM_HTML_INDEX = WM_USER + 0x0E;
constexpr unsigned WM_HTML_CLIPS_INDEX = WM_USER + 0x0F;
constexpr unsigned WM_SAVE_ALL_CLIPS = WM_USER + 0x10;
constexpr unsigned WM_SCENES_CHANGED = WM_USER + 0x11;
constexpr unsigned WM_SAVE_EDIT_LIST = WM_USER + 0x12;
constexpr unsigned WM_MAKE_MOVIE = WM_USER + 0x13;
constexpr unsigned WM_DETECTION_STARTED = WM_USER + 0x14;
constexpr unsigned WM_DETECTION_ENDED = WM_USER + 0x15;
constexpr unsigned WM_GET_SCENE_FIRST_FRAME = WM_USER + 0x16;
constexpr unsigned WM_GET_SCENE_LAST_FRAME = WM_USER + 0x17;
// The highest code of the table, 0x418. A new message needs an offset no other line uses, since
// routing by number cannot tell two equal codes apart.
constexpr unsigned WM_INSERT_SCENE = WM_USER + 0x18;

} // namespace detection_msg

// The texts the detection document and its worker show.
namespace detection_text {
constexpr const char* kWorkerNoDocument =
    "An unrecoverable error occurred while starting the detection background procedure!";
constexpr const char* kNoMemoryBitmap = "Error creating new bitmap: Not enough memory!";
// The argument must be a long, not an int, to match %ld. The doubled %% prints one percent sign,
// so 42 gives "Scenora - 42% Complete".
constexpr const char* kTitleProgress = "Scenora - %ld%% Complete";
constexpr const char* kTitle = "Scenora";
constexpr const char* kTitleMovie = "Scenora - %s";
// Takes three longs in this order: percentage, processed frames, detected scenes. Swapping them
// still compiles and shows wrong figures.
constexpr const char* kDetectProgress = "Detecting Cuts: %ld%% Complete, %ld Processed Frames, "
                                        "%ld Detected Scenes (Press Esc to Stop)";
constexpr const char* kDetectionStopped = "Detection Stopped !";
constexpr const char* kOpenVideoError = "Error opening video stream !";
// A %s here and below needs a C string, so a std::string has to be passed through c_str().
constexpr const char* kNotARegularFile =
    "%s is not a regular file: only movie files can be opened.";
constexpr const char* kSceneAlready = "This scene is already in the detection view !";
// Three longs again: scene, frame and time in milliseconds. A time in seconds would be shown under
// the wrong unit.
constexpr const char* kSceneInfo = "Scene: %ld, Frame: %ld, Time: %ld msec (Double Click to Play)";
constexpr const char* kScenesPropertiesTitle = "Detection View Scenes Properties";
// In a Windows menu the tab parts the label from the key name, which is drawn in a column of its
// own; the key must follow the tab for that layout.
constexpr const char* kStartText = "Start\tRet";
constexpr const char* kContinueText = "Continue\tRet";

constexpr const char* kSaveProgress = "Saving AVI File: %ld%% Complete (Press Esc to Stop)";
constexpr const char* kSaveAborted = "AVI File Save Aborted!";
constexpr const char* kSavingCompleted = "Saving Completed !";
// A filter is a description, a bar, the pattern, and two bars that end the list. Another file type
// would go in as a further pair before the closing bars.
constexpr const char* kAviFilter = "AVI File (*.avi)|*.avi||";
constexpr const char* kSaveAudioAs = "Save Audio As";
constexpr const char* kSaveNewMovieAs = "Save New Movie As";
constexpr const char* kSaveClipsIn = "Save Clips In";
// The file name lands in the middle of this sentence, while the failure texts below put their
// reason at the end.
constexpr const char* kBadSceneExtension = "Could not save scene ! Invalid file extension in %s!";
constexpr const char* kJpegFailed = "Could not save image as jpeg ! %s";
constexpr const char* kCompositeFailed = "Could not save avi ! %s";
constexpr const char* kVideoFailed = "Could not extract scene video stream ! %s";
constexpr const char* kAudioFailed = "Could not extract scene audio stream! %s";
constexpr const char* kExtractAudioFailed = "Could not extract audio ! %s";
constexpr const char* kMakeMovieFailed = "Could not make a new movie: %s";

constexpr const char* kSaveHtmlAs = "Save Html Index As";
constexpr const char* kHtmlFilter = "Html File(*.htm)|*.htm||";
constexpr const char* kSaveEditListAs = "Save Edit List As";
constexpr const char* kTxtFilter = "Txt File(*.txt)|*.txt||";
// The line break sits inside the text, so the box shows two lines whatever its width.
constexpr const char* kHtmlAskImages = "The 1st images of all the viewed scenes will also be saved "
                                       "under\nthis name and in this directory .";
constexpr const char* kHtmlAskClips =
    "The 1st images and AVI of all the viewed scenes will also be "
    "saved under\nthis name and in this directory .";
constexpr const char* kHtmlCompleted = "HTML Index Completed!";
constexpr const char* kPreviewHtml = "Preview HTML...";
constexpr const char* kPreviewEditList = "Preview Edit List...";
constexpr const char* kTimelineFailed = "Could not export the timeline: %s";
constexpr const char* kTimelineExported = "Timeline Exported!";
// The texts from here to kFileOther hold no placeholder and are complete sentences, so they need
// no formatting before they are shown.
constexpr const char* kFileBadPath = "All or part of the path is invalid.";
constexpr const char* kFileTooMany = "The permitted number of open files was exceeded.";
constexpr const char* kFileAccess = "The file could not be accessed.";
constexpr const char* kFileDiskFull = "The disk is full.";
constexpr const char* kFileOther = "There was a file exception during tis operation.";

// Refusals while a run is active (requests through the frame messages are not blocked by the
// menus, so the document refuses them itself).
constexpr const char* kBusyRunning = "Please stop the detection before using the scenes.";
} // namespace detection_text
