// Command ids, the command table (menu texts, keys, prompts) and the menu layouts.
#pragma once

#include "detection/CommandIds.h"

#include <QString>
#include <vector>

namespace app_cmd {
using namespace detection_cmd;

constexpr int kMaxRecentFiles = 4;
} // namespace app_cmd

namespace app_text {
constexpr const char* kAppTitle = "Scenora 2.1"; // strings 128 and 57344
constexpr const char* kIdle = "For Help, press F1";
constexpr const char* kContextHelp = "Select an object on which to get Help";
constexpr const char* kTitleMovie = "Scenora - %1";
constexpr const char* kMovieFilter =
    "Movie Files (*.avi *.mp4 *.m4v *.mov *.mkv *.webm *.ts *.m2ts *.mts *.mpg *.mpeg)";
constexpr const char* kCantUndo = "Can't Undo";
constexpr const char* kCantRedo = "Can't Redo";
constexpr const char* kRecentPlaceholder = "Recent File";
} // namespace app_text

struct CCommandSpec {
    int id;
    const char* text;   // menu item text, "" for key-only commands
    const char* key;    // QKeySequence text, "" for none
    const char* prompt; // status prompt "\n" tooltip, or nullptr
};

// The command table; nullptr for an unknown id.
const CCommandSpec* findCommand(int id);
const std::vector<CCommandSpec>& commandTable();
// The parts of a prompt: before "\n" the status bar text, after it the tooltip.
QString promptStatus(const CCommandSpec& spec);
QString promptTip(const CCommandSpec& spec);

// One menu entry: a command, a separator (id 0, no sub), or a popup (sub not empty).
struct CMenuEntry {
    CMenuEntry() = default;
    CMenuEntry(int id_, const char* text_ = nullptr, std::vector<CMenuEntry> sub_ = {})
        : id(id_), text(text_), sub(std::move(sub_)) {}
    int id = 0;
    const char* text = nullptr; // popups and context items; commands take the table text
    std::vector<CMenuEntry> sub;
};

// The menu bar, popups in order.
const std::vector<CMenuEntry>& mainMenu();
// Context menus 147 .. 150.
const std::vector<CMenuEntry>& contextMenu(int resourceId);
// Toolbar buttons in order; 0 is a separator.
const std::vector<int>& toolbarButtons();
