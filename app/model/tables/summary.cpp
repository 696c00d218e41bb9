/*
 * Turns the period's rows and the live rows into the summary figures. The live totals come from
 * windowTotals. One pass over every destination of every row files its bytes under local, unknown
 * headquarters, home region, US or elsewhere. In the same pass, a map keyed by operator label sums
 * the bytes sent to each operator, and these are then ranked and cut to the top five.
 */
#include "model/tables/summary.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "format/number_format.h"

namespace oq {

Summary Summary::of(const std::vector<AppTraffic>& rows, const std::vector<AppTraffic>& sample) {
  Summary s;
  const ByteCounts live = windowTotals(sample);
  s.liveOut = live.out;
  s.liveIn = live.in;

  std::unordered_map<std::string, OperatorTotal> operators;
  for (const AppTraffic& app : rows) {
    for (const auto& [destination, bytes] : app.destinations) {
      // Local buckets count only in the local totals and never reach the operator ranking.
      if (destination.isLocalNetwork()) {
        s.localOut += bytes.out;
        s.localIn += bytes.in;
        continue;
      }
      const std::optional<std::string>& hq = destination.hqCountry;
      if (!hq) {
        s.unplacedOut += bytes.out;
        s.unplacedIn += bytes.in;
      } else if (isEea(*hq)) {
        s.eeaOut += bytes.out;
        s.eeaIn += bytes.in;
      } else if (*hq == "US") {
        s.usOut += bytes.out;
        s.usIn += bytes.in;
      } else {
        s.elsewhereOut += bytes.out;
        s.elsewhereIn += bytes.in;
      }
      // The headquarters shown are those of the last bucket met under the label.
      OperatorTotal& total = operators[destination.label];
      total.label = destination.label;
      total.hqCountry = hq;
      total.bytes += bytes.out;
    }
  }

  s.topOperators.reserve(operators.size());
  for (auto& [label, total] : operators) s.topOperators.push_back(std::move(total));
  const auto before = [](const OperatorTotal& a, const OperatorTotal& b) {
    return a.bytes != b.bytes ? a.bytes > b.bytes : a.label < b.label;
  };
  // Only the first `shown` entries get sorted, so with twelve operators only five are ranked.
  // Equal byte counts go to the smaller label, which keeps the result independent of the hash
  // map's iteration order.
  const size_t shown = std::min(kTopOperators, s.topOperators.size());
  std::partial_sort(s.topOperators.begin(), s.topOperators.begin() + static_cast<std::ptrdiff_t>(shown),
                    s.topOperators.end(), before);
  s.topOperators.resize(shown);
  return s;
}

std::string sharePercent(int64_t part, int64_t total) {
  if (total <= 0 || part <= 0) return "0.00%";
  // part × 100 in integers while it fits, so that large counts keep every digit.
  const double hundredfold = part <= std::numeric_limits<int64_t>::max() / 100 ? static_cast<double>(part * 100)
                                                                                : static_cast<double>(part) * 100.0;
  const double percent = hundredfold / static_cast<double>(total);
  // A part of 1 in a total of 30000 gives 0.0033, so "<0.01%". A part of 1 in a total of 8 gives
  // 12.5, so "12.50%".
  if (percent < 0.005) return "<0.01%";
  return formatFixed(percent, 2) + "%";
}

}  // namespace oq
