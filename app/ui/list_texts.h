#pragma once
// The app list's own texts: its row actions, the row count of the period bar with its tooltip,
// the sort chip and the empty state. No Qt.

#include <optional>
#include <string>
#include <string_view>

#include "history/traffic_history.h"
#include "ui/list_columns.h"

namespace oq {

// What a row's menu offers, in menu order; the label is the menu text.
enum class ProcessAction { exportRows = 0, copyDestinations, showOnly, showInFolder, quit, kill, block, unblock };
std::string_view labelOf(ProcessAction action);

// The count at the right of the period bar, and its tooltip when the search or filter hides some
// applications ("3 of 12, most active first" / "9 apps are hidden by the search").
struct ListCount {
  std::string text;
  std::string tooltip;  // empty when nothing is hidden
};
// `total` is the number of applications before search and filter, `shown` the rows listed.
ListCount listCount(int shown, int total, bool defaultOrder, bool searching, bool filtered);

// "Sorted by name", "Sorted by bytes out", …
std::string sortChipText(SortColumn column);

// What the list says when it lists nothing, and what its button (if any) does.
struct EmptyState {
  enum class Action { none, clearSearch, showEverything };
  std::string title;
  std::string line;
  std::string button;
  Action action = Action::none;
};
EmptyState emptyStateFor(std::string_view search, bool filtered, Period period);

// The search text without white space at either end.
std::string_view trimmedSearch(std::string_view search);

}  // namespace oq
