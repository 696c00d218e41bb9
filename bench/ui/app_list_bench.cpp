// One live sample's update of the app list with 300 applications sending to 50 destinations
// each: the list takes the new rows (re-sorting them, as it does once a second) and the whole
// list, 1200 × 800, is painted into an image. Prints the time per sample against the 2 ms budget
// ("budget_ratio" below 1 is inside it), and beside it the update alone, the painting alone and
// the rows alone (what a sample repaints on screen).

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QImage>

#include "../map/widget_bench_main.h"
#include "ui/app_list.h"
#include "ui/app_list_model.h"
#include "ui/app_list_view.h"
#include "ui/theme_scope.h"

namespace oq {
namespace {

constexpr int kApps = 300;
constexpr int kDestinations = 50;
constexpr double kBudgetMs = 2.0;

struct Place {
  const char* country;
  const char* hq;
  const char* label;
};
constexpr std::array<Place, 10> kPlaces = {{
    {"US", "US", "Cloudflare"}, {"DE", "DE", "Hetzner"}, {"IE", "US", "Google"}, {"NL", "US", "Akamai"},
    {"FR", "FR", "OVHcloud"},   {"GB", "GB", "Fastly"},  {"JP", "JP", "NTT"},    {"SE", "SE", "Telia"},
    {"??", nullptr, "Unmapped"}, {"LOCAL", nullptr, "Local network"},
}};

// The rows of one sample: every application with its 50 buckets, latest sends and bars. `round`
// changes the amounts, and with them the order.
std::shared_ptr<const std::vector<AppTraffic>> sample(int round, int64_t nowMs) {
  auto rows = std::make_shared<std::vector<AppTraffic>>();
  rows->reserve(kApps);
  for (int a = 0; a < kApps; ++a) {
    AppTraffic row;
    row.app.key = row.app.name = "Application number " + std::to_string(a);
    row.app.pids.insert(1000 + a);
    for (int d = 0; d < kDestinations; ++d) {
      const Place& place = kPlaces[static_cast<size_t>((a + d) % kPlaces.size())];
      TrafficDestination bucket{place.country, place.hq ? std::optional<std::string>(place.hq) : std::nullopt,
                                std::string(place.label) + " " + std::to_string(d % 7)};
      const int64_t out = 100 + ((a * 37 + d * 11 + round * 101) % 5000) * 40;
      const int64_t in = 300 + ((a * 13 + d * 29 + round * 53) % 7000) * 90;
      row.destinations.emplace(bucket, ByteCounts{out, in});
      row.bytesOut += out;
      row.bytesIn += in;
      if (d % 10 == round % 10) {
        row.lastSentTo.emplace(bucket, out);
        row.lastReceivedFrom.emplace(bucket, in);
      }
    }
    row.lastSentMs = row.lastReceivedMs = row.lastActiveMs = nowMs - (a % 9) * 1000;
    for (int i = 0; i < 6; ++i) {
      row.sentBars.push_back((a * 97 + i * 1013 + round * 7) % 3000000);
      row.receivedBars.push_back((a * 57 + i * 3001 + round * 11) % 3000000);
    }
    row.rate = static_cast<double>((a * 7919 + round * 104729) % 100000);
    rows->push_back(std::move(row));
  }
  return rows;
}

struct Bench {
  Bench() : scope(nullptr, OstrelTheme::dark()) {
    scope.resize(1200, 800);
    list = new AppList(&scope, [this] { return clockMs; });
    list->setGeometry(scope.rect());
    scope.show();
    QCoreApplication::processEvents();
    for (int i = 0; i < 2; ++i) samples[static_cast<size_t>(i)] = sample(i, 1'000'000);
    inputs.now = 1'000'000;
    inputs.total = kApps;
  }
  // One sample a second later than the last, as the feed delivers them.
  void update(int round) {
    clockMs += 1000;
    inputs.apps = samples[static_cast<size_t>(round % 2)];
    list->setInputs(inputs);
  }
  void paint() { scope.render(&image); }

  ThemeScope scope;
  AppList* list;
  AppListInputs inputs;
  std::array<std::shared_ptr<const std::vector<AppTraffic>>, 2> samples;
  int64_t clockMs = 1'000'000;
  QImage image{1200, 800, QImage::Format_ARGB32_Premultiplied};
};

void report(benchmark::State& state, std::chrono::steady_clock::time_point begin) {
  const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - begin;
  state.counters["ms_per_sample"] = elapsed.count() / static_cast<double>(state.iterations());
  state.counters["budget_ratio"] = elapsed.count() / static_cast<double>(state.iterations()) / kBudgetMs;
}

void BM_SampleUpdateAndPaint(benchmark::State& state) {
  Bench bench;
  int round = 0;
  const auto begin = std::chrono::steady_clock::now();
  for (auto _ : state) {
    bench.update(++round);
    bench.paint();
  }
  report(state, begin);
  state.counters["rows_drawn"] = bench.list->model()->rowCount();
}
BENCHMARK(BM_SampleUpdateAndPaint)->Unit(benchmark::kMicrosecond);

void BM_SampleUpdateOnly(benchmark::State& state) {
  Bench bench;
  int round = 0;
  const auto begin = std::chrono::steady_clock::now();
  for (auto _ : state) bench.update(++round);
  report(state, begin);
}
BENCHMARK(BM_SampleUpdateOnly)->Unit(benchmark::kMicrosecond);

void BM_PaintOnly(benchmark::State& state) {
  Bench bench;
  bench.update(1);
  const auto begin = std::chrono::steady_clock::now();
  for (auto _ : state) bench.paint();
  report(state, begin);
}
BENCHMARK(BM_PaintOnly)->Unit(benchmark::kMicrosecond);

// The rows alone, as a sample repaints them on screen: the rest of the list stays as it was.
void BM_RowsOnly(benchmark::State& state) {
  Bench bench;
  bench.update(1);
  QWidget* rows = bench.list->rows()->viewport();
  const auto begin = std::chrono::steady_clock::now();
  for (auto _ : state) rows->render(&bench.image);
  report(state, begin);
}
BENCHMARK(BM_RowsOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace oq

int main(int argc, char** argv) { return oq::bench::runWidgetBenchmarks(argc, argv); }
