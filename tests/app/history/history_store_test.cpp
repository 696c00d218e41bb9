/*
 * Tests of HistoryStore on real SQLite files in temporary folders: changes from a TrafficHistory
 * are written with saveHistory or apply, read back with load or loadInto, pruned, cleared, and
 * tracked in a senders table. Failures to read or write do not throw; they become the store's
 * notice, which later calls replace or clear. A file that cannot be used is renamed with a time
 * stamp, its -wal and -shm companions go with it, and recording starts in a fresh file. Many tests
 * change the file under an open store through a second sqlite::Database connection, then reload or
 * reopen to see what the store did.
 */
#include "history/history_store.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <random>
#include <regex>

#include "history/sqlite.h"
#include "history_fixtures.h"
#include "other_user.h"
#include "temp_folder.h"

namespace oq {
namespace {

using testing::TempFolder;
using testing::dest;
using testing::liveRow;
using testing::readFile;
using testing::writeFile;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

// A fixed time in milliseconds that every test measures from; it is a whole hour, so minute and
// hour buckets start exactly at it and at whole days back from it.
constexpr int64_t kNow = 1'797'076'800'000;
const TrafficDestination kCloud = dest("US", "US", "Cloud");
const TrafficDestination kLan = dest("LOCAL", std::nullopt, "Local network");

// Copies the senders into a vector so gmock's ElementsAre can match them in the order the
// container yields.
std::vector<std::string> sendersOf(HistoryStore& store) {
  const auto ids = store.senders();
  return {ids.begin(), ids.end()};
}

// A file the way an earlier build left it: traffic tables, no meta and no senders.
void writeOldFile(const std::string& path) {
  // The file has apps, minute_traffic and hour_traffic but no meta table and no senders table,
  // which are the things open must add without losing rows.
  sqlite::Database db(path, sqlite::Database::Mode::readWriteCreate);
  db.exec(R"sql(
    CREATE TABLE apps (id TEXT PRIMARY KEY, name TEXT NOT NULL, last_event_ms INTEGER NOT NULL DEFAULT 0);
    CREATE TABLE minute_traffic (start_ms INTEGER NOT NULL, app_id TEXT NOT NULL, server_cc TEXT NOT NULL, operator_cc TEXT, operator_name TEXT NOT NULL, bytes_out INTEGER NOT NULL, bytes_in INTEGER NOT NULL);
    CREATE TABLE hour_traffic (start_ms INTEGER NOT NULL, app_id TEXT NOT NULL, server_cc TEXT NOT NULL, operator_cc TEXT, operator_name TEXT NOT NULL, bytes_out INTEGER NOT NULL, bytes_in INTEGER NOT NULL);
    INSERT INTO minute_traffic VALUES (60000, 'mail', 'US', 'US', 'Cloud', 5, 1);
    INSERT INTO minute_traffic VALUES (60000, 'printer', 'LOCAL', NULL, 'Local network', 9, 0);
    INSERT INTO hour_traffic VALUES (0, 'radio', 'DE', 'DE', 'Carrier', 0, 900);
    INSERT INTO hour_traffic VALUES (0, 'notes', 'DE', NULL, 'Carrier', 3, 0);
  )sql");
}

// Stores one history, reopens the file and expects the same rows, apps, senders and query results
// from it.
TEST(HistoryStore, SavesAndLoadsWhatTheHistoryHolds) {
  TempFolder folder;
  const std::string path = folder.file("support/history.sqlite");
  auto store = HistoryStore::open(path);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->notice(), std::nullopt);
  struct stat info {};
  ASSERT_EQ(::stat(folder.file("support").c_str(), &info), 0);
  // The store creates the missing support folder with owner-only permissions.
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  TrafficHistory history;
  // Traffic two days back is expected among the hours only, while the traffic at kNow is expected
  // among the minutes.
  history.record({liveRow("a", {{kCloud, {50, 10}}, {kLan, {5, 0}}}), liveRow("b", {{kCloud, {0, 20}}})},
                 kNow - 2 * kDayMs);
  history.record({liveRow("a", {{kCloud, {50, 10}}})}, kNow);
  ASSERT_TRUE(saveHistory(history, *store));
  store->addSender("a");
  store->addSender("a");
  // Dropping the store closes the database, so the reopen below sees only what reached the file.
  store.reset();  // closes

