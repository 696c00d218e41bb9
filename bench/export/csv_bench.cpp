// The history export of a day of minute buckets for 300 applications (one destination each per
// minute, every tenth name needing quotes), in megabytes of CSV per second against the aim of
// 100 MB/s ("aim_ratio" above 1 is better than the aim), beside the reference: the same lines
// printed with snprintf, no quoting.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "export/csv_export.h"

namespace oq {
namespace {

constexpr int kApps = 300;
constexpr int kMinutes = 1440;
constexpr int64_t kDayStart = 1'772'496'000'000;  // 2026-03-03T00:00:00Z

const TrafficDestination kDestinations[] = {
    {"DE", "DE", "Example Carrier"},
    {"US", "US", "Example Cloud Services"},
    {"IE", "US", "Example Search, Europe"},
    {"LOCAL", std::nullopt, "Local network"},
    {"FR", std::nullopt, "Unmapped"},
};

const std::vector<HistoryRow>& dayOfRows() {
  static const std::vector<HistoryRow> rows = [] {
    std::vector<HistoryRow> result;
    result.reserve(static_cast<size_t>(kApps) * kMinutes);
    for (int minute = kMinutes - 1; minute >= 0; --minute) {  // newest first, as exported
      for (int app = 0; app < kApps; ++app) {
        const std::string number = std::to_string(app);
        const std::string name = app % 10 == 0 ? "Application \"" + number + "\", Helper" : "Application " + number;
        result.push_back({kDayStart + minute * int64_t{60'000}, 60'000, name, name,
                          kDestinations[(app + minute) % std::size(kDestinations)], 1000 + app * 17 + minute,
                          50 + minute});
      }
    }
    return result;
  }();
  return rows;
}

// Megabytes per second of wall time against the aim of 100.
void report(benchmark::State& state, size_t bytes, std::chrono::steady_clock::duration elapsed) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
  const double megabytes = static_cast<double>(state.iterations()) * static_cast<double>(bytes) / 1e6;
  state.counters["aim_ratio"] = megabytes / std::chrono::duration<double>(elapsed).count() / 100.0;
  state.counters["rows"] = static_cast<double>(dayOfRows().size());
}

void BM_HistoryCsvDay(benchmark::State& state) {
  const std::vector<HistoryRow>& rows = dayOfRows();
  size_t bytes = 0;
  const auto begin = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const std::string csv = historyCsv(rows);
    bytes = csv.size();
    benchmark::DoNotOptimize(csv.data());
  }
  report(state, bytes, std::chrono::steady_clock::now() - begin);
}
BENCHMARK(BM_HistoryCsvDay)->Unit(benchmark::kMillisecond);

// Reference: one snprintf a line into a growing string.
void BM_SnprintfLinesDay(benchmark::State& state) {
  const std::vector<HistoryRow>& rows = dayOfRows();
  size_t bytes = 0;
  const auto begin = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::string csv;
    char line[512];
    for (const HistoryRow& row : rows) {
      const std::string started = isoUtcTime(row.startMs);
      const int n = std::snprintf(line, sizeof line, "%s,%" PRId64 ",%s,%s,%s,%s,%s,%" PRId64 ",%" PRId64 "\n",
                                  started.c_str(), row.spanMs / 1000, row.appName.c_str(),
                                  row.destination.country.c_str(), row.destination.label.c_str(),
                                  row.destination.hqCountry.value_or("").c_str(),
                                  row.destination.hqCountry ? (isEea(*row.destination.hqCountry) ? "yes" : "no") : "",
                                  row.bytesOut, row.bytesIn);
      csv.append(line, static_cast<size_t>(n));
    }
    bytes = csv.size();
    benchmark::DoNotOptimize(csv.data());
  }
  report(state, bytes, std::chrono::steady_clock::now() - begin);
}
BENCHMARK(BM_SnprintfLinesDay)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace oq

BENCHMARK_MAIN();
