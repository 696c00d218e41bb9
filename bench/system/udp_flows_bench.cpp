// The system service's cost of counting datagram flows: one second's work with 10,000 live flows
// of UDP and TCP (5,000 of each, their owners known from earlier seconds) — the reading of
// connection tracking (root only: in a network namespace of its own with that many tracked
// flows), the update of the counts and the publication of 50 users' files — against the filter's
// own second of its flow feed over the same 10,000 flows.
//   build/bench/udp_flows_bench [--benchmark_repetitions=5]   (the summary then takes the medians)
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "conntrack_read.h"
#include "cpu_times.h"
#include "flow_tuples.h"
#include "ledger/flow_ledger.h"
#include "udp/flow_files.h"
#include "udp/udp_flows.h"

namespace {

using oq::ledger::FlowOpening;
using oq::ledger::FlowOwner;
using oq::ledger::FlowTotals;
using oq::ledger::FlowTuple;

constexpr int kLiveFlows = 10000;

FlowTuple tupleOf(int i) { return oq::bench::flowTuple(i, 2); }

// 200 processes of 50 users.
FlowOwner ownerOf(uint16_t port) { return {1000 + port % 200, "app" + std::to_string(port % 200), 1000u + port % 50}; }

std::vector<FlowTotals> liveFlows() {
  std::vector<FlowTotals> totals;
  for (int i = 0; i < kLiveFlows; ++i) totals.push_back({tupleOf(i), 0, 0, 0, 0});
  return totals;
}

void grow(std::vector<FlowTotals>& totals) {
  for (auto& each : totals) {
    each.originalBytes += 1500;
    each.originalPackets += 1;
    each.replyBytes += 60000;
    each.replyPackets += 40;
  }
}

// The service's second over flows it has seen before: the update and the users' files.
void BM_ServiceSecond(benchmark::State& state) {
  oq::system::UdpFlows flows([](const FlowTuple& tuple, const FlowOpening&, std::optional<uid_t>) {
    return std::optional<FlowOwner>(ownerOf(tuple.sourcePort));
  });
  oq::system::FlowSenders senders;
  if (::geteuid() != 0) {
    state.SkipWithError("giving files to users takes root");
    return;
  }
  // On tmpfs, as /run is on a desktop.
  char name[] = "/dev/shm/oq-udp-bench-XXXXXX";
  if (::mkdtemp(name) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::filesystem::path folder = std::filesystem::path(name) / "flows";
  oq::system::FlowFiles files(folder);
  std::string error;
  if (!files.prepare(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  auto totals = liveFlows();
  flows.update(totals, senders);
  for (auto _ : state) {
    // Every flow moved: each one's new totals, as a reading that asked for all of them gives them.
    grow(totals);
    flows.change(totals, {}, senders);
    files.publish(flows.userTexts(), &error);
  }
  state.counters["kept"] = static_cast<double>(flows.size());
  files.removeAll();
  std::filesystem::remove_all(name);
}
BENCHMARK(BM_ServiceSecond)->Unit(benchmark::kMillisecond);

// The reference: the filter's second of its feed over the same flows (snapshot, drain, payload).
void BM_FilterFeedSecond(benchmark::State& state) {
  oq::ledger::FlowLedger ledger(kLiveFlows);
  auto totals = liveFlows();
  for (const auto& each : totals) {
    FlowOpening opening{"10.0.0.2", "203.0.113.1", 443, each.tuple.protocol == IPPROTO_UDP, true, std::nullopt};
    ledger.open(each.tuple, opening, ownerOf(each.tuple.sourcePort));
  }
  ledger.snapshot(totals, {});
  for (auto _ : state) {
    grow(totals);
    ledger.snapshot(totals, {});
    benchmark::DoNotOptimize(oq::ledger::feedPayload(ledger.drain()));
  }
}
BENCHMARK(BM_FilterFeedSecond)->Unit(benchmark::kMillisecond);

// Moves this process into a network namespace of its own, with connection tracking (the service's
// rule) and its accounting on, and makes 5,000 UDP flows and 5,000 TCP ones (connection attempts
// to ports of the loopback address whose packets are dropped, tracked until they time out).
bool makeTrackedFlows() {
  if (::geteuid() != 0 || ::unshare(CLONE_NEWNET) != 0) return false;
  if (oq::bench::runCommand({"ip", "link", "set", "lo", "up"}) != 0 || oq::bench::runCommand({"iptables", "-w", "-t", "mangle", "-N", "OQTRACK"}) != 0 ||
      oq::bench::runCommand({"iptables", "-w", "-t", "mangle", "-A", "OQTRACK", "-m", "conntrack", "--ctstate", "NEW"}) != 0 ||
      // Unanswered, a connection attempt is tracked for two minutes (a refused one goes at once).
      oq::bench::runCommand({"iptables", "-w", "-A", "INPUT", "-p", "tcp", "--dport", "40000:49999", "-j", "DROP"}) != 0) {
    return false;
  }
  std::ofstream("/proc/sys/net/netfilter/nf_conntrack_acct") << "1\n";
  // Unanswered datagrams are tracked for 30 s: longer, so that every benchmark finds them.
  std::ofstream("/proc/sys/net/netfilter/nf_conntrack_udp_timeout") << "600\n";
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
  for (int i = 0; i < kLiveFlows / 2; ++i) {
    to.sin_port = htons(static_cast<uint16_t>(20000 + i));
    ::sendto(udp, "flow", 4, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  ::close(udp);
  for (int i = 0; i < kLiveFlows / 2; ++i) {
    const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    to.sin_port = htons(static_cast<uint16_t>(40000 + i));
    ::connect(tcp, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    ::close(tcp);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool kernel = makeTrackedFlows();
  if (kernel) {
    benchmark::RegisterBenchmark("BM_ReadConntrack", oq::bench::BM_ReadConntrack)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ReadDatagramFlows", oq::bench::BM_ReadDatagramFlows)
        ->Unit(benchmark::kMillisecond);
  } else {
    std::printf("udp_flows_bench: reading connection tracking needs root; that part is skipped\n");
  }
  oq::bench::CpuTimes reporter;
  oq::bench::runBenchmarks(argc, argv, reporter);

  auto time = [&](const char* name) { return reporter.nanoseconds(name); };
  const double service = time("BM_ServiceSecond");
  const double read = time("BM_ReadDatagramFlows");
  if (service == 0) return 0;
  std::printf("\nThe service's second with %d live UDP and TCP flows (CPU time):\n", kLiveFlows);
  std::printf("  update and users' files: %.2f ms, against %.2f ms for the filter's feed second over the same flows\n",
              service / 1e6, time("BM_FilterFeedSecond") / 1e6);
  if (kernel) {
    std::printf("  reading connection tracking's UDP and UDP-Lite flows: %.2f ms (the whole table: %.2f ms)\n",
                read / 1e6, time("BM_ReadConntrack") / 1e6);
    std::printf("  in all: %.2f %% of a core (aim: under 1 %%)\n", (service + read) / 1e7);
  }
  return 0;
}