  store = HistoryStore::open(path);
  ASSERT_TRUE(store);
  const HistorySnapshot snapshot = store->load();
  EXPECT_THAT(snapshot.minutes, ElementsAre(HistoryRecord{kNow, "a", kCloud, 50, 10}));
  EXPECT_THAT(snapshot.hours, ElementsAre(HistoryRecord{kNow - 2 * kDayMs, "a", kCloud, 50, 10},
                                          HistoryRecord{kNow - 2 * kDayMs, "a", kLan, 5, 0},
                                          HistoryRecord{kNow - 2 * kDayMs, "b", kCloud, 0, 20}));
  EXPECT_EQ(snapshot.apps.size(), 2u);
  EXPECT_THAT(sendersOf(*store), ElementsAre("a"));

  TrafficHistory restored;
  restored.restore(snapshot, kNow);
  // Restoring the loaded snapshot must give the same answers as the history that was saved.
  EXPECT_EQ(restored.query(Period::all, kNow, {}), history.query(Period::all, kNow, {}));
  EXPECT_EQ(store->notice(), std::nullopt);
}

TEST(HistoryStore, LoadsStraightIntoTheHistoryWhatTheSnapshotWouldRestore) {
  TempFolder folder;
  auto store = HistoryStore::open(folder.file("history.sqlite"));
  ASSERT_TRUE(store);
  // Enough destinations that a bucket is written in statements of many rows and of a few; a clock
  // that steps back saves an earlier minute after a later one.
  TrafficHistory history;
  DestinationTotals many;
  // 150 destinations for app a: d % 3 picks DE or US, d % 4 drops the operator country on every
  // fourth, and bytes out grow as 5 * (d + 1), so no two rows are equal.
  for (int d = 0; d < 150; ++d) {
    many.emplace(dest(d % 3 ? "DE" : "US", d % 4 ? std::optional<std::string>("US") : std::nullopt,
                      "Operator " + std::to_string(d)),
                 ByteCounts{5 * (d + 1), 10});
  }
  history.record({liveRow("a", many), liveRow("b", {{kLan, {5, 0}}})}, kNow - 2 * kDayMs);
  history.record({liveRow("b", {{kCloud, {50, 10}}})}, kNow);
  ASSERT_TRUE(saveHistory(history, *store));
  // A minute three before kNow is recorded after kNow was saved, as a clock stepping back would
  // do; it must still come first in the loaded minutes.
  history.record({liveRow("a", {{kLan, {15, 0}}, {kCloud, {25, 5}}})}, kNow - 3 * kMinuteMs);
  ASSERT_TRUE(saveHistory(history, *store));

  const HistorySnapshot snapshot = store->load();
  ASSERT_EQ(snapshot.minutes.size(), 3u);
  EXPECT_EQ(snapshot.minutes[0], (HistoryRecord{kNow - 3 * kMinuteMs, "a", kLan, 15, 0}));
  EXPECT_EQ(snapshot.minutes[2].startMs, kNow);
  // 151 hours: the 150 destinations of a plus b's single one, all at two days back.
  EXPECT_EQ(snapshot.hours.size(), 151u);
  TrafficHistory restored;
  restored.restore(snapshot, kNow);
  TrafficHistory direct;
  // loadInto fills the history directly; it must agree with restoring a snapshot on query, rows
  // and daily.
  store->loadInto(direct, kNow);
  EXPECT_EQ(store->notice(), std::nullopt);
  for (const TrafficHistory* loaded : {&restored, &direct}) {
    EXPECT_EQ(loaded->query(Period::all, kNow, {}), history.query(Period::all, kNow, {}));
    EXPECT_EQ(loaded->rows(Period::all, kNow), history.rows(Period::all, kNow));
    EXPECT_EQ(loaded->daily(std::nullopt, 7, kNow, std::nullopt, map::MapView::jurisdiction),
              history.daily(std::nullopt, 7, kNow, std::nullopt, map::MapView::jurisdiction));
  }

  // A read that fails leaves the history as it was, and says so.
  {
    sqlite::Database other(folder.file("history.sqlite"), sqlite::Database::Mode::readWrite);
    // Removing a table under the open store makes its next read fail.
    other.exec("DROP TABLE hour_traffic");
  }
  store->loadInto(direct, kNow);
  EXPECT_EQ(store->notice(), "The saved history could not be read (no such table: hour_traffic).");
  // The failed loadInto left direct with the rows it held before.
  EXPECT_EQ(direct.rows(Period::all, kNow), history.rows(Period::all, kNow));
}

// A cleared history replaces all saved traffic and apps in one save, while senders survive until
// reset.
TEST(HistoryStore, ClearedChangesReplaceEverythingButTheSendersInOneGo) {
  TempFolder folder;
  auto store = HistoryStore::open(folder.file("history.sqlite"));
  ASSERT_TRUE(store);
  TrafficHistory history;
  history.record({liveRow("a", {{kCloud, {50, 10}}})}, kNow - kHourMs);
  ASSERT_TRUE(saveHistory(history, *store));
  store->addSender("a");

  // After clear, the next save writes a change that replaces the saved apps and traffic instead of
  // adding to them.
  history.clear();
  history.record({liveRow("b", {{kCloud, {5, 0}}})}, kNow);
  ASSERT_TRUE(saveHistory(history, *store));
  const HistorySnapshot snapshot = store->load();
  EXPECT_THAT(snapshot.minutes, ElementsAre(HistoryRecord{kNow, "b", kCloud, 5, 0}));
  ASSERT_EQ(snapshot.apps.size(), 1u);
  EXPECT_EQ(snapshot.apps[0].app.key, "b");
  EXPECT_THAT(sendersOf(*store), ElementsAre("a"));

  // A replaced start without records only deletes.
  HistoryChanges emptied;
  // A start listed with no records for it deletes that bucket's rows and writes nothing new.
  emptied.minuteStarts = {kNow};
  ASSERT_TRUE(store->apply(emptied));
  EXPECT_THAT(store->load().minutes, IsEmpty());

  // reset empties the store, senders included, and sets no notice.
  store->reset();
  EXPECT_EQ(store->notice(), std::nullopt);
  EXPECT_THAT(store->load().apps, IsEmpty());
  EXPECT_THAT(sendersOf(*store), IsEmpty());
}

// Pruning deletes rows strictly before the horizon: a row at horizon minus one goes, a row at the
// horizon stays.
TEST(HistoryStore, PruningKeepsARowExactlyAtTheHorizon) {
  TempFolder folder;
  auto store = HistoryStore::open(folder.file("history.sqlite"));
  ASSERT_TRUE(store);
  const int64_t minutes = kNow - kDayMs, hours = kNow - 7 * kDayMs;
  const auto row = [](int64_t start) { return HistoryRecord{start, "a", kCloud, 1, 1}; };
  HistoryChanges rows;
  rows.minuteStarts = {minutes - 1, minutes};
  rows.minuteRecords = {row(minutes - 1), row(minutes)};
  rows.hourStarts = {hours - 1, hours};
  rows.hourRecords = {row(hours - 1), row(hours)};
  ASSERT_TRUE(store->apply(rows));

  HistoryChanges prune;
  prune.pruneMinutesBefore = minutes;
  prune.pruneHoursBefore = hours;
  ASSERT_TRUE(store->apply(prune));
  const HistorySnapshot snapshot = store->load();
  EXPECT_THAT(snapshot.minutes, ElementsAre(row(minutes)));
  EXPECT_THAT(snapshot.hours, ElementsAre(row(hours)));
}

TEST(HistoryStore, AFailedSaveKeepsItsChangesForTheNextOne) {
  TempFolder folder;
  const std::string path = folder.file("history.sqlite");
  auto store = HistoryStore::open(path);
  ASSERT_TRUE(store);
  TrafficHistory history;
  history.record({liveRow("a", {{kCloud, {50, 10}}})}, kNow);

  {
    sqlite::Database other(path, sqlite::Database::Mode::readWrite);
    // The second connection takes the write lock, so the store's save fails with "database is
    // locked".
    other.exec("BEGIN IMMEDIATE");  // another writer holds the lock
    EXPECT_FALSE(saveHistory(history, *store));
    EXPECT_EQ(store->notice(), "History could not be saved (database is locked).");
    // An apply with no changes succeeds without touching the file, and the earlier notice stays in
    // place.
    EXPECT_TRUE(store->apply(HistoryChanges{}));
    EXPECT_EQ(store->notice(), "History could not be saved (database is locked).") << "an empty save keeps it";
    other.exec("ROLLBACK");
  }
  // The minute never changes again, yet the next save still writes it.
  history.record({}, kNow + kMinuteMs);
  ASSERT_TRUE(saveHistory(history, *store));
  EXPECT_EQ(store->notice(), std::nullopt);
  EXPECT_THAT(store->load().minutes, ElementsAre(HistoryRecord{kNow, "a", kCloud, 50, 10}));
  EXPECT_EQ(store->load().apps.size(), 1u);
}

// Each failed read or write replaces the notice with its own message, so only the latest failure
// is reported.
TEST(HistoryStore, ReadFailuresBecomeNotices) {
  TempFolder folder;
  const std::string path = folder.file("history.sqlite");
  auto store = HistoryStore::open(path);
  ASSERT_TRUE(store);
  {
    sqlite::Database other(path, sqlite::Database::Mode::readWrite);
    other.exec("DROP TABLE hour_traffic; DROP TABLE senders;");
  }
  // Without hour_traffic the load returns no apps at all, not a partial snapshot.
  EXPECT_THAT(store->load().apps, IsEmpty());
  EXPECT_EQ(store->notice(), "The saved history could not be read (no such table: hour_traffic).");
  EXPECT_THAT(sendersOf(*store), IsEmpty());
  EXPECT_EQ(store->notice(), "The saved history could not be read (no such table: senders).");
  store->addSender("a");
  EXPECT_EQ(store->notice(), "History could not be saved (no such table: senders).");
}

TEST(HistoryStore, KeepsAnEmptyOrOldFileAndSeedsItsSendersOnce) {
  TempFolder folder;
  const std::string empty = folder.file("empty.sqlite");
  // A zero-byte file is taken as a new, empty history, not as a damaged one.
  writeFile(empty, "");
  auto store = HistoryStore::open(empty);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->notice(), std::nullopt);
  EXPECT_TRUE(store->apply(HistoryChanges{.minuteStarts = {0}}));
  // The folder's entry count shows that no set-aside copy was added beside the file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 3) << "no file set aside";
  store.reset();

