// What one nettop snapshot costs: the stand-in tool's CPU time per run against `ss -tinp` over the
// same open loopback connections (and the same idle processes, which hold no sockets), the two run
// in turn, and how fast NettopSource reads a snapshot. The connections are this process's, or are
// spread over processes of their own, a few each, as a desktop's applications hold theirs. The tool runs once a second, so its figure
// is a run after another: with the owner cache the previous run left. The first run, without one,
// is shown too.
//
//   build/bench/nettop_bench                 (the table at the end compares the tools)

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "live/nettop_snapshot.h"
#include "loopback.h"

extern char** environ;

namespace {

struct Load {
  int connections;
  int processes;    // idle processes besides the benchmark itself
  int holders = 0;  // processes that hold the connections in its place (0: none, it holds them)
  auto operator<=>(const Load&) const = default;
};
// Each connection is two sockets here, both ends being open in the same process.
constexpr Load kLoads[] = {{50, 0}, {1000, 0}, {2500, 0}, {1000, 2000}, {100, 0, 100}};

// The environment of this process with XDG_RUNTIME_DIR set to `runtime`, or without it.
std::vector<std::string> environmentWith(const std::string& runtime) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).starts_with("XDG_RUNTIME_DIR=")) continue;
    out.emplace_back(*e);
  }
  if (!runtime.empty()) out.push_back("XDG_RUNTIME_DIR=" + runtime);
  return out;
}

// CPU seconds (user + system) of one run of a program, its output thrown away.
double cpuSecondsOfRun(const std::vector<std::string>& command, const std::vector<std::string>& environment) {
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return -1;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Idle child processes that hold no sockets, kept for the count asked last.
class IdleProcesses {
 public:
  ~IdleProcesses() { resize(0); }
  void resize(size_t count) {
    while (pids_.size() > count) {
      ::kill(pids_.back(), SIGKILL);
      ::waitpid(pids_.back(), nullptr, 0);
      pids_.pop_back();
    }
    while (pids_.size() < count) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::close_range(3, ~0U, 0);  // the benchmark's sockets stay the benchmark's
        for (;;) ::pause();
      }
      if (pid < 0) break;
      pids_.push_back(pid);
    }
  }

 private:
  std::vector<pid_t> pids_;
};

// Child processes that hold the connections in this process's place, each every count-th one.
class Holders {
 public:
  ~Holders() { stop(); }
  void start(std::vector<oq::test::LoopbackPair> pairs, size_t count) {
    for (size_t holder = 0; holder < count; ++holder) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        for (size_t i = 0; i < pairs.size(); ++i) {
          if (i % count == holder) continue;
          ::close(pairs[i].client());
          ::close(pairs[i].server());
        }
        for (;;) ::pause();
      }
      if (pid < 0) break;
      pids_.push_back(pid);
    }
  }  // this process's copies close here
  void stop() {
    for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
    pids_.clear();
  }

 private:
  std::vector<pid_t> pids_;
};

// The load shared by the tool benchmarks: open connections (with their holders) and idle processes.
void prepare(const Load& load) {
  static std::vector<oq::test::LoopbackPair> open;
  static Holders holders;
  static std::pair<int, int> opened{0, 0};  // connections, holders
  static IdleProcesses idle;
  idle.resize(static_cast<size_t>(load.processes));
  if (opened == std::pair(load.connections, load.holders)) return;
  holders.stop();
  open.clear();
  auto pairs = oq::test::openLoopbackPairs(static_cast<size_t>(load.connections));
  for (auto& pair : pairs) oq::test::transfer(pair.client(), pair.server(), 100);
  if (load.holders > 0) holders.start(std::move(pairs), static_cast<size_t>(load.holders));
  else open = std::move(pairs);
  opened = {load.connections, load.holders};
}

const std::string& cacheFolder() {
  static const std::string folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "oq-nettop-bench-XXXXXX").string();
    return std::string(::mkdtemp(pattern.data()));
  }();
  return folder;
}

// CPU seconds of each run, by tool and load; and the stand-in's run against the run of `ss -tinp`
// made right after it, one ratio per pair.
std::map<std::pair<std::string, Load>, std::vector<double>> cpuOfRuns;
std::map<Load, std::vector<double>> pairRatios;

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  const auto middle = values.begin() + static_cast<ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

const std::vector<std::string> kNettop = {OQ_NETTOP_TOOL, "-x", "-n", "-L", "1", "-J", "bytes_in,bytes_out"};
const std::vector<std::string> kSs = {"ss", "-tinp"};

