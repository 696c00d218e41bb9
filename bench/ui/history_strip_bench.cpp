// Painting the history strip with 30 days, 1400 × 164 as in a large window, at a device pixel ratio
// of 1 and 2. Prints the time per paint against the 2 ms budget ("budget_ratio" below 1 is inside
// it) for the whole strip and for its bars alone, beside the reference: the same strip with no
// days (its texts, totals and pill without bars), and at the end the ratio of the two.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QImage>
#include <QPainter>

#include "../map/widget_bench_main.h"
#include "ui/history_strip.h"
#include "ui/theme_scope.h"

namespace oq {
namespace {

constexpr double kBudgetMs = 2.0;
constexpr int64_t kNow = 1'772'884'800'000;

std::vector<HistoryDay> thirtyDays() {
  std::vector<HistoryDay> days;
  int i = 0;
  for (const int64_t start : localDayStarts(30, kNow)) {
    const int64_t wave = 40 + (i++ * 37) % 60;
    days.push_back({start, wave * 9'000'000, wave * 31'000'000, wave * 4'000'000, wave * 12'000'000});
  }
  return days;
}

struct Bench {
  explicit Bench(bool withDays, qreal ratio) : scope(nullptr, OstrelTheme::dark()) {
    scope.resize(1400, 164);
    strip = new HistoryStrip(&scope);
    HistoryStripInputs inputs;
    if (withDays) inputs.days = thirtyDays();
    inputs.period = Period::days3;
    inputs.periodFromMs = kNow - 3 * kDayMs;
    inputs.search = "mail";
    inputs.filter = {DestinationScope::outsideEea, SizeFloor::any};
    inputs.range = HistoryRange{kNow - 8 * kDayMs, kNow - 4 * kDayMs};  // shaded and dimmed days
    inputs.sentTotal = 1'234'567'890;
    inputs.receivedTotal = 9'876'543'210;
    strip->setInputs(inputs);
    strip->setGeometry(scope.rect());
    scope.show();
    QCoreApplication::processEvents();
    image = QImage(QSize(1400, 164) * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
  }

  ThemeScope scope;
  HistoryStrip* strip;
  QImage image;
};

void report(benchmark::State& state, std::chrono::steady_clock::time_point begin) {
  const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - begin;
  state.counters["ms_per_paint"] = elapsed.count() / static_cast<double>(state.iterations());
  state.counters["budget_ratio"] = elapsed.count() / static_cast<double>(state.iterations()) / kBudgetMs;
}

void BM_PaintStrip(benchmark::State& state) {
  Bench bench(true, static_cast<qreal>(state.range(0)));
  const auto begin = std::chrono::steady_clock::now();
  for (auto _ : state) bench.strip->render(&bench.image);
  report(state, begin);
}
BENCHMARK(BM_PaintStrip)->ArgName("dpr")->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_PaintBarsOnly(benchmark::State& state) {
  Bench bench(true, static_cast<qreal>(state.range(0)));
  QWidget* bars = bench.strip->bars();
  const auto begin = std::chrono::steady_clock::now();
  for (auto _ : state) bars->render(&bench.image);
  report(state, begin);
}
BENCHMARK(BM_PaintBarsOnly)->ArgName("dpr")->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// Reference: the strip without days.
void BM_PaintStripWithoutDays(benchmark::State& state) {
  Bench bench(false, static_cast<qreal>(state.range(0)));
  const auto begin = std::chrono::steady_clock::now();
  for (auto _ : state) bench.strip->render(&bench.image);
  report(state, begin);
}
BENCHMARK(BM_PaintStripWithoutDays)->ArgName("dpr")->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace oq

int main(int argc, char** argv) {
  return oq::bench::runWidgetBenchmarks(argc, argv,
                                        {{"BM_PaintStrip/dpr:1", "BM_PaintStripWithoutDays/dpr:1"},
                                         {"BM_PaintStrip/dpr:2", "BM_PaintStripWithoutDays/dpr:2"}});
}
