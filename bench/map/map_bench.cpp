// Decoding the countries asset and resolving one map frame, each against a reference:
//   decode  vs  copying the same bytes into a float buffer (the least any reader does);
//   resolve vs  grouping the same destinations by country (the part of resolve callers share).
// Run: build/bench/map_bench   (prints each ratio at the end)

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "geometry/country_data.h"
#include "ratio_reporter.h"
#include "geometry/layout.h"
#include "model/traffic.h"

namespace {

using namespace oq::map;

// Reads countries.bin once into a static on first call; if the file cannot be opened the vector
// stays empty, and every benchmark below checks for that and skips.
const std::vector<char>& assetBytes() {
  static const std::vector<char> bytes = [] {
    std::ifstream file(std::filesystem::path(OQ_BUILD_DIR) / "share/ostrelquillan/countries.bin", std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  }();
  return bytes;
}

// Views the cached bytes as std::byte, so each decode reads the same buffer without reading the
// file again.
std::span<const std::byte> assetSpan() { return std::as_bytes(std::span<const char>(assetBytes())); }

// Decoded once and shared, so the resolve and group benchmarks time only their own work and not
// the decode.
const CountryData& countries() {
  static const CountryData data = CountryData::decode(assetSpan());
  return data;
}

// 500 destinations over the asset's countries: operators abroad, some unknown, a few off the map.
MapData fiveHundred() {
  // The fixed seed gives the same 500 destinations on every run, so BM_Resolve500 and BM_Group500
  // compare identical data.
  std::mt19937 random(42);
  const auto& all = countries().countries();
  std::uniform_int_distribution<size_t> pick(0, all.size() - 1);
  std::uniform_int_distribution<int64_t> bytes(0, int64_t{1} << 30);
  MapData data;
  data.homeCountry = "DE";
  data.vpnCountry = "NL";
  data.selectedApp = "app7";
  for (int i = 0; i < 500; ++i) {
    MapDestination d;
    d.country = all[pick(random)].code;
    // Every tenth destination (i = 0, 10, 20, …) gets no head-office country, so it becomes offMap
    // and is keyed "Operator i" rather than "country|hq".
    if (i % 10 != 0) d.hqCountry = all[pick(random)].code;
    d.kind = !d.hqCountry ? NodeKind::offMap : (oq::isEea(*d.hqCountry) ? NodeKind::eea : NodeKind::foreign);
    d.key = d.hqCountry ? *d.country + "|" + *d.hqCountry : "Operator " + std::to_string(i);
    d.label = d.hqCountry ? *d.country : d.key;
    d.bytesOut = bytes(random);
    d.bytesIn = bytes(random);
    d.rateOut = i % 3 == 0 ? 1000.0 : 0.0;
    // Each destination names two apps, for example i = 20 gives app7 and app6, so apps repeat
    // across destinations.
    d.apps = {data.numberApp("app" + std::to_string(i % 13)), data.numberApp("app" + std::to_string(i % 7))};
    data.destinations.push_back(std::move(d));
  }
  return data;
}

void BM_DecodeCountries(benchmark::State& state) {
  if (assetBytes().empty()) return state.SkipWithError("countries.bin was not built");
  for (auto _ : state) benchmark::DoNotOptimize(CountryData::decode(assetSpan()));
  // Counting the whole file per iteration lets the decode report a throughput that can be set
  // beside the plain copy.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(assetBytes().size()));
}
BENCHMARK(BM_DecodeCountries)->Unit(benchmark::kMicrosecond);

void BM_CopyAssetBytes(benchmark::State& state) {
  if (assetBytes().empty()) return state.SkipWithError("countries.bin was not built");
  for (auto _ : state) {
    // Rounds down to whole floats, and the allocation sits inside the loop, so the floor includes
    // one buffer per pass as a decode would.
    std::vector<float> floats(assetBytes().size() / sizeof(float));
    std::memcpy(floats.data(), assetBytes().data(), floats.size() * sizeof(float));
    benchmark::DoNotOptimize(floats.data());
  }
}
BENCHMARK(BM_CopyAssetBytes)->Unit(benchmark::kMicrosecond);

void BM_Resolve500(benchmark::State& state) {
  if (assetBytes().empty()) return state.SkipWithError("countries.bin was not built");
  const MapData data = fiveHundred();
  // The arguments 0 and 50 give t = 0.0 and t = 0.5.
  const double t = static_cast<double>(state.range(0)) / 100.0;
  const Mercator projection(10.0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        MapLayout::resolve(countries(), data, MapView::location, projection, MapView::jurisdiction, 800.0, t));
  }
}
BENCHMARK(BM_Resolve500)->Arg(0)->Arg(50)->Unit(benchmark::kMicrosecond);

void BM_Group500(benchmark::State& state) {
  if (assetBytes().empty()) return state.SkipWithError("countries.bin was not built");
  const MapData data = fiveHundred();
  // A country code counts as on the map when the decoded data has an anchor for it.
  const auto onMap = [](const std::string& code) { return countries().anchor(code).has_value(); };
  for (auto _ : state) benchmark::DoNotOptimize(groupByCountry(data, MapView::location, onMap));
}
BENCHMARK(BM_Group500)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  oq::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Each ratio prints only when both runs finished without error and the reference took a positive
  // time, so skipped benchmarks print nothing.
  reporter.printRatio("BM_DecodeCountries", "BM_CopyAssetBytes");
  reporter.printRatio("BM_Resolve500/0", "BM_Group500");
  reporter.printRatio("BM_Resolve500/50", "BM_Group500");
  benchmark::Shutdown();
}
