#pragma once
// The two traffic tables, minute_traffic and hour_traffic, as the history store reads and writes
// them: each read in one pass, in the order its rows were saved; rows written many to a statement,
// through statements prepared once for the life of the connection.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "history/traffic_history.h"

namespace oq {

namespace sqlite {
class Database;
class Statement;
}  // namespace sqlite

// One saved row, its texts in place: valid only while the row is handed over.
struct TrafficRow {
  int64_t startMs = 0;
  std::string_view appId;
  std::string_view country;
  std::optional<std::string_view> hqCountry;
  std::string_view label;
  int64_t bytesOut = 0;
  int64_t bytesIn = 0;
};

// Hands over every row of the hour table (`hours`) or the minute table, in the order they were
// saved: the rows of one bucket start in the order they were written.
void readTrafficRows(sqlite::Database& db, bool hours, const std::function<void(const TrafficRow&)>& row);

class TrafficWriter {
 public:
  explicit TrafficWriter(sqlite::Database& db);
  ~TrafficWriter();
  TrafficWriter(const TrafficWriter&) = delete;
  TrafficWriter& operator=(const TrafficWriter&) = delete;

  // Deletes the rows of buckets that start before `startMs`.
  void pruneBefore(bool hours, int64_t startMs);
  // Deletes the rows of these bucket starts, then writes the records.
  void replace(bool hours, const std::vector<int64_t>& starts, const std::vector<HistoryRecord>& records);

 private:
  struct Table;
  sqlite::Database& db_;
  std::unique_ptr<Table> tables_[2];  // minutes, hours
};

}  // namespace oq
