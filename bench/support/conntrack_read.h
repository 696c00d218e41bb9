#pragma once
// The kernel's side of counting flows: the whole connection-tracking table of this network
// namespace read with its counters, as the filter's feed and the system service read it. Needs
// CAP_NET_ADMIN in the namespace.

#include <benchmark/benchmark.h>
#include <netinet/in.h>

#include <string>

#include "ledger/conntrack_table.h"

namespace oq::bench {

// The whole table; with `datagrams`, the UDP and UDP-Lite connections only, followed as the system
// service follows them.
inline void readConntrack(benchmark::State& state, bool datagrams) {
  ledger::ConntrackTable table;
  ledger::ConntrackWatch watch({IPPROTO_UDP, IPPROTO_UDPLITE});
  std::string error;
  size_t found = 0;
  if (datagrams) watch.read(&error);  // the whole table, once
  for (auto _ : state) {
    if (datagrams) {
      if (watch.read(&error) == nullptr) state.SkipWithError(error.c_str());
      found = watch.size();
    } else {
      const auto totals = table.read(0, 0, &error);
      found = totals ? totals->size() : 0;
      if (!totals) state.SkipWithError(error.c_str());
    }
    if (state.error_occurred()) return;
  }
  state.counters["connections"] = static_cast<double>(found);
}

inline void BM_ReadConntrack(benchmark::State& state) { readConntrack(state, false); }
inline void BM_ReadDatagramFlows(benchmark::State& state) { readConntrack(state, true); }

}  // namespace oq::bench
