/*
 * Computes the meter's bar rectangles as plain numbers. meterBars lays out one slot per sent value
 * and asks meterBarHeight for each bar's height.
 */
#include "ui/meter_geometry.h"

#include <algorithm>
#include <cmath>

namespace oq {

namespace {

constexpr double kMinBar = 1.5;
constexpr double kGap = 2.0;
const double kLogFloor = std::log(512.0);
const double kLogRange = std::log(2097152.0) - std::log(512.0);

}  // namespace

double meterBarHeight(int64_t bytes, double half) {
  if (bytes <= 0) return 0;
  if (bytes <= 512) return kMinBar;
  // For example, 524288 bytes gives ln(1024)/ln(4096) ≈ 0.833, so a half of 15 gives 0.833 × 13.5
  // + 1.5 ≈ 12.75.
  const double scaled = std::clamp((std::log(static_cast<double>(bytes)) - kLogFloor) / kLogRange, 0.0, 1.0);
  return scaled * (half - kMinBar) + kMinBar;
}

MeterBars meterBars(const std::vector<int64_t>& sent, const std::vector<int64_t>& received, double width,
                    double height) {
  MeterBars bars;
  const size_t n = sent.size();
  if (n == 0) return bars;
  // For example, a width of 100 with 10 values gives (100 − 18) / 10 = 8.2 per bar, at a step of
  // 10.2.
  const double barWidth = (width - kGap * static_cast<double>(n - 1)) / static_cast<double>(n);
  const double mid = height / 2;
  // Sent bars end at half and received bars start at mid + 1, which leaves the middle band empty.
  // Zero-height bars are not emitted.
  const double half = mid - 1;
  for (size_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i) * (barWidth + kGap);
    const double up = meterBarHeight(sent[i], half);
    if (up > 0) bars.sent.push_back({x, half - up, barWidth, up});
    const double down = meterBarHeight(i < received.size() ? received[i] : 0, half);
    if (down > 0) bars.received.push_back({x, mid + 1, barWidth, down});
  }
  return bars;
}

}  // namespace oq
