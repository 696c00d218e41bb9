/*
 * Turns the host's filter reports into FilterStatus values and derives from a status the texts and
 * requests App uses. fromChannel and filterStateNamed read the channel's map and state names.
 * sentence and filterAlert build the user's texts, both shaping the host's detail through stopped
 * and installedPath. filterNudge picks what to ask of the host, and blockedOnScreen decides what
 * shows as blocked; nothing here keeps state.
 */
#include "filter/filter_status.h"

#include "rows/row_rule.h"

namespace oq {
namespace {

constexpr std::string_view kAlertTitle = "Blocking needs Ostrel Quillan's filter";

// The host's text as a sentence: trimmed, with a full stop unless it already ends a sentence. An
// empty text stays empty.
std::string stopped(std::string_view text) {
  std::string trimmed(rows::trimWhiteSpace(text));
  if (trimmed.empty()) return trimmed;
  const char last = trimmed.back();
  // For example, "No service" becomes "No service." while "Done!" stays as it is.
  if (last != '.' && last != '!' && last != '?') trimmed += '.';
  return trimmed;
}

// The installed program named in a notInApplications detail, when it names one.
std::string installedPath(const std::string& detail) {
  // Only a detail beginning with '/' counts as a path; anything else names no program and is left
  // out of the texts.
  return !detail.empty() && detail.front() == '/' ? detail : std::string();
}

}  // namespace

std::string_view nameOf(FilterState state) {
  switch (state) {
    case FilterState::unknown: return "unknown";
    case FilterState::notInApplications: return "notInApplications";
    case FilterState::notInstalled: return "notInstalled";
    case FilterState::installing: return "installing";
    case FilterState::awaitingApproval: return "awaitingApproval";
    case FilterState::needsReboot: return "needsReboot";
    case FilterState::disabled: return "disabled";
    case FilterState::filtering: return "filtering";
    case FilterState::error: return "error";
  }
  // Reached only by a value outside the enum's named states.
  return "unknown";
}

FilterState filterStateNamed(std::string_view name) {
  // A linear search over all nine states that compares names exactly, so "Filtering" or an empty
  // name gives unknown.
  for (FilterState state : kFilterStates) {
    if (nameOf(state) == name) return state;
  }
  return FilterState::unknown;
}

FilterStatus FilterStatus::fromChannel(const nlohmann::ordered_json& map) {
  FilterStatus status;
  // A non-object gives the default status; each field is then read on its own, so one bad field
  // leaves the others as read.
  if (!map.is_object()) return status;
  if (auto state = map.find("state"); state != map.end() && state->is_string()) {
    status.state = filterStateNamed(state->get_ref<const std::string&>());
  }
  if (auto detail = map.find("detail"); detail != map.end() && detail->is_string()) {
    status.detail = detail->get<std::string>();
  }
  if (auto in = map.find("inApplications"); in != map.end() && in->is_boolean()) {
    status.inApplications = in->get<bool>();
  }
  return status;
}

std::string FilterStatus::sentence() const {
  switch (state) {
    case FilterState::unknown: return "Checking the filter.";
    case FilterState::notInApplications: {
      // With a path, the sentence names it between commas just before " to block anything."
      const std::string path = installedPath(detail);
      return "Open the installed copy of Ostrel Quillan" + (path.empty() ? "" : ", " + path + ",") +
             " to block anything. The filter does not work for any other copy.";
    }
    case FilterState::notInstalled: {
      const std::string how = stopped(detail);
      // The detail, made a sentence by stopped, follows after one space; without one, the sentence
      // ends at "yet.".
      return "Blocking needs Ostrel Quillan's filter, which is not installed yet." + (how.empty() ? "" : " " + how);
    }
    case FilterState::installing: return "Installing the filter. It needs an administrator's approval.";
    case FilterState::awaitingApproval: return "Waiting for an administrator to approve the filter.";
    case FilterState::needsReboot: return "The filter is installed and starts after you restart this computer.";
    case FilterState::disabled: return "The filter is installed but switched off, so nothing is blocked.";
    case FilterState::filtering: return "The filter is on. Blocked apps are blocked.";
    case FilterState::error:
      // A detail of only spaces reads "The filter reported: " with nothing after it.
      return detail.empty() ? "The filter reported an error." : "The filter reported: " + stopped(detail);
  }
  return {};
}

FilterNudge filterNudge(FilterState state) {
  switch (state) {
    case FilterState::notInstalled:
    case FilterState::awaitingApproval:
    // A waiting approval or an error is met by asking to install again, as when there is no filter
    // at all.
    case FilterState::error: return FilterNudge::install;
    case FilterState::disabled: return FilterNudge::enable;
    case FilterState::unknown:
    case FilterState::notInApplications:
    case FilterState::installing:
    case FilterState::needsReboot:
    case FilterState::filtering: return FilterNudge::nothing;
  }
  return FilterNudge::nothing;
}

bool needsAdministrator(const FilterStatus& status) {
  // The detail is trimmed first, so a notInstalled detail of only spaces does not count as needing
  // an administrator.
  return status.state == FilterState::awaitingApproval ||
         (status.state == FilterState::notInstalled && !rows::trimWhiteSpace(status.detail).empty());
}

nlohmann::ordered_json FilterAlert::toChannel() const {
  nlohmann::ordered_json map = nlohmann::ordered_json::object();
  map["title"] = title;
  map["message"] = message;
  // ordered_json keeps insertion order, so the keys travel as title, message, opensSettings.
  map["opensSettings"] = opensSettings;
  return map;
}

std::optional<FilterAlert> filterAlert(const FilterStatus& status) {
  const std::string title(kAlertTitle);
  switch (status.state) {
    case FilterState::awaitingApproval:
      // Only this alert sets opensSettings.
      return FilterAlert{title,
                         "It is waiting for an administrator's approval. Approve it with an administrator's "
                         "password, then block again.",
                         true};
    case FilterState::notInApplications: {
      const std::string path = installedPath(status.detail);
      return FilterAlert{title,
                         path.empty() ? "It only works with the installed copy of Ostrel Quillan. Open Ostrel Quillan "
                                        "from where it is installed, then block again."
                                      : "It only works with the installed copy of Ostrel Quillan, " + path +
                                            ", not with this one. Open that copy, then block again.",
                         false};
    }
    case FilterState::notInstalled: {
      // Without a detail the filter is on its way in; with one, no system service answers.
      const std::string how = stopped(status.detail);
      // stopped trims the detail, so an empty or whitespace-only one counts as none and gives no
      // alert.
      if (how.empty()) return std::nullopt;
      return FilterAlert{title, "Its system service is not running on this computer. " + how, false};
    }
    case FilterState::needsReboot:
      return FilterAlert{title, "It is installed and starts after you restart this computer. Block again after the restart.",
                         false};
    case FilterState::error: {
      const std::string said = stopped(status.detail);
      return FilterAlert{title,
                         said.empty() ? "The system reported an error while setting it up."
                                      : "The system reported: " + said,
                         false};
    }
    // unknown, installing, disabled and filtering end here, with no alert.
    default: return std::nullopt;
  }
}

std::set<std::string> blockedOnScreen(const std::set<std::string>& rows, FilterState state) {
  return state == FilterState::filtering ? rows : std::set<std::string>{};
}

}  // namespace oq
