// Kills a process that saves history in a loop at random moments and checks, after every kill,
// that the file is sound and holds every save that had returned.

#include <gtest/gtest.h>

#include <iostream>
#include <map>

#include "crash_harness.h"
#include "history/sqlite.h"
#include "temp_folder.h"

namespace oq {
namespace {

TEST(HistoryCrashSafety, EveryCommittedSaveSurvivesSigkill) {
  testing::TempFolder folder;
  const std::string path = folder.file("history.sqlite");
  std::mt19937 random(std::random_device{}());
  const int rounds = testing::crashRounds();
  long long confirmedUpTo = -1;
  int killedWhileSaving = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const testing::CrashRound result = testing::runAndKill(OQ_CRASH_CHILD, "history", path, random);
    for (const long long i : result.confirmed) {
      ASSERT_EQ(i, confirmedUpTo + 1) << "saves are numbered on from what the file holds";
      confirmedUpTo = i;
    }
    if (!result.confirmed.empty()) ++killedWhileSaving;
    if (!std::filesystem::exists(path)) {
      ASSERT_EQ(confirmedUpTo, -1);
      continue;
    }

    sqlite::Database db(path, sqlite::Database::Mode::readWrite);
    ASSERT_EQ(db.queryText("PRAGMA quick_check"), "ok");
    std::map<long long, long long> bytesOut;
    if (db.queryText("SELECT name FROM sqlite_master WHERE name = 'minute_traffic'")) {
      sqlite::Statement select(db, "SELECT app_id, bytes_out FROM minute_traffic WHERE app_id != 'steady'");
      while (select.step()) bytesOut[std::stoll(select.text(0).substr(1))] += select.integer(1);
    }
    for (long long i = 0; i <= confirmedUpTo; ++i) {
      ASSERT_EQ(bytesOut[i], i + 1) << "save " << i << " was confirmed";
    }
    // At most one save can have committed without being reported, and it is whole too.
    ASSERT_LE(bytesOut.size(), static_cast<size_t>(confirmedUpTo + 2));
    for (const auto& [i, out] : bytesOut) ASSERT_EQ(out, i + 1);
    if (bytesOut.size() == static_cast<size_t>(confirmedUpTo + 2)) ++confirmedUpTo;
  }
  std::cout << "[ crash    ] history: " << rounds << " SIGKILL rounds, " << killedWhileSaving
            << " of them while saving, " << confirmedUpTo + 1 << " saves checked" << std::endl;
}

}  // namespace
}  // namespace oq
