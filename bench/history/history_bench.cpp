// The history with about a million stored rows (30 days of hour buckets with 1000 rows each and
// 24 hours of minute buckets with 200 rows each):
// - the work of one live sample: record + query over all + daily (aim: under 2 ms), against a
//   plain select of every stored row;
// - one typical save: a minute's samples, with a minute rolled up into its hour bucket, which is
//   rewritten whole;
// - opening the file and loading it into the history, as the program starts.
// The save and the start report their CPU time ("cpu_ms"), plain SQLite's for the same work
// ("plain_cpu_ms") and "vs_plain_sqlite": their time over plain SQLite doing the same work
// with the C library at its simplest: the save's deletes and inserts on a copy of the same file, with
// the same connection settings, a statement per row in one transaction; the start's check of the
// file (quick_check) and a select of every row. "vs_insert_only" and "vs_select_only" compare with
// less than the same work: the inserts alone into an empty table, the select alone.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <ctime>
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
    // The window holds this one sample: its own bytes are the window's, and the history records them.
    for (const auto& [d, bytes] : row.destinations) row.sampleBytes.push_back(bytes);
    row.sentBars = row.receivedBars = std::vector<int64_t>(6, 1);
    sample.push_back(std::move(row));
  }
  return sample;
}

// The CPU time (user and system) of the work: what this process spent on it, without the time it
// waited for the disk, which on a busy machine varies far more than the work.
double secondsOf(const std::function<void()>& work) {
  auto now = [] {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
  };
  const double begin = now();
  work();
  return now() - begin;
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

// Plain SQLite: reads every traffic row of the file, column by column; with `check`, first the
// quick check the store makes of a file it opens.
double plainSelectSeconds(const std::string& path, size_t& rows, bool check = false) {
  return secondsOf([&] {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (check) exec(db, "PRAGMA quick_check");
    for (const char* sql : {"SELECT start_ms, app_id, server_cc, operator_cc, operator_name, bytes_out, bytes_in FROM minute_traffic",
                            "SELECT start_ms, app_id, server_cc, operator_cc, operator_name, bytes_out, bytes_in FROM hour_traffic",
                            "SELECT id, name, last_event_ms FROM apps"}) {
      sqlite3_stmt* stmt = nullptr;
      sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
      const int columns = sqlite3_column_count(stmt);
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        int64_t sum = 0;
        for (int c = 0; c < columns; ++c) {
          if (sqlite3_column_type(stmt, c) == SQLITE_INTEGER) {
            sum += sqlite3_column_int64(stmt, c);
          } else {
            sum += sqlite3_column_bytes(stmt, c) + (sqlite3_column_text(stmt, c) != nullptr);
          }
        }
        benchmark::DoNotOptimize(sum);
        ++rows;
      }
      sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
  });
}

// Binds a record to the seven parameters of an insert; its texts stay put until the step.
void bindRecord(sqlite3_stmt* stmt, const HistoryRecord& r) {
  sqlite3_bind_int64(stmt, 1, r.startMs);
  sqlite3_bind_text(stmt, 2, r.appId.c_str(), -1, SQLITE_STATIC);
  sqlite3_bind_text(stmt, 3, r.destination.country.c_str(), -1, SQLITE_STATIC);
  if (r.destination.hqCountry) {
    sqlite3_bind_text(stmt, 4, r.destination.hqCountry->c_str(), -1, SQLITE_STATIC);
  } else {
    sqlite3_bind_null(stmt, 4);
  }
  sqlite3_bind_text(stmt, 5, r.destination.label.c_str(), -1, SQLITE_STATIC);
  sqlite3_bind_int64(stmt, 6, r.bytesOut);
  sqlite3_bind_int64(stmt, 7, r.bytesIn);
}

// Plain SQLite: only inserts the records, into an empty indexed table of the same shape, in one
// transaction (the figure this benchmark compared a save with before).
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
      bindRecord(stmt, r);
      sqlite3_step(stmt);
      sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    exec(db, "COMMIT");
  });
  sqlite3_close(db);
  return seconds;
}

