/*
 * Holds the fixed data behind the menu bar, context menus and toolbar, and hands it out by const
 * reference or pointer. The command table has a row of texts and a key for each id; the layouts
 * name commands by id, so a caller walks a layout and looks up each id with findCommand().
 * promptStatus() and promptTip() then split a row's prompt into its two halves. The data is filled
 * in during static initialisation, so initialisers in other source files must not depend on it;
 * after that, nothing here changes it.
 */
#include "app/Commands.h"

using namespace app_cmd;

namespace {

// In a menu text "&" marks the mnemonic, "&&" shows one ampersand, and the part after the tab only
// displays the key. The key itself comes from the next column, so a changed shortcut has to be
// edited in both; ID_EDIT_CLEAR shows "Del" but its key is spelled "Delete". The recent-file rows
// run from ID_FILE_MRU_FILE1 to ID_FILE_MRU_FILE1 + 3, matching kMaxRecentFiles = 4, so a longer
// list needs more rows and more free consecutive ids. ID_INTERVAL_OTHER is the one row with no
// prompt.
const std::vector<CCommandSpec> kCommands = {
    {ID_FILE_OPEN, "&Open...\tCtrl+O", "Ctrl+O", "Open an existing document\nOpen"},
    {ID_FILE_PRINT, "&Print...\tCtrl+P", "Ctrl+P", "Print the active document\nPrint"},
    {ID_FILE_PRINT_PREVIEW, "Print Pre&view", "", "Display full pages\nPrint Preview"},
    {ID_FILE_PRINT_SETUP, "P&rint Setup...", "",
     "Change the printer and printing options\nPrint Setup"},
    {ID_FILE_PAGE_SETUP, "Page Set&up...", "", "Change the printing options\nPage Setup"},
    {ID_PLAY_MOVIE, "Play &Movie\tF7", "F7", "Plays the currently opened movie\nPlay Movie"},
    {ID_FILE_PROPERTIES, "Prope&rties...", "",
     "Shows the properties of the currently opened movie\nProperties"},
    {ID_FILE_MRU_FILE1, "Recent File", "", "Open this document\nRecent File"},
    {ID_FILE_MRU_FILE1 + 1, "", "", "Open this document\nRecent File"},
    {ID_FILE_MRU_FILE1 + 2, "", "", "Open this document\nRecent File"},
    {ID_FILE_MRU_FILE1 + 3, "", "", "Open this document\nRecent File"},
    {ID_APP_EXIT, "E&xit", "", "Quit the application; prompts to save documents\nExit"},
    {ID_EDIT_UNDO, "&Undo\tCtrl+Z", "Ctrl+Z", "Undo the last action\nUndo"},
    {ID_EDIT_REDO, "&Redo\tCtrl+Y", "Ctrl+Y", "Redo the previously undone action\nRedo"},
    {ID_EDIT_CUT, "Cu&t\tCtrl+X", "Ctrl+X", "Cut the selection and put it on the Clipboard\nCut"},
    {ID_EDIT_COPY, "&Copy\tCtrl+C", "Ctrl+C",
     "Copy the selection and put it on the Clipboard\nCopy"},
    {ID_EDIT_PASTE, "&Paste\tCtrl+V", "Ctrl+V", "Insert Clipboard contents\nPaste"},
    {ID_EDIT_CLEAR, "&Delete\tDel", "Delete", "Erase the selection\nErase"},
    {ID_EDIT_SELECT_ALL, "Select A&ll\tCtrl+A", "Ctrl+A", "Select the entire document\nSelect All"},
    {ID_VIEW_TOOLBAR, "&Toolbar", "", "Show or hide the toolbar\nToggle ToolBar"},
    {ID_VIEW_STATUS_BAR, "&Status Bar", "", "Show or hide the status bar\nToggle StatusBar"},
    {ID_VIEW_THRESHOLD_BAR, "Thre&shold Bar", "",
     "Show or hide the threshold bar\nToggle Threshold Bar"},
    {ID_VIEW_EDIT_VIEW, "&Edit View\tCtrl+E", "Ctrl+E",
     "Shows or hides the Edit View window\nEdit View"},
    {ID_VIEW_DETECTION_VIEW, "&Detection View\tCtrl+D", "Ctrl+D",
     "Shows or hides the Detection View window\nDetection View"},
    {ID_VIEW_MOVIE_PLAYER, "&Movie Player\tCtrl+M", "Ctrl+M",
     "Shows or hides the Movie Player window\nMovie Player"},
    {ID_VIEW_DIFFERENCE_GRAPH, "Difference &Graph\tCtrl+G", "Ctrl+G",
     "Shows or hides the Difference Graph window\nDifference Graph"},
    {ID_DETECTION_STOP, "&Stop\tEsc", "Esc", "Stops the scene detection\nStop Detection"},
    {ID_DETECTION_START, "&Start \tF5", "F5",
     "Starts or continues the scene detection\nStart or Continue Detection"},
    {ID_DETECTION_RESTART, "&Restart\tCtrl+F5", "Ctrl+F5",
     "Restarts the scene detection\nRestart Detection"},
    {ID_SCENES_PLAY, "&Play", "",
     "Plays the scenes of the active view in the movie player\nPlay Scenes "},
    {ID_SCENES_PLAY_SELECTION, "Play &Selection\tCtrl+F7", "Ctrl+F7",
     "Plays the selected scenes in the movie player\nPlay Selection "},
    {ID_SCENES_SAVE_AS, "&Save Scene As ...\tCtrl+S", "Ctrl+S",
     "Saves the selected scene in a new jpeg or avi file\nSave Selected Scene As"},
    {ID_SCENES_SEND_TO_EDIT, "Send To Edit View", "",
     "Sends the selected scenes to the Edit View\nSend To Edit View"},
    {ID_SCENES_PROPERTIES, "Prope&rties...", "",
     "Displays the active view scenes properties\nScenes Properties"},
    {ID_SCENES_SELECTION_PROPERTIES, "Se&lection Properties...", "",
     "Displays the selected scenes properties\nSelection Properties"},
    {ID_IMAGESIZE_ORIGINAL, "Ori&ginal", "",
     "Displays the images at their original size\nRegular Size"},
    {ID_IMAGESIZE_50, "&50% Resized", "",
     "Displays the images at 50%x50% of their original size\n50% Resize"},
    {ID_IMAGESIZE_25, "&25% Resized", "",
     "Displays the images at 25%x25% of their original size\n25% Resize"},
    {ID_IMAGESIZE_OTHER, "&Other Size ...", "",
     "Prompts the user for another image size\nOther Size"},
    {ID_FPS_MAXIMUM, "&Maximum", "", "Sets the processing fps to the movie fps rate\nMaximum FPS"},
    {ID_FPS_5, "&5 FPS", "", "Sets the processing fps to 5\n5 FPS"},
    {ID_FPS_OTHER, "&Other FPS ...", "", "Prompts the user for another processing fps\nOther FPS"},
    {ID_INTERVAL_ALL, "&All Frames", "",
     "Sets the processing interval to all the movie frames\nAll Frames"},
    {ID_INTERVAL_OTHER, "&Other Interval...", "", nullptr},
    {ID_SAVE_VIDEO, "&Video", "", "Toggles the selection of the video stream\nSave Video Stream"},
    {ID_SAVE_AUDIO, "&Audio", "", "Toggles the selection of the audio stream\nSave Audio Stream"},
    {ID_COMPRESSION_OPTIONS, "&Compression Options...", "",
     "Changes the compressions options\nCompression Options"},
    {ID_EXACT_CUTS, "Locate Cuts &Exactly", "",
     "Moves each cut to the frame where the picture changes, between the processed "
     "frames\nLocate Cuts Exactly"},
    {ID_CUT_GUARDS, "Cut &Guards", "",
     "Drops cuts caused by flashes, fades, repeated and flat frames\nCut Guards"},
    {ID_MAKE_MOVIE, "&Make Movie ...", "",
     "Makes a new movie with all the scenes in the Edit View\nMake Movie"},
    {ID_EXTRACT_AUDIO, "Extract &Audio...", "",
     "Extracts the currently opened movie audio\nExtract Audio"},
    {ID_SAVE_EDIT_LIST, "Save &Edit List...", "", "Saves the current edit list\nSave Edit List"},
    {ID_EXPORT_TIMELINE, "Export &Timeline...", "",
     "Exports the Edit View's scenes, or all scenes, as a timeline for editing programs (EDL, "
     "OpenTimelineIO, FCP XML)\nExport Timeline"},
    {ID_SAVE_ALL_CLIPS, "Save All Scenes &Clips...", "",
     "Saves all scene clips in new AVI files\nSave All Scene Clips"},
    {ID_HTML_INDEX, "HTML &Jpeg Index...", "",
     "Generates an HTML index with the thumbnails of all the scenes in the active view\nHTML Jpeg "
     "Index"},
    {ID_HTML_CLIPS_INDEX, "&HTML Jpeg && Clips Index...", "",
     "Generates an HTML index with the clips and thumbnails of all the scenes in the active "
     "view\n HTML Jpeg & Clips Index"},
    {ID_WINDOW_CASCADE, "&Cascade", "", "Arrange windows so they overlap\nCascade Windows"},
    {ID_WINDOW_TILE_HORZ, "&Tile Horizontally", "",
     "Arrange windows as non-overlapping tiles\nTile Windows"},
    {ID_WINDOW_TILE_VERT, "&Tile Vertically", "",
     "Arrange windows as non-overlapping tiles\nTile Windows"},
    {ID_RESTORE_LOCATIONS, "&Restore Locations", "",
     "Restores the windows to their default locations\nRestore Locations"},
    {ID_HELP_FINDER, "&Help Topics", "", "List Help topics\nHelp Topics"},
    {ID_HELP, "", "F1", "Display help for current task or command\nHelp"},
    {ID_CONTEXT_HELP, "", "Shift+F1",
     "Display help for clicked on buttons, menus and windows\nHelp"},
    {ID_APP_ABOUT, "&About Scenora...", "",
     "Display program information, version number and copyright\nAbout"},
    {ID_THRESHOLD_SLIDER, "", "", "Sets the detection threshold\nThreshold"},
};

using E = CMenuEntry;
// A default entry: id 0, no text and an empty sub list. It is defined above the layouts because
// they copy it while they are being built, and objects in one source file are initialised in order
// of definition.
const E kSep{};

// Popups have id 0 like separators and differ from them by their filled sub list, so a popup left
// without items would be read as a separator. Plain commands give only their id and take their
// text from kCommands, which keeps the wording in one place. Popups nest: "&Options" holds further
// popups such as "Image &Size". Of the recent-file ids only the first stands here, marking where
// that group belongs.
const std::vector<CMenuEntry> kMainMenu = {
    {0,
     "&File",
     {{ID_FILE_OPEN},
      kSep,
      {ID_FILE_PRINT},
      {ID_FILE_PRINT_PREVIEW},
      kSep,
      {ID_FILE_PRINT_SETUP},
      {ID_FILE_PAGE_SETUP},
      kSep,
      {ID_PLAY_MOVIE},
      {ID_FILE_PROPERTIES},
      kSep,
      {ID_FILE_MRU_FILE1},
      kSep,
      {ID_APP_EXIT}}},
    {0,
     "&Edit",
     {{ID_EDIT_UNDO},
      {ID_EDIT_REDO},
      kSep,
      {ID_EDIT_CUT},
      {ID_EDIT_COPY},
      {ID_EDIT_PASTE},
      {ID_EDIT_CLEAR},
      kSep,
      {ID_EDIT_SELECT_ALL}}},
    {0,
     "&View",
     {{ID_VIEW_TOOLBAR},
      {ID_VIEW_STATUS_BAR},
      {ID_VIEW_THRESHOLD_BAR},
      kSep,
      {ID_VIEW_EDIT_VIEW},
      {ID_VIEW_DETECTION_VIEW},
      {ID_VIEW_MOVIE_PLAYER},
      {ID_VIEW_DIFFERENCE_GRAPH}}},
    {0, "&Detect", {{ID_DETECTION_STOP}, {ID_DETECTION_START}, {ID_DETECTION_RESTART}}},
    {0,
     "&Scenes",
     {{ID_SCENES_PLAY},
      {ID_SCENES_PLAY_SELECTION},
      {ID_SCENES_SAVE_AS},
      {ID_SCENES_SEND_TO_EDIT},
      kSep,
      {ID_SCENES_PROPERTIES},
      {ID_SCENES_SELECTION_PROPERTIES}}},
    {0,
     "&Options",
     {{0,
       "Image &Size",
       {{ID_IMAGESIZE_ORIGINAL}, {ID_IMAGESIZE_50}, {ID_IMAGESIZE_25}, {ID_IMAGESIZE_OTHER}}},
      {0, "Processing FPS", {{ID_FPS_MAXIMUM}, {ID_FPS_5}, {ID_FPS_OTHER}}},
      {0, "Processing &Interval", {{ID_INTERVAL_ALL}, {ID_INTERVAL_OTHER}}},
      kSep,
      {0, "&Streams To Save", {{ID_SAVE_VIDEO}, {ID_SAVE_AUDIO}}},
      {ID_COMPRESSION_OPTIONS},
      kSep,
      {ID_EXACT_CUTS},
      {ID_CUT_GUARDS}}},
    {0,
     "&Tools",
     {{ID_MAKE_MOVIE},
      {ID_EXTRACT_AUDIO},
      kSep,
      {ID_SAVE_EDIT_LIST},
      {ID_EXPORT_TIMELINE},
      {ID_SAVE_ALL_CLIPS},
      kSep,
      {ID_HTML_INDEX},
      {ID_HTML_CLIPS_INDEX}}},
    {0,
     "&Window",
     {{ID_WINDOW_CASCADE},
      kSep,
      {ID_WINDOW_TILE_HORZ},
      {ID_WINDOW_TILE_VERT},
      kSep,
      {ID_RESTORE_LOCATIONS}}},
    {0, "&Help", {{ID_HELP_FINDER}, kSep, {ID_APP_ABOUT}}},
};

// Context menu items bring their own text, because wording and mnemonic can differ from the menu
// bar: this list has "&Play Selection" where kCommands has "Play &Selection". A shortcut shown
// here is a further copy of the one in kCommands and must be changed along with it. These commands
// work on the selected scenes.
const std::vector<CMenuEntry> kContext147 = {
    {ID_SCENES_PLAY_SELECTION, "&Play Selection \tCtrl+F7 "},
    kSep,
    {ID_SCENES_SAVE_AS, "&Save Scene As...\tCtrl+S"},
    {ID_SCENES_SEND_TO_EDIT, "Send &To Edit View"},
    kSep,
    {ID_SCENES_SELECTION_PROPERTIES, "Selection Prope&rties..."},
};
// Commands for a whole list of scenes rather than a selection. It differs from menu 149 in
// offering Make Movie and Save Edit List where that one has Extract Audio.
const std::vector<CMenuEntry> kContext148 = {
    {ID_SCENES_PLAY, "&Play"},
    kSep,
    {ID_MAKE_MOVIE, "&Make Movie ..."},
    {ID_SAVE_EDIT_LIST, "Save &Edit List..."},
    {ID_SAVE_ALL_CLIPS, "Save All Scenes &Clips..."},
    kSep,
    {ID_HTML_INDEX, "HTML &Jpeg Index..."},
    {ID_HTML_CLIPS_INDEX, "&HTML Jpeg && Clips Index..."},
    kSep,
    {ID_SCENES_PROPERTIES, "Prope&rties..."},
};
// The entries shared with menu 148 are written out in both lists, so a change to a shared text or
// to the order has to be made twice.
const std::vector<CMenuEntry> kContext149 = {
    {ID_SCENES_PLAY, "&Play"},
    kSep,
    {ID_EXTRACT_AUDIO, "Extract &Audio..."},
    {ID_SAVE_ALL_CLIPS, "Save All Scenes &Clips..."},
    kSep,
    {ID_HTML_INDEX, "HTML &Jpeg Index..."},
    {ID_HTML_CLIPS_INDEX, "&HTML Jpeg && Clips Index..."},
    kSep,
    {ID_SCENES_PROPERTIES, "Prope&rties..."},
};
// Combines the clipboard commands with those for selected scenes. Unlike menu 147 it has no Send
// To Edit View entry. "Delete" has no mnemonic here, while the same command is "&Delete" in the
// Edit menu.
const std::vector<CMenuEntry> kContext150 = {
    {ID_EDIT_CUT, "Cu&t\tCtrl+X"},
    {ID_EDIT_COPY, "&Copy\tCtrl+C"},
    {ID_EDIT_PASTE, "&Paste\tCtrl+V"},
    {ID_EDIT_CLEAR, "Delete\tDel"},
    kSep,
    {ID_SCENES_PLAY_SELECTION, "&Play Selection\tCtrl+F7 "},
    kSep,
    {ID_SCENES_SAVE_AS, "&Save Scene As...\tCtrl+S"},
    kSep,
    {ID_SCENES_SELECTION_PROPERTIES, "Selection Prope&rties..."},
};

// A flat list of ids, with 0 as the separator in place of kSep. A button has no text of its own
// here, so each id needs a row in kCommands for its tooltip and status text to be found. The order
// is independent of the menus: Start comes before Stop here, but after it in the Detect menu.
const std::vector<int> kToolbar = {
    ID_FILE_OPEN,
    0,
    ID_FILE_PRINT,
    0,
    ID_EDIT_CUT,
    ID_EDIT_COPY,
    ID_EDIT_PASTE,
    0,
    ID_EDIT_UNDO,
    ID_EDIT_REDO,
    0,
    ID_DETECTION_START,
    ID_DETECTION_STOP,
    ID_DETECTION_RESTART,
    0,
    ID_SCENES_PLAY,
    ID_SCENES_PLAY_SELECTION,
    0,
    ID_SCENES_PROPERTIES,
    ID_SCENES_SELECTION_PROPERTIES,
    0,
    ID_APP_ABOUT,
};

} // namespace

