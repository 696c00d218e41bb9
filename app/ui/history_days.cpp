/*
 * Pure helpers behind the history strip, working on a list of local calendar days, each known by
 * the instant of its midnight. A pointer's x becomes a day index (dayAt), two indexes become a
 * millisecond range from one midnight to the midnight after the other (pickedRange), and
 * shadedDays and periodSpan map a drag or a range back onto indexes. The bar geometry, the label
 * positions and the texts are then built from those indexes. Day boundaries come from localtime_r
 * and mktime, so they follow the process's time zone and its clock changes.
 */
#include "ui/history_days.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <ctime>

#include "ui/list_texts.h"

namespace oq {

namespace {

std::tm localTime(int64_t ms) {
  // Rounds toward minus infinity rather than toward zero: ms = -1500 gives -1 - 1 = -2 seconds, so
  // an instant before the epoch falls in the right second.
  const int64_t seconds = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

}  // namespace

std::string lowerCaseLabelOf(Period period) {
  std::string lower(labelOf(period));
  // Each byte goes through unsigned char first, as std::tolower requires; only single-byte letters
  // change.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

std::string monthDay(int64_t ms) {
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::tm local = localTime(ms);
  // tm_mon runs 0 to 11, the index into kMonths.
  return std::string(kMonths[static_cast<size_t>(local.tm_mon)]) + " " + std::to_string(local.tm_mday);
}

int64_t nextLocalMidnight(int64_t ms) {
  const std::tm local = localTime(ms);
  std::tm next{};
  next.tm_year = local.tm_year;
  next.tm_mon = local.tm_mon;
  // Value-initialisation leaves hour, minute and second at 0, and mktime normalises a day past the
  // month's end: Jan 31 + 1 becomes Feb 1 at 00:00.
  next.tm_mday = local.tm_mday + 1;
  next.tm_isdst = -1;  // the calendar decides: a day with a clock change has 23 or 25 hours
  return static_cast<int64_t>(std::mktime(&next)) * 1000;
}

std::optional<int> dayAt(double x, double width, int dayCount) {
  if (dayCount <= 0 || !(width > 0) || std::isnan(x)) return std::nullopt;
  // With width 300 and 28 days, x = 150 gives floor(14) = 14; x = 300 gives 28 and is held to 27,
  // and a negative x is held to 0. The !(width > 0) test also turns away a NaN width.
  const double day = std::floor(x / width * dayCount);
  return static_cast<int>(std::clamp(day, 0.0, static_cast<double>(dayCount - 1)));
}

std::optional<HistoryRange> pickedRange(const std::vector<HistoryDay>& days, int a, int b) {
  const int lo = std::min(a, b);
  const int hi = std::max(a, b);
  // The pick can run either way; the end is exclusive, at the midnight after the later day.
  if (lo < 0 || hi >= static_cast<int>(days.size())) return std::nullopt;
  return HistoryRange{days[static_cast<size_t>(lo)].dayStartMs,
                      nextLocalMidnight(days[static_cast<size_t>(hi)].dayStartMs)};
}

std::optional<DaySpan> shadedDays(const std::vector<HistoryDay>& days, std::optional<int> dragStart,
                                  std::optional<int> dragEnd, const std::optional<HistoryRange>& range) {
  // A press or drag in progress outranks the picked range.
  if (dragStart && dragEnd) return DaySpan{std::min(*dragStart, *dragEnd), std::max(*dragStart, *dragEnd)};
  if (!range) return std::nullopt;
  std::optional<DaySpan> shaded;
  for (int i = 0; i < static_cast<int>(days.size()); ++i) {
    const int64_t start = days[static_cast<size_t>(i)].dayStartMs;
    // A day counts only if its midnight is in [fromMs, toMs), so the day that starts exactly at
    // toMs stays unshaded. first is the first matching index, last the latest.
    if (start < range->fromMs || start >= range->toMs) continue;
    if (!shaded) shaded = DaySpan{i, i};
    shaded->last = i;
  }
  return shaded;
}

std::optional<DaySpan> periodSpan(const std::vector<HistoryDay>& days, std::optional<int64_t> fromMs) {
  if (days.empty() || !fromMs) return std::nullopt;
  const int n = static_cast<int>(days.size());
  for (int i = 0; i < n; ++i) {
    // Today ends at the next midnight, which on the day the clocks go back is 25 hours away.
    const int64_t end = i + 1 < n ? days[static_cast<size_t>(i) + 1].dayStartMs
                                  : nextLocalMidnight(days[static_cast<size_t>(i)].dayStartMs);
    // Days that end at or before the start are skipped: with fromMs inside day 3, days 0 to 2 are
    // passed and the span is {3, n-1}.
    if (end <= *fromMs) continue;
    if (i == 0) return std::nullopt;  // the period reaches back to the first day shown or beyond
    return DaySpan{i, n - 1};
  }
  return std::nullopt;
}

std::string trafficTotalsText(const std::optional<std::string>& selectionLabel, const TrafficFilter& filter,
                              Period period, std::string_view search, const std::optional<HistoryRange>& range) {
  std::string text = "Updates with all filters.";
  if (range) {
    const std::string from = monthDay(range->fromMs);
    // toMs is the midnight after the last day, so one millisecond earlier names that day itself; a
    // single-day pick gives from == to and one date.
    const std::string to = monthDay(range->toMs - 1);
    text += " Currently showing " + (from == to ? from : from + " \u2013 " + to) + ", dragged on the bars.";
  } else {
    text += " Currently showing " + (period == Period::all ? std::string("all history") : lowerCaseLabelOf(period)) +
            " selected above.";
  }
  if (selectionLabel) text += " Only " + *selectionLabel + ".";
  const std::string_view terms = trimmedSearch(search);
  if (!terms.empty()) text += " Searching \u201C" + std::string(terms) + "\u201D.";
  if (filter.scope != DestinationScope::any) text += " " + std::string(labelOf(filter.scope)) + ".";
  if (filter.floor != SizeFloor::any) text += " " + std::string(labelOf(filter.floor)) + ".";
  return text;
}

std::string showingText(const std::vector<HistoryDay>& days, const std::optional<HistoryRange>& range,
                        const std::optional<DaySpan>& shaded) {
  // The order matters: no range means live, and a range that covers none of the shown days can
  // only be called a selection.
  if (!range) return "Showing right now";
  if (!shaded) return "Showing a selection";
  if (shaded->count() == 1 && shaded->first >= 0 && shaded->first < static_cast<int>(days.size())) {
    return "Showing " + monthDay(days[static_cast<size_t>(shaded->first)].dayStartMs);
  }
  return "Showing " + std::to_string(shaded->count()) + " days";
}

int linesThatFit(double available, double lineHeight) {
  if (!(lineHeight > 0)) return 0;
  // Seven pixels are held back from the room before dividing: 60 px with 14 px lines gives
  // floor(53 / 14) = 3.
  const double lines = std::floor((available - 3 - 4) / lineHeight);
  // Negative room gives 0 lines, and NaN (a NaN room) also gives 0.
  return static_cast<int>(std::clamp(std::isnan(lines) ? 0.0 : lines, 0.0, 4.0));
}

double barHeight(int64_t value, int64_t maxValue, double fullHeight) {
  if (maxValue == 0 || value == 0 || !(fullHeight > 0)) return 0;
  const double height = static_cast<double>(value) / static_cast<double>(maxValue) * fullHeight;
  // value 50 of a 200 maximum in 40 px gives 10 px; a tiny non-zero value still gets 1.5 px, and
  // nothing grows past fullHeight.
  return std::min(std::max(height, 1.5), fullHeight);
}

BarsLayout layoutBars(const std::vector<HistoryDay>& days, double width, double height,
                      const std::optional<DaySpan>& shaded) {
  BarsLayout layout;
  if (days.empty()) return layout;
  const int n = static_cast<int>(days.size());
  layout.chartHeight = height - BarsLayout::kFootHeight;
  layout.mid = layout.chartHeight / 2;
  // 28 days across 280 px give 10 px slots, bars 6.2 px wide (62% of the slot, kept between 2 and
  // 14) and left edges at i * 10 + 1.9.
  layout.slot = width / n;
  layout.barWidth = std::clamp(layout.slot * 0.62, 2.0, 14.0);
  int64_t maxValue = 0;
  // One maximum over sent and received alike, so both halves of the chart share a scale.
  for (const HistoryDay& day : days) maxValue = std::max({maxValue, day.bytesOut, day.bytesIn});
  const double full = layout.mid - 4;
  layout.days.reserve(days.size());
  for (int i = 0; i < n; ++i) {
    const HistoryDay& day = days[static_cast<size_t>(i)];
    DayBars bars;
    bars.x = i * layout.slot + (layout.slot - layout.barWidth) / 2;
    bars.sent = barHeight(day.bytesOut, maxValue, full);
    // The home part is held between 0 and the day's own total, so it never stands taller than its
    // bar.
    bars.homeSent = barHeight(std::clamp<int64_t>(day.homeOut, 0, std::max<int64_t>(day.bytesOut, 0)), maxValue, full);
    bars.received = barHeight(day.bytesIn, maxValue, full);
    bars.homeReceived = barHeight(std::clamp<int64_t>(day.homeIn, 0, std::max<int64_t>(day.bytesIn, 0)), maxValue, full);
    bars.dim = shaded && (i < shaded->first || i > shaded->last);
    layout.days.push_back(bars);
  }
  return layout;
}

std::vector<int> labelledDays(int dayCount) {
  std::vector<int> labelled;
  // Days 0, 7, 14, …; none for a count of 0 or less.
  for (int i = 0; i < dayCount; i += 7) labelled.push_back(i);
  return labelled;
}

DayLabels placeDayLabels(const std::vector<double>& widths, double todayWidth, double slot, int dayCount,
                         double areaWidth) {
  constexpr double kGap = 8;  // the least room between two labels
  const auto centred = [&](double width, double centre) {
    // Centres a label, then holds it inside [0, areaWidth - width].
    return std::max(0.0, std::min(centre - width / 2, areaWidth - width));
  };
  DayLabels labels;
  labels.today = centred(todayWidth, (dayCount - 0.5) * slot);
  const std::vector<int> days = labelledDays(dayCount);
  // Starting at -kGap lets the first label stand anywhere from 0.
  double taken = -kGap;  // the right edge of the last label drawn
  for (size_t k = 0; k < days.size() && k < widths.size(); ++k) {
    double left = centred(widths[k], days[k] * slot + slot / 2);
    // With 28 slots of 10 px in 280 px and "Today" 30 px wide, "Today" sits at 250, so no date may
    // end after 242.
    left = std::min(left, labels.today - kGap - widths[k]);
    // A skipped date leaves `taken` as it was, so the next date is checked against the last one
    // drawn.
    if (left < 0 || left < taken + kGap) {
      labels.dates.emplace_back();
      continue;
    }
    labels.dates.emplace_back(left);
    taken = left + widths[k];
  }
  return labels;
}

}  // namespace oq
