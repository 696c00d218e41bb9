/*
 * Formats a double as text with a fixed number of decimals, and byte counts in 1024-steps of units
 * on top of it. formatFixed prints the magnitude's exact decimal expansion, then rounds that digit
 * string by hand, and adds the sign last.
 */
#include "format/number_format.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

namespace oq {

std::string formatFixed(double value, int decimals) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  decimals = std::clamp(decimals, 0, 20);

  // The exact decimal expansion of a double has at most 1074 fractional digits; printing all of
  // them makes the rounding below exact.
  constexpr int kExactDigits = 1100;
  std::array<char, 1500> buffer{};
  const double magnitude = std::fabs(value);
  auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude,
                                    std::chars_format::fixed, kExactDigits);
  if (error != std::errc()) return "NaN";  // cannot happen: the buffer holds any finite double
  std::string digits(buffer.data(), end);

  const size_t point = digits.find('.');
  // The digit just after the kept ones decides the rounding; since the expansion is exact, '5' or
  // more means at least half. For 1.25 with 1 decimal, digits are "1.2500…", point is 1 and index
  // 3 holds '5', so it rounds up.
  const bool roundUp = digits[point + 1 + static_cast<size_t>(decimals)] >= '5';
  // Whole and fraction digits are joined without the point, so a carry runs through both: 1.25
  // gives "12".
  std::string kept = digits.substr(0, point) + digits.substr(point + 1, static_cast<size_t>(decimals));
  if (roundUp) {
    // Trailing 9s become 0 and the carry moves left; when every digit was 9, a leading 1 widens
    // the whole part: 9.96 with 1 decimal gives "99", then "100", then "10.0".
    size_t i = kept.size();
    while (i > 0 && kept[i - 1] == '9') kept[--i] = '0';
    if (i == 0) {
      kept.insert(kept.begin(), '1');
    } else {
      ++kept[i - 1];
    }
  }
  // The fraction is always the last `decimals` characters, so a carry-inserted digit lands in the
  // whole part.
  const size_t whole = kept.size() - static_cast<size_t>(decimals);
  std::string result = kept.substr(0, whole);
  if (decimals > 0) result += '.' + kept.substr(whole);
  // A negative value that rounds to all zeros (-0.04 with 1 decimal gives "0.0") gets no minus
  // sign.
  const bool zero = std::all_of(kept.begin(), kept.end(), [](char c) { return c == '0'; });
  if (value < 0 && !zero) result.insert(result.begin(), '-');
  return result;
}

std::string formatBytes(int64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static constexpr std::array<std::string_view, 4> kUnits = {"KB", "MB", "GB", "TB"};
  double v = static_cast<double>(bytes) / 1024.0;
  size_t unit = 0;
  // The loop stops at TB, so larger counts keep growing in TB.
  while (v >= 1024.0 && unit < kUnits.size() - 1) {
    v /= 1024.0;
    ++unit;
  }
  return formatFixed(v, 1) + " " + std::string(kUnits[unit]);
}

}  // namespace oq
