/*
 * Tests the list's wording helpers. listCount gives the count line and its tooltip, emptyStateFor
 * gives the title, line, button and action shown when no row is listed, and the last test checks
 * the menu action labels and the sort-chip texts.
 */
#include "ui/list_texts.h"

#include <gtest/gtest.h>

namespace oq {
namespace {

// The text shows "N apps" when all rows are shown and "shown of total" otherwise, with ", most
// active first" appended only for the default order. The tooltip names total minus shown and its
// cause (search, filter or both), uses the singular for 1, and is empty when nothing is hidden.
TEST(ListCount, SaysHowManyAndWhatHidesTheRest) {
  struct Case {
    int shown, total;
    bool defaultOrder, searching, filtered;
    const char* text;
    const char* tooltip;
  };
  const Case cases[] = {
      {0, 0, true, false, false, "", ""},
      {1, 1, true, false, false, "1 app, most active first", ""},
      {12, 12, false, false, false, "12 apps", ""},
      {3, 12, true, true, false, "3 of 12, most active first", "9 apps are hidden by the search"},
      {11, 12, false, false, true, "11 of 12", "1 app is hidden by the filter"},
      {0, 4, true, true, true, "0 of 4, most active first", "4 apps are hidden by the search and filter"},
  };
  for (const Case& c : cases) {
    const ListCount count = listCount(c.shown, c.total, c.defaultOrder, c.searching, c.filtered);
    EXPECT_EQ(count.text, c.text);
    EXPECT_EQ(count.tooltip, c.tooltip);
  }
}

// The search is trimmed before use: " zoom " counts as a search, and "  " counts as none, so only
// the filter is blamed. Inner spaces survive, as in "zoom  call". With no search and no filter,
// the line depends on the period.
TEST(EmptyState, TellsWhyTheListIsEmpty) {
  struct Case {
    const char* search;
    bool filtered;
    Period period;
    EmptyState state;
  };
  // The shared second line whenever a search or filter empties the list.
  const std::string recorded = "Traffic is still being recorded.";
  using enum EmptyState::Action;
  const Case cases[] = {
      {" zoom ", true, Period::all, {"No apps match the search and filter", recorded, "Clear search (Esc)", clearSearch}},
      {" zoom  call ", false, Period::all, {"No apps match \"zoom  call\"", recorded, "Clear search (Esc)", clearSearch}},
      {"  ", true, Period::all, {"No apps match the filter", recorded, "Show everything", showEverything}},
      {"", false, Period::all, {"Nothing has sent or received yet", "The first connection will appear here.", "", none}},
      {"", false, Period::hours24, {"Nothing has sent or received yet", "in last 24 hours", "", none}},
  };
  for (const Case& c : cases) {
    const EmptyState state = emptyStateFor(c.search, c.filtered, c.period);
    EXPECT_EQ(state.title, c.state.title);
    EXPECT_EQ(state.line, c.state.line);
    EXPECT_EQ(state.button, c.state.button);
    EXPECT_EQ(state.action, c.state.action);
  }
}

// Labels of the process actions and the chip text for two sort columns.
TEST(ListTexts, ActionsAndSortChips) {
  EXPECT_EQ(labelOf(ProcessAction::showInFolder), "Show in Folder");
  EXPECT_EQ(labelOf(ProcessAction::copyDestinations), "Copy destinations");
  EXPECT_EQ(labelOf(ProcessAction::exportRows), "Export");
  EXPECT_EQ(sortChipText(SortColumn::sentTo), "Sorted by where it went");
  EXPECT_EQ(sortChipText(SortColumn::inbound), "Sorted by bytes in");
}

}  // namespace
}  // namespace oq
