/*
 * Tests how settings are read from and written to JSON, and how SettingsStore keeps them on disk.
 * Settings::fromJson takes each key on its own, keeps the default for any key whose value has the
 * wrong type or is out of range, and clamps the sidebar width. toJson writes a fixed key order
 * that reads back equal. SettingsStore::load moves aside a file it cannot read, keeps a copy of a
 * file from another version, and reports both in one notice. update saves first and then emits
 * changed, and a crash test checks that a killed writer leaves either the old file or the new one,
 * whole.
 */
#include "settings/settings_store.h"

#include <sys/stat.h>

#include <ctime>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "../history/crash_harness.h"
#include "fake_platform.h"
#include "log/log.h"
#include "../history/temp_folder.h"

namespace oq {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::TempFolder;
using testing::readFile;
using testing::writeFile;

// nlohmann::json::parse throws on invalid text, so only valid JSON may be passed here.
Settings fromText(const std::string& text) { return Settings::fromJson(nlohmann::json::parse(text)); }

TEST(Settings, ReadsEachKeyByItsRule) {
  const Settings defaults;
  struct Case {
    const char* json;
    Settings expected;
  };
  // The version may be absent, 1.0 or a string and the rest is still read; unknown keys are
  // ignored. Enum names must match case exactly: "Dark" is dropped while its neighbours are read.
  // retentionDays accepts 7 or 7.0, but not 14 or "7". blockedApps keeps only strings and merges
  // duplicates. Booleans must be real JSON booleans. sidebarWidth 100 clamps up to 336 and 9000
  // down to 600, while a string is ignored.
  const Case cases[] = {
      {R"({"version": 1})", defaults},
      {R"({"version": 1.0, "themeMode": "dark"})", defaults.copyWith({.themeMode = ThemeMode::dark})},
      {R"({"version": 2, "themeMode": "dark", "showLocal": true, "newKey": 1})",
       defaults.copyWith({.themeMode = ThemeMode::dark, .showLocal = true})},
      {R"({"themeMode": "dark"})", defaults.copyWith({.themeMode = ThemeMode::dark})},
      {R"({"version": "1", "themeMode": "dark"})", defaults.copyWith({.themeMode = ThemeMode::dark})},
      {R"({"version": 1, "themeMode": "Dark", "mapMotion": "never", "rowShows": "bars"})",
       defaults.copyWith({.mapMotion = MapMotion::never, .rowShows = RowShows::bars})},
      {R"({"version": 1, "mapMotion": 2, "rowShows": null})", defaults},
      {R"({"version": 1, "retentionDays": 7})", defaults.copyWith({.retention = Retention::days7})},
      {R"({"version": 1, "retentionDays": 7.0})", defaults.copyWith({.retention = Retention::days7})},
      {R"({"version": 1, "retentionDays": 14})", defaults},
      {R"({"version": 1, "retentionDays": "7"})", defaults},
      {R"({"version": 1, "blockedApps": ["Mail", 3, "Mail", null, "Zoom"]})",
       defaults.copyWith({.blockedApps = std::set<std::string>{"Mail", "Zoom"}})},
      {R"({"version": 1, "blockedApps": "Mail"})", defaults},
      {R"({"version": 1, "showLocal": "true", "blockNewApps": null})", defaults},
      {R"({"version": 1, "showLocal": true, "blockNewApps": false})",
       defaults.copyWith({.showLocal = true, .blockNewApps = false})},
      {R"({"version": 1, "blockNewApps": 0})", defaults},
      {R"({"version": 1, "sidebarWidth": 100})", defaults.copyWith({.sidebarWidth = 336.0})},
      {R"({"version": 1, "sidebarWidth": 9000})", defaults.copyWith({.sidebarWidth = 600.0})},
      {R"({"version": 1, "sidebarWidth": 512.5})", defaults.copyWith({.sidebarWidth = 512.5})},
      {R"({"version": 1, "sidebarWidth": "500"})", defaults},
  };
  for (const Case& c : cases) EXPECT_EQ(fromText(c.json), c.expected) << c.json;
}

TEST(Settings, WritesEveryKeyInOrderAndReadsItBack) {
  // Only the fields named in the With initialiser change; the rest keep their values from the
  // Settings copied.
  const Settings s = Settings{}.copyWith({.themeMode = ThemeMode::light,
                                          .mapMotion = MapMotion::system,
                                          .retention = Retention::days7,
                                          .blockedApps = std::set<std::string>{"Zoom", "Mail"},
                                          .showLocal = true,
                                          .blockNewApps = false,
                                          .sidebarWidth = 480.0,
                                          .rowShows = RowShows::numbers});
  // Keys come out in a fixed order with version first. blockedApps is sorted although "Zoom" was
  // given first, and the width keeps ".0" because it is written as a double.
  EXPECT_EQ(s.toJson().dump(2), R"({
  "version": 1,
  "themeMode": "light",
  "mapMotion": "system",
  "retentionDays": 7,
  "blockedApps": [
    "Mail",
    "Zoom"
  ],
  "showLocal": true,
  "blockNewApps": false,
  "sidebarWidth": 480.0,
  "rowShows": "numbers"
})");
  EXPECT_EQ(Settings::fromJson(nlohmann::json::parse(s.toJson().dump())), s);
}

