#include "history/history_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>

#include "files/files.h"
#include "history/sqlite.h"

namespace oq {
namespace {

namespace fs = std::filesystem;
using sqlite::Database;
using sqlite::Statement;
using sqlite::Transaction;

constexpr const char* kSideSuffixes[] = {"", "-wal", "-shm"};
constexpr const char* kOurTables[] = {"meta", "apps", "minute_traffic", "hour_traffic", "senders"};

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS apps (id TEXT PRIMARY KEY, name TEXT NOT NULL, last_event_ms INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS minute_traffic (start_ms INTEGER NOT NULL, app_id TEXT NOT NULL, server_cc TEXT NOT NULL, operator_cc TEXT, operator_name TEXT NOT NULL, bytes_out INTEGER NOT NULL, bytes_in INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS minute_traffic_start ON minute_traffic (start_ms);
CREATE TABLE IF NOT EXISTS hour_traffic (start_ms INTEGER NOT NULL, app_id TEXT NOT NULL, server_cc TEXT NOT NULL, operator_cc TEXT, operator_name TEXT NOT NULL, bytes_out INTEGER NOT NULL, bytes_in INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS hour_traffic_start ON hour_traffic (start_ms);
)sql";

constexpr const char* kTableExists = "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?";

// One table's statements; the names are constants, never data.
struct TrafficTable {
  const char* select;
  const char* pruneBefore;
  const char* deleteStart;
  const char* insert;
};
constexpr TrafficTable kMinuteTable{
    "SELECT start_ms, app_id, server_cc, operator_cc, operator_name, bytes_out, bytes_in FROM minute_traffic ORDER BY start_ms",
    "DELETE FROM minute_traffic WHERE start_ms < ?",
    "DELETE FROM minute_traffic WHERE start_ms = ?",
    "INSERT INTO minute_traffic (start_ms, app_id, server_cc, operator_cc, operator_name, bytes_out, bytes_in) VALUES (?, ?, ?, ?, ?, ?, ?)"};
constexpr TrafficTable kHourTable{
    "SELECT start_ms, app_id, server_cc, operator_cc, operator_name, bytes_out, bytes_in FROM hour_traffic ORDER BY start_ms",
    "DELETE FROM hour_traffic WHERE start_ms < ?",
    "DELETE FROM hour_traffic WHERE start_ms = ?",
    "INSERT INTO hour_traffic (start_ms, app_id, server_cc, operator_cc, operator_name, bytes_out, bytes_in) VALUES (?, ?, ?, ?, ?, ?, ?)"};

bool tableExists(Database& db, std::string_view name) {
  Statement statement(db, kTableExists);
  statement.bind(1, name);
  return statement.step();
}

bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

std::optional<std::string> whyUnusable(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || info.st_size == 0) return std::nullopt;
  try {
    Database db(path, Database::Mode::readWrite);
    const std::string check = db.queryText("PRAGMA quick_check").value_or("");
    if (check != "ok") return "the file is damaged (" + check + ")";
    if (!tableExists(db, "meta")) {
      // A file of ours from before the meta table is kept; anything else is not ours to write into.
      Statement tables(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
      while (tables.step()) {
        const std::string name = tables.text(0);
        if (std::find(std::begin(kOurTables), std::end(kOurTables), name) == std::end(kOurTables)) {
          return std::string("it is not a history file of Ostrel Quillan");
        }
      }
      return std::nullopt;
    }
    Statement version(db, "SELECT value FROM meta WHERE key = ?");
    version.bind(1, std::string_view("schema_version"));
    if (!version.step()) return std::nullopt;
    const std::string text = version.text(0);
    std::optional<long long> parsed;
    try {
      size_t used = 0;
      const long long value = std::stoll(text, &used, 10);
      if (used == text.size()) parsed = value;
    } catch (const std::exception&) {
    }
    if (parsed == kHistorySchemaVersion) return std::nullopt;
    return "it was written by another version of Ostrel Quillan (schema " +
           (parsed ? std::to_string(*parsed) : std::string("null")) + ", this build reads " +
           std::to_string(kHistorySchemaVersion) + ")";
  } catch (const std::exception& e) {
    return "it could not be read (" + std::string(e.what()) + ")";
  }
}

std::string localStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%S", &local);
  return text;
}

// Moves the file and its write-ahead-log companions to a name no earlier set-aside file has, and
// makes sure no companion stays behind to be replayed into the fresh database.
std::string setAside(const std::string& path, const std::string& reason) {
  const std::string stem = path + ".broken-" + localStamp();
  for (int attempt = 0;; ++attempt) {
    const std::string broken = attempt == 0 ? stem : stem + "-" + std::to_string(attempt + 1);
    bool taken = false;
    for (const char* suffix : kSideSuffixes) taken = taken || exists(broken + suffix);
    if (taken) continue;
    bool raced = false;
    for (const char* suffix : kSideSuffixes) {
      const std::string from = path + suffix;
      if (!exists(from)) continue;
      if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, (broken + suffix).c_str(), RENAME_NOREPLACE) == 0) continue;
      if (errno == EEXIST && *suffix == '\0') {
        raced = true;
        break;
      }
      if (*suffix == '\0') throw std::runtime_error("cannot set aside " + path + ": " + std::strerror(errno));
      if (::unlink(from.c_str()) != 0 && errno != ENOENT) {
        throw std::runtime_error("cannot remove " + from + ": " + std::strerror(errno));
      }
    }
    if (raced) continue;
    return "The old history was set aside as " + fs::path(broken).filename().string() + " because " +
           reason + ". Recording starts again now.";
  }
}

void prepareSenders(Database& db) {
  const bool existed = tableExists(db, "senders");
  db.exec("CREATE TABLE IF NOT EXISTS senders (id TEXT PRIMARY KEY)");
  if (existed) return;
  // Apps that sent data off the machine before the table existed are not new senders.
  Statement seed(db,
                 "INSERT OR IGNORE INTO senders (id) SELECT app_id FROM minute_traffic WHERE server_cc != ? AND bytes_out > 0 "
                 "UNION SELECT app_id FROM hour_traffic WHERE server_cc != ? AND bytes_out > 0");
  seed.bindAll(kLocalCountry, kLocalCountry).run();
}

void prepare(Database& db) {
  db.exec("PRAGMA journal_mode = WAL");
  db.exec("PRAGMA synchronous = NORMAL");
  db.exec("PRAGMA secure_delete = ON");
  // Schema, senders and version in one transaction: a crash leaves all of it or none.
  Transaction transaction(db);
  db.exec(kSchema);
  prepareSenders(db);
  Statement version(db, "INSERT OR REPLACE INTO meta (key, value) VALUES (?, ?)");
  version.bindAll(std::string_view("schema_version"), std::to_string(kHistorySchemaVersion)).run();
  transaction.commit();
}

std::vector<HistoryRecord> readTable(Database& db, const TrafficTable& table) {
  std::vector<HistoryRecord> records;
  Statement select(db, table.select);
  while (select.step()) {
    records.push_back({select.integer(0), select.text(1),
                       TrafficDestination{select.text(2), select.optionalText(3), select.text(4)},
                       select.integer(5), select.integer(6)});
  }
  return records;
}

void replace(Database& db, const TrafficTable& table, const std::vector<int64_t>& starts,
             const std::vector<HistoryRecord>& records) {
  if (starts.empty()) return;
  {
    Statement remove(db, table.deleteStart);
    for (const int64_t start : starts) remove.bind(1, start).run();
  }
  if (records.empty()) return;
  Statement insert(db, table.insert);
  for (const HistoryRecord& r : records) {
    insert.bindAll(r.startMs, r.appId, r.destination.country, r.destination.hqCountry, r.destination.label,
                   r.bytesOut, r.bytesIn)
        .run();
  }
}

std::string readFailure(const std::exception& e) {
  return "The saved history could not be read (" + std::string(e.what()) + ").";
}

std::string saveFailure(const std::exception& e) {
  return "History could not be saved (" + std::string(e.what()) + ").";
}

}  // namespace

