#pragma once
// What the history strip is made of apart from its widget: which day lies under the pointer, the
// range a pick of days stands for, which days are shaded and underlined, the bars' geometry, and
// the strip's texts. Days are local calendar days. No Qt.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/traffic_history.h"
#include "model/tables/traffic_filter.h"

namespace oq {

// A run of day indexes, first to last, both included.
struct DaySpan {
  int first = 0;
  int last = 0;
  int count() const { return last - first + 1; }
  bool operator==(const DaySpan&) const = default;
};

// The period's label in lower case: "last week".
std::string lowerCaseLabelOf(Period period);

// The local date of an instant as "Mar 7".
std::string monthDay(int64_t ms);

// The local midnight that starts the calendar day after the one holding `ms`: 23, 24 or 25 hours
// after the day's own midnight, as the clocks change.
int64_t nextLocalMidnight(int64_t ms);

// The day under a pointer at x across a bars area `width` wide, held to the first and the last
// day. None without days, or while the area has no width (a first layout, a window shrunk away).
std::optional<int> dayAt(double x, double width, int dayCount);

// The range a pick from day a to day b (in either order) stands for: from the first day's
// midnight to the midnight after the last. None when an index is not a day of the list.
std::optional<HistoryRange> pickedRange(const std::vector<HistoryDay>& days, int a, int b);

// The days drawn shaded: those being picked while a press or drag is on, else the days whose
// midnight lies in the picked range.
std::optional<DaySpan> shadedDays(const std::vector<HistoryDay>& days, std::optional<int> dragStart,
                                  std::optional<int> dragEnd, const std::optional<HistoryRange>& range);

// The days the chosen period reaches into, from the first that ends after `fromMs` to today; none
// without a start, or when the period reaches back to the first day shown or beyond.
std::optional<DaySpan> periodSpan(const std::vector<HistoryDay>& days, std::optional<int64_t> fromMs);

// The paragraph under the strip's title: what the window's figures cover.
std::string trafficTotalsText(const std::optional<std::string>& selectionLabel, const TrafficFilter& filter,
                              Period period, std::string_view search, const std::optional<HistoryRange>& range);

// The line under the "Live" pill: "Showing right now", "Showing Mar 7", "Showing 4 days", …
std::string showingText(const std::vector<HistoryDay>& days, const std::optional<HistoryRange>& range,
                        const std::optional<DaySpan>& shaded);

// How many lines of the paragraph fit in `available` pixels with lines `lineHeight` high (0 to 4).
int linesThatFit(double available, double lineHeight);

// Where the bars of the days lie in an area W × H. The bottom 18 px hold the period's mark and the
// date labels; sent bars grow up from the middle of the rest, received bars down.
struct DayBars {
  double x = 0;             // left edge
  double sent = 0;          // heights
  double homeSent = 0;
  double received = 0;
  double homeReceived = 0;
  bool dim = false;
  bool operator==(const DayBars&) const = default;
};
struct BarsLayout {
  static constexpr double kFootHeight = 18;

  double slot = 0;
  double barWidth = 0;
  double chartHeight = 0;
  double mid = 0;
  std::vector<DayBars> days;
};
// A value's bar height: 0 for nothing, else in proportion to `maxValue`, at least 1.5 px.
double barHeight(int64_t value, int64_t maxValue, double fullHeight);
BarsLayout layoutBars(const std::vector<HistoryDay>& days, double width, double height,
                      const std::optional<DaySpan>& shaded);

// The days that carry a date label under the bars: every seventh from the first. The last slot
// says "Today" besides.
std::vector<int> labelledDays(int dayCount);

// Where the labels go across an area `areaWidth` wide with days `slot` wide: each date, `widths`
// wide, centred under its day of `labelledDays`, and "Today", `todayWidth` wide, under the last;
// none leaves the area. Where the last date would run into "Today" it moves left to stop short of
// it; a date that still overlaps a text beside it gives way. Gives each date's left edge, or none
// for a date not drawn, and then the left edge of "Today".
struct DayLabels {
  std::vector<std::optional<double>> dates;
  double today = 0;
};
DayLabels placeDayLabels(const std::vector<double>& widths, double todayWidth, double slot, int dayCount,
                         double areaWidth);

}  // namespace oq
