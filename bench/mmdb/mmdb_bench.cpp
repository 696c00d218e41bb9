// Lookups per second of the IP database reader (record decoded into IpinfoLite) against the
// reference C library's memory-mapped reader, on the shipped database and the same addresses.

#include <benchmark/benchmark.h>
#include <maxminddb.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "mmdb/mmdb_reader.h"
#include "random_addresses.h"

namespace {

const std::string kShipped = OQ_BUILD_DIR "/share/ostrelquillan/ipinfo_lite.mmdb";
// The first `count` of 100 000 random addresses: all of them, or few enough that the pages they
// touch stay in the reader's cache.
std::vector<std::string> addresses(std::int64_t count) {
  static const std::vector<std::string> list = oq::mmdb::testing::randomAddresses(100000, 7);
  return {list.begin(), list.begin() + count};
}

void ownReader(benchmark::State& state) {
  auto reader = oq::mmdb::MmdbReader::open(kShipped);
  const auto ips = addresses(state.range(0));
  std::size_t i = 0, found = 0;
  for (auto _ : state) {
    const auto record = reader->lookupIpinfo(ips[i]);
    found += record.has_value();
    benchmark::DoNotOptimize(record);
    if (++i == ips.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}

std::optional<std::string> text(MMDB_entry_s& entry, const char* key) {
  MMDB_entry_data_s data;
  if (MMDB_get_value(&entry, &data, key, nullptr) != MMDB_SUCCESS || !data.has_data ||
      data.type != MMDB_DATA_TYPE_UTF8_STRING)
    return std::nullopt;
  return std::string(data.utf8_string, data.data_size);
}

void referenceReader(benchmark::State& state) {
  MMDB_s db;
  if (MMDB_open(kShipped.c_str(), MMDB_MODE_MMAP, &db) != MMDB_SUCCESS) {
    state.SkipWithError("cannot open the database with the reference library");
    return;
  }
  const auto ips = addresses(state.range(0));
  std::size_t i = 0, found = 0;
  for (auto _ : state) {
    int gaiError = 0, error = 0;
    MMDB_lookup_result_s result = MMDB_lookup_string(&db, ips[i].c_str(), &gaiError, &error);
    std::optional<oq::mmdb::IpinfoLite> record;
    if (result.found_entry) {
      record = oq::mmdb::IpinfoLite{text(result.entry, "country_code"), text(result.entry, "asn"),
                                    text(result.entry, "as_name"), text(result.entry, "as_domain")};
      ++found;
    }
    benchmark::DoNotOptimize(record);
    if (++i == ips.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
  MMDB_close(&db);
}

BENCHMARK(ownReader)->Arg(100000)->Arg(500)->MinTime(1.0);
BENCHMARK(referenceReader)->Arg(100000)->Arg(500)->MinTime(1.0);

// Keeps each benchmark's rate so the ratio can be printed at the end.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto items = run.counters.find("items_per_second");
      if (items != run.counters.end()) rates[run.benchmark_name()] = items->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* count : {"100000", "500"}) {
    const auto own = reporter.rates.find(std::string("ownReader/") + count + "/min_time:1.000");
    const auto reference = reporter.rates.find(std::string("referenceReader/") + count + "/min_time:1.000");
    if (own == reporter.rates.end() || reference == reporter.rates.end()) continue;
    std::printf("%s addresses: lookups per second: this reader %.0f, reference %.0f, ratio %.2f\n", count,
                own->second, reference->second, own->second / reference->second);
  }
  benchmark::Shutdown();
  return 0;
}