TEST(Settings, EqualityAndHashIgnoreTheOrderOfBlockedApps) {
  Settings a;
  a.blockedApps.insert("Mail");
  a.blockedApps.insert("Zoom");
  Settings b;
  b.blockedApps.insert("Zoom");
  b.blockedApps.insert("Mail");
  EXPECT_EQ(a, b);
  // blockedApps is a std::set, so the insertion order cannot reach either the comparison or the
  // hash.
  EXPECT_EQ(a.hash(), b.hash());
  // A difference of half a unit in width is enough to make settings unequal.
  EXPECT_NE(a, b.copyWith({.sidebarWidth = 480.5}));
  EXPECT_NE(a, Settings{});
}

TEST(Settings, EveryFieldCountsForEqualityAndAChangeOfItAloneIsSaved) {
  const Settings defaults;
  // One change per field, so a field left out of equality or saving would fail its own row.
  const Settings::With changes[] = {
      {.themeMode = ThemeMode::dark},       {.mapMotion = MapMotion::never},
      {.retention = Retention::days7},      {.blockedApps = std::set<std::string>{"Mail"}},
      {.showLocal = true},                  {.blockNewApps = false},
      {.sidebarWidth = 500.0},              {.rowShows = RowShows::bars},
  };
  TempFolder folder;
  for (const Settings::With& change : changes) {
    const Settings changed = defaults.copyWith(change);
    const std::string text = changed.toJson().dump();
    EXPECT_FALSE(changed == defaults) << text;
    EXPECT_FALSE(defaults == changed) << text;
    const std::string path = folder.file("settings.json");
    // Removed each round so every store starts with no file.
    std::filesystem::remove(path);
    // The constructor takes the file path and the settings to start from. An update to a different
    // value writes the file in dump(2) form.
    SettingsStore store(path, defaults);
    store.update(changed);
    EXPECT_EQ(readFile(path), changed.toJson().dump(2)) << text;
    EXPECT_EQ(readSettingsFile(path), changed) << text;
  }
}

TEST(Settings, SidebarLimits) {
  // A window of 900 gives the 336 floor and 1400 gives the 600 ceiling, while 1100 gives 440,
  // between the two.
  EXPECT_EQ(Settings::sidebarLimitFor(1100), 440.0);
  EXPECT_EQ(Settings::sidebarLimitFor(900), 336.0);
  EXPECT_EQ(Settings::sidebarLimitFor(1400), 600.0);
  // NaN falls back to 480 rather than to either bound, and a huge negative value gives the 336
  // floor.
  EXPECT_EQ(Settings::clampSidebar(std::nan("")), 480.0);
  EXPECT_EQ(Settings::clampSidebar(-1e300), 336.0);
  EXPECT_EQ(labelOf(Retention::days7), "7 days");
  EXPECT_EQ(labelOf(MapMotion::never), "Never");
  EXPECT_EQ(labelOf(RowShows::both), "Both");
}

TEST(Settings, MotionFollowsTheDesktopOnlyForSystem) {
  // The second argument only matters for system. With system, false reduces motion and true does
  // not; always never reduces motion, and never always does.
  EXPECT_TRUE(reducesMotion(MapMotion::system, false));
  EXPECT_FALSE(reducesMotion(MapMotion::system, true));
  EXPECT_FALSE(reducesMotion(MapMotion::always, false));
  EXPECT_TRUE(reducesMotion(MapMotion::never, true));
}