  const std::string old = folder.file("old.sqlite");
  writeOldFile(old);
  store = HistoryStore::open(old);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->notice(), std::nullopt);
  EXPECT_EQ(store->load().minutes.size(), 2u) << "its history is kept";
  // Senders are seeded from the old traffic: mail and notes sent bytes out, radio sent none, and
  // printer sent only to LOCAL.
  EXPECT_THAT(sendersOf(*store), ElementsAre("mail", "notes"));
  store->forgetSenders();
  store.reset();

  store = HistoryStore::open(old);
  // After forgetSenders the table exists but is empty, and reopening does not seed it again.
  EXPECT_THAT(sendersOf(*store), IsEmpty()) << "seeded only when the table is new";
}

TEST(HistoryStore, TheSendersTableIsNeverLeftUnseeded) {
  TempFolder folder;
  const std::string path = folder.file("history.sqlite");
  {
    sqlite::Database db(path, sqlite::Database::Mode::readWriteCreate);
    // A minute_traffic table without byte or destination columns makes the seeding query fail.
    db.exec("CREATE TABLE minute_traffic (start_ms INTEGER NOT NULL, app_id TEXT NOT NULL)");  // no byte columns
  }
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(HistoryStore::open(path)) << "seeding fails on this file";
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::HasSubstr("no such column: server_cc"));
  sqlite::Database db(path, sqlite::Database::Mode::readWrite);
  // The senders table is absent after the failure, so a later open will still try to create and
  // seed it.
  EXPECT_EQ(db.queryText("SELECT name FROM sqlite_master WHERE name = 'senders'"), std::nullopt)
      << "created together with its seed, or not at all";
}

