/*
 * Lays out the country table's columns and makes its texts without any widget. countryColumnSpans
 * gives fixed widths to the four amounts. It splits what remains after the padding and the gap
 * before the applications 5 to 4 between the country and the applications. The widgets call these
 * helpers for header text, alignment and rate cells.
 */
#include "ui/country_table_layout.h"

#include <algorithm>
#include <cmath>

#include "format/number_format.h"

namespace oq {

std::array<ColumnSpan, 6> countryColumnSpans(double width) {
  constexpr std::array<double, 4> kAmounts = {84, 84, 104, 112};
  double fixed = countrycol::kAppsGap;
  for (const double amount : kAmounts) fixed += amount;
  // For example, at 640 wide the fixed part is 384 + 18 = 402, leaving 640 − 28 − 402 = 210. The
  // country gets 116.7 and the applications get 93.3. Below that width, flexible is 0.
  const double flexible = std::max(0.0, width - 2 * countrycol::kPadding - fixed);
  std::array<ColumnSpan, 6> spans{};
  double x = countrycol::kPadding;
  spans[0] = {x, x + flexible * 5 / 9};
  x = spans[0].right;
  for (size_t i = 0; i < kAmounts.size(); ++i) {
    spans[i + 1] = {x, x + kAmounts[i]};
    x = spans[i + 1].right;
  }
  x += countrycol::kAppsGap;
  spans[5] = {x, x + flexible * 4 / 9};
  return spans;
}

std::string countryHeaderText(CountryColumn column, map::MapView view) {
  switch (column) {
    case CountryColumn::country: return view == map::MapView::location ? "Server country" : "Operator country";
    case CountryColumn::sent: return "Sent";
    case CountryColumn::received: return "Received";
    case CountryColumn::sending: return "Sending now";
    case CountryColumn::receiving: return "Receiving now";
    case CountryColumn::apps: break;
  }
  return "Apps";
}

bool isAmountColumn(CountryColumn column) {
  return column != CountryColumn::country && column != CountryColumn::apps;
}

std::string rateText(double bytesPerSecond) {
  // Written as !(x > 0) so that NaN and negative rates also get the dash.
  if (!(bytesPerSecond > 0)) return "\u2013";
  if (bytesPerSecond < 1.0) return "<1 B/s";
  // The cap keeps the value inside long long's range before llround.
  return formatBytes(std::llround(std::min(bytesPerSecond, 9.0e18))) + "/s";
}

}  // namespace oq
