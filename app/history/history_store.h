#pragma once
// The saved history: "history.sqlite" with its minute and hour tables, the apps, and the memory of
// known senders. Every call after open turns a failure into `notice()`, a one-line message for the
// user; none throws. An unusable file is set aside under a fresh name and a new one is made.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <tsl/ordered_set.h>

#include "history/traffic_history.h"

namespace oq {

namespace sqlite {
class Database;
}
class TrafficWriter;

inline constexpr int kHistorySchemaVersion = 1;

class HistoryStore {
 public:
  // Absent when even a fresh file cannot be opened; one line on standard error says why, and so
  // does `failure` when given. When the file cannot be written but can be read, the store is
  // read-only (writable() false): it loads what was saved and writes nothing.
  static std::unique_ptr<HistoryStore> open(const std::string& path, std::string* failure = nullptr);
  ~HistoryStore();
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  HistorySnapshot load();
  // Loads the saved history into the history the program starts with, as history.restore(load(),
  // nowMs) would, without the snapshot in between: each table is read once, straight into the
  // history. What the history held is replaced (its retention is kept). When the read fails, the
  // notice says so and the history keeps what it held.
  void loadInto(TrafficHistory& history, int64_t nowMs);
  // Writes one change set in one transaction; false when it failed and nothing was written.
  bool apply(const HistoryChanges& changes);
  tsl::ordered_set<std::string> senders();
  void addSender(const std::string& id);
  void forgetSenders();
  void reset();
  void close();

  const std::optional<std::string>& notice() const { return notice_; }
  // False for a store that only reads what was saved.
  bool writable() const { return writable_; }
  // The latest save failed (and none has succeeded since).
  bool saveFailed() const { return saveFailed_; }

 private:
  HistoryStore(std::unique_ptr<sqlite::Database> db, std::optional<std::string> notice, bool writable);
  // The open connection; throws once the store is closed.
  sqlite::Database& connection();

  std::unique_ptr<sqlite::Database> db_;
  std::unique_ptr<TrafficWriter> writer_;  // the traffic tables' statements, kept while db_ is open
  std::optional<std::string> notice_;
  bool writable_ = true;
  bool saveFailed_ = false;
  // For a store that only reads: its file, and whether its log and log index were there before.
  std::string path_;
  std::pair<bool, bool> hadCompanions_{true, true};
};

// Takes the history's changes and saves them; changes that could not be saved go back into the
// history so the next save writes them.
bool saveHistory(TrafficHistory& history, HistoryStore& store);

}  // namespace oq
