/*
 * Pure functions behind the app list's columns, with no widgets: header texts, the toggling of
 * sort order on a header click, compact byte texts, the home-or-away judgement of an application's
 * latest destinations, and the cutting of an application's traffic into per-label rows.
 * fitColumns() decides which optional columns fit a width. columnSpans() lays the chosen columns
 * out from the right edge with the same listcol sizes.
 */
#include "ui/list_columns.h"

#include <algorithm>
#include <array>
#include <functional>

#include "format/number_format.h"

namespace oq {

std::string_view headerTextOf(SortColumn column) {
  switch (column) {
    case SortColumn::name: return "Name";
    case SortColumn::out: return "Out";
    case SortColumn::inbound: return "In";
    case SortColumn::sentTo: return "Sent to";
  }
  // Reached only for a value outside the enum's cases.
  return "";
}

ListOrder ListOrder::tapped(SortColumn clicked) const {
  if (column == clicked) return ListOrder{column, !descending};
  // A new column starts ascending for the name and descending for every other column.
  return ListOrder{clicked, clicked != SortColumn::name};
}

std::string compactBytes(int64_t bytes) {
  // Below 1000 the count is shown raw, so 1000 bytes becomes 1000/1024 ≈ 0.98, shown as "1.0 KB".
  if (bytes < 1000) return std::to_string(bytes) + " B";
  static constexpr std::array<std::string_view, 5> kUnits = {"KB", "MB", "GB", "TB", "PB"};
  double v = static_cast<double>(bytes) / 1024.0;
  size_t unit = 0;
  // The value is divided again while it would round to four digits, but never past PB, so larger
  // counts grow beyond three digits.
  while (v >= 999.5 && unit < kUnits.size() - 1) {
    v /= 1024.0;
    ++unit;
  }
  // Values under 9.95 keep one decimal, so 9.94 gives "9.9 KB" while 9.95 is shown with no
  // decimal.
  return formatFixed(v, v < 9.95 ? 1 : 0) + " " + std::string(kUnits[unit]);
}

std::optional<LatestPlace> latestPlace(const DestinationBytes& latest, map::MapView view) {
  bool home = false;
  for (const auto& [bucket, bytes] : latest) {
    // Local-network and zero-byte buckets are skipped: they make the result neither home nor away.
    if (bucket.isLocalNetwork() || bytes <= 0) continue;
    std::optional<std::string_view> place;
    if (view == map::MapView::location) {
      if (bucket.country != kUnknownCountry) place = bucket.country;
    } else if (bucket.hqCountry) {
      place = *bucket.hqCountry;
    }
    // The first bucket that has no place, or whose place fails isEea(), decides "away" at once;
    // the remaining buckets are not looked at.
    if (!place || !isEea(*place)) return LatestPlace::away;
    home = true;
  }
  return home ? std::optional(LatestPlace::home) : std::nullopt;
}

std::string operatorRowId(std::string_view appKey, std::string_view label) {
  std::string id;
  id.reserve(appKey.size() + 1 + label.size());
  id.append(appKey).append("/").append(label);
  return id;
}

namespace {

DestinationBytes restricted(const DestinationBytes& latest, const std::function<bool(const TrafficDestination&)>& keep) {
  DestinationBytes kept;
  for (const auto& [bucket, bytes] : latest) {
    if (keep(bucket)) kept.emplace(bucket, bytes);
  }
  return kept;
}

// A row with the application's traffic kept to some of its buckets, without live bars or rate.
AppTraffic keptTo(const AppTraffic& app, TrafficApp identity, const std::function<bool(const TrafficDestination&)>& keep) {
  // The totals are summed from the kept buckets only. For example, buckets A (out 10) and B (out
  // 5), kept to A, give bytesOut 10.
  AppTraffic row;
  row.app = std::move(identity);
  for (const auto& [bucket, counts] : app.destinations) {
    if (!keep(bucket)) continue;
    row.destinations.emplace(bucket, counts);
    row.bytesOut += counts.out;
    row.bytesIn += counts.in;
  }
  row.lastSentTo = restricted(app.lastSentTo, keep);
  row.lastReceivedFrom = restricted(app.lastReceivedFrom, keep);
  row.lastActiveMs = app.lastActiveMs;
  row.sentBars.assign(6, 0);
  row.receivedBars.assign(6, 0);
  return row;
}

}  // namespace

std::vector<AppTraffic> operatorsOf(const AppTraffic& app) {
  // The labels are kept in the order they are first met among the destinations, each only once.
  std::vector<std::string> labels;
  for (const auto& entry : app.destinations) {
    const std::string& label = entry.first.label;
    if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(label);
  }
  std::vector<AppTraffic> rows;
  rows.reserve(labels.size());
  for (const std::string& label : labels) {
    const auto sameLabel = [&label](const TrafficDestination& bucket) { return bucket.label == label; };
    AppTraffic row = keptTo(app, TrafficApp{operatorRowId(app.app.key, label), label, {}}, sameLabel);
    // The app's last-send time is carried over only when some latest-send bucket has this label;
    // otherwise it is 0.
    row.lastSentMs = row.lastSentTo.empty() ? 0 : app.lastSentMs;
    row.lastReceivedMs = row.lastReceivedFrom.empty() ? 0 : app.lastReceivedMs;
    rows.push_back(std::move(row));
  }
  // A stable sort by total bytes, largest first. Equal totals go by name, which here is the label.
  std::stable_sort(rows.begin(), rows.end(), [](const AppTraffic& a, const AppTraffic& b) {
    const int64_t ta = a.bytesOut + a.bytesIn;
    const int64_t tb = b.bytesOut + b.bytesIn;
    if (ta != tb) return ta > tb;
    return a.app.name < b.app.name;
  });
  return rows;
}

OperatorSplit splitAtOperator(const AppTraffic& app, std::string_view label) {
  const auto inside = [label](const TrafficDestination& bucket) { return bucket.label == label; };
  const auto outside = [label](const TrafficDestination& bucket) { return bucket.label != label; };
  return OperatorSplit{
      keptTo(app, TrafficApp{operatorRowId(app.app.key, label), app.app.name, {}}, inside),
      keptTo(app, app.app, outside),
  };
}

ColumnFit fitColumns(double width, RowShows shows) {
  // RowShows::bars forbids the numbers and RowShows::numbers forbids the bars; any other value
  // allows both.
  return fitColumns(width, shows != RowShows::bars, shows != RowShows::numbers);
}

ColumnFit fitColumns(double width, bool numbersAllowed, bool barsAllowed) {
  constexpr double kNumbersRoom = listcol::kGap + 2 * listcol::kNumber + listcol::kNumberGap;  // 116
  constexpr double kBarsRoom = listcol::kGap + listcol::kMeter;                                // 56
  // 200 pixels are held for the name, plus the chip. For example, width 400 leaves 120, enough for
  // the numbers (116) but not for the bars. Width 452 leaves 172, and after the numbers exactly
  // the 56 the bars need.
  double rest = width - 200 - listcol::kChip;
  ColumnFit fit;
  if (numbersAllowed && rest >= kNumbersRoom) {
    fit.numbers = true;
    rest -= kNumbersRoom;
  }
  fit.bars = barsAllowed && rest >= kBarsRoom;
  return fit;
}

ColumnSpans columnSpans(double width, ColumnFit fit) {
  using namespace listcol;
  ColumnSpans spans;
  // Columns are placed from the right edge inwards. For example, width 600 with both columns gives
  // menu 562–584, chip 482–562, in 422–472, out 366–416, meter 310–356 and nameRight 300.
  double right = width - kPadding;
  spans.menu = {right - kMenu, right};
  right -= kMenu;
  spans.chip = {right - kChip, right};
  right -= kChip + kGap;
  if (fit.numbers) {
    spans.in = ColumnSpan{right - kNumber, right};
    right -= kNumber + kNumberGap;
    spans.out = ColumnSpan{right - kNumber, right};
    right -= kNumber + kGap;
  }
  if (fit.bars) {
    spans.meter = ColumnSpan{right - kMeter, right};
    right -= kMeter + kGap;
  }
  spans.nameRight = right;
  return spans;
}

}  // namespace oq