// Each kind of unusable file is set aside under a stamped name with its bytes unchanged, and the
// store goes on with a fresh file that saves and loads.
TEST(HistoryStore, SetsAsideUnusableFilesWithTheirCompanions) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    const char* reason;  // a regular expression
  };
  auto withMeta = [](const char* version) {
    return [version](const std::string& path) {
      sqlite::Database db(path, sqlite::Database::Mode::readWriteCreate);
      db.exec("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
      sqlite::Statement(db, "INSERT INTO meta VALUES ('schema_version', ?)").bind(1, version).run();
    };
  };
  const Case cases[] = {
      {"truncated",
       [](const std::string& path) {
         {
           auto store = HistoryStore::open(path);
           HistoryChanges changes{.minuteStarts = {0}};
           // 3000 rows make the file longer than three pages, so cutting it to 3 * 4096 bytes
           // leaves a database with pages missing.
           for (int i = 0; i < 3000; ++i) changes.minuteRecords.push_back({0, "app" + std::to_string(i), kCloud, i, i});
           store->apply(changes);
         }
         std::filesystem::resize_file(path, 3 * 4096);
       },
       "(the file is damaged \\(.+\\)|it could not be read \\(.+\\))"},
      {"random bytes",
       [](const std::string& path) {
         // A fixed seed gives the same bytes on every run.
         std::mt19937 random(7);
         std::string bytes(8192, '\0');
         for (char& c : bytes) c = static_cast<char>(random());
         writeFile(path, bytes);
       },
       "it could not be read \\(file is not a database\\)"},
      {"future version", withMeta("2"),
       "it was written by another version of Ostrel Quillan \\(schema 2, this build reads 1\\)"},
      {"version not a number", withMeta("one"),
       "it was written by another version of Ostrel Quillan \\(schema null, this build reads 1\\)"},
      {"foreign file",
       [](const std::string& path) {
         sqlite::Database db(path, sqlite::Database::Mode::readWriteCreate);
         db.exec("CREATE TABLE notes (body TEXT)");
       },
       "it is not a history file of Ostrel Quillan"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    const std::string path = folder.file("history.sqlite");
    c.make(path);
    const std::string original = readFile(path);
    // Stale companions planted beside the file must not stay next to the fresh file.
    writeFile(path + "-wal", "stale wal");
    writeFile(path + "-shm", "stale shm");

    auto store = HistoryStore::open(path);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->notice());
    EXPECT_THAT(*store->notice(),
                MatchesRegex("The old history was set aside as history\\.sqlite\\.broken-[0-9]{8}T[0-9]{6} because " +
                             std::string(c.reason) + "\\. Recording starts again now\\."));
    std::smatch named;
    ASSERT_TRUE(std::regex_search(*store->notice(), named, std::regex("as (\\S+) because")));
    const std::string broken = folder.file(named[1]);
    EXPECT_EQ(readFile(broken), original);
    // Companions the check left in place went with the file; none stays beside the fresh one.
    EXPECT_NE(readFile(path + "-wal"), "stale wal");
    EXPECT_NE(readFile(path + "-shm"), "stale shm");

    TrafficHistory history;
    history.record({liveRow("a", {{kCloud, {50, 10}}})}, kNow);
    ASSERT_TRUE(saveHistory(history, *store));
    EXPECT_EQ(store->load().minutes.size(), 1u);
  }
}

