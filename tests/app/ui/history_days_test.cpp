/*
 * Checks the pure helpers behind the history strip: turning an x position into a day slot, turning
 * two picked day indices into a time range, finding which days to shade for a drag, a range or a
 * period, building the status texts, and sizing bars, text lines and date labels. Cases that
 * depend on local midnights hold a ZoneGuard for the zone their expectations are written for.
 * daysEndingAt builds day lists from localDayStarts, so the expected starts include days of 23 or
 * 25 hours. Those same helpers then feed the widget tests in history_strip_test.cpp.
 */
#include "ui/history_days.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "zone_guard.h"

namespace oq {
namespace {

using test::ZoneGuard;
using ::testing::ElementsAre;

constexpr int64_t kBerlinSpring = 1'774'738'800'000;  // 2026-03-29 00:00 in Berlin: 23 hours
constexpr int64_t kBerlinAutumn = 1'792'879'200'000;  // 2026-10-25 00:00 in Berlin: 25 hours

// Builds count days from localDayStarts with all four traffic figures zero, for tests that only
// care about day boundaries. The day holding nowMs comes last, at index count - 1.
std::vector<HistoryDay> daysEndingAt(int count, int64_t nowMs) {
  std::vector<HistoryDay> days;
  for (const int64_t start : localDayStarts(count, nowMs)) days.push_back({start, 0, 0, 0, 0});
  return days;
}

// dayAt splits width into `days` equal slots and returns the slot under x, clamped at both ends.
// For example, 700 px over 7 days gives slots of 100, so x = 100 is day 1 and x = 699.9 is day 6.
// Negative x lands on day 0, and x at or past the width lands on the last day. A width of zero or
// less, a NaN width, a NaN x, or zero days all give no day.
TEST(DayAtTest, Cases) {
  struct Case {
    double x, width;
    int days;
    std::optional<int> expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {0, 700, 7, 0},         {99.9, 700, 7, 0},       {100, 700, 7, 1},
      {699.9, 700, 7, 6},     {700, 700, 7, 6},         {-40, 700, 7, 0},
      {1e300, 700, 7, 6},     {15, 30, 30, 15},
      {0, 0, 7, std::nullopt},     // a strip with no width yet: no day, and no division by zero
      {3, 0, 7, std::nullopt},     {3, -2, 7, std::nullopt},
      {3, nan, 7, std::nullopt},   {nan, 700, 7, std::nullopt},
      {3, 700, 0, std::nullopt},   // no days: nothing to pick
  };
  for (const Case& c : cases) EXPECT_EQ(dayAt(c.x, c.width, c.days), c.expected) << c.x << " of " << c.width;
}

TEST(PickedRangeTest, LocalDaysAcrossClockChanges) {
  ZoneGuard zone("Europe/Berlin");
  struct Case {
    const char* name;
    bool autumn;
    int a, b;
    int64_t from;
    int64_t hours;
  };
  // Now lies 3 days 12 hours past the short day's midnight, which is inside the third local day
  // after it. So the short day sits at index 3 of the 7, and the last day is index 6.
  const std::vector<HistoryDay> spring = daysEndingAt(7, kBerlinSpring + 3 * kDayMs + 12 * kHourMs);  // day 3 has 23 hours
  const std::vector<HistoryDay> autumn = daysEndingAt(7, kBerlinAutumn + 3 * kDayMs + 12 * kHourMs);  // day 3 has 25 hours
  // Every case below reads its start from index 3, so the test stops here if localDayStarts placed
  // the change day elsewhere.
  ASSERT_EQ(spring[3].dayStartMs, kBerlinSpring);
  ASSERT_EQ(autumn[3].dayStartMs, kBerlinAutumn);
  // A pick runs from the start of the lower index to the start of the day after the higher one,
  // whichever way the drag went. For example, days 2 to 4 over the spring change last 24 + 23 + 24
  // = 71 hours, and days 4 to 2 over the autumn change last 24 + 25 + 24 = 73 hours.
  const Case cases[] = {
      {"the 23-hour day", false, 3, 3, kBerlinSpring, 23},
      {"the 25-hour day", true, 3, 3, kBerlinAutumn, 25},
      {"the day after the change", false, 4, 4, kBerlinSpring + 23 * kHourMs, 24},
      {"a run over the change", false, 2, 4, kBerlinSpring - 24 * kHourMs, 24 + 23 + 24},
      {"a drag backwards picks the same days", true, 4, 2, kBerlinAutumn - 24 * kHourMs, 24 + 25 + 24},
  };
  for (const Case& c : cases) {
    const std::vector<HistoryDay>& days = c.autumn ? autumn : spring;
    const std::optional<HistoryRange> range = pickedRange(days, c.a, c.b);
    ASSERT_TRUE(range) << c.name;
    EXPECT_EQ(range->fromMs, c.from) << c.name;
    EXPECT_EQ(range->toMs - range->fromMs, c.hours * kHourMs) << c.name;
  }
  // The last day has no following entry to end at, so its end must equal nextLocalMidnight of its
  // start.
  EXPECT_EQ(pickedRange(spring, 6, 6)->toMs, nextLocalMidnight(spring[6].dayStartMs)) << "today ends at tomorrow's midnight";
  // Index 7 of a 7-day list, a negative index and an empty list all give no range rather than
  // reading past the list.
  EXPECT_FALSE(pickedRange(spring, 3, 7)) << "an index the day list no longer has";
  EXPECT_FALSE(pickedRange(spring, -1, 2));
  EXPECT_FALSE(pickedRange({}, 0, 0));
}

// Single-day picks must tile time with no gap or overlap, whatever the zone's clock changes do.
TEST(PickedRangeTest, EveryPickEndsWhereTheNextDayStarts) {
  // Europe/Berlin changes at 2 or 3 at night; America/Santiago at midnight, so one day begins at
  // 01:00; Australia/Lord_Howe moves its clocks by half an hour.
  for (const char* name : {"Europe/Berlin", "America/Santiago", "Australia/Lord_Howe", "UTC"}) {
    ZoneGuard zone(name);
    for (const int64_t now : {int64_t{1'775'000'000'000}, int64_t{1'789'500'000'000}, int64_t{1'793'200'000'000}}) {
      const std::vector<HistoryDay> days = daysEndingAt(30, now);
      // Stops one short of the end, because the last day has no following start to compare with.
      for (int i = 0; i + 1 < static_cast<int>(days.size()); ++i) {
        EXPECT_EQ(pickedRange(days, i, i)->toMs, days[static_cast<size_t>(i) + 1].dayStartMs)
            << name << " " << monthDay(days[static_cast<size_t>(i)].dayStartMs);
      }
    }
  }
}

TEST(ShadedDaysTest, Cases) {
  ZoneGuard zone("UTC");
  // Under UTC every day is a whole multiple of kDayMs. Now is one hour into day 20, so indexes 0
  // to 6 are days 14 to 20.
  const std::vector<HistoryDay> days = daysEndingAt(7, 20 * kDayMs + kHourMs);  // days 14 to 20 since the epoch
  struct Case {
    const char* name;
    std::optional<int> dragStart, dragEnd;
    std::optional<HistoryRange> range;
    std::optional<DaySpan> expected;
  };
  // A drag counts only when both ends are set, and it is returned low to high, taking priority
  // over any range. Otherwise a range shades the days it covers, with its end exclusive. For
  // example, days 15 to 17 give indexes 1 and 2. A range wholly before the first day shades
  // nothing.
  const Case cases[] = {
      {"live", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"a drag backwards", 5, 2, std::nullopt, DaySpan{2, 5}},
      {"the drag wins over the range", 1, 1, HistoryRange{14 * kDayMs, 21 * kDayMs}, DaySpan{1, 1}},
      {"half a drag is no drag", 3, std::nullopt, HistoryRange{15 * kDayMs, 17 * kDayMs}, DaySpan{1, 2}},
      {"today", std::nullopt, std::nullopt, HistoryRange{20 * kDayMs, 21 * kDayMs}, DaySpan{6, 6}},
      {"a range the days moved away from", std::nullopt, std::nullopt, HistoryRange{2 * kDayMs, 3 * kDayMs},
       std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(shadedDays(days, c.dragStart, c.dragEnd, c.range), c.expected) << c.name;
  // An empty day list shades nothing even for a range that starts at zero.
  EXPECT_FALSE(shadedDays({}, std::nullopt, std::nullopt, HistoryRange{0, kDayMs}));
}

TEST(PeriodSpanTest, Cases) {
  ZoneGuard zone("Europe/Berlin");
  // Three days after the autumn midnight plus one hour is local midnight again, because the
  // 25-hour day holds the extra hour.
  const int64_t today = kBerlinAutumn + 3 * kDayMs + kHourMs;  // local midnight on Oct 28
  const std::vector<HistoryDay> days = daysEndingAt(7, today + 14 * kHourMs);
  ASSERT_EQ(days.back().dayStartMs, today);
  // On the day the clocks go back, 23:55 lies 24 h 55 min after midnight.
  const std::vector<HistoryDay> toAutumn = daysEndingAt(7, kBerlinAutumn + 25 * kHourMs - 5 * kMinuteMs);
  struct Case {
    const char* name;
    const std::vector<HistoryDay>* days;
    std::optional<int64_t> from;
    std::optional<DaySpan> expected;
  };
  // periodSpan runs from the day that holds `from` up to the last day. It gives nothing when there
  // is no `from`, or when `from` falls in the first shown day or earlier. In those cases the
  // period covers every bar.
  const Case cases[] = {
      {"the period all", &days, std::nullopt, std::nullopt},
      {"the last hour at 14:00: only today", &days, today + 13 * kHourMs, DaySpan{6, 6}},
      {"the last hour at 00:30: yesterday and today", &days, today - 30 * kMinuteMs, DaySpan{5, 6}},
      {"three days", &days, today + 14 * kHourMs - 3 * kDayMs, DaySpan{3, 6}},
      {"reaching back to the first day", &days, days.front().dayStartMs + kHourMs, std::nullopt},
      {"reaching beyond it", &days, today - 30 * kDayMs, std::nullopt},
      {"ten minutes in the 25th hour of the day the clocks go back", &toAutumn,
       kBerlinAutumn + 25 * kHourMs - 15 * kMinuteMs, DaySpan{6, 6}},
      {"no days", nullptr, today, std::nullopt},
  };
  const std::vector<HistoryDay> none;
  // The cases hold pointers to day lists, so a null pointer stands for an empty list.
  for (const Case& c : cases) EXPECT_EQ(periodSpan(c.days ? *c.days : none, c.from), c.expected) << c.name;
}

TEST(HistoryTextsTest, MonthDayIsTheLocalDate) {
  {
    ZoneGuard zone("UTC");
    EXPECT_EQ(monthDay(0), "Jan 1");
    // One millisecond before zero in UTC falls on the last day of the year before.
    EXPECT_EQ(monthDay(-1), "Dec 31");
  }
  ZoneGuard zone("Pacific/Auckland");
  EXPECT_EQ(monthDay(1'772'841'600'000), "Mar 7");  // 2026-03-07 00:00 UTC is 13:00 in Auckland
  // 13:00 in Auckland plus 11 hours reaches the next local midnight, so the date moves on.
  EXPECT_EQ(monthDay(1'772'841'600'000 + 11 * kHourMs), "Mar 8");
}

TEST(HistoryTextsTest, TrafficTotalsText) {
  ZoneGuard zone("UTC");
  const int64_t mar7 = 1'772'841'600'000;
  struct Case {
    std::optional<std::string> selection;
    TrafficFilter filter;
    Period period;
    const char* search;
    std::optional<HistoryRange> range;
    const char* expected;
  };
  // After the fixed opening sentence, the text names either the period chosen above or the dragged
  // range; a range wins even when a period is set. It then adds a sentence each for a selection, a
  // trimmed non-blank search in curly quotes, a destination scope and a size floor other than any.
  // A one-day range shows one date. A longer range shows its first and last day, the end being
  // exclusive, so mar7 - 2 days to mar7 + 1 day reads Mar 5 to Mar 7.
  const Case cases[] = {
      {std::nullopt, {DestinationScope::outsideEea, SizeFloor::any}, Period::week, " mail ", std::nullopt,
       "Updates with all filters. Currently showing last week selected above. Searching \u201Cmail\u201D. "
       "Outside the EEA."},
      {std::nullopt, {}, Period::all, "   ", std::nullopt,
       "Updates with all filters. Currently showing all history selected above."},
      {"firefox \u00B7 Cloudflare", {DestinationScope::any, SizeFloor::mb1}, Period::hour, "",
       HistoryRange{mar7, mar7 + kDayMs},
       "Updates with all filters. Currently showing Mar 7, dragged on the bars. Only firefox \u00B7 Cloudflare. "
       "At least 1 MB."},
      {std::nullopt, {DestinationScope::eeaOnly, SizeFloor::kb100}, Period::minutes2, "",
       HistoryRange{mar7 - 2 * kDayMs, mar7 + kDayMs},
       "Updates with all filters. Currently showing Mar 5 \u2013 Mar 7, dragged on the bars. Inside the EEA only. "
       "At least 100 kB."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trafficTotalsText(c.selection, c.filter, c.period, c.search, c.range), c.expected);
  }
}

TEST(HistoryTextsTest, ShowingText) {
  ZoneGuard zone("UTC");
  const std::vector<HistoryDay> days = daysEndingAt(30, 1'772'841'600'000 + kHourMs);  // today is Mar 7
  const HistoryRange someRange{0, 1};
  // With no range the strip is live, whatever span is given. A range with no span is a selection
  // the bars cannot show. A span counts its days inclusively, so 5 to 9 gives 5.
  EXPECT_EQ(showingText(days, std::nullopt, DaySpan{3, 4}), "Showing right now");
  EXPECT_EQ(showingText(days, someRange, std::nullopt), "Showing a selection");
  EXPECT_EQ(showingText(days, someRange, DaySpan{29, 29}), "Showing Mar 7");
  EXPECT_EQ(showingText(days, someRange, DaySpan{5, 9}), "Showing 5 days");
}

TEST(HistoryLayoutTest, LinesThatFit) {
  // The results fit lines of the given height after 7 px of room, with at most four lines. For
  // example, 100 px leaves 93, which holds 6.5 lines, capped to 4; 21.3 px leaves exactly one line
  // of 14.3. A line height of zero or less gives no lines.
  EXPECT_EQ(linesThatFit(100, 14.3), 4) << "never more than four";
  EXPECT_EQ(linesThatFit(7 + 14.3, 14.3), 1);
  EXPECT_EQ(linesThatFit(7 + 14.2, 14.3), 0) << "less than 7 px and one line";
  EXPECT_EQ(linesThatFit(3, 14.3), 0);
  EXPECT_EQ(linesThatFit(50, 0), 0);
  EXPECT_EQ(linesThatFit(50, -1), 0);
}

TEST(HistoryLayoutTest, BarsAndTheirHeights) {
  // Height is value / max of the given height, but a non-zero value gets at least 1.5 px. A zero
  // value, zero max or negative height gives 0. For example, 50 of 100 over 50 px gives 25.
  EXPECT_EQ(barHeight(0, 100, 50), 0);
  EXPECT_EQ(barHeight(5, 0, 50), 0);
  EXPECT_EQ(barHeight(1, 1'000'000, 50), 1.5) << "a tiny day still shows";
  EXPECT_EQ(barHeight(50, 100, 50), 25);
  EXPECT_EQ(barHeight(100, 100, 50), 50);
  EXPECT_EQ(barHeight(5, 100, -3), 0) << "a strip too low for bars";

  // 7 days over 700 × 118: slots of 100, bars 14 wide (62 % held to 14), chart 100 high.
  const std::vector<HistoryDay> days = {
      {0, 1000, 500, 250, 900}, {1, 0, 0, 0, 0}, {2, 1, 0, 0, 0}, {3, 0, 0, 0, 0},
      {4, 0, 0, 0, 0},          {5, 0, 0, 0, 0}, {6, 250, 1000, 0, 0},
  };
  // Each slot is 700 / 7 = 100 wide, and a bar is placed at the slot middle less half its width:
  // 50 - 7 = 43, then 143 and 643. The largest day here, 1000 bytes, gets 46 px, so 500 gives 23
  // and 250 gives 11.5. A part of 900 inside a 500 bar is held to that bar's 23. The last field is
  // true for the days outside the span 5 to 6.
  const BarsLayout layout = layoutBars(days, 700, 118, DaySpan{5, 6});
  EXPECT_EQ(layout.slot, 100);
  EXPECT_EQ(layout.barWidth, 14);
  EXPECT_EQ(layout.chartHeight, 100);
  EXPECT_EQ(layout.mid, 50);
  ASSERT_EQ(layout.days.size(), 7u);
  EXPECT_EQ(layout.days[0], (DayBars{43, 46, 11.5, 23, 23, true}))
      << "home parts are held to their bar";
  EXPECT_EQ(layout.days[1], (DayBars{143, 0, 0, 0, 0, true}));
  EXPECT_EQ(layout.days[2].sent, 1.5);
  EXPECT_EQ(layout.days[6], (DayBars{643, 11.5, 0, 46, 0, false}));
  // 70 px over 7 days makes slots of 10, and 62 % of 10 is 6.2, below the 14 px cap.
  EXPECT_DOUBLE_EQ(layoutBars(days, 70, 118, std::nullopt).barWidth, 6.2) << "62 % of a narrow slot";
  // Slots of 2 px would give bars of 1.24 px, so the width is raised to 2.
  EXPECT_EQ(layoutBars(days, 14, 118, std::nullopt).barWidth, 2) << "at least 2 px";
  EXPECT_TRUE(layoutBars({}, 700, 118, std::nullopt).days.empty());

  // Seven days label only the first. Thirty days label every seventh day from day 0.
  EXPECT_THAT(labelledDays(7), ElementsAre(0));
  EXPECT_THAT(labelledDays(30), ElementsAre(0, 7, 14, 21, 28));
}

// Thirty days' labels: the last date sits in the slot beside "Today" and keeps its place unless
// the two texts would really overlap.
TEST(HistoryDays, DayLabelsGiveWayOnlyWhereTwoTextsWouldOverlap) {
  const std::vector<double> widths = {27, 27, 30, 30, 33};  // "Mar 7" … "Apr 4", 10 px text
  struct Case {
    const char* what;
    double areaWidth;
    std::vector<bool> drawn;
  };
  const Case cases[] = {
      {"a wide strip: every label at its day", 1200, {true, true, true, true, true}},
      {"the default window's strip", 760, {true, true, true, true, true}},
      {"the smallest window's strip", 450, {true, true, true, true, true}},
      {"too narrow for the last date beside Today", 200, {true, true, true, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const double slot = c.areaWidth / 30;
    // Arguments are the five date widths, a Today width of 28, the slot width, 30 days and the
    // area width. The dates belong to days 0, 7, 14, 21 and 28.
    const DayLabels labels = placeDayLabels(widths, 28, slot, 30, c.areaWidth);
    ASSERT_EQ(labels.dates.size(), 5u);
    // Today is centred on the last slot: 29.5 slots less half of 28. It is held so its right edge
    // stays inside the area.
    EXPECT_DOUBLE_EQ(labels.today, std::min(29.5 * slot - 14, c.areaWidth - 28)) << "Today centred, inside the area";
    // right holds the right edge of the last drawn date. Each later date must start past it, and
    // the last one must end before Today.
    double right = -1;
    for (size_t k = 0; k < labels.dates.size(); ++k) {
      EXPECT_EQ(labels.dates[k].has_value(), c.drawn[k]) << k;
      if (!labels.dates[k]) continue;
      EXPECT_GE(*labels.dates[k], 0);
      EXPECT_GT(*labels.dates[k], right) << "no two dates overlap";
      right = *labels.dates[k] + widths[k];
    }
    EXPECT_LT(right, labels.today) << "the last date stops short of Today";
  }
  // Where there is room a date stays centred on its day.
  const DayLabels wide = placeDayLabels(widths, 28, 40, 30, 1200);
  // With slots of 40, day 14's date is centred on its slot middle: 14 × 40 + 20, less half its 30
  // px width.
  EXPECT_DOUBLE_EQ(*wide.dates[2], 14 * 40 + 20 - 15);
}

}  // namespace
}  // namespace oq
