/*
 * Tests for the traffic history: each call to record folds the bytes that samples carry as their
 * own into minute buckets at the given time, then moves minutes more than 24 hours old into their
 * hour and drops hours past the retention. takeChanges drains what a store must write (records,
 * bucket starts, prune horizons, apps, a cleared flag); putBack returns a failed batch to be sent
 * again. query, queryRange, rows and daily read the buckets back. daily depends on the local time
 * zone, so those tests pin one with ZoneGuard. WallClockTrust and the Period helpers are checked
 * at the end.
 */
#include "history/traffic_history.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <tuple>

#include "history/wall_clock.h"
#include "history_fixtures.h"

namespace oq {
namespace {

using testing::ZoneGuard;
using testing::dest;
using testing::liveRow;
using ::testing::ElementsAre;

// Going by the daily tests, the first two fields act as the server's location and the operator's
// jurisdiction; kLan has no jurisdiction, and its bytes never reach a daily total.
const TrafficDestination kCloud = dest("US", "US", "Cloud");
const TrafficDestination kCarrier = dest("DE", "DE", "Carrier");
const TrafficDestination kLan = dest("LOCAL", std::nullopt, "Local network");

// Sat 2026-12-12 12:00:00 UTC, on a minute and an hour boundary.
constexpr int64_t kNow = 1'797'076'800'000;

// Looks only at the first row whose app key matches: returns that row's counts for `d`, or zeros
// if the destination is missing or no row matches. A second row for the same app is never looked
// at.
ByteCounts totalsOf(const std::vector<AppTraffic>& rows, const std::string& app, const TrafficDestination& d) {
  for (const AppTraffic& row : rows) {
    if (row.app.key != app) continue;
    const auto it = row.destinations.find(d);
    return it == row.destinations.end() ? ByteCounts{} : it->second;
  }
  return {};
}

// Keeps the order of the rows as given, so a check on the result also checks the order of the
// answer.
std::vector<std::string> keysOf(const std::vector<AppTraffic>& rows) {
  std::vector<std::string> keys;
  for (const AppTraffic& row : rows) keys.push_back(row.app.key);
  return keys;
}

// The live window keeps a burst for five samples; the history takes it once, from the sample that
// carried it, into that sample's minute, however long the quiet after it lasts.
TEST(TrafficHistoryRecord, RecordsEachSampleOwnBytesOnceInItsMinute) {
  // kNow is on a minute boundary, so kNow + 58'000 falls in the minute starting at kNow and the
  // later quiet samples fall in the next minute. Only the first sample has bytes of its own.
  TrafficHistory history;
  AppTraffic burst = liveRow("a", {{kCloud, {10'000'003, 7}}});
  history.record({burst}, kNow + 58'000);
  burst.sampleBytes = {{0, 0}};  // later samples: the burst is still in the window, nothing new moved
  for (int64_t later = 1; later < 5; ++later) history.record({burst}, kNow + 58'000 + later * 1000);
  // Ten minutes later, in a different minute bucket. This proves the burst was not counted again
  // while the quiet samples were recorded.
  history.record({liveRow("b", {{kCarrier, {3, 0}}})}, kNow + 10 * kMinuteMs + 58'000);

  const HistoryChanges changes = history.takeChanges();
  EXPECT_THAT(changes.minuteRecords, ElementsAre(HistoryRecord{kNow, "a", kCloud, 10'000'003, 7},
                                                 HistoryRecord{kNow + 10 * kMinuteMs, "b", kCarrier, 3, 0}));
  ASSERT_EQ(changes.apps.size(), 2u);
  // lastEventMs moves only with a sample that carries bytes of its own, so it stays at the first
  // sample.
  EXPECT_EQ(changes.apps[0].lastEventMs, kNow + 58'000) << "the quiet samples are no event";
}

TEST(TrafficHistoryRecord, CountsBelowZeroAreNothingAndSumsStopAtTheLargest) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // Rows carrying only the sample's own bytes: no live total could hold these.
  const auto own = [](DestinationTotals bytes) {
    AppTraffic row;
    row.app = {"a", "a App", {}};
    for (const auto& [d, counts] : bytes) row.sampleBytes.push_back(counts);
    row.destinations = std::move(bytes);
    return row;
  };
  TrafficHistory history;
  // The -5 sent counts as 0. The 7 received is kept, and the next sample then pushes it to the
  // cap.
  history.record({own({{kCloud, {-5, 7}}})}, kNow);
  // Same minute as the -5 sample. For the Cloud destination, received is 7 + kMax, which stops at
  // kMax rather than wrapping.
  history.record({own({{kCloud, {kMax, kMax}}, {kCarrier, {kMax, 1}}})}, kNow + 1000);
  history.record({own({{kCloud, {kMax, 1}}, {kCarrier, {kMax, 1}}})}, kNow + kMinuteMs);

  EXPECT_THAT(history.takeChanges().minuteRecords,
              ElementsAre(HistoryRecord{kNow, "a", kCloud, kMax, kMax}, HistoryRecord{kNow, "a", kCarrier, kMax, 1},
                          HistoryRecord{kNow + kMinuteMs, "a", kCloud, kMax, 1},
                          HistoryRecord{kNow + kMinuteMs, "a", kCarrier, kMax, 1}));
  // App totals add up across destinations and minutes and stop at kMax too. For Carrier, received
  // adds 1 + 1 = 2 with no overflow.
  const auto rows = history.query(Period::all, kNow + kMinuteMs, {});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].bytesOut, kMax);
  EXPECT_EQ(rows[0].bytesIn, kMax);
  EXPECT_EQ(rows[0].destinations.at(kCarrier), (ByteCounts{kMax, 2}));
  // rows gives one row per stored minute record: two destinations in each of two minutes.
  EXPECT_EQ(history.rows(Period::all, kNow + kMinuteMs).size(), 4u);
  const auto days = history.daily(std::nullopt, 1, kNow + kMinuteMs, std::nullopt, map::MapView::location);
  EXPECT_EQ(days.back().bytesOut, kMax);
  EXPECT_EQ(days.back().bytesIn, kMax);
  EXPECT_EQ(days.back().homeOut, kMax);
  // Only the Carrier destination counts as home here, so homeIn is its 1 + 1.
  EXPECT_EQ(days.back().homeIn, 2);
  EXPECT_FALSE(days.back().isEmpty());

  // Rolled into their hour, the two minutes stay at the largest count too.
  history.record({}, kNow + kDayMs + 2 * kMinuteMs);
  EXPECT_THAT(history.takeChanges().hourRecords,
              ElementsAre(HistoryRecord{kNow, "a", kCloud, kMax, kMax}, HistoryRecord{kNow, "a", kCarrier, kMax, 2}));
}

TEST(TrafficHistoryRecord, AnAppWithNothingOfItsOwnIsKnownButChangesNothing) {
  TrafficHistory history;
  // The totals show bytes, but the sample's own share is zero. Only the own share counts.
  AppTraffic quiet = liveRow("a", {{kCloud, {2, 2}}});
  quiet.sampleBytes = {{0, 0}};
  history.record({quiet}, kNow);
  EXPECT_TRUE(history.query(Period::all, kNow, {}).empty());
  const HistoryChanges changes = history.takeChanges();
  // Not even an app entry is sent for an app that has moved nothing of its own.
  EXPECT_TRUE(changes.isEmpty());

  // Known all the same: its rows later show its stored name.
  history.record({liveRow("a", {{kCloud, {10, 0}}})}, kNow + 1000);
  const auto rows = history.query(Period::all, kNow + 1000, {});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].app.name, "a App");
  EXPECT_EQ(rows[0].lastActiveMs, kNow + 1000);
}

TEST(TrafficHistoryRecord, SamplesOfOneMinuteShareABucket) {
  TrafficHistory history;
  // Both samples fall in the minute starting at kNow: 1 s and 59.999 s after it.
  history.record({liveRow("a", {{kCloud, {10, 5}}})}, kNow + 1000);
  history.record({liveRow("a", {{kCloud, {10, 5}}, {kLan, {20, 0}}})}, kNow + 59'999);
  const HistoryChanges changes = history.takeChanges();
  EXPECT_THAT(changes.minuteStarts, ElementsAre(kNow));
  EXPECT_THAT(changes.minuteRecords,
              ElementsAre(HistoryRecord{kNow, "a", kCloud, 20, 10}, HistoryRecord{kNow, "a", kLan, 20, 0}));
  ASSERT_EQ(changes.apps.size(), 1u);
  EXPECT_EQ(changes.apps[0].lastEventMs, kNow + 59'999);
}

TEST(TrafficHistoryRecord, AClockThatStepsBackKeepsOneBucketPerStartInOrder) {
  TrafficHistory stepped;
  stepped.record({liveRow("a", {{kCloud, {10, 0}}})}, kNow + 5 * kMinuteMs);
  // A sample dated before the newest bucket still gets its own minute. It does not land in the
  // latest bucket.
  stepped.record({liveRow("b", {{kCloud, {10, 0}}})}, kNow);  // the clock went back five minutes
  stepped.record({liveRow("a", {{kCloud, {10, 0}}})}, kNow + 5 * kMinuteMs + 30'000);
  stepped.record({liveRow("c", {{kCloud, {10, 0}}})}, kNow + 2 * kMinuteMs);

  const HistoryChanges changes = stepped.takeChanges();
  // Bucket starts are reported in ascending order, whatever order the samples came in. The two
  // samples of "a" share the +5 minute bucket: 10 + 10 = 20.
  EXPECT_THAT(changes.minuteStarts, ElementsAre(kNow, kNow + 2 * kMinuteMs, kNow + 5 * kMinuteMs));
  EXPECT_THAT(changes.minuteRecords, ElementsAre(HistoryRecord{kNow, "b", kCloud, 10, 0},
                                                 HistoryRecord{kNow + 2 * kMinuteMs, "c", kCloud, 10, 0},
                                                 HistoryRecord{kNow + 5 * kMinuteMs, "a", kCloud, 20, 0}));
  EXPECT_EQ(stepped.oldestMs(), kNow);
  // queryRange excludes its end: the bucket starting at kNow + 2 min lies outside [kNow + 1 min,
  // kNow + 2 min) and inside [kNow + 2 min, +1 ms).
  EXPECT_TRUE(stepped.queryRange({kNow + kMinuteMs, kNow + 2 * kMinuteMs}, {}).empty());
  EXPECT_THAT(keysOf(stepped.queryRange({kNow + 2 * kMinuteMs, kNow + 2 * kMinuteMs + 1}, {})), ElementsAre("c"));
}

TEST(TrafficHistoryRollUp, KeepsMinutesFor24HoursThenFoldsThemIntoTheirHour) {
  TrafficHistory history;
  // kNow is on an hour boundary, so `old` is both a minute start and an hour start.
  const int64_t old = kNow - kDayMs;  // a minute bucket exactly 24 hours old
  history.record({liveRow("a", {{kCloud, {10, 0}}})}, old);
  history.record({liveRow("a", {{kCloud, {20, 0}}})}, old + kMinuteMs);
  history.takeChanges();

  history.record({}, kNow);
  EXPECT_TRUE(history.takeChanges().isEmpty()) << "24 hours old is still a minute";

  history.record({}, kNow + 1);  // now the first minute is a millisecond too old
  const HistoryChanges changes = history.takeChanges();
  // The minute horizon is now minus 24 hours: kNow + 1 - kDayMs, one millisecond after `old`.
  EXPECT_EQ(changes.pruneMinutesBefore, kNow + 1 - kDayMs);
  EXPECT_THAT(changes.hourStarts, ElementsAre(old));
  // Only the first minute (10 bytes) has passed the horizon. The minute at old + 1 min waits.
  EXPECT_THAT(changes.hourRecords, ElementsAre(HistoryRecord{old, "a", kCloud, 10, 0}));
  EXPECT_TRUE(changes.minuteStarts.empty());

  history.record({}, kNow + kMinuteMs + 1);
  const HistoryChanges next = history.takeChanges();
  // When the second minute folds in, the hour is sent with its whole total of 10 + 20, not just
  // the 20 added.
  EXPECT_THAT(next.hourRecords, ElementsAre(HistoryRecord{old, "a", kCloud, 30, 0})) << "the whole hour is sent";
  EXPECT_EQ(history.oldestMs(), old);
}

TEST(TrafficHistoryRollUp, ShorterRetentionDropsOldHoursAtOnce) {
  TrafficHistory history;
  // One sample a day, from 29 days back to now. With a 30-day retention, all of them stay.
  for (int day = 29; day >= 0; --day) history.record({liveRow("a", {{kCloud, {10, 0}}})}, kNow - day * kDayMs);
  history.takeChanges();
  history.setRetention(30, kNow);
  EXPECT_TRUE(history.takeChanges().isEmpty());

  history.setRetention(7, kNow);
  const HistoryChanges changes = history.takeChanges();
  // The hour horizon is now minus 7 days. The bucket exactly 7 days old stays, so days 7 down to 0
  // remain: 8 × 10 = 80.
  EXPECT_EQ(changes.pruneHoursBefore, kNow - 7 * kDayMs);
  EXPECT_EQ(history.oldestMs(), kNow - 7 * kDayMs);
  EXPECT_EQ(totalsOf(history.query(Period::all, kNow, {}), "a", kCloud).out, 8 * 10);
}

TEST(TrafficHistoryRollUp, WithoutPruningNothingGoesByAgeAndSwitchedOnThePastGoesAtOnce) {
  TrafficHistory history;
  // With pruning off, minutes still fold into hours, but no hour is dropped for its age.
  history.setPruning(false, kNow);
  history.record({liveRow("a", {{kCloud, {10, 0}}})}, kNow);
  // Forty days ahead folds kNow's minute into its hour. With pruning on, it would also drop that
  // hour.
  history.record({liveRow("b", {{kCloud, {20, 0}}})}, kNow + 40 * kDayMs);  // a wall clock set ahead
  history.takeChanges();
  EXPECT_EQ(history.oldestMs(), kNow) << "folded into its hour, but kept";

  history.setPruning(true, kNow + kHourMs);  // the clock put right and trusted again
  EXPECT_TRUE(history.takeChanges().pruneHoursBefore == std::nullopt) << "nothing is past the retention";
  // Turning on pruning while it is already on returns early: no horizon is worked out, even though
  // kNow is now past the retention.
  history.setPruning(true, kNow + 31 * kDayMs);  // no change: nothing runs
  EXPECT_EQ(history.oldestMs(), kNow);
  history.setPruning(false, kNow + 31 * kDayMs);
  history.setPruning(true, kNow + 31 * kDayMs);
  // Turning pruning on again prunes at once, at now minus 30 days: kNow + 31 days - 30 days = kNow
  // + 1 day.
  EXPECT_EQ(history.takeChanges().pruneHoursBefore, kNow + kDayMs);
  // Only hours older than the horizon go, so the bucket dated 40 days ahead stays.
  EXPECT_EQ(totalsOf(history.query(Period::all, kNow + 31 * kDayMs, {}), "b", kCloud).out, 20)
      << "the row dated after now stays";
  EXPECT_EQ(totalsOf(history.query(Period::all, kNow + 31 * kDayMs, {}), "a", kCloud).out, 0);
}

TEST(WallClock, TrustedOnlyAfterAnHourInStepFromTheStartAndFromEveryJump) {
  // kSettle is the span, going by the labels an hour, that wall and own time must advance in step
  // before the wall clock is trusted.
  constexpr int64_t kSettle = WallClockTrust::kSettle.count();
  struct Step {
    int64_t wall, own;
    bool trusted;
    const char* what;
  };
  // Each step gives the wall time and the process's own elapsed time. A jump is any step where the
  // two advance by clearly different amounts. After a jump, the span counts again from that
  // reading.
  const Step steps[] = {
      {kNow, 5'000, false, "the first reading"},
      {kNow + kSettle - 1, 5'000 + kSettle - 1, false, "just short of the hour"},
      {kNow + kSettle + 3'000, 5'000 + kSettle, true, "an hour in step (3 s of slew)"},
      {kNow + kSettle + 31 * kDayMs, 5'000 + kSettle + 1'000, false, "set a month ahead"},
      {kNow + kSettle + 76'000, 5'000 + kSettle + 76'000, false, "put right: a jump too"},
      {kNow + 2 * kSettle + 75'000, 5'000 + 2 * kSettle + 75'000, false, "an hour after the jump ahead"},
      {kNow + 2 * kSettle + 76'000, 5'000 + 2 * kSettle + 76'000, true, "an hour after the jump back"},
      {kNow + 2 * kSettle + 70'000, 5'000 + 2 * kSettle + 77'000, false, "7 s back"},
  };
  WallClockTrust trust;
  for (const Step& step : steps) {
    // note returns the trust after the reading, and trusted() must agree with it.
    EXPECT_EQ(trust.note(step.wall, step.own), step.trusted) << step.what;
    EXPECT_EQ(trust.trusted(), step.trusted) << step.what;
  }
}

TEST(TrafficHistoryQuery, PeriodsAndRangesPickWholeBuckets) {
  TrafficHistory history;
  // More than a day old, so this sample is folded at once into the hour starting at hourStart.
  history.record({liveRow("old", {{kCloud, {10, 0}}})}, kNow - kDayMs - kHourMs);  // rolled into an hour
  history.record({liveRow("recent", {{kCloud, {10, 0}}})}, kNow - 3 * kMinuteMs);
  history.record({liveRow("now", {{kCloud, {10, 0}}})}, kNow);
  const int64_t hourStart = kNow - kDayMs - kHourMs;

  EXPECT_THAT(keysOf(history.query(Period::all, kNow, {})), ElementsAre("old", "recent", "now"));
  // minutes2 at kNow ends before the bucket at kNow - 3 min, which is dropped.
  EXPECT_THAT(keysOf(history.query(Period::minutes2, kNow, {})), ElementsAre("now"));
  EXPECT_THAT(keysOf(history.query(Period::minutes10, kNow, {})), ElementsAre("recent", "now"));
  // A bucket counts for a period if it ends after now minus the period. Here now - 2 min =
  // hourStart + 1 h - 1, and the hour ends 1 ms later. Buckets dated after `now` are listed too.
  EXPECT_THAT(keysOf(history.query(Period::minutes2, hourStart + kHourMs + 2 * kMinuteMs - 1, {})),
              ElementsAre("old", "recent", "now"))
      << "an hour that ends after now - 2 minutes counts";

  // An empty or reversed range selects nothing.
  EXPECT_TRUE(history.queryRange({kNow, kNow}, {}).empty());
  EXPECT_TRUE(history.queryRange({kNow, kNow - 1}, {}).empty());
  EXPECT_THAT(keysOf(history.queryRange({hourStart + kHourMs - 1, hourStart + kHourMs}, {})), ElementsAre("old"));
  // The hour ends at the range's start, and the "recent" minute starts at its end. With the end
  // excluded, neither overlaps.
  EXPECT_TRUE(history.queryRange({hourStart + kHourMs, kNow - 3 * kMinuteMs}, {}).empty());
  EXPECT_EQ(HistoryRange(hourStart, kNow).toString(),
            "HistoryRange(" + std::to_string(hourStart) + ", " + std::to_string(kNow) + ")");
}

TEST(TrafficHistoryQuery, RowsCarryLiveFieldsOrTheRememberedOnes) {
  TrafficHistory history;
  // Sent 10 + 0 = 10, received 5 + 10 = 15 across both destinations.
  AppTraffic a = liveRow("a", {{kCloud, {10, 5}}, {kCarrier, {0, 10}}});
  a.lastSentTo.emplace(kCloud, 10);
  history.record({a, liveRow("b", {{kCarrier, {5, 0}}})}, kNow);

  AppTraffic live = liveRow("b", {});
  live.sentBars = {1, 2, 3, 4, 5, 6};
  live.receivedBars = {6, 5, 4, 3, 2, 1};
  live.lastSentTo.emplace(kCarrier, 1);
  live.lastSentMs = 77;
  live.rate = 2.5;
  // "a" has no live row, so its live fields come back empty or zero. "b" takes them from the live
  // row passed in.
  const auto rows = history.query(Period::hour, kNow, {live});
  ASSERT_EQ(rows.size(), 2u);

  EXPECT_EQ(rows[0].app, (TrafficApp{"a", "a App", {}}));
  EXPECT_EQ(rows[0].bytesOut, 10);
  EXPECT_EQ(rows[0].bytesIn, 15);
  // With no live row, the bars are six zeros rather than empty, while homeBars stays empty.
  EXPECT_EQ(rows[0].sentBars, std::vector<int64_t>(6, 0));
  EXPECT_TRUE(rows[0].homeBars.empty());
  EXPECT_EQ(rows[0].lastActiveMs, kNow);
  EXPECT_EQ(rows[0].lastSentTo, a.lastSentTo) << "remembered from the sample that carried it";
  EXPECT_EQ(rows[0].rate, 0.0);
  ASSERT_EQ(rows[0].destinations.size(), 2u);
  // Destinations are kept in the map's key order, so Cloud comes first here.
  EXPECT_EQ(rows[0].destinations.begin()->first, kCloud);

  EXPECT_EQ(rows[1].sentBars, live.sentBars);
  EXPECT_EQ(rows[1].receivedBars, live.receivedBars);
  EXPECT_EQ(rows[1].lastSentTo, live.lastSentTo);
  EXPECT_EQ(rows[1].lastSentMs, 77);
  EXPECT_EQ(rows[1].rate, 2.5);
}

TEST(TrafficHistoryRows, NewestFirstThenLargestThenByName) {
  TrafficHistory history;
  // All three share the minute at kNow - 1 min. By total, big's 50 leads, and m's 5 + 5 ties z's
  // 10.
  history.record({liveRow("z", {{kCloud, {10, 0}}}), liveRow("m", {{kCloud, {5, 5}}}),
                  liveRow("big", {{kCarrier, {50, 0}}})},
                 kNow - kMinuteMs);
  history.record({liveRow("q", {{kCloud, {5, 0}}})}, kNow);
  const auto rows = history.rows(Period::all, kNow);
  ASSERT_EQ(rows.size(), 4u);
  // A HistoryRow gives bucket start, bucket length, app id, app name, destination, sent and
  // received. The newer minute comes first, even though its total is the smallest.
  EXPECT_EQ(rows[0], (HistoryRow{kNow, kMinuteMs, "q", "q App", kCloud, 5, 0}));
  EXPECT_EQ(rows[1].appId, "big");
  EXPECT_EQ(rows[2].appName, "m App") << "equal totals: by name";
  EXPECT_EQ(rows[3].appName, "z App");
}

TEST(TrafficHistoryChanges, ClearSendsClearedOnceAndPutBackResendsFailedChanges) {
  TrafficHistory history;
  history.record({liveRow("a", {{kCloud, {10, 0}}})}, kNow);
  history.clear();
  EXPECT_EQ(history.oldestMs(), std::nullopt);
  HistoryChanges changes = history.takeChanges();
  // The cleared flag replaces the earlier changes: the minute recorded before clear is not sent.
  EXPECT_TRUE(changes.cleared);
  EXPECT_TRUE(changes.minuteStarts.empty());
  EXPECT_TRUE(history.takeChanges().isEmpty());

  history.record({liveRow("a", {{kCloud, {10, 0}}})}, kNow);
  // One day and one minute later, the first minute folds into its hour. The batch now holds a
  // prune horizon, an hour record and a new minute.
  history.record({liveRow("a", {{kCloud, {10, 0}}})}, kNow + kDayMs + kMinuteMs);  // rolls the first up
  const HistoryChanges failed = history.takeChanges();
  // putBack merges the failed batch into the pending changes, so the next takeChanges sends it
  // again along with "b".
  history.putBack(failed);
  history.record({liveRow("b", {{kCloud, {10, 0}}})}, kNow + kDayMs + kMinuteMs + 1);
  const HistoryChanges again = history.takeChanges();
  EXPECT_EQ(again.pruneMinutesBefore, failed.pruneMinutesBefore);
  EXPECT_EQ(again.hourStarts, failed.hourStarts);
  EXPECT_EQ(again.hourRecords, failed.hourRecords);
  EXPECT_EQ(again.minuteStarts, failed.minuteStarts);
  EXPECT_EQ(again.minuteRecords.size(), failed.minuteRecords.size() + 1);
  ASSERT_EQ(again.apps.size(), 2u);
}

TEST(TrafficHistoryChanges, PutBackKeepsALaterHorizonRecordedMeanwhile) {
  TrafficHistory history;
  history.setRetention(7, kNow);
  const auto at = [&](int64_t nowMs) { history.record({liveRow("a", {{kCloud, {10, 0}}})}, nowMs); };
  at(kNow);
  at(kNow + 2 * kDayMs);
  // At kNow + 8 days, the minute horizon is kNow + 7 days and the 7-day hour horizon is kNow + 1
  // day.
  at(kNow + 8 * kDayMs);  // the hour of kNow falls out of the week
  const HistoryChanges failed = history.takeChanges();
  ASSERT_EQ(failed.pruneMinutesBefore, kNow + 7 * kDayMs);
  ASSERT_EQ(failed.pruneHoursBefore, kNow + kDayMs);

  // At kNow + 10 days, the horizons are kNow + 9 days and kNow + 3 days, both later than the
  // failed batch's.
  at(kNow + 10 * kDayMs);  // before the failed save comes back, later horizons are recorded
  history.putBack(failed);
  const HistoryChanges again = history.takeChanges();
  // For each horizon, the later of the pending and the returned value survives the putBack.
  EXPECT_EQ(again.pruneMinutesBefore, kNow + 9 * kDayMs);
  EXPECT_EQ(again.pruneHoursBefore, kNow + 3 * kDayMs);
}

TEST(TrafficHistoryRestore, RebuildsBucketsAndMarksOnlyTheRollUp) {
  HistorySnapshot snapshot;
  // Each app pairs its identity with its last active time. "b" never had one, so its time is 0.
  snapshot.apps = {{{"a", "Alpha", {}}, kNow - kMinuteMs}, {{"b", "Beta", {}}, 0}};
  snapshot.minutes = {{kNow - kMinuteMs, "a", kCloud, 5, 1},
                      {kNow - kMinuteMs, "a", kCloud, 5, 1},
                      {kNow - 2 * kDayMs, "b", kCarrier, 7, 0}};  // too old for a minute
  snapshot.hours = {{kNow - 3 * kDayMs, "b", kCarrier, 3, 0}};

  TrafficHistory history;
  // A minute older than a day is folded into its hour during the restore. kNow - 2 days is
  // hour-aligned, so that hour starts there.
  history.restore(snapshot, kNow);
  const auto rows = history.query(Period::all, kNow, {});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].app.name, "Beta");
  // The restored hour holds 3, and the folded minute adds 7.
  EXPECT_EQ(rows[0].bytesOut, 10);
  EXPECT_EQ(rows[0].lastActiveMs, 0);
  EXPECT_EQ(rows[1].bytesOut, 10);
  EXPECT_EQ(rows[1].bytesIn, 2);
  EXPECT_EQ(rows[1].lastActiveMs, kNow - kMinuteMs);

  const HistoryChanges changes = history.takeChanges();
  // Restoring marks nothing already stored. Only the hour made by the fold must be written.
  EXPECT_THAT(changes.hourStarts, ElementsAre(kNow - 2 * kDayMs));
  EXPECT_TRUE(changes.minuteStarts.empty());
  EXPECT_TRUE(changes.apps.empty());
}

TEST(TrafficHistoryDaily, CountsLocalDaysWithTheirFilters) {
  ZoneGuard zone("UTC");
  TrafficHistory history;
  // Asked for 7 days, daily returns 7 entries even with nothing recorded, each one empty.
  EXPECT_EQ(history.daily(std::nullopt, 7, kNow, std::nullopt, map::MapView::location).size(), 7u);
  for (const HistoryDay& day : history.daily(std::nullopt, 7, kNow, std::nullopt, map::MapView::location)) {
    EXPECT_TRUE(day.isEmpty());
  }

  const TrafficDestination usServerEuOperator = dest("US", "IE", "Cloud");
  history.record({liveRow("a", {{usServerEuOperator, {100, 50}}, {kLan, {500, 500}}}),
                  liveRow("b", {{kCarrier, {10, 0}}})},
                 kNow - 2 * kDayMs);
  history.record({liveRow("a", {{kCarrier, {20, 0}}})}, kNow);

  const auto all = history.daily(std::nullopt, 3, kNow, std::nullopt, map::MapView::location);
  // Days run oldest first, and each starts at local midnight (UTC here: kNow is noon). On the
  // first day, LAN is left out (100 + 10 sent) and only Carrier is home (10). A day with no
  // traffic still gets its entry.
  EXPECT_THAT(all, ElementsAre(HistoryDay{kNow - 2 * kDayMs - 12 * kHourMs, 110, 50, 10, 0},
                               HistoryDay{kNow - kDayMs - 12 * kHourMs, 0, 0, 0, 0},
                               HistoryDay{kNow - 12 * kHourMs, 20, 0, 20, 0}));
  const auto byOperator = history.daily(std::nullopt, 3, kNow, std::nullopt, map::MapView::jurisdiction);
  // Counted by jurisdiction, the US-located, IE-operated destination counts as home too: 100 + 10
  // sent, 50 received.
  EXPECT_EQ(byOperator[0].homeOut, 110);
  EXPECT_EQ(byOperator[0].homeIn, 50);

  // Two filters: app "a" only, and only destinations named "Cloud". Day 2 then has nothing, since
  // a's bytes there went to Carrier.
  const auto onlyA = history.daily(std::unordered_set<std::string>{"a"}, 3, kNow, std::string("Cloud"),
                                   map::MapView::location);
  EXPECT_EQ(onlyA[0].bytesOut, 100);
  EXPECT_EQ(onlyA[2].bytesOut, 0);
  EXPECT_TRUE(history.daily(std::nullopt, 0, kNow, std::nullopt, map::MapView::location).empty());
}

TEST(TrafficHistoryDaily, FollowsTheLocalCalendarAcrossClockChanges) {
  ZoneGuard zone("Europe/Berlin");
  // 2026-03-29 has 23 hours in Berlin and 2026-10-25 has 25; "now" is noon two days later.
  for (const auto& [what, nowMs, changeDay, hours] :
       {std::tuple{"spring", int64_t{1'774'951'200'000}, int64_t{1'774'738'800'000}, int64_t{23}},
        std::tuple{"autumn", int64_t{1'793'098'800'000}, int64_t{1'792'879'200'000}, int64_t{25}}}) {
    // Three local day starts ending with the day holding nowMs. The first is the day of the clock
    // change, so its length is 23 or 25 hours.
    const std::vector<int64_t> starts = localDayStarts(3, nowMs);
    ASSERT_EQ(starts.size(), 3u) << what;
    EXPECT_EQ(starts[0], changeDay) << what;
    EXPECT_EQ(starts[1] - starts[0], hours * kHourMs) << what;
    EXPECT_EQ(starts[2] - starts[1], 24 * kHourMs) << what;

    // The last minute before the next local midnight still counts to the day of the change.
    TrafficHistory history;
    // One minute before the next local midnight. It must count to the changed day, which would
    // fail if each day were taken as 24 hours.
    history.record({liveRow("a", {{kCarrier, {10, 0}}})}, starts[1] - kMinuteMs);
    history.record({liveRow("a", {{kCarrier, {20, 0}}})}, starts[1]);
    const auto days = history.daily(std::nullopt, 3, nowMs, std::nullopt, map::MapView::location);
    EXPECT_EQ(days[0].bytesOut, 10) << what;
    EXPECT_EQ(days[1].bytesOut, 20) << what;
  }
}

TEST(TrafficHistoryDaily, AnHourBucketCountsForTheDayItStartsIn) {
  ZoneGuard zone("Asia/Kolkata");  // UTC+5:30: hour buckets start at half past local hours
  // Kolkata's half-hour offset puts hour buckets at local 23:30, 00:30 and so on.
  const int64_t midnight = 1'797'013'800'000;  // 2026-12-12 00:00 IST = 2026-12-11 18:30 UTC
  ASSERT_EQ(localDayStarts(1, midnight + kHourMs).front(), midnight);
  const int64_t hourStart = midnight - 30 * kMinuteMs;  // 23:30 IST the day before

  TrafficHistory history;
  history.record({liveRow("a", {{kCarrier, {10, 0}}})}, midnight + 15 * kMinuteMs);  // 00:15 IST
  // More than a day after 00:15 IST, so that minute is folded into the hour starting at 23:30 IST
  // the day before.
  const int64_t later = midnight + kDayMs + 20 * kMinuteMs;                          // rolled into 23:30
  history.record({}, later);
  ASSERT_EQ(history.oldestMs(), hourStart);
  const auto days = history.daily(std::nullopt, 2, later, std::nullopt, map::MapView::location);
  EXPECT_EQ(days[0].dayStartMs, midnight);
  // With two days shown, the first starts at `midnight`. The hour starting 30 minutes earlier is
  // not counted, even though most of it lies inside.
  EXPECT_EQ(days[0].bytesOut, 0) << "the hour starts the day before the first day shown";

  const auto three = history.daily(std::nullopt, 3, later, std::nullopt, map::MapView::location);
  // With three days, the day before `midnight` is shown, and the hour counts there in full.
  EXPECT_EQ(three[0].bytesOut, 10);
  EXPECT_EQ(three[1].bytesOut, 0);
}

// Answers over settled buckets are kept between calls: a history asked after every step must
// answer exactly as one that is asked for the first time.
TEST(TrafficHistoryAnswers, AskingOftenChangesNoAnswer) {
  ZoneGuard zone("Europe/Berlin");
  // A fixed seed makes every run play the same steps.
  std::mt19937 random(11);
  const TrafficDestination destinations[] = {kCloud, kCarrier, kLan, dest("IE", "US", "Cloud")};
  struct Step {
    int what;
    int64_t now;
    std::vector<AppTraffic> sample;
  };
  std::vector<Step> steps;
  // Code 97 flips the retention between 30 and 7 days and 98 clears. Every step then records its
  // sample.
  auto apply = [](TrafficHistory& h, const Step& step) {
    if (step.what == 97) h.setRetention(h.retentionDays() == 30 ? 7 : 30, step.now);
    if (step.what == 98) h.clear();
    h.record(step.sample, step.now);
  };
  // Replays every step so far into a new history, then compares its answers for each query kind
  // with the history asked all along.
  auto sameAnswers = [&](const TrafficHistory& asked, int64_t at) {
    TrafficHistory fresh;
    for (const Step& step : steps) apply(fresh, step);
    const std::vector<AppTraffic> live = {liveRow("b", {})};
    for (const Period period : {Period::all, Period::hour, Period::minutes2}) {
      ASSERT_EQ(asked.query(period, at, live), fresh.query(period, at, live)) << labelOf(period);
    }
    const HistoryRange range{at - 3 * kHourMs, at - kMinuteMs};
    ASSERT_EQ(asked.queryRange(range, {}), fresh.queryRange(range, {}));
    for (const map::MapView view : {map::MapView::location, map::MapView::jurisdiction}) {
      ASSERT_EQ(asked.daily(std::nullopt, 30, at, std::nullopt, view), fresh.daily(std::nullopt, 30, at, std::nullopt, view));
      const std::unordered_set<std::string> onlyA{"a"};
      ASSERT_EQ(asked.daily(onlyA, 7, at, std::string("Cloud"), view), fresh.daily(onlyA, 7, at, std::string("Cloud"), view));
    }
  };

  TrafficHistory asked;
  int64_t now = kNow;
  for (int n = 0; n < 1500; ++n) {
    // `what` picks the step: below 80, up to 40 s forward; 80–84, up to 3 h back; 85–96, 1 h to 2
    // days forward; 97–99 leave the time alone.
    Step step{std::uniform_int_distribution<int>(0, 99)(random), 0, {}};
    if (step.what < 80) {
      now += std::uniform_int_distribution<int64_t>(1, 40'000)(random);
    } else if (step.what < 85) {
      now -= std::uniform_int_distribution<int64_t>(1, 3 * kHourMs)(random);  // the clock steps back
    } else if (step.what < 97) {
      now += std::uniform_int_distribution<int64_t>(kHourMs, 2 * kDayMs)(random);
    }
    // Clearing on every third step at most leaves enough history to compare. Any other 98 becomes
    // a plain sample at the same time.
    if (step.what == 98 && n % 3 != 0) step.what = 0;  // clear only now and then
    step.now = now;
    // Each app appears about half the time, with a random subset of the four destinations and up
    // to 4999 bytes each way.
    for (const char* app : {"a", "b", "c"}) {
      if (random() % 2) continue;
      DestinationTotals totals;
      for (const auto& d : destinations) {
        if (random() % 2) totals.emplace(d, ByteCounts{int64_t(random() % 5000), int64_t(random() % 5000)});
      }
      step.sample.push_back(liveRow(app, std::move(totals)));
    }
    apply(asked, step);
    const int what = step.what;
    steps.push_back(std::move(step));
    // These calls fill whatever the history keeps between calls, so later answers are built on top
    // of it.
    asked.query(Period::all, now, {});
    asked.query(Period::hour, now, {});
    asked.queryRange({now - 3 * kHourMs, now - kMinuteMs}, {});
    asked.daily(std::nullopt, 30, now, std::nullopt, map::MapView::location);
    // Replaying every step is costly, so answers are compared only after a retention change, a
    // clear, a 99 or every hundredth step.
    if (what >= 97 || n % 100 == 99) {
      ASSERT_NO_FATAL_FAILURE(sameAnswers(asked, now)) << "step " << n;
    }
  }
}

TEST(Periods, LabelsAndDurations) {
  EXPECT_EQ(labelOf(Period::all), "Show All");
  // Show All has no duration, so a query over it is unbounded.
  EXPECT_EQ(durationMsOf(Period::all), std::nullopt);
  EXPECT_EQ(labelOf(Period::week), "Last Week");
  EXPECT_EQ(durationMsOf(Period::days30), 30 * kDayMs);
  EXPECT_EQ(labelOf(Period::minutes2), "Last 2 Minutes");
  EXPECT_EQ(durationMsOf(Period::hours5), 5 * kHourMs);
  // Pins minutes2's place in the enum, so a reordering shows up here.
  EXPECT_EQ(static_cast<int>(Period::minutes2), 8);
}

}  // namespace
}  // namespace oq
