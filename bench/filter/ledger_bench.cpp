// The flow feed's cost: one second's update of the ledger with 10,000 live flows, the kernel's
// counters of 10,000 connections read through ctnetlink (root only: in a network namespace of its
// own, against the same table read as text from /proc), and opening a flow into a full ledger,
// which drops the oldest through the opening order (against finding the oldest by a scan).
//   build/bench/ledger_bench
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "conntrack_read.h"
#include "cpu_times.h"
#include "flow_tuples.h"
#include "ledger/flow_ledger.h"

namespace {

using oq::ledger::FlowLedger;
using oq::ledger::FlowOpening;
using oq::ledger::FlowOwner;
using oq::ledger::FlowTotals;
using oq::ledger::FlowTuple;

constexpr int kLiveFlows = 10000;

FlowTuple tupleOf(int i) { return oq::bench::flowTuple(i, 3); }

FlowOpening openingOf(int i) {
  char remote[32];
  std::snprintf(remote, sizeof remote, "203.0.%d.%d", i / 256 % 256, i % 256);
  return {"10.0.0.2", remote, 443, i % 3 == 0, true, std::nullopt};
}

// 200 processes, each with its flows.
FlowOwner ownerOf(int i) { return {1000 + i % 200, "app" + std::to_string(i % 200), 1000}; }

const FlowLedger::Identify kNobody = [](const FlowTuple&, const FlowOpening&) { return std::optional<FlowOwner>(); };

// One second of the feed with 10,000 live flows: every flow moved some bytes; the snapshot counts
// them (8,192 are kept, the rest are not followed), the drain collects them and the payload is made.
void BM_LedgerSecond(benchmark::State& state) {
  FlowLedger ledger;
  std::vector<FlowTotals> totals;
  for (int i = 0; i < kLiveFlows; ++i) {
    ledger.open(tupleOf(i), openingOf(i), ownerOf(i));
    totals.push_back({tupleOf(i), 0, 0, 0, 0});
  }
  ledger.snapshot(totals, kNobody);
  for (auto _ : state) {
    for (auto& each : totals) {
      each.originalBytes += 1500;
      each.replyBytes += 60000;
    }
    ledger.snapshot(totals, kNobody);
    const auto entries = ledger.drain();
    benchmark::DoNotOptimize(oq::ledger::feedPayload(entries));
  }
}
BENCHMARK(BM_LedgerSecond)->Unit(benchmark::kMillisecond);

// A stand-in for a ledger that finds its oldest flow by looking at every one.
struct ScanningLedger {
  std::unordered_map<FlowTuple, uint64_t, oq::ledger::FlowTupleHash> opened;
  uint64_t sequence = 0;
  void open(const FlowTuple& tuple) {
    if (!opened.count(tuple) && opened.size() >= FlowLedger::kCapacity) {
      auto oldest = opened.begin();
      for (auto it = opened.begin(); it != opened.end(); ++it) {
        if (it->second < oldest->second) oldest = it;
      }
      opened.erase(oldest);
    }
    opened[tuple] = ++sequence;
  }
};

void BM_OpenIntoAFullLedger(benchmark::State& state) {
  FlowLedger ledger;
  int i = 0;
  for (; i < static_cast<int>(FlowLedger::kCapacity); ++i) ledger.open(tupleOf(i), openingOf(i), ownerOf(i));
  for (auto _ : state) {
    ledger.open(tupleOf(i), openingOf(i), ownerOf(i));
    ++i;
  }
}
BENCHMARK(BM_OpenIntoAFullLedger);

void BM_OpenIntoAFullLedgerByScan(benchmark::State& state) {
  ScanningLedger ledger;
  int i = 0;
  for (; i < static_cast<int>(FlowLedger::kCapacity); ++i) ledger.open(tupleOf(i));
  for (auto _ : state) {
    benchmark::DoNotOptimize(openingOf(i));  // the same text work as the ledger's opening
    ledger.open(tupleOf(i));
    ++i;
  }
}
BENCHMARK(BM_OpenIntoAFullLedgerByScan);

// The kernel's counters of the same connections (oq::bench::BM_ReadConntrack) read as text.
void BM_ReadCountersAsText(benchmark::State& state) {
  size_t found = 0;
  for (auto _ : state) {
    std::ifstream table("/proc/net/nf_conntrack");
    uint64_t bytes = 0;
    found = 0;
    for (std::string line; std::getline(table, line);) {
      for (size_t at = line.find("bytes="); at != std::string::npos; at = line.find("bytes=", at + 6)) {
        bytes += std::strtoull(line.c_str() + at + 6, nullptr, 10);
      }
      ++found;
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["connections"] = static_cast<double>(found);
}

// Moves this process into a network namespace of its own, with connection tracking and its
// accounting on, and makes 10,000 UDP flows to closed ports of the loopback address.
bool makeTrackedConnections() {
  if (::geteuid() != 0 || ::unshare(CLONE_NEWNET) != 0) return false;
  if (oq::bench::runCommand({"ip", "link", "set", "lo", "up"}) != 0 ||
      oq::bench::runCommand({"iptables", "-w", "-t", "mangle", "-A", "OUTPUT", "-m", "conntrack", "--ctstate", "NEW"}) != 0) {
    return false;
  }
  std::ofstream("/proc/sys/net/netfilter/nf_conntrack_acct") << "1\n";
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < kLiveFlows; ++i) {
    to.sin_port = htons(static_cast<uint16_t>(20000 + i));
    ::sendto(fd, "flow", 4, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  ::close(fd);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool kernel = makeTrackedConnections();
  if (kernel) {
    benchmark::RegisterBenchmark("BM_ReadCounters", oq::bench::BM_ReadConntrack)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ReadCountersAsText", BM_ReadCountersAsText)->Unit(benchmark::kMillisecond);
  } else {
    std::printf("ledger_bench: reading the kernel's counters needs root; that part is skipped\n");
  }
  oq::bench::CpuTimes reporter;
  oq::bench::runBenchmarks(argc, argv, reporter);

  auto time = [&](const char* name) { return reporter.nanoseconds(name); };
  const double ledger = time("BM_LedgerSecond");
  const double read = time("BM_ReadCounters");
  std::printf("\nOne second of the feed with %d live flows (CPU time):\n", kLiveFlows);
  std::printf("  the ledger (snapshot, drain, payload): %.2f ms = %.2f %% of a core\n", ledger / 1e6, ledger / 1e7);
  if (kernel) {
    std::printf("  reading their counters: %.2f ms, against %.2f ms as text from /proc/net/nf_conntrack\n",
                read / 1e6, time("BM_ReadCountersAsText") / 1e6);
    std::printf("  in all: %.2f %% of a core (aim: under 5 %%)\n", (ledger + read) / 1e7);
  }
  std::printf("Opening a flow into a full ledger (%zu flows): %.0f ns, against %.0f ns finding the oldest by a scan\n",
              FlowLedger::kCapacity, time("BM_OpenIntoAFullLedger"), time("BM_OpenIntoAFullLedgerByScan"));
  return 0;
}
