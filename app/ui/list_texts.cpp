/*
 * Builds the list's user-facing strings from plain values: menu labels, the count with its
 * tooltip, the sort chip and the empty-state texts. Each function chooses its wording from the
 * cases below.
 */
#include "ui/list_texts.h"

#include <cctype>

namespace oq {

std::string_view labelOf(ProcessAction action) {
  switch (action) {
    case ProcessAction::exportRows: return "Export";
    case ProcessAction::copyDestinations: return "Copy destinations";
    case ProcessAction::showOnly: return "Show only this app";
    case ProcessAction::showInFolder: return "Show in Folder";
    case ProcessAction::quit: return "Quit";
    case ProcessAction::kill: return "Kill";
    case ProcessAction::block: return "Block";
    case ProcessAction::unblock: return "Unblock";
  }
  // Reached only for a value outside the enum, which gets an empty label.
  return "";
}

std::string_view trimmedSearch(std::string_view search) {
  // The cast to unsigned char keeps std::isspace defined for bytes above 127.
  const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!search.empty() && space(search.front())) search.remove_prefix(1);
  while (!search.empty() && space(search.back())) search.remove_suffix(1);
  // The result is a view into the caller's string and is valid only as long as that string.
  return search;
}

ListCount listCount(int shown, int total, bool defaultOrder, bool searching, bool filtered) {
  const std::string suffix = defaultOrder ? ", most active first" : "";
  // A total at or below the shown count means nothing is hidden: no tooltip, and no text at all
  // for zero rows.
  if (total <= shown) {
    if (shown == 0) return {};
    return {std::to_string(shown) + (shown == 1 ? " app" : " apps") + suffix, {}};
  }
  // For example, with 3 of 12 shown, searching and in the default order, this gives "3 of 12, most
  // active first" and the tooltip "9 apps are hidden by the search".
  const int hidden = total - shown;
  // Any case other than search alone or search with a filter is worded as the filter.
  const char* what = searching && filtered ? "search and filter" : searching ? "search" : "filter";
  return {std::to_string(shown) + " of " + std::to_string(total) + suffix,
          std::to_string(hidden) + (hidden == 1 ? " app is" : " apps are") + " hidden by the " + what};
}

std::string sortChipText(SortColumn column) {
  switch (column) {
    case SortColumn::name: return "Sorted by name";
    case SortColumn::out: return "Sorted by bytes out";
    case SortColumn::inbound: return "Sorted by bytes in";
    case SortColumn::sentTo: return "Sorted by where it went";
  }
  return "";
}

EmptyState emptyStateFor(std::string_view search, bool filtered, Period period) {
  // A search of only white space counts as no search.
  const std::string_view terms = trimmedSearch(search);
  const std::string recorded = "Traffic is still being recorded.";
  if (!terms.empty() && filtered) {
    return {"No apps match the search and filter", recorded, "Clear search (Esc)", EmptyState::Action::clearSearch};
  }
  if (!terms.empty()) {
    return {"No apps match \"" + std::string(terms) + "\"", recorded, "Clear search (Esc)",
            EmptyState::Action::clearSearch};
  }
  if (filtered) return {"No apps match the filter", recorded, "Show everything", EmptyState::Action::showEverything};
  std::string line = "The first connection will appear here.";
  // For a limited period the line becomes "in " followed by the period's label in lower case,
  // replacing the first-connection hint.
  if (period != Period::all) {
    line = "in ";
    for (const char c : labelOf(period)) line += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return {"Nothing has sent or received yet", line, {}, EmptyState::Action::none};
}

}  // namespace oq
