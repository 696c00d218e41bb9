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
#include "history/traffic_tables.h"

namespace oq {
namespace {

namespace fs = std::filesystem;
using sqlite::Database;
using sqlite::Statement;
using sqlite::Transaction;

constexpr const char* kOurTables[] = {"meta", "apps", "minute_traffic", "hour_traffic", "senders"};

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS apps (id TEXT PRIMARY KEY, name TEXT NOT NULL, last_event_ms INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS minute_traffic (start_ms INTEGER NOT NULL, app_id TEXT NOT NULL, server_cc TEXT NOT NULL, operator_cc TEXT, operator_name TEXT NOT NULL, bytes_out INTEGER NOT NULL, bytes_in INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS minute_traffic_start ON minute_traffic (start_ms);
CREATE TABLE IF NOT EXISTS hour_traffic (start_ms INTEGER NOT NULL, app_id TEXT NOT NULL, server_cc TEXT NOT NULL, operator_cc TEXT, operator_name TEXT NOT NULL, bytes_out INTEGER NOT NULL, bytes_in INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS hour_traffic_start ON hour_traffic (start_ms);
)sql";

bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

constexpr const char* kTableExists = "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?";

bool tableExists(Database& db, std::string_view name) {
  Statement statement(db, kTableExists);
  statement.bind(1, name);
  return statement.step();
}

std::optional<std::string> whyUnusable(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || info.st_size == 0) return std::nullopt;
  try {
    // Read-only: a write connection would merge the log into the file and delete it on closing, and
    // a suspect file is moved aside as it was found.
    std::unique_ptr<Database> opened;
    try {
      opened = std::make_unique<Database>(path, Database::Mode::readOnly);
    } catch (const std::exception&) {
      // In a folder this user cannot write to, the log's index cannot be made; without a log there
      // is nothing it would index, and the file is read as it stands.
      if (exists(path + "-wal")) throw;
      opened = std::make_unique<Database>(path, Database::Mode::readOnlyImmutable);
    }
    Database& db = *opened;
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

// Moves the file and its write-ahead-log companions, untouched, to a name no earlier set-aside file
// has, and makes sure no companion stays behind to be replayed into the fresh database.
std::string setAside(const std::string& path, const std::string& reason) {
  std::string error;
  const std::optional<std::string> broken = files::moveAside(path, ".broken-", {"", "-wal", "-shm"}, &error);
  if (!broken) throw std::runtime_error(error);
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::string left = path + suffix;
    if (::unlink(left.c_str()) != 0 && errno != ENOENT) {
      throw std::runtime_error("cannot remove " + left + ": " + std::strerror(errno));
    }
  }
  return "The old history was set aside as " + fs::path(*broken).filename().string() + " because " + reason +
         ". Recording starts again now.";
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

// A table's records in the order of their bucket starts, each bucket's in the order they were saved.
std::vector<HistoryRecord> readTable(Database& db, bool hours) {
  std::vector<HistoryRecord> records;
  readTrafficRows(db, hours, [&](const TrafficRow& r) {
    records.push_back({r.startMs, std::string(r.appId),
                       TrafficDestination{std::string(r.country),
                                          r.hqCountry ? std::optional<std::string>(*r.hqCountry) : std::nullopt,
                                          std::string(r.label)},
                       r.bytesOut, r.bytesIn});
  });
  const auto byStart = [](const HistoryRecord& a, const HistoryRecord& b) { return a.startMs < b.startMs; };
  if (!std::is_sorted(records.begin(), records.end(), byStart)) {
    std::stable_sort(records.begin(), records.end(), byStart);
  }
  return records;
}

std::vector<HistoryApp> readApps(Database& db) {
  std::vector<HistoryApp> apps;
  Statement select(db, "SELECT id, name, last_event_ms FROM apps");
  while (select.step()) apps.push_back({TrafficApp{select.text(0), select.text(1), {}}, select.integer(2)});
  return apps;
}

std::string readFailure(const std::exception& e) {
  return "The saved history could not be read (" + std::string(e.what()) + ").";
}

std::string saveFailure(const std::exception& e) {
  return "History could not be saved (" + std::string(e.what()) + ").";
}

}  // namespace

HistoryStore::HistoryStore(std::unique_ptr<sqlite::Database> db, std::optional<std::string> notice, bool writable)
    : db_(std::move(db)), notice_(std::move(notice)), writable_(writable) {}

HistoryStore::~HistoryStore() { close(); }

sqlite::Database& HistoryStore::connection() {
  if (!db_) throw std::runtime_error("the history file is closed");
  return *db_;
}

namespace {

// The saved history for reading only, when it cannot be written: read-only, else (in a folder this
// user cannot write to, where the log's companions cannot be made) as an unchanging file. Absent
// when there is no saved history or it cannot be read either.
std::unique_ptr<Database> openForReading(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0) return nullptr;
  for (const Database::Mode mode : {Database::Mode::readOnly, Database::Mode::readOnlyImmutable}) {
    try {
      auto db = std::make_unique<Database>(path, mode);
      if (tableExists(*db, "meta")) return db;
    } catch (const std::exception&) {
    }
  }
  return nullptr;
}

// The write-ahead-log companions a look at a file this user cannot write leaves beside it: SQLite
// makes them even for reading. Those that were not there before go again once the file is closed;
// a read puts nothing in the log, so an empty log is all there is to remove.
void removeCompanionsMadeByReading(const std::string& path, bool hadLog, bool hadIndex) {
  if (hadLog) return;
  struct stat log {};
  if (::stat((path + "-wal").c_str(), &log) == 0 && (log.st_size != 0 || ::unlink((path + "-wal").c_str()) != 0)) {
    return;  // somebody wrote to it
  }
  if (!hadIndex) ::unlink((path + "-shm").c_str());
}

}  // namespace

std::unique_ptr<HistoryStore> HistoryStore::open(const std::string& path, std::string* failure) {
  const bool hadLog = exists(path + "-wal");
  const bool hadIndex = exists(path + "-shm");
  try {
    const fs::path folder = fs::path(path).parent_path();
    if (std::string error; !files::makePrivateFolder(folder, &error)) {
      throw std::runtime_error(error);
    }
    // A folder this user cannot write to takes no new file and gives up no file set aside.
    if (!folder.empty() && ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
      throw std::runtime_error("the folder " + folder.string() + " cannot be written (" + std::strerror(errno) + ")");
    }
    std::optional<std::string> notice;
    if (const auto reason = whyUnusable(path)) notice = setAside(path, *reason);
    auto db = std::make_unique<Database>(path, Database::Mode::readWriteCreate);
    prepare(*db);
    return std::unique_ptr<HistoryStore>(new HistoryStore(std::move(db), std::move(notice), true));
  } catch (const std::exception& e) {
    std::cerr << "Ostrel Quillan: history unavailable: " << e.what() << std::endl;
    if (failure != nullptr) *failure = e.what();
    // The history saved so far is still shown when it can be read; nothing more is written.
    if (auto db = openForReading(path)) {
      auto store = std::unique_ptr<HistoryStore>(new HistoryStore(std::move(db), std::nullopt, false));
      store->path_ = path;
      store->hadCompanions_ = {hadLog, hadIndex};
      return store;
    }
    removeCompanionsMadeByReading(path, hadLog, hadIndex);
    return nullptr;
  }
}

HistorySnapshot HistoryStore::load() {
  try {
    HistorySnapshot snapshot;
    snapshot.minutes = readTable(connection(), false);
    snapshot.hours = readTable(connection(), true);
    snapshot.apps = readApps(connection());
    return snapshot;
  } catch (const std::exception& e) {
    notice_ = readFailure(e);
    return HistorySnapshot::empty;
  }
}

void HistoryStore::loadInto(TrafficHistory& history, int64_t nowMs) {
  // Read into a history of its own, so that a read that fails half way leaves nothing behind.
  TrafficHistory loaded;
  try {
    loaded.setRetention(history.retentionDays(), nowMs);
    loaded.setPruning(history.pruning(), nowMs);
    for (const HistoryApp& app : readApps(connection())) loaded.restoreApp(app);
    for (const bool hours : {false, true}) {
      readTrafficRows(connection(), hours, [&](const TrafficRow& r) {
        loaded.restoreRecord(hours, r.startMs, r.appId, r.country, r.hqCountry, r.label, r.bytesOut, r.bytesIn);
      });
    }
  } catch (const std::exception& e) {
    notice_ = readFailure(e);
    history.restore(HistorySnapshot::empty, nowMs);
    return;
  }
  loaded.finishRestore(nowMs);
  history = std::move(loaded);
}

bool HistoryStore::apply(const HistoryChanges& changes) {
  if (changes.isEmpty()) return true;
  if (!writable_) return false;
  try {
    Transaction transaction(connection());
    if (!writer_) writer_ = std::make_unique<TrafficWriter>(connection());
    if (changes.cleared) connection().exec("DELETE FROM minute_traffic; DELETE FROM hour_traffic; DELETE FROM apps;");
    if (changes.pruneMinutesBefore) writer_->pruneBefore(false, *changes.pruneMinutesBefore);
    if (changes.pruneHoursBefore) writer_->pruneBefore(true, *changes.pruneHoursBefore);
    writer_->replace(false, changes.minuteStarts, changes.minuteRecords);
    writer_->replace(true, changes.hourStarts, changes.hourRecords);
    if (!changes.apps.empty()) {
      Statement upsert(connection(), "INSERT OR REPLACE INTO apps (id, name, last_event_ms) VALUES (?, ?, ?)");
      for (const HistoryApp& app : changes.apps) upsert.bindAll(app.app.key, app.app.name, app.lastEventMs).run();
    }
    transaction.commit();
    notice_.reset();
    saveFailed_ = false;
    return true;
  } catch (const std::exception& e) {
    notice_ = saveFailure(e);
    saveFailed_ = true;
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
  if (!writable_) return;
  try {
    Statement(connection(), "INSERT OR IGNORE INTO senders (id) VALUES (?)").bind(1, id).run();
  } catch (const std::exception& e) {
    notice_ = saveFailure(e);
    saveFailed_ = true;
  }
}

void HistoryStore::forgetSenders() {
  if (!writable_) return;
  try {
    connection().exec("DELETE FROM senders");
  } catch (const std::exception& e) {
    notice_ = saveFailure(e);
    saveFailed_ = true;
  }
}

void HistoryStore::reset() {
  if (!writable_) return;
  try {
    {
      Transaction transaction(connection());
      connection().exec("DELETE FROM minute_traffic; DELETE FROM hour_traffic; DELETE FROM apps; DELETE FROM senders;");
      transaction.commit();
    }
    connection().exec("VACUUM");
    connection().exec("PRAGMA wal_checkpoint(TRUNCATE)");
    notice_.reset();
    saveFailed_ = false;
  } catch (const std::exception& e) {
    notice_ = "The saved history could not be deleted (" + std::string(e.what()) + ").";
    saveFailed_ = true;
  }
}

void HistoryStore::close() {
  writer_.reset();
  if (!db_) return;
  try {
    if (writable_) db_->exec("PRAGMA wal_checkpoint(TRUNCATE)");
  } catch (const std::exception&) {
  }
  db_.reset();
  if (!writable_) removeCompanionsMadeByReading(path_, hadCompanions_.first, hadCompanions_.second);
}

bool saveHistory(TrafficHistory& history, HistoryStore& store) {
  const HistoryChanges changes = history.takeChanges();
  if (store.apply(changes)) return true;
  history.putBack(changes);
  return false;
}

}  // namespace oq
