#pragma once
// The kernel's side of counting flows: the whole connection-tracking table of this network
// namespace read with its counters, as the filter's feed and the system service read it. Needs
// CAP_NET_ADMIN in the namespace.

#include <benchmark/benchmark.h>

#include <string>

#include "ledger/conntrack_table.h"

namespace oq::bench {

inline void BM_ReadConntrack(benchmark::State& state) {
  ledger::ConntrackTable table;
  std::string error;
  size_t found = 0;
  for (auto _ : state) {
    auto totals = table.read(0, 0, &error);
    if (!totals) {
      state.SkipWithError(error.c_str());
      return;
    }
    found = totals->size();
  }
  state.counters["connections"] = static_cast<double>(found);
}

}  // namespace oq::bench