// One number too large for a double spoils its own key, not the file: the blocked apps stay.
TEST(Settings, ANumberOutOfRangeSpoilsOnlyItsKey) {
  TempFolder folder;
  const std::string path = folder.file("settings.json");
  const Settings kept = Settings{}.copyWith({.themeMode = ThemeMode::dark,
                                             .blockedApps = std::set<std::string>{"Mail", "1e400"}});
  struct Case {
    const char* text;
    Settings expected;
  };
  // A width of 1e400 gives 600, while -1E+400 and 1e-400 give 336. retentionDays 1e400 keeps the
  // default, an enormous integer is not a boolean, and version 1e400 still lets the rest be read.
  // None of these counts as a problem.
  const Case cases[] = {
      {R"({"version": 1, "themeMode": "dark", "blockedApps": ["Mail", "1e400"], "sidebarWidth": 1e400})",
       kept.copyWith({.sidebarWidth = 600.0})},
      {R"({"version": 1, "themeMode": "dark", "blockedApps": ["Mail", "1e400"], "sidebarWidth": -1E+400})",
       kept.copyWith({.sidebarWidth = 336.0})},
      {R"({"version": 1, "themeMode": "dark", "blockedApps": ["Mail", "1e400"], "retentionDays": 1e400, "sidebarWidth": 1e-400})",
       kept.copyWith({.sidebarWidth = 336.0})},
      {R"({"version": 1, "themeMode": "dark", "blockedApps": ["Mail", "1e400"], "showLocal": 100000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000})",
       kept},
      {R"({"version": 1e400, "themeMode": "dark"})", Settings{}.copyWith({.themeMode = ThemeMode::dark})},
  };
  for (const Case& c : cases) {
    writeFile(path, c.text);
    // problem stays nullopt when the file as a whole was readable.
    const SettingsFile read = readSettings(path);
    EXPECT_EQ(read.settings, c.expected) << c.text;
    EXPECT_EQ(read.problem, std::nullopt) << c.text;
  }
}

// Whatever stands at the settings' place and cannot be read gives the defaults at once, and is moved
// aside untouched, never written over; the window is told once.
TEST(SettingsStore, WhatCannotBeReadIsMovedAsideUntouched) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;
    const char* problem;
  };
  const Case cases[] = {
      {"a FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "it is not a regular file"},
      {"a folder", [](const std::string& path) { std::filesystem::create_directory(path); }, "it is a folder"},
      {"a 100 MB file",
       [](const std::string& path) {
         writeFile(path, "{\"version\": 1}");
         // 100u << 20 is 100 MiB. The first bytes are valid JSON, so only the size check can
         // reject this file.
         std::filesystem::resize_file(path, 100u << 20);
       },
       "it is larger than 1 MiB"},
      {"text that is not JSON", [](const std::string& path) { writeFile(path, R"({"version": 1, "showLocal": tru})"); },
       "it is not valid JSON"},
      {"JSON that is not an object", [](const std::string& path) { writeFile(path, "[1, 2]"); },
       "it does not hold a JSON object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string path = folder.file("settings.json");
    c.make(path);
    struct stat before {};
    // lstat describes the entry itself, a FIFO included. Its inode and size are kept to prove
    // later that this same entry was renamed, not copied or rewritten.
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);
    LogCapture log;
    auto store = SettingsStore::load(path);
    EXPECT_EQ(store->settings(), Settings{});
    ASSERT_TRUE(store->notice().has_value());
    EXPECT_THAT(*store->notice(), HasSubstr(path + " (" + c.problem + ")"));
    // Each load writes exactly one log record for the problem.
    EXPECT_EQ(log.records().size(), 1u);
    // The same thing, untouched, under the name the notice gives.
    std::vector<std::filesystem::path> aside;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) aside.push_back(entry.path());
    // The folder holds only the moved entry, so the settings name is free again.
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_THAT(aside[0].filename().string(), StartsWith("settings.json.unreadable-"));
    EXPECT_THAT(*store->notice(), HasSubstr("kept as " + aside[0].filename().string()));
    struct stat after {};
    ASSERT_EQ(::lstat(aside[0].c_str(), &after), 0);
    // An unchanged inode shows the entry was moved by rename.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, before.st_size);
    // The next change writes a fresh file beside it.
    store->update(Settings{}.copyWith({.showLocal = true}));
    EXPECT_EQ(readSettings(path).settings, Settings{}.copyWith({.showLocal = true}));
  }

  // Missing or empty is no problem: the defaults, silently.
  TempFolder folder;
  // Whitespace only counts as empty: the file is left in place, and no notice is given.
  writeFile(folder.file("empty.json"), " \n");
  for (const char* name : {"missing.json", "empty.json"}) {
    auto store = SettingsStore::load(folder.file(name));
    EXPECT_EQ(store->settings(), Settings{}) << name;
    EXPECT_EQ(store->notice(), std::nullopt) << name;
  }
  EXPECT_TRUE(std::filesystem::exists(folder.file("empty.json")));
}

