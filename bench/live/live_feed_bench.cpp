// One sample's handling by the live feed (the sample handler and the list it builds) with 300
// applications sending to 50 destinations each, every address already resolved. Prints the time
// per sample against the 1 ms budget ("budget_ratio" below 1 is inside it).

#include <benchmark/benchmark.h>

#include <chrono>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "live/live_feed.h"
#include "mmdb/mmdb_reader.h"
#include "mmdb_json.h"
#include "mmdb_writer.h"

namespace oq {
namespace {

constexpr int kApps = 300;
constexpr int kDestinations = 50;
constexpr int kNetworks = 10;

class BenchSource : public FlowSource {
 public:
  void start() override {}
  void stop() override {}
  bool isClosed() const override { return false; }
  void emitSample(const Sample& sample) { Q_EMIT flows(sample); }
};

// Ten /8 networks: operators found by AS number (one a hosting arm of a foreign parent), by AS
// domain, and networks with only an AS name.
std::string writeDatabase(const QTemporaryDir& dir) {
  mmdbtool::DatabaseSpec spec;
  mmdbtool::DataWriter data;
  for (int n = 1; n <= kNetworks; ++n) {
    nlohmann::ordered_json record = {{"country_code", n % 2 ? "US" : "DE"},
                                     {"asn", "AS" + std::to_string(64500 + n)},
                                     {"as_name", "Example Network Number " + std::to_string(n)}};
    if (n == 9) record["as_domain"] = "edge.example.net";
    mmdbtool::Range range = mmdbtool::parseNetwork(std::to_string(n) + ".0.0.0/8", 6);
    range.data = data.add(mmdbtool::fromJson(record));
    spec.ranges.push_back(range);
  }
  spec.data = data.bytes();
  const std::string path = dir.filePath("bench.mmdb").toStdString();
  mmdbtool::writeFile(path, mmdbtool::writeDatabase(std::move(spec)));
  return path;
}

const char* kOperators = R"({"version": 1, "date": "2026-06-17", "operators": [
  {"id": 1, "name": "Example Holdings", "hqCountry": "US"},
  {"id": 2, "name": "Example Cloud Services", "asns": [64501, 64503], "parentId": 1, "hqCountry": "IE", "hosting": true},
  {"id": 3, "name": "Example Carrier", "asns": [64502, 64504], "hqCountry": "DE"},
  {"id": 4, "name": "Example Edge", "hostnameSuffixes": ["example.net"], "hqCountry": "NL"}
]})";

Sample makeSample(int round) {
  Sample sample;
  sample.reserve(kApps * kDestinations);
  for (int app = 0; app < kApps; ++app) {
    const std::string process = "Application Number " + std::to_string(app);
    for (int d = 0; d < kDestinations; ++d) {
      const int serial = app * kDestinations + d;
      const std::string remote = std::to_string(1 + d % kNetworks) + "." + std::to_string(serial / 256 % 256) + "." +
                                 std::to_string(serial % 256) + "." + std::to_string(d);
      sample.push_back(LiveFlow{process, 1000 + app, remote, 100 + round + d, 50 + d});
    }
  }
  return sample;
}

void BM_OneSample(benchmark::State& state) {
  int argc = 1;
  char name[] = "live_feed_bench";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  auto source = std::make_unique<BenchSource>();
  BenchSource* feedSource = source.get();
  LiveFeed feed(mmdb::MmdbReader::open(writeDatabase(dir)), lookup::OperatorTable::parse(kOperators),
                std::move(source));
  size_t rows = 0;
  QObject::connect(&feed, &LiveFeed::traffic, [&](const std::vector<AppTraffic>& list) { rows = list.size(); });

  const Sample samples[2] = {makeSample(0), makeSample(1)};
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
