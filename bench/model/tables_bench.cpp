// What the window does with the rows on screen at each sample, for 300 applications sending to 50
// destinations each: build the map's data, search and filter the rows, then make and sort the
// country table's rows from the map's data. Each case prints "budget_ratio", its time against the
// 1 ms budget (below 1 is inside it), and "search_ms", the search and filter alone (which copy the
// rows they keep unless they keep them all, as for the window's list), beside the reference:
// copying the rows.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/tables/country_rows.h"
#include "model/tables/map_data_builder.h"
#include "model/tables/traffic_filter.h"

namespace oq {
namespace {

constexpr int kApps = 300;
constexpr int kDestinations = 50;
constexpr int kOperators = 120;

// Server countries, half of them in the EEA, and operators headquartered in a few of them.
const char* const kCountries[] = {"DE", "US", "FR", "IE", "NL", "GB", "JP", "SE", "CN", "IT", "ES", "CA",
                                  "PL", "BR", "AT", "IN", "BE", "SG", "FI", "AU", "LOCAL", "??"};
const char* const kHeadquarters[] = {"US", "DE", "IE", "NL", "CN", "FR"};

TrafficDestination destinationNumber(int n) {
  const std::string country = kCountries[n % std::size(kCountries)];
  TrafficDestination d{country, std::nullopt, "Example Operator Number " + std::to_string(n % kOperators)};
  if (country == "LOCAL") {
    d.label = "Local network";
  } else if (n % 9 != 0) {
    d.hqCountry = kHeadquarters[n % std::size(kHeadquarters)];
  }
  return d;
}

std::vector<AppTraffic> makeRows() {
  std::vector<AppTraffic> rows;
  rows.reserve(kApps);
  for (int app = 0; app < kApps; ++app) {
    AppTraffic row;
    row.app = {"Application Number " + std::to_string(app), "Application Number " + std::to_string(app), {}};
    for (int i = 0; i < kDestinations; ++i) {
      const ByteCounts bytes{1000 + 37 * app + i, 500 + 11 * i};
      row.destinations.emplace(destinationNumber(app * 7 + i * 13), bytes);
      row.bytesOut += bytes.out;
      row.bytesIn += bytes.in;
    }
    row.sentBars.assign(6, 100);
    row.receivedBars.assign(6, 50);
    row.rate = static_cast<double>(row.bytesOut + row.bytesIn) / 5.0;
    rows.push_back(std::move(row));
  }
  return rows;
}

// The map's data for the rows, with the rows' own traffic as the live window's.
map::MapData mapDataOf(const std::vector<AppTraffic>& rows) {
  return buildMapData("DE", rows, std::nullopt, std::nullopt, rows);
}

double msPerIteration(const benchmark::State& state, std::chrono::steady_clock::duration elapsed) {
  return std::chrono::duration<double, std::milli>(elapsed).count() / static_cast<double>(state.iterations());
}

// One rebuild: search and filter the rows, then the country table's rows in the sent column's
// order.
void run(benchmark::State& state, const char* text, TrafficFilter filter) {
  const SharedTraffic rows = std::make_shared<const std::vector<AppTraffic>>(makeRows());
  const map::MapData data = mapDataOf(*rows);
  const auto nameOf = [](const std::string& key) { return key; };
  const auto onMap = [](const std::string&) { return true; };
  const CountrySort sort{CountryColumn::sent, true};
  size_t kept = 0;
  std::chrono::steady_clock::duration elapsed{};
  std::chrono::steady_clock::duration searching{};
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    SharedTraffic shown = searchAndFilter(rows, text, filter, map::MapView::location);
    const auto searched = std::chrono::steady_clock::now();
    std::vector<CountryRow> table = sortCountryRows(countryRows(nameOf, data, onMap, map::MapView::location), sort);
    const auto end = std::chrono::steady_clock::now();
    elapsed += end - begin;
    searching += searched - begin;
    // The lists are dropped outside the timed part: the window keeps them until the next rebuild.
    state.PauseTiming();
    kept = shown->size();
    benchmark::DoNotOptimize(table.data());
    shown.reset();
    table = {};
    state.ResumeTiming();
  }
  state.counters["rows_kept"] = static_cast<double>(kept);
  state.counters["budget_ratio"] = msPerIteration(state, elapsed);  // against 1 ms
  state.counters["search_ms"] = msPerIteration(state, searching);
}

// No search and the default filter: every row is kept.
void BM_Everything(benchmark::State& state) { run(state, "", {}); }
BENCHMARK(BM_Everything)->Unit(benchmark::kMicrosecond);

// A word found in no name, so every destination of every row is looked at, with a filter.
void BM_SearchMissAndFilter(benchmark::State& state) {
  run(state, "nowhere", {DestinationScope::outsideEea, SizeFloor::kb100});
}
BENCHMARK(BM_SearchMissAndFilter)->Unit(benchmark::kMicrosecond);

// Two words that match many rows through their destinations' labels and countries.
void BM_SearchTwoWordsAndFilter(benchmark::State& state) {
  run(state, "operator states", {DestinationScope::outsideEea, SizeFloor::any});
}
BENCHMARK(BM_SearchTwoWordsAndFilter)->Unit(benchmark::kMicrosecond);

// No search and a floor that keeps all but the few smallest rows: nearly every row is copied.
void BM_FloorKeepsMost(benchmark::State& state) { run(state, "", {DestinationScope::any, SizeFloor::kb100}); }
BENCHMARK(BM_FloorKeepsMost)->Unit(benchmark::kMicrosecond);

// The parts alone: the country table's rows from the map's data, and the map's grouping under them.
void BM_CountryRowsOnly(benchmark::State& state) {
  const map::MapData data = mapDataOf(makeRows());
  const auto nameOf = [](const std::string& key) { return key; };
  const auto onMap = [](const std::string&) { return true; };
  for (auto _ : state) {
    benchmark::DoNotOptimize(sortCountryRows(countryRows(nameOf, data, onMap, map::MapView::location), {}));
  }
}
BENCHMARK(BM_CountryRowsOnly)->Unit(benchmark::kMicrosecond);

void BM_GroupByCountryOnly(benchmark::State& state) {
  const map::MapData data = mapDataOf(makeRows());
  const auto onMap = [](const std::string&) { return true; };
  for (auto _ : state) benchmark::DoNotOptimize(map::groupByCountry(data, map::MapView::location, onMap));
  state.counters["map_destinations"] = static_cast<double>(data.destinations.size());
}
BENCHMARK(BM_GroupByCountryOnly)->Unit(benchmark::kMicrosecond);

// The map's data from the period's rows and the live rows, 300 × 50 each: every sample makes it
// anew. With a selected application its places carry its own bytes and rates.
void BM_BuildMapData(benchmark::State& state) {
  const std::vector<AppTraffic> rows = makeRows();
  const std::optional<std::string> selected =
      state.range(0) != 0 ? std::optional<std::string>(rows[kApps / 2].app.key) : std::nullopt;
  size_t places = 0;
  const auto begin = std::chrono::steady_clock::now();
  for (auto _ : state) {
    map::MapData data = buildMapData("DE", rows, std::nullopt, selected, rows);
    places = data.destinations.size();
    benchmark::DoNotOptimize(data.destinations.data());
  }
  state.counters["budget_ratio"] = msPerIteration(state, std::chrono::steady_clock::now() - begin);  // against 1 ms
  state.counters["map_destinations"] = static_cast<double>(places);
}
BENCHMARK(BM_BuildMapData)->ArgName("selected")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Reference: copying the rows.
void BM_CopyRows(benchmark::State& state) {
  const std::vector<AppTraffic> rows = makeRows();
  const auto begin = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::vector<AppTraffic> copy = rows;
    benchmark::DoNotOptimize(copy.data());
  }
  state.counters["budget_ratio"] = msPerIteration(state, std::chrono::steady_clock::now() - begin);
}
BENCHMARK(BM_CopyRows)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace oq

BENCHMARK_MAIN();
