// An hour of live traffic through the main window's state: 3,600 samples of 300 applications
// sending to 50 destinations each, one simulated second apart. Each sample is recorded in the
// history, checked for new senders, turned into the rows of the period on screen and the history
// strip's bars, and handed to the menu-bar payload's seam; the history is saved every simulated
// minute. Prints the time per sample (the saves included) against the 3 ms budget
// ("budget_ratio" below 1 is inside it), beside the live feed alone on the same samples, measured
// in the same run; and the process's resident memory after 10 and after 60 simulated minutes.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "bench_traffic.h"
#include "channel/method_channel.h"
#include "fake_platform.h"
#include "live/live_feed.h"
#include "mmdb/mmdb_reader.h"
#include "settings/settings_store.h"
#include "window/main_window_state.h"

namespace oq {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSamples = 3600;
constexpr int kTenMinutes = 600;
constexpr double kBudgetMs = 3.0;

double residentMiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void ensureApplication() {
  static int argc = 1;
  static char name[] = "window_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
}

double millisSince(Clock::time_point begin) {
  return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
}

// The same samples through the live feed alone: the share of the window's time that is not its own.
void BM_LiveFeedAlone(benchmark::State& state) {
  ensureApplication();
  QTemporaryDir dir;
  auto source = std::make_unique<bench::BenchSource>();
  bench::BenchSource* feedSource = source.get();
  LiveFeed feed(mmdb::MmdbReader::open(bench::writeBenchDatabase(dir)),
                lookup::OperatorTable::parse(bench::kBenchOperators), std::move(source));
  const Sample samples[2] = {bench::makeBenchSample(0), bench::makeBenchSample(1)};
  int round = 0;
  double total = 0;
  for (auto _ : state) {
    const auto begin = Clock::now();
    for (int i = 0; i < kSamples; ++i) feedSource->emitSample(samples[++round % 2]);
    total += millisSince(begin);
  }
  state.counters["ms_per_sample"] = total / (static_cast<double>(state.iterations()) * kSamples);
}
BENCHMARK(BM_LiveFeedAlone)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_WindowHour(benchmark::State& state) {
  ensureApplication();
  for (auto _ : state) {
    QTemporaryDir dir;
    test::FakePlatform platform(dir.path().toStdString());
    platform.files.candidates = {bench::writeBenchDatabase(dir)};
    platform.sources.push_back(std::make_unique<test::FakeFlowSource>());
    test::FakeFlowSource* source = platform.sources.back().get();
    SettingsStore settings(dir.filePath("settings.json").toStdString(), Settings{});
    ChannelHub hub;

    int64_t now = 1'781'000'040'000;
    std::function<void()> save;
    size_t payloadRows = 0;
    WindowDeps deps;
    deps.platform = &platform;
    deps.hub = &hub;
    deps.nowMs = [&] { return now; };
    deps.homeCountry = [] { return std::string("DE"); };
    deps.every = [&](std::chrono::milliseconds, std::function<void()> tick) {
      save = std::move(tick);
      return std::make_unique<QObject>();
    };
    deps.operatorsText = [] { return std::string(bench::kBenchOperators); };
    deps.loadCountries = [] { return nullptr; };
    deps.console = [](const std::string&) {};
    deps.menuBarPayload = [&](const MenuBarInputs& in) {
      payloadRows = in.sample.size() + in.todayRows.size();
      return nlohmann::ordered_json::object();
    };

    MainWindowState window(settings, deps);
    window.start();
    window.setMenuTheme(OstrelTheme::light());
    const Sample samples[2] = {bench::makeBenchSample(0), bench::makeBenchSample(1)};

    double sampling = 0;
    double saving = 0;
    double slowest = 0;
    for (int i = 1; i <= kSamples; ++i) {
      now += 1000;
      const auto begin = Clock::now();
      source->emitSample(samples[i % 2]);
      if (i % 60 == 0) save();
      const double spent = millisSince(begin);
      sampling += spent;
      slowest = std::max(slowest, spent);
      if (i % 60 == 0) saving += spent;
      if (i == kTenMinutes) state.counters["rss_10min_MiB"] = residentMiB();
      QCoreApplication::processEvents();
    }
    state.counters["rss_60min_MiB"] = residentMiB();
    state.counters["ms_per_sample"] = sampling / kSamples;
    state.counters["budget_ratio"] = sampling / kSamples / kBudgetMs;
    state.counters["slowest_ms"] = slowest;
    state.counters["minute_with_save_ms"] = saving / (kSamples / 60);
    if (window.rows().size() != static_cast<size_t>(bench::kApps) || payloadRows == 0) {
      state.SkipWithError("the window did not show every application");
    }
  }
}
BENCHMARK(BM_WindowHour)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace oq

BENCHMARK_MAIN();