// Plain SQLite on its own copy of the history file: what a save does, a statement per row.
class PlainSave {
 public:
  explicit PlainSave(const std::string& path) {
    sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
    exec(db_, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA secure_delete = ON;");
  }
  ~PlainSave() { sqlite3_close(db_); }

  double apply(const HistoryChanges& changes) {
    return secondsOf([&] {
      exec(db_, "BEGIN");
      if (changes.pruneMinutesBefore) run("DELETE FROM minute_traffic WHERE start_ms < ?", *changes.pruneMinutesBefore);
      if (changes.pruneHoursBefore) run("DELETE FROM hour_traffic WHERE start_ms < ?", *changes.pruneHoursBefore);
      replace("minute_traffic", changes.minuteStarts, changes.minuteRecords);
      replace("hour_traffic", changes.hourStarts, changes.hourRecords);
      sqlite3_stmt* upsert = prepare("INSERT OR REPLACE INTO apps (id, name, last_event_ms) VALUES (?, ?, ?)");
      for (const HistoryApp& app : changes.apps) {
        sqlite3_bind_text(upsert, 1, app.app.key.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(upsert, 2, app.app.name.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int64(upsert, 3, app.lastEventMs);
        sqlite3_step(upsert);
        sqlite3_reset(upsert);
      }
      sqlite3_finalize(upsert);
      exec(db_, "COMMIT");
    });
  }

 private:
  sqlite3_stmt* prepare(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) std::abort();
    return stmt;
  }
  void run(const char* sql, int64_t value) {
    sqlite3_stmt* stmt = prepare(sql);
    sqlite3_bind_int64(stmt, 1, value);
    sqlite3_step(stmt);
    sqlite3_finalize(stmt);
  }
  void replace(const std::string& table, const std::vector<int64_t>& starts, const std::vector<HistoryRecord>& records) {
    if (starts.empty()) return;
    sqlite3_stmt* remove = prepare("DELETE FROM " + table + " WHERE start_ms = ?");
    for (const int64_t start : starts) {
      sqlite3_bind_int64(remove, 1, start);
      sqlite3_step(remove);
      sqlite3_reset(remove);
    }
    sqlite3_finalize(remove);
    sqlite3_stmt* insert = prepare("INSERT INTO " + table +
                                   " (start_ms, app_id, server_cc, operator_cc, operator_name, bytes_out, bytes_in)"
                                   " VALUES (?, ?, ?, ?, ?, ?, ?)");
    for (const HistoryRecord& r : records) {
      bindRecord(insert, r);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
  }

  sqlite3* db_ = nullptr;
};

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
  const std::string plainPath = folder.file("plain.sqlite");
  std::filesystem::copy_file(fullFile(), path);
  std::filesystem::copy_file(fullFile(), plainPath);
  auto store = HistoryStore::open(path);
  PlainSave plainSave(plainPath);
  TrafficHistory history;
  store->loadInto(history, kNow);
  history.takeChanges();
  const std::vector<AppTraffic> sample = liveSample();
  int64_t now = kNow;
  size_t records = 0;
  double plain = 0;
  double insertOnly = 0;
  double ours = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int s = 0; s < 60; ++s) history.record(sample, now += 1000);  // one minute of samples
    const HistoryChanges changes = history.takeChanges();
    records = changes.minuteRecords.size() + changes.hourRecords.size();
    std::vector<HistoryRecord> same = changes.minuteRecords;
    same.insert(same.end(), changes.hourRecords.begin(), changes.hourRecords.end());
    insertOnly += plainInsertSeconds(same);
    // The two files take turns going first.
    if (state.iterations() % 2 == 0) plain += plainSave.apply(changes);
    state.ResumeTiming();
    ours += secondsOf([&] {
      if (!store->apply(changes)) state.SkipWithError("apply failed");
    });
    state.PauseTiming();
    if (state.iterations() % 2 != 0) plain += plainSave.apply(changes);
    state.ResumeTiming();
  }
  state.counters["records"] = static_cast<double>(records);
  const double runs = static_cast<double>(state.iterations());
  state.counters["cpu_ms"] = 1000 * ours / runs;
  state.counters["plain_cpu_ms"] = 1000 * plain / runs;
  state.counters["vs_plain_sqlite"] = ours / plain;
  state.counters["vs_insert_only"] = ours / insertOnly;
}
BENCHMARK(BM_TypicalApply)->Unit(benchmark::kMillisecond)->Iterations(60);

void BM_OpenAndLoad(benchmark::State& state) {
  const std::string& path = fullFile();
  size_t rows = 0;
  double plain = 0;
  double selectOnly = 0;
  double ours = 0;
  for (auto _ : state) {
    ours += secondsOf([&] {
      auto store = HistoryStore::open(path);
      TrafficHistory history;
      store->loadInto(history, kNow);
      benchmark::DoNotOptimize(history.oldestMs());
    });
    state.PauseTiming();
    size_t selected = 0;
    plain += plainSelectSeconds(path, selected, true);
    rows = selected;
    selectOnly += plainSelectSeconds(path, selected);
    state.ResumeTiming();
  }
  state.counters["rows"] = static_cast<double>(rows);
  const double runs = static_cast<double>(state.iterations());
  state.counters["cpu_ms"] = 1000 * ours / runs;
  state.counters["plain_cpu_ms"] = 1000 * plain / runs;
  state.counters["vs_plain_sqlite"] = ours / plain;
  state.counters["vs_select_only"] = ours / selectOnly;
}
BENCHMARK(BM_OpenAndLoad)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace oq

BENCHMARK_MAIN();