// The check reads a suspect file without writing: a file whose newest pages are still in its
// write-ahead log (a newer version's, here) goes aside with both companions exactly as they were.
TEST(HistoryStore, ASuspectFileGoesAsideWithItsLogUntouched) {
  TempFolder folder;
  const std::string path = folder.file("history.sqlite");
  {
    TempFolder live;
    const std::string source = live.file("history.sqlite");
    sqlite::Database db(source, sqlite::Database::Mode::readWriteCreate);
    // Autocheckpoint is off and the log is truncated after version 1, so the main file holds
    // version 1 while the update to version 2 and the new table exist only in the log.
    db.exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
            "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
            "INSERT INTO meta VALUES ('schema_version', '1');"
            "PRAGMA wal_checkpoint(TRUNCATE);"
            "UPDATE meta SET value = '2'; CREATE TABLE later (x); INSERT INTO later VALUES (1);");
    // Copied while the writer still has the log open, as a crash or a newer build leaves them.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::copy_file(source + suffix, path + suffix);
  }
  std::map<std::string, std::string> before;
  for (const char* suffix : {"", "-wal", "-shm"}) before[suffix] = readFile(path + suffix);
  ASSERT_GT(before["-wal"].size(), 0u);

  auto store = HistoryStore::open(path);
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->notice());
  // Schema 2 is reported, so the check read the pages in the log and not only the main file.
  EXPECT_THAT(*store->notice(), ::testing::HasSubstr("(schema 2, this build reads 1)"));
  std::smatch named;
  ASSERT_TRUE(std::regex_search(*store->notice(), named, std::regex("as (\\S+) because")));
  const std::string broken = folder.file(named[1]);
  EXPECT_TRUE(readFile(broken) == before[""]) << "the file is untouched";
  EXPECT_TRUE(readFile(broken + "-wal") == before["-wal"]) << "its log is untouched, not merged";
  // The index of the log holds nothing of its own (any reader may refresh it); it goes along.
  EXPECT_EQ(readFile(broken + "-shm").size(), before["-shm"].size());
  // The fresh file starts without the old log and index beside it.
  for (const char* suffix : {"-wal", "-shm"}) EXPECT_NE(readFile(path + suffix), before[suffix]) << suffix;
}