HistoryStore::HistoryStore(std::unique_ptr<sqlite::Database> db, std::optional<std::string> notice)
    : db_(std::move(db)), notice_(std::move(notice)) {}

HistoryStore::~HistoryStore() { close(); }

sqlite::Database& HistoryStore::connection() {
  if (!db_) throw std::runtime_error("the history file is closed");
  return *db_;
}

std::unique_ptr<HistoryStore> HistoryStore::open(const std::string& path) {
  try {
    if (std::string error; !files::makePrivateFolder(fs::path(path).parent_path(), &error)) {
      throw std::runtime_error(error);
    }
    std::optional<std::string> notice;
    if (const auto reason = whyUnusable(path)) notice = setAside(path, *reason);
    auto db = std::make_unique<Database>(path, Database::Mode::readWriteCreate);
    prepare(*db);
    return std::unique_ptr<HistoryStore>(new HistoryStore(std::move(db), std::move(notice)));
  } catch (const std::exception& e) {
    std::cerr << "Ostrel Quillan: history unavailable: " << e.what() << std::endl;
    return nullptr;
  }
}

HistorySnapshot HistoryStore::load() {
  try {
    HistorySnapshot snapshot;
    snapshot.minutes = readTable(connection(), kMinuteTable);
    snapshot.hours = readTable(connection(), kHourTable);
    Statement apps(connection(), "SELECT id, name, last_event_ms FROM apps");
    while (apps.step()) snapshot.apps.push_back({TrafficApp{apps.text(0), apps.text(1), {}}, apps.integer(2)});
    return snapshot;
  } catch (const std::exception& e) {
    notice_ = readFailure(e);
    return HistorySnapshot::empty;
  }
}

