#pragma once
// Small builders shared by the history tests.

#include <optional>
#include <string>

#include "model/traffic.h"
#include "zone_guard.h"

namespace oq::testing {

inline TrafficDestination dest(std::string country, std::optional<std::string> hq, std::string label) {
  return {std::move(country), std::move(hq), std::move(label)};
}

// A live row whose window holds this one sample: its totals are the sample's own bytes, which the
// history records.
inline AppTraffic liveRow(const std::string& key, DestinationTotals destinations) {
  AppTraffic row;
  row.app = {key, key + " App", {}};
  for (const auto& [d, bytes] : destinations) {
    row.bytesOut += bytes.out;
    row.bytesIn += bytes.in;
  }
  for (const auto& [d, bytes] : destinations) row.sampleBytes.push_back(bytes);
  row.destinations = std::move(destinations);
  return row;
}

using test::ZoneGuard;

}  // namespace oq::testing
