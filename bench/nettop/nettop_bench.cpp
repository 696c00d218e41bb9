// What one nettop snapshot costs: the stand-in tool's CPU time per run against `ss -tinp` over the
// same open loopback connections, and how fast NettopSource reads a snapshot.
//
//   build/bench/nettop_bench                 (the table at the end compares the two tools)

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "live/nettop_snapshot.h"
#include "loopback.h"

extern char** environ;

namespace {

constexpr int kConnectionCounts[] = {100, 1000, 5000};

// CPU seconds (user + system) of one run of a program, its output thrown away.
double cpuSecondsOfRun(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return -1;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Open connections shared by the tool benchmarks, kept for the largest count asked so far.
std::vector<oq::test::LoopbackPair>& connections(size_t count) {
  static std::vector<oq::test::LoopbackPair> open;
  if (open.size() != count) {
    open.clear();
    open = oq::test::openLoopbackPairs(count);
    for (auto& pair : open) oq::test::transfer(pair.client(), pair.server(), 100);
  }
  return open;
}

std::map<std::pair<std::string, int>, double> cpuPerRun;  // (tool, connections) -> seconds

void runTool(benchmark::State& state, const std::string& tool, const std::vector<std::string>& command) {
  const int count = static_cast<int>(state.range(0));
  connections(static_cast<size_t>(count));
  double total = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    const double seconds = cpuSecondsOfRun(command);
    if (seconds < 0) {
      state.SkipWithError("the tool failed");
      return;
    }
    state.SetIterationTime(seconds);
    total += seconds;
    ++runs;
  }
  cpuPerRun[{tool, count}] = total / static_cast<double>(runs);
  state.counters["cpu_ms"] = 1000.0 * total / static_cast<double>(runs);
}

void BM_StandInSnapshot(benchmark::State& state) {
  runTool(state, "nettop", {OQ_NETTOP_TOOL, "-x", "-n", "-L", "1", "-J", "bytes_in,bytes_out"});
}

void BM_SsTinp(benchmark::State& state) { runTool(state, "ss", {"ss", "-tinp"}); }

// A snapshot of `processes` processes with `perProcess` connections each; `bytes` grows the counters.
std::string snapshotText(int processes, int perProcess, int64_t bytes) {
  std::string text = ",bytes_in,bytes_out,\n";
  for (int p = 0; p < processes; ++p) {
    text += "Example Helper (Renderer)." + std::to_string(1000 + p) + ",0,0,\n";
    for (int c = 0; c < perProcess; ++c) {
      text += "tcp6 2001:db8::" + std::to_string(p) + ":" + std::to_string(40000 + c) + "<->2001:db8:1::" +
              std::to_string(c) + ":443," + std::to_string(bytes * 3 + c) + "," + std::to_string(bytes + p) + ",\n";
    }
  }
  return text;
}

void BM_ParseSnapshot(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string texts[] = {snapshotText(count / 10, 10, 1000), snapshotText(count / 10, 10, 2000)};
  oq::SnapshotParser parser;
  parser.parse(texts[0]);
  size_t i = 0;
  size_t flows = 0;
  for (auto _ : state) {
    const oq::Sample sample = parser.parse(texts[++i % 2]);
    flows += sample.size();
    benchmark::DoNotOptimize(sample.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * texts[0].size()));
  state.SetItemsProcessed(static_cast<int64_t>(flows));
}

}  // namespace

BENCHMARK(BM_StandInSnapshot)->Arg(100)->Arg(1000)->Arg(5000)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SsTinp)->Arg(100)->Arg(1000)->Arg(5000)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseSnapshot)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  // Both ends of 5000 connections are open in this process at once.
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("\nCPU time per snapshot (user + system), same open loopback connections:\n");
  std::printf("%12s %14s %14s %8s\n", "connections", "stand-in ms", "ss -tinp ms", "ratio");
  for (int count : kConnectionCounts) {
    const auto ours = cpuPerRun.find({"nettop", count});
    const auto reference = cpuPerRun.find({"ss", count});
    if (ours == cpuPerRun.end() || reference == cpuPerRun.end()) continue;
    std::printf("%12d %14.3f %14.3f %8.2f\n", count, 1000 * ours->second, 1000 * reference->second,
                ours->second / reference->second);
  }
  return 0;
}
