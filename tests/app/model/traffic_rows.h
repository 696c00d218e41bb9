#pragma once
// Application rows for the model's tests.

#include <string>

#include "model/traffic.h"

namespace oq::testing {

// A row keyed and named `name`, its totals summed over its destinations and its rate taken over
// the five samples of a live window.
inline AppTraffic appRow(const std::string& name, DestinationTotals destinations) {
  AppTraffic row;
  row.app = {name, name, {}};
  for (const auto& [destination, bytes] : destinations) {
    addCapped(row.bytesOut, bytes.out);
    addCapped(row.bytesIn, bytes.in);
  }
  row.destinations = std::move(destinations);
  row.rate = (static_cast<double>(row.bytesOut) + static_cast<double>(row.bytesIn)) / 5.0;
  return row;
}

}  // namespace oq::testing
