#pragma once
// The network filter's state as App knows it, and the rules App applies to it: what to ask of the
// host so that blocking can work, what to explain to the user, and what the window shows as
// blocked. No channel and no Qt here; FilterControl does the talking.

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace oq {

// In this order; on the channel each state travels as its name.
enum class FilterState {
  unknown = 0,
  notInApplications = 1,
  notInstalled = 2,
  installing = 3,
  awaitingApproval = 4,
  needsReboot = 5,
  disabled = 6,
  filtering = 7,
  error = 8,
};

inline constexpr std::array<FilterState, 9> kFilterStates = {
    FilterState::unknown,      FilterState::notInApplications, FilterState::notInstalled,
    FilterState::installing,   FilterState::awaitingApproval,  FilterState::needsReboot,
    FilterState::disabled,     FilterState::filtering,         FilterState::error,
};

std::string_view nameOf(FilterState state);
// The state of that exact name (case-sensitive); any other text is unknown.
FilterState filterStateNamed(std::string_view name);

struct FilterStatus {
  FilterState state = FilterState::unknown;
  // The host's explanation, e.g. the system's error text; empty when none. For notInApplications
  // it is the installed program's path; for notInstalled, how an administrator installs the
  // filter's system service when none answers.
  std::string detail;
  bool inApplications = false;

  // Reads the host's status map field by field: a missing or wrongly typed value takes its
  // default (unknown, empty, false), so no map fails.
  static FilterStatus fromChannel(const nlohmann::ordered_json& map);

  // One sentence on the state for the settings panel's blocking section.
  std::string sentence() const;

  bool operator==(const FilterStatus&) const = default;
};

// What to ask of the host so that blocking can work.
enum class FilterNudge { nothing = 0, install = 1, enable = 2 };
FilterNudge filterNudge(FilterState state);

// Whether only an administrator can bring the filter to this user: the user waits for an approval,
// or no system service is installed.
bool needsAdministrator(const FilterStatus& status);

// The explanation the host shows when the user has to act before blocking can work.
struct FilterAlert {
  std::string title;
  std::string message;
  bool opensSettings = false;  // the alert's button leads to where the user approves the filter

  nlohmann::ordered_json toChannel() const;
  bool operator==(const FilterAlert&) const = default;
};
// Absent while the state is still moving (or nothing needs explaining).
std::optional<FilterAlert> filterAlert(const FilterStatus& status);

// The rows the window shows as blocked: all of them while the filter filters, else none.
std::set<std::string> blockedOnScreen(const std::set<std::string>& rows, FilterState state);

}  // namespace oq
