/*
 * Builds the settings panel's sentences that depend on a value: the history note for each save
 * state, a folder written with "~" for the home part, the question before forgetting known
 * processes, the blocked-count note, the single filter action for a filter state, and the credits
 * lines. Each function works only on its arguments and returns a string, a vector or an enum, with
 * no shared state and no Qt.
 */
#include "ui/settings_texts.h"

namespace oq {

// Only the failing and not-saved states return inside the switch; saved breaks out to the final
// return, which also catches any value outside the enum.
std::string historyNote(const std::string& dataFolder, HistoryKept kept) {
  switch (kept) {
    case HistoryKept::saved: break;
    case HistoryKept::saveFailing:
      return "History is kept on this computer, in " + dataFolder +
             ", but the latest save failed: what was recorded since is lost if you quit before a save works. "
             "Export asks where to save.";
    case HistoryKept::notSaved:
      return "History cannot be saved in " + dataFolder +
             " this time: what is recorded is lost when you quit (the message in the window says why). Export asks "
             "where to save.";
  }
  return "History is kept on this computer, in " + dataFolder + ", and survives quitting. Export asks where to save.";
}

// Example: home "/home/u/" becomes base "/home/u"; "/home/u/docs" gives "~/docs", "/home/u" gives
// "~", and "/home/uv" stays as it is because the character after the base is not '/'. An empty or
// "/" home returns the path unchanged, so not every path turns into "~".
std::string folderForPeople(const std::string& path, const std::string& home) {
  if (home.empty() || home == "/") return path;
  const std::string base = home.back() == '/' ? home.substr(0, home.size() - 1) : home;
  if (path == base) return "~";
  if (path.size() > base.size() && path.compare(0, base.size(), base) == 0 && path[base.size()] == '/') {
    return "~" + path.substr(base.size());
  }
  return path;
}

// The second sentence depends on blockNewApps: held until answered, or alerting again on its next
// send.
std::string forgetKnownQuestion(bool blockNewApps) {
  return std::string("Forget which processes have sent data off this computer? ") +
         (blockNewApps ? "Each one is held until you answer its alert." : "Each one alerts again the next time it sends.");
}

// A zero or negative count gives an empty string. Example: 1 while filtering gives "1 process is
// marked blocked."; 3 in any other state gives "3 processes will be blocked once the filter is on.
// Nothing is being dropped."
std::string blockedCountNote(int count, FilterState state) {
  if (count <= 0) return {};
  const std::string n = std::to_string(count);
  if (state == FilterState::filtering) return n + (count == 1 ? " process is" : " processes are") + " marked blocked.";
  return n + (count == 1 ? " process" : " processes") + " will be blocked once the filter is on. Nothing is being dropped.";
}

// An error state offers install, as notInstalled does; states that are in progress or waiting on
// the user offer no button.
FilterAction filterActionFor(FilterState state) {
  switch (state) {
    case FilterState::notInstalled:
    case FilterState::error: return FilterAction::install;
    case FilterState::disabled: return FilterAction::enable;
    case FilterState::filtering: return FilterAction::disable;
    case FilterState::unknown:
    case FilterState::notInApplications:
    case FilterState::installing:
    case FilterState::awaitingApproval:
    case FilterState::needsReboot: return FilterAction::none;
  }
  return FilterAction::none;
}

// False gives two lines; true puts the user's database first and relabels the next line as the
// shipped data, giving three.
std::vector<std::string> dataCredits(bool userIpDatabase) {
  std::vector<std::string> lines;
  if (userIpDatabase) lines.emplace_back("IP data in use: IPinfo Lite, from your file in the data folder, CC BY-SA 4.0.");
  lines.emplace_back(std::string(userIpDatabase ? "Shipped IP data" : "IP data") +
                     ": ip-location-db, from RouteViews, the regional internet registries through the NRO and "
                     "IP Geolocation by DB-IP, CC BY 4.0.");
  lines.emplace_back("Country outlines: Natural Earth, public domain.");
  return lines;
}

}  // namespace oq