// A file of another version (or of none) is read for what this build knows. Before anything is
// saved over a file of another version a copy is kept, and when none can be, nothing is saved; the
// same holds for an unreadable file that cannot be moved aside.
TEST(SettingsStore, AFileOfAnotherVersionIsReadAndKeptAsItWasBeforeItIsWrittenOver) {
  // Version 2, with a cloudSync key this build does not know.
  const std::string newer = R"({"version": 2, "blockedApps": ["keptapp"], "retentionDays": 7, "cloudSync": true})";
  const Settings known = Settings{}.copyWith({.retention = Retention::days7, .blockedApps = std::set<std::string>{"keptapp"}});
  const Settings changed = known.copyWith({.showLocal = true});
  {
    SCOPED_TRACE("without a version");
    TempFolder folder;
    const std::string path = folder.file("settings.json");
    // With no version field the file is read as the current version, and an update leaves nothing
    // beside it.
    writeFile(path, R"({"blockedApps": ["keptapp"], "retentionDays": 7})");
    auto store = SettingsStore::load(path);
    EXPECT_EQ(store->settings(), known);
    EXPECT_EQ(store->notice(), std::nullopt);
    store->update(changed);
    EXPECT_EQ(readSettings(path).settings, changed);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1) << "nothing beside it";
  }
  {
    SCOPED_TRACE("version 2");
    TempFolder folder;
    const std::string path = folder.file("settings.json");
    writeFile(path, newer);
    LogCapture log;
    auto store = SettingsStore::load(path);
    EXPECT_EQ(store->settings(), known);
    ASSERT_TRUE(store->notice().has_value());
    EXPECT_THAT(*store->notice(), HasSubstr("written by another version of Ostrel Quillan (version 2)"));
    EXPECT_EQ(log.records().size(), 1u);
    // Load leaves the file unchanged and makes the copy straight away.
    EXPECT_EQ(readFile(path), newer) << "left in place until a change";
    std::vector<std::filesystem::path> copies;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
      if (entry.path() != path) copies.push_back(entry.path());
    }
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_THAT(copies[0].filename().string(), StartsWith("settings.json.other-version-"));
    EXPECT_THAT(*store->notice(), HasSubstr("kept as " + copies[0].filename().string()));
    // A second load gives the same notice, so the copy it names is reused rather than a second one
    // being made.
    EXPECT_EQ(SettingsStore::load(path)->notice(), store->notice()) << "a start that changes nothing keeps one copy";
    store->update(changed);
    EXPECT_EQ(readSettings(path).settings, changed);
    // After the update the copy still holds the text as it was read.
    EXPECT_EQ(readFile(copies[0].string()), newer);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 2);
  }
  struct Stuck {
    const char* name;
    std::string text;
    const char* tag;
    Settings read;
  };
  const Stuck stuck[] = {
      {"version 2, no copy possible", newer, ".other-version-", known},
      {"unreadable, cannot be moved aside", R"({"version": 1, "blockedApps": ["keptapp"], )", ".unreadable-", Settings{}},
  };
  for (const Stuck& c : stuck) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string path = folder.file("settings.json");
    writeFile(path, c.text);
    // Every aside name for this tag is taken, so load can neither keep a copy nor move the file
    // aside. The store then refuses to save.
    testing::takeEveryAsideName(path, c.tag);
    auto store = SettingsStore::load(path);
    EXPECT_EQ(store->settings(), c.read);
    ASSERT_TRUE(store->notice().has_value());
    EXPECT_THAT(*store->notice(), HasSubstr("changes are not saved"));
    store->update(changed);
    // The new value is still kept in memory, even though it is never written.
    EXPECT_EQ(store->settings(), changed);
    EXPECT_EQ(readFile(path), c.text) << "the file stays as it was";
  }
}

