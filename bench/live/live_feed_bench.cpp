// One sample's handling by the live feed (the sample handler and the list it builds) with 300
// applications sending to 50 destinations each, every address already resolved. Prints the time
// per sample against the 1 ms budget ("budget_ratio" below 1 is inside it).

#include <benchmark/benchmark.h>

#include <chrono>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "bench_traffic.h"
#include "live/live_feed.h"
#include "mmdb/mmdb_reader.h"

namespace oq {
namespace {

using bench::BenchSource;
using bench::kApps;
using bench::kDestinations;

void BM_OneSample(benchmark::State& state) {
  int argc = 1;
  char name[] = "live_feed_bench";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  auto source = std::make_unique<BenchSource>();
  BenchSource* feedSource = source.get();
  LiveFeed feed(mmdb::MmdbReader::open(bench::writeBenchDatabase(dir)),
                lookup::OperatorTable::parse(bench::kBenchOperators), std::move(source));
  size_t rows = 0;
  QObject::connect(&feed, &LiveFeed::traffic, [&](const std::vector<AppTraffic>& list) { rows = list.size(); });

  const Sample samples[2] = {bench::makeBenchSample(0), bench::makeBenchSample(1)};
  // Resolve every address and fill the twelve ticks of history first.
  for (int i = 0; i < LiveFeed::kTicksKept; ++i) feedSource->emitSample(samples[i % 2]);

  int round = 0;
  const auto begin = std::chrono::steady_clock::now();
  for (auto _ : state) {
    feedSource->emitSample(samples[++round % 2]);
    benchmark::DoNotOptimize(rows);
  }
  const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - begin;
  if (rows != kApps) state.SkipWithError("wrong row count");
  state.counters["flows"] = kApps * kDestinations;
  // Wall time per sample against the 1 ms budget.
  state.counters["budget_ratio"] = elapsed.count() / static_cast<double>(state.iterations());
}
BENCHMARK(BM_OneSample)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace oq

BENCHMARK_MAIN();