// Runs `command` once per iteration; with `reference`, that command right after each run too, so
// that a busy moment of the shared machine weighs on both runs of a pair alike.
void runTool(benchmark::State& state, const std::string& tool, const std::vector<std::string>& command,
             const std::string& runtime, const std::vector<std::string>* reference = nullptr) {
  const Load load{static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), static_cast<int>(state.range(2))};
  prepare(load);
  const std::vector<std::string> environment = environmentWith(runtime);
  if (!runtime.empty()) {
    std::filesystem::remove_all(std::filesystem::path(runtime) / "ostrelquillan");
    cpuSecondsOfRun(command, environment);  // leaves the cache a run after another starts from
  }
  std::vector<double>& runs = cpuOfRuns[{tool, load}];
  std::vector<double>& references = cpuOfRuns[{"ss", load}];
  std::vector<double>& ratios = pairRatios[load];
  runs.clear();
  if (reference != nullptr) {
    references.clear();
    ratios.clear();
  }
  for (auto _ : state) {
    const double seconds = cpuSecondsOfRun(command, environment);
    const double other = reference != nullptr ? cpuSecondsOfRun(*reference, environmentWith("")) : 1;
    if (seconds < 0 || other < 0) {
      state.SkipWithError("the tool failed");
      return;
    }
    state.SetIterationTime(seconds);
    runs.push_back(seconds);
    if (reference != nullptr) {
      references.push_back(other);
      ratios.push_back(seconds / other);
    }
  }
  state.counters["cpu_ms"] = 1000.0 * median(runs);
  if (reference != nullptr) {
    state.counters["ss_cpu_ms"] = 1000.0 * median(references);
    state.counters["ratio"] = median(ratios);
  }
}

void BM_StandInSnapshot(benchmark::State& state) { runTool(state, "nettop", kNettop, cacheFolder(), &kSs); }
void BM_StandInFirstRun(benchmark::State& state) { runTool(state, "nettop first", kNettop, ""); }

void loads(benchmark::internal::Benchmark* b) {
  for (const Load& load : kLoads) b->Args({load.connections, load.processes, load.holders});
}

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
  // Counters only grow, as real ones do: a run of snapshots, each above the one before, read by a
  // parser primed with the first; the parser starts over (untimed) when the run is used up.
  const int count = static_cast<int>(state.range(0));
  std::vector<std::string> texts;
  for (int64_t bytes = 1000; bytes <= 32'000; bytes += 1000) texts.push_back(snapshotText(count / 10, 10, bytes));
  auto parser = std::make_unique<oq::SnapshotParser>();
  parser->parse(texts[0]);
  size_t i = 0;
  size_t flows = 0;
  for (auto _ : state) {
    if (++i == texts.size()) {
      state.PauseTiming();
      parser = std::make_unique<oq::SnapshotParser>();
      parser->parse(texts[0]);
      i = 1;
      state.ResumeTiming();
    }
    const oq::Sample sample = parser->parse(texts[i]);
    flows += sample.size();
    benchmark::DoNotOptimize(sample.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * texts[0].size()));
  state.SetItemsProcessed(static_cast<int64_t>(flows));
}

}  // namespace

BENCHMARK(BM_StandInSnapshot)->Apply(loads)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StandInFirstRun)->Apply(loads)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseSnapshot)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  // Both ends of every connection are open in this process at once.
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(cacheFolder());

  std::printf("\nCPU time per snapshot (user + system, medians), same open loopback connections, holders and idle\n"
              "processes; the ratio is the median of the stand-in's runs each against the run of ss right after it:\n");
  std::printf("%8s %10s %8s %14s %14s %8s %16s %8s\n", "sockets", "processes", "holders", "stand-in ms",
              "ss -tinp ms", "ratio", "first run ms", "ratio");
  for (const Load& load : kLoads) {
    const auto ours = cpuOfRuns.find({"nettop", load});
    const auto first = cpuOfRuns.find({"nettop first", load});
    const auto reference = cpuOfRuns.find({"ss", load});
    if (ours == cpuOfRuns.end() || reference == cpuOfRuns.end() || reference->second.empty()) continue;
    const double referenceSeconds = median(reference->second);
    std::printf("%8d %10d %8d %14.3f %14.3f %8.2f", 2 * load.connections, load.processes, load.holders,
                1000 * median(ours->second), 1000 * referenceSeconds, median(pairRatios[load]));
    if (first != cpuOfRuns.end() && !first->second.empty()) {
      std::printf(" %16.3f %8.2f", 1000 * median(first->second), median(first->second) / referenceSeconds);
    }
    std::printf("\n");
  }
  return 0;
}
