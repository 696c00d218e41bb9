#pragma once
// The in-memory traffic history: one-minute buckets for the last 24 hours, one-hour buckets for
// the retention period, the answers the window asks of them, and the changes since the last save.
// No input or output happens here; HistoryStore saves and loads what this hands over.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "geometry/grouping.h"
#include "model/traffic.h"

namespace oq {

inline constexpr int64_t kMinuteMs = 60'000;
inline constexpr int64_t kHourMs = 3'600'000;
inline constexpr int64_t kDayMs = 86'400'000;

// The periods the window offers, in menu order.
enum class Period { all = 0, days30, week, days3, hours24, hours5, hour, minutes10, minutes2 };
inline constexpr std::array<Period, 9> allPeriods = {
    Period::all,     Period::days30, Period::week,      Period::days3,   Period::hours24,
    Period::hours5,  Period::hour,   Period::minutes10, Period::minutes2,
};
std::string_view labelOf(Period period);
// Absent for `all` (no limit).
std::optional<int64_t> durationMsOf(Period period);

// The half-open interval [fromMs, toMs).
struct HistoryRange {
  int64_t fromMs = 0;
  int64_t toMs = 0;
  bool operator==(const HistoryRange&) const = default;
  std::string toString() const;
};
struct HistoryRangeHash {
  size_t operator()(const HistoryRange& range) const noexcept;
};

// One stored row.
struct HistoryRecord {
  int64_t startMs = 0;
  std::string appId;
  TrafficDestination destination;
  int64_t bytesOut = 0;
  int64_t bytesIn = 0;
  bool operator==(const HistoryRecord&) const = default;
};

struct HistoryApp {
  TrafficApp app;
  int64_t lastEventMs = 0;  // 0 when unknown
  bool operator==(const HistoryApp&) const = default;
};

// What the store loads.
struct HistorySnapshot {
  std::vector<HistoryRecord> minutes;
  std::vector<HistoryRecord> hours;
  std::vector<HistoryApp> apps;
  static const HistorySnapshot empty;
};

// What the store saves: every bucket named in the starts is sent whole and replaces its saved rows.
struct HistoryChanges {
  bool cleared = false;
  std::optional<int64_t> pruneMinutesBefore{};
  std::optional<int64_t> pruneHoursBefore{};
  std::vector<int64_t> minuteStarts{};
  std::vector<int64_t> hourStarts{};
  std::vector<HistoryRecord> minuteRecords{};
  std::vector<HistoryRecord> hourRecords{};
  std::vector<HistoryApp> apps{};
  bool isEmpty() const;
};

// One row of a CSV export.
struct HistoryRow {
  int64_t startMs = 0;
  int64_t spanMs = 0;
  std::string appId;
  std::string appName;
  TrafficDestination destination;
  int64_t bytesOut = 0;
  int64_t bytesIn = 0;
  bool operator==(const HistoryRow&) const = default;
};

// One local calendar day of the history strip.
struct HistoryDay {
  int64_t dayStartMs = 0;  // local midnight
  int64_t bytesOut = 0;
  int64_t bytesIn = 0;
  int64_t homeOut = 0;
  int64_t homeIn = 0;
  bool isEmpty() const { return bytesOut == 0 && bytesIn == 0; }
  bool operator==(const HistoryDay&) const = default;
};

// The local midnights of the `days` calendar days that end with the day of `nowMs`, oldest first.
std::vector<int64_t> localDayStarts(int days, int64_t nowMs);

class TrafficHistory {
 public:
  TrafficHistory() = default;

  int retentionDays() const { return retentionDays_; }

  // Adds one live sample: each row's own bytes of that sample (`sampleBytes`), to the minute
  // bucket of nowMs. Sums stop at the largest count instead of wrapping round.
  void record(const std::vector<AppTraffic>& sample, int64_t nowMs);
  void setRetention(int days, int64_t nowMs);
  // Whether hour buckets older than the retention are dropped (on by default). While off, nothing is
  // deleted by age (the wall clock is not trusted yet, see WallClockTrust); switched on, what is
  // older than the retention at nowMs goes at once. Hour buckets dated after nowMs are always kept.
  void setPruning(bool on, int64_t nowMs);
  bool pruning() const { return pruning_; }

  std::vector<AppTraffic> query(Period period, int64_t nowMs, const std::vector<AppTraffic>& live) const;
  std::vector<AppTraffic> queryRange(HistoryRange range, const std::vector<AppTraffic>& live) const;
  // Every application's bytes per destination over the range, summed: what a summary of the whole
  // range needs, without a row per application.
  DestinationTotals destinationTotals(HistoryRange range) const;
  std::vector<HistoryRow> rows(Period period, int64_t nowMs) const;
  // `apps` absent counts every app; `label` absent counts every operator.
  std::vector<HistoryDay> daily(const std::optional<std::unordered_set<std::string>>& apps, int days,
                                int64_t nowMs, const std::optional<std::string>& label,
                                map::MapView view) const;
  std::optional<int64_t> oldestMs() const;

  void clear();
  HistoryChanges takeChanges();
  // Hands back changes that could not be saved, so the next takeChanges sends them again.
  void putBack(const HistoryChanges& changes);
  void restore(const HistorySnapshot& snapshot, int64_t nowMs);

