// What the window hands its panes: the selection that counts only while it is on screen, a
// selected operator split out of its application for the map, the selection's label and totals,
// and the hover label.
#include <gtest/gtest.h>

#include "main/window_inputs.h"
#include "traffic_rows.h"
#include "ui/list_columns.h"

namespace oq {
namespace {

using test::appRow;

// Two applications over the period, 1800 bytes out and 180 in all told, but only firefox in the
// live sample; each case below starts from a fresh copy and changes only the search and the
// selection.
WindowFacts facts() {
  WindowFacts f;
  f.rows = std::make_shared<const std::vector<AppTraffic>>(std::vector<AppTraffic>{
      appRow("firefox", {{"US", "US", "Northwind", 1000, 100}, {"DE", "DE", "Rheinhost", 500, 50}}),
      appRow("slack", {{"US", "US", "Northwind", 300, 30}}),
  });
  f.live = std::make_shared<const std::vector<AppTraffic>>(std::vector<AppTraffic>{
      appRow("firefox", {{"US", "US", "Northwind", 10, 1}, {"DE", "DE", "Rheinhost", 5, 0}}),
  });
  f.homeCountry = "DE";
  return f;
}

TEST(WindowInputsTest, SelectionCountsOnlyWhileOnScreen) {
  struct Case {
    const char* what;
    std::string search;
    std::optional<std::string> app, op;
    std::optional<std::string> label;
    size_t selectionRows;
    ByteCounts totals;
  };
  // Slack with Rheinhost matches no row, so the selection falls away and the totals go back to
  // every row; under the search "fire" slack is off screen, so only firefox's 1000 + 500 out and
  // 100 + 50 in remain.
  const std::vector<Case> cases = {
      {"nothing selected: every row", "", std::nullopt, std::nullopt, std::nullopt, 2, {1800, 180}},
      {"an application", "", "slack", std::nullopt, "slack", 1, {300, 30}},
      {"an application and its operator", "", "firefox", "Rheinhost", "firefox \u00b7 Rheinhost", 1, {500, 50}},
      {"an operator it never used", "", "slack", "Rheinhost", std::nullopt, 2, {1800, 180}},
      {"hidden by the search: the rows on screen", "fire", "slack", std::nullopt, std::nullopt, 1, {1500, 150}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WindowFacts f = facts();
    f.search = c.search;
    f.selectedApp = c.app;
    f.selectedOperator = c.op;
    const WindowInputs in = windowInputs(f);
    EXPECT_EQ(in.selectionLabel, c.label);
    EXPECT_EQ(in.selectionRows->size(), c.selectionRows);
    EXPECT_EQ(in.selectionTotals, c.totals);
    // The app handed to the panes is present exactly when a selection label is.
    EXPECT_EQ(in.app.has_value(), c.label.has_value());
  }
}

// Firefox's 1500 bytes out split into its Rheinhost part, 500, placed just before it, and the 1000
// left; the live rows split the same way, giving 5 for the part.
TEST(WindowInputsTest, ASelectedOperatorIsSplitOutInPlaceForTheMap) {
  WindowFacts f = facts();
  f.selectedApp = "firefox";
  f.selectedOperator = "Rheinhost";
  const WindowInputs in = windowInputs(f);
  const std::string id = operatorRowId("firefox", "Rheinhost");
  ASSERT_EQ(in.mapRows->size(), 3u);
  EXPECT_EQ((*in.mapRows)[0].app.key, id);
  EXPECT_EQ((*in.mapRows)[0].bytesOut, 500);
  EXPECT_EQ((*in.mapRows)[1].app.key, "firefox");
  EXPECT_EQ((*in.mapRows)[1].bytesOut, 1000);
  EXPECT_EQ((*in.mapRows)[2].app.key, "slack");
  ASSERT_EQ(in.mapLive->size(), 2u);
  EXPECT_EQ((*in.mapLive)[0].bytesOut, 5);
  EXPECT_EQ(in.selectedRowId, id);
  EXPECT_EQ(in.onScreen->size(), 2u) << "the list keeps its rows whole";
  EXPECT_EQ(in.selectionLive->size(), 1u);
}

TEST(WindowInputsTest, HoverLabelIsACountryNotADestination) {
  EXPECT_EQ(hoverLabel(std::nullopt), std::nullopt);
  EXPECT_EQ(hoverLabel("JP"), "JP");
  // A pair joined by a bar is a destination, not a country, so it gets no label.
  EXPECT_EQ(hoverLabel("JP|US"), std::nullopt);
}

TEST(WindowInputsTest, NoCountryOutlinesNoTable) {
  // With no country picked, the table has no rows to show.
  const WindowFacts f = facts();
  EXPECT_TRUE(tableRows(f, windowInputs(f)).empty());
}

}  // namespace
}  // namespace oq
