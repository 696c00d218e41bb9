#pragma once
// Application rows made by hand for the list's tests, benchmark and screenshots.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/traffic.h"

namespace oq::test {

struct Send {
  std::string country;
  std::optional<std::string> hq;
  std::string label;
  int64_t out = 0;
  int64_t in = 0;
};

// A row named (and keyed) `name` with these destinations; its totals add up, its latest send and
// receipt are every destination that moved bytes that way, at `lastMs`, and its rate is `rate`.
inline AppTraffic appRow(const std::string& name, const std::vector<Send>& sends, double rate = 0.0,
                         int64_t lastMs = 0, std::vector<int> pids = {}) {
  AppTraffic row;
  row.app.key = name;
  row.app.name = name;
  for (const int pid : pids) row.app.pids.insert(pid);
  for (const Send& send : sends) {
    const TrafficDestination bucket{send.country, send.hq, send.label};
    ByteCounts& counts = row.destinations[bucket];
    counts.out += send.out;
    counts.in += send.in;
    row.bytesOut += send.out;
    row.bytesIn += send.in;
    if (send.out > 0) row.lastSentTo[bucket] += send.out;
    if (send.in > 0) row.lastReceivedFrom[bucket] += send.in;
  }
  row.lastSentMs = row.lastSentTo.empty() ? 0 : lastMs;
  row.lastReceivedMs = row.lastReceivedFrom.empty() ? 0 : lastMs;
  row.lastActiveMs = lastMs;
  row.sentBars.assign(6, 0);
  row.receivedBars.assign(6, 0);
  row.rate = rate;
  return row;
}

}  // namespace oq::test