bool HistoryStore::apply(const HistoryChanges& changes) {
  if (changes.isEmpty()) return true;
  try {
    Transaction transaction(connection());
    if (changes.cleared) connection().exec("DELETE FROM minute_traffic; DELETE FROM hour_traffic; DELETE FROM apps;");
    if (changes.pruneMinutesBefore) Statement(connection(), kMinuteTable.pruneBefore).bind(1, *changes.pruneMinutesBefore).run();
    if (changes.pruneHoursBefore) Statement(connection(), kHourTable.pruneBefore).bind(1, *changes.pruneHoursBefore).run();
    replace(connection(), kMinuteTable, changes.minuteStarts, changes.minuteRecords);
    replace(connection(), kHourTable, changes.hourStarts, changes.hourRecords);
    if (!changes.apps.empty()) {
      Statement upsert(connection(), "INSERT OR REPLACE INTO apps (id, name, last_event_ms) VALUES (?, ?, ?)");
      for (const HistoryApp& app : changes.apps) upsert.bindAll(app.app.key, app.app.name, app.lastEventMs).run();
    }
    transaction.commit();
    notice_.reset();
    return true;
  } catch (const std::exception& e) {
    notice_ = saveFailure(e);
    return false;
  }
}

tsl::ordered_set<std::string> HistoryStore::senders() {
  tsl::ordered_set<std::string> ids;
  try {
    Statement select(connection(), "SELECT id FROM senders");
    while (select.step()) ids.insert(select.text(0));
  } catch (const std::exception& e) {
    notice_ = readFailure(e);
    ids.clear();
  }
  return ids;
}

void HistoryStore::addSender(const std::string& id) {
  try {
    Statement(connection(), "INSERT OR IGNORE INTO senders (id) VALUES (?)").bind(1, id).run();
  } catch (const std::exception& e) {
    notice_ = saveFailure(e);
  }
}

void HistoryStore::forgetSenders() {
  try {
    connection().exec("DELETE FROM senders");
  } catch (const std::exception& e) {
    notice_ = saveFailure(e);
  }
}

void HistoryStore::reset() {
  try {
    {
      Transaction transaction(connection());
      connection().exec("DELETE FROM minute_traffic; DELETE FROM hour_traffic; DELETE FROM apps; DELETE FROM senders;");
      transaction.commit();
    }
    connection().exec("VACUUM");
    connection().exec("PRAGMA wal_checkpoint(TRUNCATE)");
    notice_.reset();
  } catch (const std::exception& e) {
    notice_ = "The saved history could not be deleted (" + std::string(e.what()) + ").";
  }
}

void HistoryStore::close() {
  if (!db_) return;
  try {
    db_->exec("PRAGMA wal_checkpoint(TRUNCATE)");
  } catch (const std::exception&) {
  }
  db_.reset();
}

bool saveHistory(TrafficHistory& history, HistoryStore& store) {
  const HistoryChanges changes = history.takeChanges();
  if (store.apply(changes)) return true;
  history.putBack(changes);
  return false;
}

}  // namespace oq
