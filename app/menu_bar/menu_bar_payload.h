#pragma once
// What the menu-bar meter and its dropdown draw, as one map sent once per live sample: the latest
// destination, a sentence on where the data went, six balance bars, the two rates, the split of
// sent bytes by operator region, the three busiest applications and the palette to draw them
// with. Built from plain values by one function; no state, no channel.

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "geometry/grouping.h"
#include "model/tables/summary.h"
#include "model/traffic.h"
#include "ui/ostrel_theme.h"

namespace oq {

// The destination the latest sample sent most to.
struct LatestSend {
  std::optional<std::string> hqCountry;  // the operator's headquarters country
  std::optional<std::string> label;      // the operator

  // "Operator unknown" without a headquarters country, else the country's English name.
  std::string countryLine() const;
  bool operator==(const LatestSend&) const = default;
};

// Bytes out summed per destination over every application (local ones and empty ones left out);
// the largest, equal sums by label, equal labels by the destination's key. Absent when nothing
// was sent.
std::optional<LatestSend> latestSend(const std::vector<AppTraffic>& sample);

// "Today, 62.50% of what you sent went to US-based operators." for the largest of the three
// regions of the summary (of today's traffic); empty when nothing placed was sent.
std::string menuBarSentence(const Summary& summary);

// The sample's bytes out and in per second over its 5-sample window, as rate texts.
std::pair<std::string, std::string> menuBarRates(const std::vector<AppTraffic>& sample);

// Bytes per second as "0.5 KB/s", "1.0 MB/s" or "2048.0 GB/s": kilobytes at least, one decimal.
std::string formatRate(double bytesPerSecond);

// The 22 keys in their order; colours are unsigned 32-bit ARGB numbers. `latest` absent: the
// sample's own latest send.
nlohmann::ordered_json menuBarPayload(const std::set<std::string>& blockedShown,
                                      const std::optional<LatestSend>& latest,
                                      const std::vector<AppTraffic>& sample, const Summary& summary,
                                      const OstrelTheme& theme, map::MapView view);

}  // namespace oq
