#pragma once
// Small builders shared by the history tests.

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "model/traffic.h"

namespace oq::testing {

inline TrafficDestination dest(std::string country, std::optional<std::string> hq, std::string label) {
  return {std::move(country), std::move(hq), std::move(label)};
}

// A live row whose per-destination totals are what the history records a fifth of.
inline AppTraffic liveRow(const std::string& key, DestinationTotals destinations) {
  AppTraffic row;
  row.app = {key, key + " App", {}};
  for (const auto& [d, bytes] : destinations) {
    row.bytesOut += bytes.out;
    row.bytesIn += bytes.in;
  }
  row.destinations = std::move(destinations);
  return row;
}

// Sets TZ for the life of the object.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneGuard() {
    if (old_) ::setenv("TZ", old_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

}  // namespace oq::testing
