/*
 * Tests how application rows are ordered for the list. sortedIds is a pure sort by a chosen column
 * and direction. Rows whose column values match fall back to their names, and "Sent to" ranks apps
 * by where their traffic went. ListSortState wraps that sort over time. It waits a second between
 * re-sorts and freezes while the pointer hovers or a row is held. It re-sorts at once when the
 * search or filter changes, and it keeps a chosen column's order until that column's inputs
 * change.
 */
#include "ui/list_sort.h"

#include <gtest/gtest.h>

#include "traffic_rows.h"

namespace oq {
namespace {

using test::appRow;
using test::Send;

// Turns the sorted row pointers into their app keys, so each expectation compares as plain
// strings.
std::vector<std::string> keysOf(const std::vector<const AppTraffic*>& rows) {
  std::vector<std::string> keys;
  for (const AppTraffic* row : rows) keys.push_back(row->app.key);
  return keys;
}

// The pointers point into `rows`, so the vector must outlive every use of the result; each test
// keeps its rows in a local that lasts for the whole call.
std::vector<const AppTraffic*> pointers(const std::vector<AppTraffic>& rows) {
  std::vector<const AppTraffic*> result;
  for (const AppTraffic& row : rows) result.push_back(&row);
  return result;
}

// One row with a single DE/DE destination; `rate` drives the default "most active" order, and
// `out`/`in` feed the byte columns.
AppTraffic busy(const std::string& name, double rate, int64_t out = 100, int64_t in = 0) {
  return appRow(name, {{"DE", "DE", "Carrier", out, in}}, rate);
}

// Names compare case-insensitively first and only then as written, so "Alpha" (0x41) comes before
// "alpha" (0x61) and both come before "Beta".
TEST(SortedIds, NameColumnCaseInsensitiveThenAsWritten) {
  const std::vector<AppTraffic> apps{busy("beta", 1), busy("Alpha", 1), busy("gamma", 1), busy("alpha", 1),
                                     busy("Beta", 1)};
  using V = std::vector<std::string>;
  EXPECT_EQ(sortedIds(pointers(apps), {SortColumn::name, false}, map::MapView::location),
            (V{"Alpha", "alpha", "Beta", "beta", "gamma"}));
  // Descending reverses the tie-break too.
  EXPECT_EQ(sortedIds(pointers(apps), {SortColumn::name, true}, map::MapView::location),
            (V{"gamma", "beta", "Beta", "alpha", "Alpha"}));
}

// Rates 5, 5, 9, 1 and out bytes 300, 100, 200, 100 give ties in every column, so each case also
// shows the name fallback.
TEST(SortedIds, KeyColumnsWithTiesByNameInBothDirections) {
  const std::vector<AppTraffic> apps{busy("b", 5, 300, 10), busy("a", 5, 100, 10), busy("C", 9, 200, 30),
                                     busy("B", 1, 100, 20)};
  using V = std::vector<std::string>;
  struct Case {
    ListOrder order;
    V ids;
  };
  // On the out column, B and a tie at 100; B stays before a whether the column runs down or up,
  // just as a stays before b in the rate and inbound ties.
  const Case cases[] = {
      {ListOrder{}, {"C", "a", "b", "B"}},  // by rate, largest first; 5 and 5 by name
      {{SortColumn::out, true}, {"b", "C", "B", "a"}},
      {{SortColumn::out, false}, {"B", "a", "C", "b"}},  // ties stay by name ascending
      {{SortColumn::inbound, true}, {"C", "B", "a", "b"}},
      {{SortColumn::inbound, false}, {"a", "b", "B", "C"}},
  };
  for (const Case& c : cases) EXPECT_EQ(sortedIds(pointers(apps), c.order, map::MapView::location), c.ids);
}

// Descending puts the two US-led apps first (90% before 60%), then the three-country mixes, then
// the all-home, the local-network and the unmapped app.
TEST(SortedIds, SentToGroupsByKindAndShare) {
  const std::vector<AppTraffic> apps{
      appRow("no-chip", {{"??", std::nullopt, "Unmapped", 100, 0}}),
      appRow("local", {{"LOCAL", std::nullopt, "Local network", 100, 0}}),
      appRow("home", {{"DE", "DE", "Carrier", 100, 0}}),
      appRow("mixed-70", {{"DE", "DE", "Carrier", 70, 0}, {"US", "US", "Cloud", 20, 0}, {"CN", "CN", "Tel", 10, 0}}),
      appRow("mixed-40", {{"DE", "DE", "Carrier", 40, 0}, {"US", "US", "Cloud", 30, 0}, {"CN", "CN", "Tel", 30, 0}}),
      appRow("us-60", {{"US", "US", "Cloud", 60, 0}, {"DE", "DE", "Carrier", 40, 0}}),
      appRow("us-90", {{"US", "US", "Cloud", 90, 0}, {"DE", "DE", "Carrier", 10, 0}}),
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(sortedIds(pointers(apps), {SortColumn::sentTo, true}, map::MapView::location),
            (V{"us-90", "us-60", "mixed-40", "mixed-70", "home", "local", "no-chip"}));
  // Ascending reverses the kinds, but applications without a chip stay last.
  EXPECT_EQ(sortedIds(pointers(apps), {SortColumn::sentTo, false}, map::MapView::location),
            (V{"local", "home", "mixed-70", "mixed-40", "us-60", "us-90", "no-chip"}));
}

// Drives one ListSortState across successive arrange calls, with the clock passed in as
// milliseconds so timing is exact.
class ListSortStateTest : public ::testing::Test {
 protected:
  std::vector<std::string> arrange(int64_t nowMs) { return keysOf(state.arrange(apps, inputs, nowMs)); }

  // "idle" has no bytes either way, so arrange leaves it out of the list entirely.
  std::vector<AppTraffic> apps{busy("slow", 1), busy("fast", 9), busy("idle", 0, 0, 0)};
  SortInputs inputs;
  ListSortState state;
};

using Keys = std::vector<std::string>;

// The order last changed at 10,000, so 10,999 keeps it and 11,000 (a full second later) re-sorts
// by the new rates 20 and 9. While hovered, nothing moves and "new" is appended, and ids() reports
// that shown order. Un-hovering re-sorts by 99, 50 and 20.
TEST_F(ListSortStateTest, SettlesForASecondAndNeverUnderThePointer) {
  EXPECT_EQ(arrange(10'000), (Keys{"fast", "slow"}));  // the first build sorts; idle rows are not listed
  apps[0].rate = 20;
  EXPECT_EQ(arrange(10'999), (Keys{"fast", "slow"}));
  EXPECT_EQ(arrange(11'000), (Keys{"slow", "fast"}));

  state.setHover(true);
  apps[1].rate = 50;
  apps.push_back(busy("new", 99));
  EXPECT_EQ(arrange(20'000), (Keys{"slow", "fast", "new"}));  // newcomers wait at the bottom
  EXPECT_EQ(state.ids(), (Keys{"slow", "fast", "new"}));
  state.setHover(false);
  EXPECT_EQ(arrange(20'001), (Keys{"new", "fast", "slow"}));
}

// hold marks "slow" as the row a menu is open on. At 5,002 the list re-sorts by rate (slow 20
// ahead of fast 9), although the hold is still set and only 2 ms have passed, because the filter
// flag changed.
TEST_F(ListSortStateTest, SearchAndFilterResortAtOnceEvenWhileAMenuIsOpen) {
  arrange(0);
  state.hold("slow");
  apps[0].rate = 20;
  inputs.order = ListOrder{SortColumn::name, false};
  EXPECT_EQ(arrange(5'000), (Keys{"fast", "slow"})) << "held: another order waits";
  inputs.search = "s";
  EXPECT_EQ(arrange(5'001), (Keys{"fast", "slow"})) << "by name, at once";
  inputs.search.clear();
  inputs.filtered = true;
  inputs.order = ListOrder{};
  EXPECT_EQ(arrange(5'002), (Keys{"slow", "fast"}));
}

// With bytesOut set to 0, "slow" becomes idle and drops out. The hold then lapses, so the list
// re-sorts straight away to other (1) over fast (0.5), and heldId is empty.
TEST_F(ListSortStateTest, AHeldRowThatGoesAwayReleasesTheOrder) {
  arrange(0);
  state.hold("slow");
  apps[0].bytesOut = 0;
  apps[1].rate = 0.5;
  apps.push_back(busy("other", 1));
  EXPECT_EQ(arrange(5'000), (Keys{"other", "fast"}));
  EXPECT_FALSE(state.heldId());
}

// On the out column, a minute of changed bytes (fast 900) does not move the rows; only a change to
// showLocal, the period or the history range re-sorts. The view counts only once "Sent to" is the
// column.
TEST_F(ListSortStateTest, AChosenColumnKeepsItsOrderUntilItsInputsChange) {
  inputs.order = ListOrder{SortColumn::out, true};
  apps[0].bytesOut = 300;
  EXPECT_EQ(arrange(0), (Keys{"slow", "fast"}));
  apps[1].bytesOut = 900;
  EXPECT_EQ(arrange(60'000), (Keys{"slow", "fast"}));
  inputs.view = map::MapView::jurisdiction;
  EXPECT_EQ(arrange(60'001), (Keys{"slow", "fast"})) << "the view matters to \"Sent to\" only";
  inputs.resortKey.showLocal = true;
  EXPECT_EQ(arrange(60'002), (Keys{"fast", "slow"}));
  apps[0].bytesOut = 5'000;
  inputs.period = Period::hour;
  EXPECT_EQ(arrange(60'003), (Keys{"slow", "fast"}));
  apps[0].bytesOut = 1;
  inputs.resortKey.range = HistoryRange{0, 60'000};
  EXPECT_EQ(arrange(60'004), (Keys{"fast", "slow"}));

  apps[0] = appRow("slow", {{"US", "US", "Cloud", 10, 0}}, 1);
  apps[1] = appRow("fast", {{"IE", "US", "Cloud", 10, 0}}, 9);  // an Irish server of a US operator
  inputs.order = ListOrder{SortColumn::sentTo, true};
  EXPECT_EQ(arrange(60'005), (Keys{"fast", "slow"})) << "by jurisdiction both went to the US: by name";
  inputs.view = map::MapView::location;
  EXPECT_EQ(arrange(60'006), (Keys{"slow", "fast"})) << "by location the Irish server is at home";
}

}  // namespace
}  // namespace oq
