#pragma once
// What the settings panel says that depends on something: the notes that name this computer's
// places, the blocked count, the filter's one button, the question before forgetting the known
// processes and the credits of the data the program ships. No Qt.

#include <string>
#include <vector>

#include "filter/filter_status.h"

namespace oq {

// The notes under the rows, as this platform has them.
inline constexpr const char* kThemeNote = "System follows the desktop's appearance setting, and changes with it.";
inline constexpr const char* kMotionNote =
    "System follows the desktop's animation setting. Pulses freeze mid-arc when motion is off; nothing stops "
    "being recorded.";
inline constexpr const char* kRowsNote =
    "Numbers are what each app sent and received in the period on screen; bars are what it is moving now. Drag "
    "the list's edge to widen it.";
inline constexpr const char* kLocalNote =
    "Traffic that never left this computer: a browser talking to a dev server, Docker talking to itself. It is "
    "never counted as sent or received, whichever way this is set.";
inline constexpr const char* kBlockNewNote =
    "An app that has never sent data off this computer is held until you answer its alert: Allow or Block. Only "
    "while the filter is on.";
inline constexpr const char* kResetHistoryQuestion =
    "Delete everything recorded? This cannot be undone. Export a copy first to keep it.";
inline constexpr const char* kNetworkNote =
    "Ostrel Quillan makes no network connections of its own. Only when you choose Check for Updates does it "
    "fetch one page to compare versions.";

// Whether what is recorded survives quitting: it is saved; the latest save failed (it may be
// saved at the next); or nothing is saved this run.
enum class HistoryKept { saved = 0, saveFailing = 1, notSaved = 2 };

// "History is kept on this computer, in FOLDER, and survives quitting. …", as far as it is true.
std::string historyNote(const std::string& dataFolder, HistoryKept kept = HistoryKept::saved);

// A folder as people read it: the home folder's part written "~".
std::string folderForPeople(const std::string& path, const std::string& home);

// The question before the known processes are forgotten.
std::string forgetKnownQuestion(bool blockNewApps);

// "1 process is marked blocked." while filtering; else that the processes will be blocked once
// the filter is on. Empty for no blocked rows.
std::string blockedCountNote(int count, FilterState state);

// The one button the blocking section offers for a state of the filter.
enum class FilterAction { none = 0, install = 1, enable = 2, disable = 3 };
FilterAction filterActionFor(FilterState state);

// The credits of the data the program ships, a line each; the IP database the user installed
// (IPinfo Lite in the data folder) is credited too when it is the one in use.
std::vector<std::string> dataCredits(bool userIpDatabase);

}  // namespace oq
