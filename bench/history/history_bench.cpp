// The history with about a million stored rows (30 days of hour buckets with 1000 rows each and
// 24 hours of minute buckets with 200 rows each):
// - the work of one live sample: record + query over all + daily (aim: under 2 ms);
// - one typical save: a minute's samples, with a minute rolled up into its hour bucket, which is
//   rewritten whole;
// - opening the file and loading it into the history.
// Each reports "vs_plain_sqlite": its time over a plain SQLite bulk insert or select of the same rows.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "history/history_store.h"

namespace oq {
namespace {

constexpr int64_t kNow = 1'797'076'800'000;
constexpr int kHours = 30 * 24 - 24;
constexpr int kHourRows = 1000;
constexpr int kMinutes = 24 * 60;
constexpr int kMinuteRows = 200;
constexpr int kApps = 60;
constexpr int kOperators = 200;

TrafficDestination operatorNo(int n) {
  static const char* countries[] = {"US", "DE", "IE", "NL", "FR", "GB", "JP", "SE", "LOCAL", "??"};
  const std::string cc = countries[n % 10];
  return {cc, n % 3 == 0 ? std::nullopt : std::optional<std::string>(countries[(n / 3) % 8]),
          "Operator " + std::to_string(n)};
}

std::string appNo(int n) { return "org.example.app" + std::to_string(n); }

const HistorySnapshot& snapshot() {
  static const HistorySnapshot snap = [] {
    HistorySnapshot s;
    const int64_t firstHour = kNow - kDayMs - int64_t{kHours} * kHourMs;
    for (int h = 0; h < kHours; ++h) {
      for (int k = 0; k < kHourRows; ++k) {
        s.hours.push_back({firstHour + h * kHourMs, appNo(k % kApps), operatorNo((k / kApps + h) % kOperators),
                           1000 + k, 5000 + h});
      }
    }
    for (int m = 0; m < kMinutes; ++m) {
      for (int k = 0; k < kMinuteRows; ++k) {
        s.minutes.push_back({kNow - kDayMs + (m + 1) * kMinuteMs - kMinuteMs, appNo(k % kApps),
                             operatorNo((k / kApps + m) % kOperators), 10 + k, 50 + m});
      }
    }
    for (int a = 0; a < kApps; ++a) s.apps.push_back({{appNo(a), "App " + std::to_string(a), {}}, kNow});
    return s;
  }();
  return snap;
}

std::vector<AppTraffic> liveSample() {
  std::vector<AppTraffic> sample;
  for (int a = 0; a < 20; ++a) {
    AppTraffic row;
    row.app = {appNo(a), "App " + std::to_string(a), {}};
    for (int d = 0; d < 5; ++d) row.destinations.emplace(operatorNo(a * 5 + d), ByteCounts{5000 + a, 20000 + d});
    row.sentBars = row.receivedBars = std::vector<int64_t>(6, 1);
    sample.push_back(std::move(row));
  }
  return sample;
}

double secondsOf(const std::function<void()>& work) {
  const auto begin = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

struct Folder {
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "oq-bench-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~Folder() { std::filesystem::remove_all(path); }
  std::string file(const char* name) const { return (path / name).string(); }
  std::filesystem::path path;
};

// The history file with every row of the snapshot, written once.
const std::string& fullFile() {
  static Folder folder;
  static const std::string path = [] {
    const std::string file = folder.file("history.sqlite");
    auto store = HistoryStore::open(file);
    HistoryChanges all;
    for (const HistoryRecord& r : snapshot().minutes) {
      if (all.minuteStarts.empty() || all.minuteStarts.back() != r.startMs) all.minuteStarts.push_back(r.startMs);
    }
    for (const HistoryRecord& r : snapshot().hours) {
      if (all.hourStarts.empty() || all.hourStarts.back() != r.startMs) all.hourStarts.push_back(r.startMs);
    }
    all.minuteRecords = snapshot().minutes;
    all.hourRecords = snapshot().hours;
    all.apps = snapshot().apps;
    if (!store || !store->apply(all)) std::abort();
    return file;
  }();
  return path;
}

void exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
}

// Plain SQLite: reads every traffic row of the file, column by column.
double plainSelectSeconds(const std::string& path, size_t& rows) {
  return secondsOf([&] {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    for (const char* sql : {"SELECT start_ms, app_id, server_cc, operator_cc, operator_name, bytes_out, bytes_in FROM minute_traffic",
                            "SELECT start_ms, app_id, server_cc, operator_cc, operator_name, bytes_out, bytes_in FROM hour_traffic"}) {
      sqlite3_stmt* stmt = nullptr;
      sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        int64_t sum = sqlite3_column_int64(stmt, 0) + sqlite3_column_int64(stmt, 5) + sqlite3_column_int64(stmt, 6);
        for (int c = 1; c <= 4; ++c) sum += sqlite3_column_bytes(stmt, c) + (sqlite3_column_text(stmt, c) != nullptr);
        benchmark::DoNotOptimize(sum);
        ++rows;
      }
      sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
  });
}

// Plain SQLite: inserts the records into an indexed table of the same shape in one transaction.
double plainInsertSeconds(const std::vector<HistoryRecord>& records) {
  Folder folder;
  sqlite3* db = nullptr;
  sqlite3_open_v2(folder.file("plain.sqlite").c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
           "CREATE TABLE t (start_ms INTEGER NOT NULL, app_id TEXT NOT NULL, server_cc TEXT NOT NULL, operator_cc TEXT,"
           " operator_name TEXT NOT NULL, bytes_out INTEGER NOT NULL, bytes_in INTEGER NOT NULL);"
           "CREATE INDEX t_start ON t (start_ms);");
  const double seconds = secondsOf([&] {
    exec(db, "BEGIN");
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?, ?, ?, ?, ?)", -1, &stmt, nullptr);
    for (const HistoryRecord& r : records) {
      sqlite3_bind_int64(stmt, 1, r.startMs);
      sqlite3_bind_text(stmt, 2, r.appId.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(stmt, 3, r.destination.country.c_str(), -1, SQLITE_TRANSIENT);
      if (r.destination.hqCountry) sqlite3_bind_text(stmt, 4, r.destination.hqCountry->c_str(), -1, SQLITE_TRANSIENT);
      else sqlite3_bind_null(stmt, 4);
      sqlite3_bind_text(stmt, 5, r.destination.label.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(stmt, 6, r.bytesOut);
      sqlite3_bind_int64(stmt, 7, r.bytesIn);
      sqlite3_step(stmt);
      sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    exec(db, "COMMIT");
  });
  sqlite3_close(db);
  return seconds;
}

void BM_PerSample(benchmark::State& state) {
  TrafficHistory history;
  history.restore(snapshot(), kNow);
  const std::vector<AppTraffic> sample = liveSample();
  int64_t now = kNow;
  size_t rows = 0;
  const auto begin = std::chrono::steady_clock::now();
  for (auto _ : state) {
    now += 1000;
    history.record(sample, now);
    rows = history.query(Period::all, now, sample).size();
    benchmark::DoNotOptimize(history.daily(std::nullopt, 30, now, std::nullopt, map::MapView::location));
  }
  const double perSample = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() /
                           static_cast<double>(state.iterations());
  if (rows != kApps) state.SkipWithError("wrong row count");
  size_t selected = 0;
  const double plain = plainSelectSeconds(fullFile(), selected);
  state.counters["stored_rows"] = static_cast<double>(selected);
  state.counters["ms_per_sample"] = perSample * 1000;
  state.counters["vs_plain_sqlite"] = perSample / plain;
}
BENCHMARK(BM_PerSample)->Unit(benchmark::kMicrosecond);

void BM_TypicalApply(benchmark::State& state) {
  Folder folder;
  const std::string path = folder.file("history.sqlite");
  std::filesystem::copy_file(fullFile(), path);
  auto store = HistoryStore::open(path);
  TrafficHistory history;
  history.restore(store->load(), kNow);
  history.takeChanges();
  const std::vector<AppTraffic> sample = liveSample();
  int64_t now = kNow;
  size_t records = 0;
  double plain = 0;
  double ours = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int s = 0; s < 60; ++s) history.record(sample, now += 1000);  // one minute of samples
    const HistoryChanges changes = history.takeChanges();
    records = changes.minuteRecords.size() + changes.hourRecords.size();
    std::vector<HistoryRecord> same = changes.minuteRecords;
    same.insert(same.end(), changes.hourRecords.begin(), changes.hourRecords.end());
    plain += plainInsertSeconds(same);
    state.ResumeTiming();
    ours += secondsOf([&] {
      if (!store->apply(changes)) state.SkipWithError("apply failed");
    });
  }
  state.counters["records"] = static_cast<double>(records);
  state.counters["vs_plain_sqlite"] = ours / plain;
}
BENCHMARK(BM_TypicalApply)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_OpenAndLoad(benchmark::State& state) {
  const std::string& path = fullFile();
  size_t rows = 0;
  double plain = 0;
  double ours = 0;
  for (auto _ : state) {
    ours += secondsOf([&] {
      auto store = HistoryStore::open(path);
      const HistorySnapshot loaded = store->load();
      TrafficHistory history;
      history.restore(loaded, kNow);
      rows = loaded.minutes.size() + loaded.hours.size();
    });
    state.PauseTiming();
    size_t selected = 0;
    plain += plainSelectSeconds(path, selected);
    state.ResumeTiming();
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["vs_plain_sqlite"] = ours / plain;
}
BENCHMARK(BM_OpenAndLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace oq

BENCHMARK_MAIN();
