// What reading the system service's file of the user's datagram flows adds to one nettop run: the
// tool's snapshot with a file of 2,000 UDP flows (of 20 processes) against the same snapshot
// without one. As root it runs in a network namespace of its own, without TCP connections, so
// that the difference is the file's alone; elsewhere the machine's connections are in both.
//   build/bench/nettop_flows_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cpu_times.h"
#include "files/files.h"
#include "flows/user_flows.h"
#include "nettop/snapshot.h"

namespace {

constexpr int kFlows = 2000;

struct FlowsFile {
  FlowsFile() {
    char name[] = "/tmp/oq-nettop-flows-XXXXXX";
    if (::mkdtemp(name) == nullptr) return;
    folder = name;
    file = oq::flows::userFlowsFile(folder, ::getuid());
    std::vector<oq::flows::UserFlow> flows;
    // Twenty processes: this one and nineteen that are gone (their flows are listed all the same,
    // under the name the service recorded, as a flow of a process that ended is).
    for (int i = 0; i < kFlows; ++i) {
      const pid_t pid = i % 20 == 0 ? ::getpid() : 4000000 + i % 20;
      flows.push_back({pid, i % 3 == 0 ? "udp6" : "udp4", i % 3 == 0 ? "2001:db8::1" : "192.0.2.1",
                       static_cast<uint16_t>(30000 + i), i % 3 == 0 ? "2001:db8::2:" + std::to_string(i) : "198.51.100.7",
                       443, 1234567u + i, 76543u + i, "app"});
    }
    oq::files::writeFileAtomically(file, oq::flows::userFlowsText(flows), 0600);
  }
  ~FlowsFile() {
    if (!folder.empty()) std::filesystem::remove_all(folder);
  }
  std::filesystem::path folder;
  std::filesystem::path file;
};

// Keeps the file fresh, as the service replaces it every second.
void touch(const std::filesystem::path& file) { ::utimensat(AT_FDCWD, file.c_str(), nullptr, 0); }

void BM_Snapshot(benchmark::State& state, bool withFlows) {
  FlowsFile flows;
  oq::nettop::SnapshotOptions options;
  if (withFlows) options.flowsFile = flows.file;
  size_t size = 0;
  for (auto _ : state) {
    state.PauseTiming();
    touch(flows.file);
    state.ResumeTiming();
    size = oq::nettop::snapshotText(options).size();
  }
  state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK_CAPTURE(BM_Snapshot, without_flows, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Snapshot, with_2000_flows, true)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (::geteuid() == 0 && ::unshare(CLONE_NEWNET) != 0) std::perror("unshare");
  oq::bench::CpuTimes reporter;
  oq::bench::runBenchmarks(argc, argv, reporter);
  const double without = reporter.nanoseconds("BM_Snapshot/without_flows");
  const double with = reporter.nanoseconds("BM_Snapshot/with_2000_flows");
  std::printf("\nOne nettop snapshot (CPU time): %.3f ms with a file of %d datagram flows, %.3f ms without;\n"
              "  the file adds %.3f ms (aim: under 1 ms)\n",
              with / 1e6, kFlows, without / 1e6, (with - without) / 1e6);
  return 0;
}
