#pragma once
// The country table's measures and texts apart from its widgets: where its columns lie across a
// width, the header's texts and the rates' texts. No Qt.

#include <array>
#include <string>

#include "geometry/grouping.h"
#include "model/tables/country_rows.h"
#include "ui/list_columns.h"

namespace oq {

namespace countrycol {
inline constexpr double kMinWidth = 640;     // narrower panes scroll the table sideways
inline constexpr double kHeaderHeight = 34;
inline constexpr double kRowHeight = 30;
inline constexpr double kTail = 96;          // empty space after the last row, room for the pane's buttons
inline constexpr double kPadding = 14;       // left and right
inline constexpr double kAppsGap = 18;       // before the applications
inline constexpr double kDot = 8;
inline constexpr double kDotGap = 9;
inline constexpr double kCode = 26;
inline constexpr double kCodeGap = 4;
}  // namespace countrycol

// The six columns across a table `width` wide, in CountryColumn order: the fixed amounts between
// the country (5 parts of what is left) and the applications (4 parts).
std::array<ColumnSpan, 6> countryColumnSpans(double width);

// "Server country" or "Operator country" by the view, then "Sent", "Received", "Sending now",
// "Receiving now", "Apps".
std::string countryHeaderText(CountryColumn column, map::MapView view);
// Whether the column's texts sit at its right edge (the four amounts).
bool isAmountColumn(CountryColumn column);

// A rate as the table shows it: "–" for none, "<1 B/s" below one byte a second, else the bytes
// (rounded to whole ones) and "/s".
std::string rateText(double bytesPerSecond);

}  // namespace oq