// Rows come in the order they are written above. The reference stays valid until the program's
// static objects are destroyed, so callers need no copy.
const std::vector<CCommandSpec>& commandTable() {
    return kCommands;
}

// Scans the table from the top, so if an id were entered twice the first row would win and the
// second would never be found here. The result points into kCommands and must not be deleted.
const CCommandSpec* findCommand(int id) {
    for (const CCommandSpec& c : kCommands)
        if (c.id == id)
            return &c;
    // Callers have to test for this before using the row, for instance when an id comes from a
    // layout entry that is a separator or popup.
    return nullptr;
}

QString promptStatus(const CCommandSpec& spec) {
    // A row without a prompt gives an empty string, so callers can use the result without testing
    // the prompt themselves.
    if (!spec.prompt)
        return {};
    // Sections count from 0, so this takes the text before the first newline: "Erase the
    // selection\nErase" gives "Erase the selection". A prompt with no newline comes back whole.
    return QString::fromUtf8(spec.prompt).section(QLatin1Char('\n'), 0, 0);
}

QString promptTip(const CCommandSpec& spec) {
    if (!spec.prompt)
        return {};
    const QString p = QString::fromUtf8(spec.prompt);
    // Only the first newline divides the prompt; a later one would stay in the tooltip. In "Erase
    // the selection\nErase" it is at index 19, so the tooltip starts at index 20 and reads
    // "Erase".
    const int nl = p.indexOf(QLatin1Char('\n'));
    // Without a newline the whole prompt is status text and there is no tooltip. The test is
    // needed because indexOf() then returns -1, and mid(0) would return the complete prompt.
    return nl < 0 ? QString() : p.mid(nl + 1);
}

const std::vector<CMenuEntry>& mainMenu() {
    return kMainMenu;
}

const std::vector<CMenuEntry>& contextMenu(int resourceId) {
    // Static because the function returns a reference: a local or temporary list would be gone by
    // the time the caller reads it.
    static const std::vector<CMenuEntry> none;
    switch (resourceId) {
    case 147:
        return kContext147;
    case 148:
        return kContext148;
    case 149:
        return kContext149;
    case 150:
        return kContext150;
    // An unknown id gives an empty list rather than an error, so a caller that loops over the
    // entries simply finds nothing to add.
    default:
        return none;
    }
}

const std::vector<int>& toolbarButtons() {
    return kToolbar;
}
