/*
 * Reads and writes the minute and hour traffic tables, index 0 for minutes and 1 for hours.
 * Reading steps one SELECT and fills a single reused TrafficRow for every callback. TrafficWriter
 * prepares each table's statements lazily, on first use, and keeps them for its life. replace
 * deletes the given bucket starts, then inserts the records in batches of 128, 16 and 1 rows.
 */
#include "history/traffic_tables.h"

#include <string>

#include "history/sqlite.h"

namespace oq {
namespace {

using sqlite::Database;
using sqlite::Statement;

constexpr const char* kTableNames[] = {"minute_traffic", "hour_traffic"};
constexpr const char* kColumns = "start_ms, app_id, server_cc, operator_cc, operator_name, bytes_out, bytes_in";
constexpr int kColumnCount = 7;
// Rows per insert statement, largest first: a batch is written with as few statements as these
// sizes allow.
constexpr size_t kBatchSizes[] = {128, 16, 1};

// The SQL of one statement over a table; the names are constants, never data.
std::string sql(bool hours, const std::string& before, const std::string& after = "") {
  return before + kTableNames[hours ? 1 : 0] + after;
}

std::string insertSql(bool hours, size_t rows) {
  std::string text = sql(hours, "INSERT INTO ", " (" + std::string(kColumns) + ") VALUES ");
  for (size_t r = 0; r < rows; ++r) text.append(r == 0 ? "(?, ?, ?, ?, ?, ?, ?)" : ", (?, ?, ?, ?, ?, ?, ?)");
  return text;
}

}  // namespace

void readTrafficRows(Database& db, bool hours, const std::function<void(const TrafficRow&)>& row) {
  // The table's own order: the one pass SQLite makes over it anyway.
  Statement select(db, sql(hours, "SELECT " + std::string(kColumns) + " FROM ", " ORDER BY rowid"));
  TrafficRow r;
  while (select.step()) {
    r.startMs = select.integer(0);
    r.appId = select.textView(1).value_or("");
    r.country = select.textView(2).value_or("");
    // Kept as an optional, so a NULL hqCountry stays absent rather than becoming an empty text.
    r.hqCountry = select.textView(3);
    r.label = select.textView(4).value_or("");
    r.bytesOut = select.integer(5);
    r.bytesIn = select.integer(6);
    row(r);
  }
}

struct TrafficWriter::Table {
  Table(Database& db, bool hours)
      : pruneBefore(db, sql(hours, "DELETE FROM ", " WHERE start_ms < ?")),
        deleteStart(db, sql(hours, "DELETE FROM ", " WHERE start_ms = ?")),
        inserts{Statement(db, insertSql(hours, kBatchSizes[0])), Statement(db, insertSql(hours, kBatchSizes[1])),
                Statement(db, insertSql(hours, kBatchSizes[2]))} {}
  Statement pruneBefore;
  Statement deleteStart;
  Statement inserts[std::size(kBatchSizes)];
};

TrafficWriter::TrafficWriter(Database& db) : db_(db) {}
TrafficWriter::~TrafficWriter() = default;

void TrafficWriter::pruneBefore(bool hours, int64_t startMs) {
  auto& table = tables_[hours ? 1 : 0];
  // Prepares this table's statements on first use only; later calls reuse them.
  if (!table) table = std::make_unique<Table>(db_, hours);
  table->pruneBefore.bind(1, startMs).run();
}

void TrafficWriter::replace(bool hours, const std::vector<int64_t>& starts, const std::vector<HistoryRecord>& records) {
  // With no starts nothing is written, even when records are given.
  if (starts.empty()) return;
  auto& table = tables_[hours ? 1 : 0];
  if (!table) table = std::make_unique<Table>(db_, hours);
  // The old rows of each start go first, so the inserts below replace them rather than add to
  // them.
  for (const int64_t start : starts) table->deleteStart.bind(1, start).run();
  // The records outlive each statement's run: their texts are bound in place.
  size_t next = 0;
  for (size_t size = 0; size < std::size(kBatchSizes); ++size) {
    Statement& insert = table->inserts[size];
    // The subtraction cannot underflow, since next never passes records.size(). With 150 records:
    // one 128-row insert (next 128), then 22 remain for one 16-row insert (next 144), then six
    // 1-row inserts.
    for (; records.size() - next >= kBatchSizes[size]; next += kBatchSizes[size]) {
      for (size_t r = next; r < next + kBatchSizes[size]; ++r) {
        const HistoryRecord& record = records[r];
        // Parameters are 1-based and each row takes seven in a row. The row at index 2 of a batch
        // binds parameters 15 to 21.
        const int first = static_cast<int>(r - next) * kColumnCount;
        insert.bind(first + 1, record.startMs)
            .bindKept(first + 2, std::string_view(record.appId))
            .bindKept(first + 3, std::string_view(record.destination.country))
            .bindKept(first + 4, record.destination.hqCountry)
            .bindKept(first + 5, std::string_view(record.destination.label))
            .bind(first + 6, record.bytesOut)
            .bind(first + 7, record.bytesIn);
      }
      insert.run();
    }
  }
}

}  // namespace oq