  // The same, a row at a time, as the store reads its tables (HistoryStore::loadInto): the rows of
  // one bucket in their saved order, buckets in any order; then finishRestore. The texts are only
  // read during the call.
  void restoreApp(const HistoryApp& app);
  void restoreRecord(bool hour, int64_t startMs, std::string_view appId, std::string_view country,
                     std::optional<std::string_view> hqCountry, std::string_view label, int64_t out, int64_t in);
  void finishRestore(int64_t nowMs);

 private:
  // A bucket holds (key id, out, in) entries in first-added order, with an open-addressing index.
  struct Entry {
    uint32_t key;
    int64_t out;
    int64_t in;
  };
  struct Bucket {
    int64_t startMs = 0;
    std::vector<Entry> entries;
    std::vector<uint32_t> slots;  // entry index + 1; 0 is free
    void add(uint32_t key, int64_t out, int64_t in);
  };
  struct KeyInfo {
    uint32_t app;  // index into appIds_
    TrafficDestination destination;
    bool local;
    bool homeByLocation;      // the server's country is in the home region
    bool homeByJurisdiction;  // the operator's headquarters are
  };
  struct Span {
    const std::vector<Bucket>* buckets;
    size_t begin;
    size_t end;
    int64_t spanMs;
  };

  uint32_t keyFor(std::string_view appId, std::string_view country, std::optional<std::string_view> hqCountry,
                  std::string_view label);
  uint32_t keyFor(const std::string& appId, const TrafficDestination& destination) {
    return keyFor(appId, destination.country, destination.hqCountry, destination.label);
  }
  uint32_t appIndexFor(std::string_view appId);
  static Bucket& bucketAt(std::vector<Bucket>& list, int64_t startMs);
  void rollUp(int64_t nowMs);
  std::array<Span, 2> bucketsFor(Period period, int64_t nowMs) const;
  std::array<Span, 2> bucketsInRange(HistoryRange range) const;
  std::vector<AppTraffic> aggregate(const std::array<Span, 2>& spans, const std::vector<AppTraffic>& live) const;
  Bucket& minuteBucket(int64_t startMs);
  size_t settledMinutes() const { return minutes_.empty() ? 0 : minutes_.size() - 1; }
  void collect(const std::vector<Bucket>& list, const std::unordered_set<int64_t>& dirty,
               std::vector<int64_t>& starts, std::vector<HistoryRecord>& records) const;

  // Answers over the settled buckets (every hour bucket and every minute bucket but the newest,
  // the only one a live sample adds to) are kept until those buckets change, so that a sample
  // costs a walk over one bucket. The generations count changes to the two lists.
  struct Group {
    uint32_t app;
    DestinationTotals destinations;
    ByteCounts total;
  };
  struct QueryMemo {
    uint64_t hourGeneration, minuteGeneration;
    size_t hoursFrom, hoursTo, minutesFrom, minutesTo;
    std::vector<Group> groups;     // apps in first-seen order
    std::vector<int32_t> groupOf;  // per app index, -1 when absent
  };
  struct DailyMemo {
    uint64_t hourGeneration, minuteGeneration;
    size_t minutesTo;
    std::vector<int64_t> starts;
    std::optional<std::unordered_set<std::string>> apps;
    std::optional<std::string> label;
    map::MapView view;
    std::vector<HistoryDay> days;
  };
  mutable std::optional<QueryMemo> queryMemo_;
  // destinationTotals' answer over the settled buckets of its range.
  struct TotalsMemo {
    uint64_t hourGeneration, minuteGeneration;
    size_t hoursFrom, hoursTo, minutesFrom, minutesTo;
    DestinationTotals totals;
  };
  mutable std::optional<TotalsMemo> totalsMemo_;
  mutable std::optional<DailyMemo> dailyMemo_;
  uint64_t hourGeneration_ = 0;
  uint64_t minuteGeneration_ = 0;

  int retentionDays_ = 30;
  bool pruning_ = true;
  std::vector<Bucket> minutes_;
  std::vector<Bucket> hours_;

  // Interned (app id, destination) keys and app ids; buckets refer to them by index. A key is
  // found by its four texts, each after its length (keyText_ is the buffer they are put in).
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>()(text); }
  };
  using TextMap = std::unordered_map<std::string, uint32_t, TextHash, std::equal_to<>>;
  std::vector<KeyInfo> keys_;
  TextMap keyIds_;
  std::string keyText_;
  std::vector<std::string> appIds_;
  TextMap appIndex_;

  std::unordered_map<std::string, TrafficApp> apps_;
  std::unordered_map<std::string, int64_t> lastEvent_;
  std::unordered_map<std::string, DestinationBytes> lastSentTo_;
  std::unordered_map<std::string, DestinationBytes> lastReceivedFrom_;

  std::unordered_set<int64_t> dirtyMinutes_;
  std::unordered_set<int64_t> dirtyHours_;
  tsl::ordered_set<std::string> dirtyApps_;
  bool cleared_ = false;
  std::optional<int64_t> pruneMinutesBefore_;
  std::optional<int64_t> pruneHoursBefore_;
};

}  // namespace oq
