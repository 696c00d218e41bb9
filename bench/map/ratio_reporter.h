#pragma once
// Prints the usual table and keeps each run's time per iteration, so that a benchmark program can
// print its figures against their references at the end.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace oq::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (!run.error_occurred) seconds_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // "ratio WHAT / REFERENCE = R", when both ran; with repetitions, of their medians.
  void printRatio(const std::string& what, const std::string& reference) const {
    for (const char* suffix : {"", "_median"}) {
      const auto a = seconds_.find(what + suffix), b = seconds_.find(reference + suffix);
      if (a != seconds_.end() && b != seconds_.end() && b->second > 0) {
        std::printf("ratio %s / %s = %.2f\n", (what + suffix).c_str(), (reference + suffix).c_str(),
                    a->second / b->second);
      }
    }
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace oq::bench