TEST(SettingsStore, UpdateSavesThenNotifiesAndOnlyOnChange) {
  TempFolder folder;
  // The support folder does not exist yet; the first real save creates it with mode 0700.
  const std::string path = folder.file("support/settings.json");
  auto store = SettingsStore::load(path);
  QSignalSpy changed(store.get(), &SettingsStore::changed);

  // An update to an equal value emits no signal and writes no file.
  store->update(Settings{});
  EXPECT_EQ(changed.count(), 0);
  EXPECT_FALSE(std::filesystem::exists(path)) << "an equal value writes nothing";

  const Settings next = Settings{}.copyWith({.showLocal = true});
  QObject::connect(store.get(), &SettingsStore::changed,
                   [&] { EXPECT_EQ(readSettingsFile(path), next) << "saved before listeners hear of it"; });
  store->update(next);
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(store->settings(), next);
  EXPECT_EQ(SettingsStore::load(path)->settings(), next);
  // No .tmp file is left beside the settings once the update returns.
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  struct stat info {};
  ASSERT_EQ(::stat(folder.file("support").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // A write that fails keeps the value in memory and still notifies.
  auto stuck = std::make_unique<SettingsStore>(folder.file("support/settings.json/inside"), Settings{});
  QSignalSpy stuckChanged(stuck.get(), &SettingsStore::changed);
  stuck->update(next);
  EXPECT_EQ(stuck->settings(), next);
  EXPECT_EQ(stuckChanged.count(), 1);
}

TEST(SettingsStore, StartUpMakesTheFoldersPrivateAndTakesSettingsFromTheirOldPlace) {
  TempFolder folder;
  test::FakePaths paths(folder.path().string());
  std::filesystem::create_directories(paths.supportDir());
  ::chmod(paths.supportDir().c_str(), 0755);
  // Settings are written only at the old place, inside a folder left at 0755.
  writeFile(paths.oldSettingsFile(), R"({"version": 1, "showLocal": true})");

  // Loading from the paths makes both folders private, moves the old settings across and opens
  // them at the new place.
  auto store = SettingsStore::load(paths);
  EXPECT_EQ(store->settings(), Settings{}.copyWith({.showLocal = true}));
  EXPECT_EQ(store->path(), paths.settingsFile());
  EXPECT_FALSE(std::filesystem::exists(paths.oldSettingsFile()));
  for (const std::string& dir : {paths.supportDir(), paths.configDir()}) {
    struct stat info {};
    ASSERT_EQ(::stat(dir.c_str(), &info), 0) << dir;
    EXPECT_EQ(info.st_mode & 0777, 0700u) << dir;
  }
  store->update(store->settings().copyWith({.rowShows = RowShows::bars}));
  EXPECT_EQ(SettingsStore::load(paths)->settings().rowShows, RowShows::bars);
}

TEST(SettingsCrashSafety, TheFileIsAlwaysWholeOldOrWholeNew) {
  TempFolder folder;
  const std::string path = folder.file("settings.json");
  // Seeded from random_device so that each run kills the child at different moments.
  std::mt19937 random(std::random_device{}());
  const int rounds = testing::crashRounds();
  long long confirmedUpTo = -1;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const testing::CrashRound result = testing::runAndKill(OQ_CRASH_CHILD, "settings", path, random);
    // confirmedUpTo becomes the last index in this round's confirmed list, and stays as it was
    // when the list is empty.
    for (const long long i : result.confirmed) confirmedUpTo = i;
    if (!std::filesystem::exists(path)) {
      // No file is allowed only if no save was ever confirmed.
      ASSERT_EQ(confirmedUpTo, -1);
      continue;
    }
    // With exceptions off, bad text gives a discarded value, which then fails is_object.
    const nlohmann::json json = nlohmann::json::parse(readFile(path), nullptr, false);
    ASSERT_TRUE(json.is_object()) << readFile(path);
    const Settings saved = Settings::fromJson(json);
    ASSERT_EQ(saved.blockedApps.size(), 1u);
    // The one app name holds the save index after a four-character prefix. Index 205, for example,
    // must come with width 336 + 205 % 200 = 341.
    const long long i = std::stoll(saved.blockedApps.begin()->substr(4));
    // The file may hold the last confirmed save or the one after it, written but not yet confirmed
    // when the child was killed, never an older one.
    ASSERT_GE(i, confirmedUpTo);
    ASSERT_LE(i, confirmedUpTo + 1);
    ASSERT_EQ(saved.sidebarWidth, 336.0 + double(i % 200)) << "one whole file, not a mix";
    confirmedUpTo = i;
  }
  // Reports the rounds run and confirmedUpTo + 1, the number of saves checked.
  std::cout << "[ crash    ] settings: " << rounds << " SIGKILL rounds, " << confirmedUpTo + 1
            << " saves checked" << std::endl;
}

}  // namespace
}  // namespace oq
