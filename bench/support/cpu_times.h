#pragma once
// What the benchmarks that judge a share of a core need: each benchmark's mean CPU time per
// iteration (what the work costs; on a busy machine the wall-clock time also counts the waits for
// a core), and a command run to its end, for the set-up of a network namespace.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <map>
#include <set>
#include <string>
#include <vector>

extern char** environ;

namespace oq::bench {

// Keeps each benchmark's mean CPU time per iteration in nanoseconds, under its name; with
// --benchmark_repetitions, the median of the repetitions' means (on a shared machine one
// repetition can land on a busy moment).
class CpuTimes : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      double scale = 1.0;
      if (run.time_unit == benchmark::kMicrosecond) scale = 1e3;
      if (run.time_unit == benchmark::kMillisecond) scale = 1e6;
      const std::string name = run.run_name.str();
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name != "median") continue;
        medians_.insert(name);
      } else if (medians_.count(name) > 0) {
        continue;
      }
      times_[name] = run.GetAdjustedCPUTime() * scale;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // 0 for a benchmark that did not run.
  double nanoseconds(const std::string& name) const {
    auto found = times_.find(name);
    return found == times_.end() ? 0.0 : found->second;
  }

 private:
  std::map<std::string, double> times_;
  std::set<std::string> medians_;  // names whose time is a median
};

// Runs the benchmarks the command line asks for, reporting to `reporter`.
inline void runBenchmarks(int argc, char** argv, CpuTimes& reporter) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}

// Runs a program (no shell) to its end; its exit status, -1 when it could not run or was killed.
inline int runCommand(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace oq::bench
