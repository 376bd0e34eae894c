// Command ids of the menus, toolbar and accelerators, and the context menu resources. One
// table for every layer: the detection document answers their update rules, the views and the
// main frame route them.
#pragma once

namespace detection_cmd {
// Within one CCommandTable an id must be unique: find returns the first entry whose id matches, so
// a second entry with the same number would neither show its state nor run.
constexpr int ID_FILE_OPEN = 57601;
constexpr int ID_FILE_PRINT = 57607;
constexpr int ID_FILE_PRINT_PREVIEW = 57609;
constexpr int ID_FILE_PRINT_SETUP = 57606;
constexpr int ID_FILE_PAGE_SETUP = 57605;
constexpr int ID_PLAY_MOVIE = 32813;
constexpr int ID_FILE_PROPERTIES = 32780;
// The recent files take four consecutive numbers, so 57617 to 57619 must stay unused by other
// commands; 57618, for example, is the third entry.
constexpr int ID_FILE_MRU_FILE1 = 57616; // entries 1..4 are 57616..57619
constexpr int ID_APP_EXIT = 57665;
constexpr int ID_EDIT_UNDO = 57643;
constexpr int ID_EDIT_REDO = 57644;
constexpr int ID_EDIT_CUT = 57635;
constexpr int ID_EDIT_COPY = 57634;
constexpr int ID_EDIT_PASTE = 57637;
constexpr int ID_EDIT_CLEAR = 57632;
constexpr int ID_EDIT_SELECT_ALL = 57642;
constexpr int ID_VIEW_TOOLBAR = 59392;
constexpr int ID_VIEW_STATUS_BAR = 59393;
constexpr int ID_VIEW_THRESHOLD_BAR = 32774;
constexpr int ID_VIEW_EDIT_VIEW = 32784;
constexpr int ID_VIEW_DETECTION_VIEW = 32785;
constexpr int ID_VIEW_MOVIE_PLAYER = 32783;
constexpr int ID_VIEW_DIFFERENCE_GRAPH = 32850;
constexpr int ID_DETECTION_STOP = 32778;
constexpr int ID_DETECTION_START = 32792;
constexpr int ID_DETECTION_RESTART = 32793;
constexpr int ID_SCENES_PLAY = 32846;
constexpr int ID_SCENES_PLAY_SELECTION = 32838;
constexpr int ID_SCENES_SAVE_AS = 32839;
constexpr int ID_SCENES_SEND_TO_EDIT = 32842;
constexpr int ID_SCENES_PROPERTIES = 32847;
constexpr int ID_SCENES_SELECTION_PROPERTIES = 32845;
constexpr int ID_IMAGESIZE_ORIGINAL = 32771;
constexpr int ID_IMAGESIZE_50 = 32786;
constexpr int ID_IMAGESIZE_25 = 32787;
constexpr int ID_IMAGESIZE_OTHER = 32788;
// The three rate commands act as one radio group in the detection document: its rules compare the
// chosen rate with the movie's own and with 5, so that exactly one of them is marked.
constexpr int ID_FPS_MAXIMUM = 32776;
constexpr int ID_FPS_5 = 32789;
constexpr int ID_FPS_OTHER = 32790;
// These two form a radio pair with opposite marks: the first is on when the interval starts at 0
// and has the movie's full length, the second otherwise.
constexpr int ID_INTERVAL_ALL = 32796;
constexpr int ID_INTERVAL_OTHER = 32797;
constexpr int ID_SAVE_VIDEO = 32829;
constexpr int ID_SAVE_AUDIO = 32830;
constexpr int ID_COMPRESSION_OPTIONS = 32775;
constexpr int ID_EXACT_CUTS = 32851;
constexpr int ID_CUT_GUARDS = 32852;
constexpr int ID_MAKE_MOVIE = 32799;
constexpr int ID_EXTRACT_AUDIO = 32781;
constexpr int ID_SAVE_EDIT_LIST = 32831;
constexpr int ID_SAVE_ALL_CLIPS = 32824;
constexpr int ID_HTML_INDEX = 32814;
constexpr int ID_HTML_CLIPS_INDEX = 32815;
constexpr int ID_EXPORT_TIMELINE = 32853;
constexpr int ID_WINDOW_CASCADE = 57650;
constexpr int ID_WINDOW_TILE_HORZ = 57651;
constexpr int ID_WINDOW_TILE_VERT = 57652;
constexpr int ID_RESTORE_LOCATIONS = 32834;
constexpr int ID_HELP_FINDER = 57667;
constexpr int ID_HELP = 57670;
constexpr int ID_CONTEXT_HELP = 57669;
constexpr int ID_APP_ABOUT = 57664;
constexpr int ID_THRESHOLD_SLIDER = 1000; // prompt only

// Context menus (each the first popup of its menu resource).
constexpr int IDR_DETECTION_SCENE_MENU = 147;
// The menu ids name resources and not commands; they are a separate set from the ids above and
// have to differ from each other.
constexpr int IDR_EDIT_SPACE_MENU = 148;
constexpr int IDR_DETECTION_SPACE_MENU = 149;
constexpr int IDR_EDIT_SCENE_MENU = 150;
} // namespace detection_cmd