// A history this user may read but not write is still read; nothing is written to it.
TEST(HistoryStore, AFileThatCannotBeWrittenIsOnlyRead) {
  TempFolder folder;
  const std::string path = folder.file("data/history.sqlite");
  {
    auto store = HistoryStore::open(path);
    TrafficHistory history;
    history.record({liveRow("mail", {{kCloud, {500, 100}}})}, kNow);
    ASSERT_TRUE(saveHistory(history, *store));
    store->addSender("mail");
  }
  ::chmod(path.c_str(), 0444);
  const std::string saved = readFile(path);
  testing::ActAsNobody nobody(folder.path());
  ::testing::internal::CaptureStderr();
  std::string failure;
  auto store = HistoryStore::open(path, &failure);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(store);
  EXPECT_FALSE(store->writable());
  // open returns a store and reports the read-only failure through the out parameter instead of
  // failing.
  EXPECT_THAT(failure, ::testing::HasSubstr("readonly"));
  EXPECT_EQ(store->load().minutes.size(), 1u);
  EXPECT_THAT(sendersOf(*store), ElementsAre("mail"));
  TrafficHistory history;
  history.record({liveRow("radio", {{kCloud, {5, 1}}})}, kNow + 60'000);
  EXPECT_FALSE(saveHistory(history, *store));
  store->addSender("radio");
  store->reset();
  store.reset();
  // Neither the failed save, addSender nor reset changed a byte of the file.
  EXPECT_EQ(readFile(path), saved);
}

TEST(HistoryStore, NeverOverwritesAnEarlierSetAsideFile) {
  TempFolder folder;
  const std::string path = folder.file("history.sqlite");
  // Whatever second the store sets its file aside in, a file of that name is already there.
  std::vector<std::string> earlier;
  const std::time_t now = std::time(nullptr);
  // Names for this second and the next two are taken, one of them only as a -shm companion, so
  // whichever second the open falls in, its plain name is already there; the store must choose a
  // numbered name, -2 here, instead of reusing one.
  for (std::time_t t = now; t < now + 3; ++t) {
    const std::string name = path + ".broken-" + testing::asideStamp(t) + (t == now + 1 ? "-shm" : "");
    writeFile(name, "earlier");
    earlier.push_back(name);
  }
  writeFile(path, "not a database, not at all, and long enough to be looked at: " + std::string(200, 'x'));
  auto store = HistoryStore::open(path);
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->notice());
  EXPECT_THAT(*store->notice(), MatchesRegex(".*history\\.sqlite\\.broken-[0-9]{8}T[0-9]{6}-2 because .*"));
  for (const std::string& name : earlier) EXPECT_EQ(readFile(name), "earlier") << name;
}

TEST(HistoryStore, WithoutAUsableFileThereIsNoStore) {
  TempFolder folder;
  writeFile(folder.file("plain"), "a file where the folder should be");
  ::testing::internal::CaptureStderr();
  // The folder path is a regular file, so no database can be created and open returns null.
  EXPECT_FALSE(HistoryStore::open(folder.file("plain/history.sqlite")));
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              MatchesRegex("Ostrel Quillan: history unavailable: [^\n]+\n"));
}

}  // namespace
}  // namespace oq
