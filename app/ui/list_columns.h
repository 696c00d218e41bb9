#pragma once
// What the app list's columns are made of apart from its widgets: the sort order and what a click
// on a column header does to it, which columns fit a width, the compact byte texts of the number
// columns, where an application's latest bytes went, and the per-operator sub-rows of an
// application. No Qt.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "geometry/grouping.h"
#include "model/traffic.h"
#include "settings/settings.h"

namespace oq {

enum class SortColumn { name = 0, out = 1, inbound = 2, sentTo = 3 };
// "Name", "Out", "In", "Sent to".
std::string_view headerTextOf(SortColumn column);

// The list's order: a column the user sorted by, or none for the default, most active first.
struct ListOrder {
  std::optional<SortColumn> column;
  bool descending = true;

  // The order after a click on a column's header: the same column flips its direction; another
  // column starts A to Z for the name and largest first for the others.
  ListOrder tapped(SortColumn clicked) const;
  bool operator==(const ListOrder&) const = default;
};

// Byte counts in at most three digits: "999 B", "1.0 KB", "9.9 KB", "10 KB", "999 KB", "1.0 MB".
// Steps of 1024; one decimal below 9.95, halves rounded up. Past the petabytes the number grows.
std::string compactBytes(int64_t bytes);

enum class LatestPlace { home = 0, away = 1 };

// Where the bytes of an application's latest send (or receipt) went: away as soon as one bucket
// has no place in the view or a place outside the home region; home when every placed bucket is
// inside it; absent when only the local network (or nothing) was involved.
std::optional<LatestPlace> latestPlace(const DestinationBytes& latest, map::MapView view);

// The key of an operator's sub-row under an application: "key/label".
std::string operatorRowId(std::string_view appKey, std::string_view label);

// One sub-row per operator label of the application's destinations, largest total first, equal
// totals by label. A sub-row carries no live bars and no rate.
std::vector<AppTraffic> operatorsOf(const AppTraffic& app);

// The application's traffic cut at one operator: `inside` is its traffic to that operator under
// the sub-row's key, `outside` the rest under the application's own key.
struct OperatorSplit {
  AppTraffic inside;
  AppTraffic outside;
};
OperatorSplit splitAtOperator(const AppTraffic& app, std::string_view label);

// Which optional columns a list of this width shows. The name column and the "Sent to" chip
// always keep their room; the numbers win over the bars when the width is short.
struct ColumnFit {
  bool numbers = false;
  bool bars = false;
  bool operator==(const ColumnFit&) const = default;
};
ColumnFit fitColumns(double width, bool numbersAllowed, bool barsAllowed);
// The same with what the rowShows setting allows.
ColumnFit fitColumns(double width, RowShows shows);

// Where the columns lie across a row (and the header) of this width, left to right: the name up to
// `nameRight`, then the meter and the numbers when they fit, the chip and the menu button. Spans
// are [left, right) in logical pixels.
struct ColumnSpan {
  double left = 0;
  double right = 0;
  double width() const { return right - left; }
  bool operator==(const ColumnSpan&) const = default;
};
struct ColumnSpans {
  double nameRight = 0;
  std::optional<ColumnSpan> meter;
  std::optional<ColumnSpan> out;
  std::optional<ColumnSpan> in;
  ColumnSpan chip;
  ColumnSpan menu;
};
ColumnSpans columnSpans(double width, ColumnFit fit);

// The columns' sizes in logical pixels, shared by the header and the rows.
namespace listcol {
inline constexpr double kPadding = 16;       // left and right of a row and of the header
inline constexpr double kNameIndent = 56;    // chevron 16, gap 4, tile 26, gap 10
inline constexpr double kGap = 10;           // before each column after the name
inline constexpr double kMeter = 46;         // the "Now" column
inline constexpr double kNumber = 50;        // "Out" and "In" each
inline constexpr double kNumberGap = 6;      // between "Out" and "In"
inline constexpr double kNumberInset = 7;    // right of a number, room for its latest-place dot
inline constexpr double kChip = 80;          // "Sent to"
inline constexpr double kMenu = 22;          // the row's menu button
inline constexpr double kRowHeight = 44;
inline constexpr double kOperatorHeight = 30;
inline constexpr double kHeaderHeight = 26;
inline constexpr double kOperatorIndent = 72;
inline constexpr int kOperatorsShown = 5;  // sub-rows shown before the "more" line
}  // namespace listcol

}  // namespace oq
