/*
 * Checks the list's column helpers. Header taps change the sort order, byte counts are shortened
 * to three digits, and the number and bar columns are fitted and placed from the right. The tests
 * also check how a row's latest destinations are judged home or away, and how an app row is split
 * into one sub-row per operator label. test::appRow builds the rows from entries whose first three
 * values match a TrafficDestination and whose last two are bytes out and bytes in.
 */
#include "ui/list_columns.h"

#include <gtest/gtest.h>

#include "traffic_rows.h"

namespace oq {
namespace {

using test::appRow;
using test::Send;

TEST(ListOrder, HeaderClicks) {
  struct Case {
    ListOrder before;
    SortColumn clicked;
    ListOrder after;
  };
  const Case cases[] = {
      {ListOrder{}, SortColumn::out, {SortColumn::out, true}},
      {{SortColumn::out, true}, SortColumn::out, {SortColumn::out, false}},
      {{SortColumn::out, false}, SortColumn::out, {SortColumn::out, true}},
      {{SortColumn::out, true}, SortColumn::name, {SortColumn::name, false}},
      {{SortColumn::name, false}, SortColumn::name, {SortColumn::name, true}},
      {ListOrder{}, SortColumn::inbound, {SortColumn::inbound, true}},
      {{SortColumn::name, true}, SortColumn::sentTo, {SortColumn::sentTo, true}},
  };
  // Tapping a new column sets it with the flag it starts with: true for out, inbound and sentTo,
  // and false for name. Tapping the current column flips the flag.
  for (const Case& c : cases) EXPECT_EQ(c.before.tapped(c.clicked), c.after);
  // The default order has no column and a flag of true.
  EXPECT_EQ(ListOrder{}, (ListOrder{std::nullopt, true}));
}

TEST(CompactBytes, StaysWithinThreeDigitsAndRoundsHalfUp) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0 B"},
      {999, "999 B"},
      {1000, "1.0 KB"},
      {1024, "1.0 KB"},
      {10188, "9.9 KB"},          // 9.949 KB
      {10189, "10 KB"},           // 9.950 KB: past the one-decimal range
      {1536, "1.5 KB"},
      {1126, "1.1 KB"},           // 1.0996 rounds to 1.1
      {11776, "12 KB"},           // 11.5 KB, half rounds up
      {1023487, "999 KB"},
      {1023488, "1.0 MB"},        // 999.5 KB moves to the next unit
      {5 * 1048576, "5.0 MB"},
      {int64_t{3} << 30, "3.0 GB"},
      {int64_t{1} << 40, "1.0 TB"},
      {int64_t{1} << 50, "1.0 PB"},
      {int64_t{2000} << 50, "2000 PB"},  // past the petabytes the number grows
  };
  // Units step by 1024, and a value moves up a unit once it would show 1000 or more. It shows one
  // decimal below 10 and whole numbers from 10, rounding half up. For example, 1023488 bytes is
  // 999.5 KB, which rounds to 1000 and so becomes 1.0 MB. Above PB there is no larger unit, so the
  // number keeps growing.
  for (const auto& [bytes, text] : cases) EXPECT_EQ(compactBytes(bytes), text) << bytes;
}

TEST(ColumnFit, NumbersWinOverBarsWhenShort) {
  struct Case {
    double width;
    RowShows shows;
    ColumnFit fit;
  };
  const Case cases[] = {
      {480, RowShows::both, {true, true}},      // rest 200: numbers (84 left), bars
      {452, RowShows::both, {true, true}},      // 56 left for the bars exactly
      {451, RowShows::both, {true, false}},
      {450, RowShows::both, {true, false}},     // 54 left: no bars
      {450, RowShows::bars, {false, true}},     // numbers not allowed: the bars have 170
      {450, RowShows::numbers, {true, false}},
      {396, RowShows::both, {true, false}},     // rest 116 exactly
      {395, RowShows::both, {false, true}},     // rest 115: no numbers, bars fit
      {335, RowShows::both, {false, false}},    // rest 55
      {1200, RowShows::numbers, {true, false}},
      {1200, RowShows::bars, {false, true}},
  };
  // Going by these cases, the rest is the width less 280. The numbers need 116 of it, and the bars
  // need 56 of what the numbers leave. For example, 452 leaves 172 - 116 = 56, so both fit. With
  // the numbers off, the bars need only 56 of the rest, which 395 (rest 115) gives. RowShows can
  // turn either column off whatever the width.
  for (const Case& c : cases) EXPECT_EQ(fitColumns(c.width, c.shows), c.fit) << c.width;
}

TEST(ColumnSpans, LineUpFromTheRight) {
  // Columns are laid out leftwards from the right edge: the menu ends 16 px in, and the gaps
  // between them are 10 or 6 px. The name ends 10 px before the first column placed.
  const ColumnSpans all = columnSpans(480, {true, true});
  EXPECT_EQ(all.menu, (ColumnSpan{442, 464}));
  EXPECT_EQ(all.chip, (ColumnSpan{362, 442}));
  EXPECT_EQ(all.in, (ColumnSpan{302, 352}));
  EXPECT_EQ(all.out, (ColumnSpan{246, 296}));
  EXPECT_EQ(all.meter, (ColumnSpan{190, 236}));
  EXPECT_EQ(all.nameRight, 180);
  // With neither numbers nor bars, the name runs up to where the in column would end.
  const ColumnSpans none = columnSpans(480, {false, false});
  EXPECT_FALSE(none.meter || none.out || none.in);
  EXPECT_EQ(none.nameRight, 352);
}

TEST(LatestPlace, AwayAsSoonAsOneBucketIsOutsideOrUnplaced) {
  const auto latest = [](std::vector<std::pair<TrafficDestination, int64_t>> entries) {
    DestinationBytes map;
    for (auto& [bucket, bytes] : entries) map.emplace(bucket, bytes);
    return map;
  };
  const TrafficDestination de{"DE", "DE", "Carrier"};
  const TrafficDestination unknown{"??", std::nullopt, "Unmapped"};
  const TrafficDestination usOperatorInIreland{"IE", "US", "Cloud"};
  const TrafficDestination local{"LOCAL", std::nullopt, "Local network"};
  using enum map::MapView;
  // An empty map, or local traffic alone, gives no place. Any bucket with bytes that cannot be
  // placed at home makes the latest place away. Buckets with zero bytes are ignored. The location
  // view judges by the first country and the jurisdiction view by the operator's country, so the
  // Irish bucket with a US operator is home in one view and away in the other.
  EXPECT_EQ(latestPlace(latest({}), location), std::nullopt);
  EXPECT_EQ(latestPlace(latest({{local, 500}}), location), std::nullopt);
  EXPECT_EQ(latestPlace(latest({{de, 10}, {local, 10}}), location), LatestPlace::home);
  EXPECT_EQ(latestPlace(latest({{de, 10}, {unknown, 10}}), location), LatestPlace::away);
  EXPECT_EQ(latestPlace(latest({{de, 10}, {unknown, 0}}), location), LatestPlace::home);  // no bytes: skipped
  EXPECT_EQ(latestPlace(latest({{usOperatorInIreland, 10}}), location), LatestPlace::home);
  EXPECT_EQ(latestPlace(latest({{usOperatorInIreland, 10}}), jurisdiction), LatestPlace::away);
  // Without an operator's country the jurisdiction view cannot place a bucket.
  EXPECT_EQ(latestPlace(latest({{TrafficDestination{"DE", std::nullopt, "AS64500"}, 10}}), jurisdiction),
            LatestPlace::away);
}

TEST(OperatorsOf, OneSubRowPerLabelLargestFirst) {
  const AppTraffic app = appRow("Browser",
                                {{"US", "US", "Cloud", 100, 0},
                                 {"DE", "DE", "Carrier", 400, 0},
                                 {"IE", "US", "Cloud", 100, 100},
                                 {"FR", "FR", "Alpha", 300, 0}},
                                12.0, 9000, {42});
  // Entries are grouped by their label, and the two Cloud entries add to 200 out and 100 in.
  // Groups are ordered by total bytes, largest first, with ties broken by label.
  const std::vector<AppTraffic> subs = operatorsOf(app);
  ASSERT_EQ(subs.size(), 3u);
  // Carrier 400, then Alpha and Cloud tie at 300 and go by label.
  EXPECT_EQ(subs[0].app.name, "Carrier");
  EXPECT_EQ(subs[1].app.name, "Alpha");
  EXPECT_EQ(subs[2].app.name, "Cloud");
  const AppTraffic& cloud = subs[2];
  // A sub-row's key is the app key and label joined by a slash. It carries no process ids, no bar
  // history and no rate.
  EXPECT_EQ(cloud.app.key, "Browser/Cloud");
  EXPECT_TRUE(cloud.app.pids.empty());
  EXPECT_EQ(cloud.bytesOut, 200);
  EXPECT_EQ(cloud.bytesIn, 100);
  EXPECT_EQ(cloud.destinations.size(), 2u);
  EXPECT_EQ(cloud.lastSentTo.size(), 2u);
  EXPECT_EQ(cloud.lastSentMs, 9000);
  EXPECT_EQ(cloud.lastReceivedMs, 9000);
  EXPECT_EQ(subs[1].lastReceivedMs, 0);  // Alpha received nothing
  EXPECT_EQ(cloud.sentBars, std::vector<int64_t>(6, 0));
  EXPECT_EQ(cloud.rate, 0.0);
  EXPECT_EQ(cloud.lastActiveMs, app.lastActiveMs);
  // An app with no destinations has no sub-rows.
  EXPECT_TRUE(operatorsOf(appRow("Idle", {})).empty());
}

TEST(SplitAtOperator, CutsTheTrafficInTwo) {
  const AppTraffic app =
      appRow("Browser", {{"US", "US", "Cloud", 100, 5}, {"DE", "DE", "Carrier", 300, 7}}, 12.0, 9000, {42});
  // The inside part takes the named operator's traffic under a sub-row key but keeps the app's
  // name. The outside part keeps the app's own identity and the rest of the traffic.
  const OperatorSplit split = splitAtOperator(app, "Cloud");
  EXPECT_EQ(split.inside.app.key, "Browser/Cloud");
  EXPECT_EQ(split.inside.app.name, "Browser");
  EXPECT_TRUE(split.inside.app.pids.empty());
  EXPECT_EQ(split.inside.bytesOut, 100);
  EXPECT_EQ(split.inside.bytesIn, 5);
  EXPECT_EQ(split.outside.app, app.app);
  EXPECT_EQ(split.outside.bytesOut, 300);
  EXPECT_EQ(split.outside.lastSentTo.size(), 1u);
  EXPECT_EQ(split.outside.lastSentMs, 0);
  EXPECT_EQ(split.inside.lastActiveMs, 9000);
  EXPECT_EQ(operatorRowId("a/b", "c"), "a/b/c");
}

}  // namespace
}  // namespace oq
