/*
 * Exercises the two service pieces that keep the content filter going: ConfigurationStore, which
 * keeps the filter's JSON configuration file, and FilterRunner, which runs the filter daemon. The
 * store tests cover validation on save, defaults when a file is missing or refused, one rule set
 * per user merged into each user's view, approvals kept apart from saved configurations,
 * concurrent writers, size and depth limits, and setting aside a file it cannot read. The runner
 * tests drive `apply` and then poll `check` to see the daemon started, restarted, reported as
 * failing, stopped and reaped, or restarted after its program is replaced. Each `Folder` test gets
 * its own temporary directory.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "child_processes.h"
#include "link/peer.h"
#include "log/log.h"
#include "nested_json.h"
#include "system/configuration_store.h"
#include "system/filter_runner.h"

namespace oq::system {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Gives each test a fresh directory from `mkdtemp`, which creates it with mode 0700, and deletes
// the whole tree afterwards, so planted files and changed modes never leak between tests.
struct Folder : ::testing::Test {
  void SetUp() override {
    // `mkdtemp` rewrites the trailing XXXXXX in place, so the template must be a writable array
    // rather than a string literal.
    char name[] = "/tmp/oq-system-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    folder = name;
  }
  void TearDown() override { std::filesystem::remove_all(folder); }
  std::filesystem::path folder;
};

using Store = Folder;

// Reads the whole file as raw bytes, so callers can compare files exactly; a file that cannot be
// opened reads as an empty string.
std::string readText(const fs::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(Store, SavesAtomicallyAndReadsBackOnlyWellFormedConfigurations) {
  ConfigurationStore store(folder / "state" / "filter.json");
  const Json defaults = {{"enabled", false}, {"vendorConfiguration", Json::object()}};
  // No file yet: `load` falls back to the defaults of a disabled filter with an empty vendor
  // object.
  EXPECT_EQ(store.load(), defaults);

  const Json wanted = {{"enabled", true}, {"vendorConfiguration", {{"blockedRows", {"Atlas"}}, {"askNew", true}}}};
  std::string error;
  ASSERT_TRUE(store.save(0, wanted, &error)) << error;
  EXPECT_EQ(store.load(), wanted);
  struct stat info {};
  ASSERT_EQ(::stat(store.file().c_str(), &info), 0);
  // Only the permission bits are compared; the saved file must come out 0644 whatever the process
  // umask is.
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  // The save's temporary file is the target name plus ".new", and it must be gone once the save
  // returns.
  EXPECT_FALSE(std::filesystem::exists(store.file().string() + ".new"));

  // Three refused shapes: a top level that is not an object, a non-boolean `enabled`, and a
  // `vendorConfiguration` that is not an object.
  for (const Json& bad : {Json::array(), Json{{"enabled", "yes"}}, Json{{"vendorConfiguration", {1, 2}}}}) {
    EXPECT_FALSE(store.save(0, bad, &error)) << bad.dump();
    EXPECT_EQ(store.load(), wanted) << "a refused save changes nothing";
  }
  // Missing keys take their defaults.
  ASSERT_TRUE(store.save(0, Json{{"enabled", true}}, &error));
  // The extra parentheses keep the commas inside the braced Json from splitting the macro's
  // arguments.
  EXPECT_EQ(store.load(), (Json{{"enabled", true}, {"vendorConfiguration", Json::object()}}));

  // A corrupt file does not keep the last good value; it reads as the defaults.
  std::ofstream(store.file()) << "{not json";
  EXPECT_EQ(store.load(), defaults);
}

TEST_F(Store, KeepsWhoApprovedTheFilterApartFromWhatTheHostSaves) {
  ConfigurationStore store(folder / "state" / "filter.json");
  std::string error;
  // Uid 0 counts as approved without ever being approved.
  EXPECT_TRUE(store.approves(0)) << "root always may";
  EXPECT_FALSE(store.approves(1000));
  ASSERT_TRUE(store.approve(1000, &error)) << error;
  EXPECT_TRUE(store.approves(1000));
  EXPECT_FALSE(store.approves(1001));

  const Json wanted = {{"enabled", true}, {"vendorConfiguration", {{"askNew", true}}}};
  ASSERT_TRUE(store.save(0, wanted, &error)) << error;
  EXPECT_EQ(store.load(), wanted) << "the approvals are not part of the configuration";
  EXPECT_TRUE(store.approves(1000)) << "a save keeps them";
  // A host cannot approve a user by saving.
  ASSERT_TRUE(store.save(0, Json{{"enabled", true}, {"approvedUsers", {1001}}}, &error)) << error;
  EXPECT_FALSE(store.approves(1001));
  EXPECT_TRUE(store.approves(1000));
}

TEST_F(Store, AFileSomeoneCouldHavePlantedReadsAsTheDefaultsAndNothingHangsOrCrashes) {
  const auto file = folder / "filter.json";
  ConfigurationStore store(file);
  const Json defaults = {{"enabled", false}, {"vendorConfiguration", Json::object()}};
  const std::string blocking = R"({"enabled":true,"vendorConfiguration":{"blockedRows":["Atlas"]}})";
  auto plantFile = [&](const std::string& text, mode_t mode) {
    std::ofstream(file) << text;
    ::chmod(file.c_str(), mode);
  };
  // Well-formed JSON whose nesting is far beyond any depth the reader accepts.
  const std::string deep = R"({"enabled":true,"vendorConfiguration":)" + test::nestedObjects(90000) + "}";
  struct Case {
    const char* name;
    std::function<void()> plant;
  };
  // Each case plants one kind of file the reader must refuse: a FIFO, which would block an open or
  // read; a group-writable file; a file in a sticky, world-writable folder; an oversized file; and
  // a deeply nested one.
  const Case cases[] = {
      {"a FIFO", [&] { ::mkfifo(file.c_str(), 0644); }},
      {"a file its group may write", [&] { plantFile(blocking, 0664); }},
      {"a file in a folder others may write", [&] {
         plantFile(blocking, 0644);
         ::chmod(folder.c_str(), 01777);
       }},
      {"a file of 3 MB", [&] { plantFile(blocking.substr(0, blocking.size() - 1) + std::string(3 << 20, ' ') + "}", 0644); }},
      {"a file nested 90,000 levels deep", [&] { plantFile(deep, 0644); }},
  };
  for (const auto& [name, plant] : cases) {
    // Each round starts with no file and a 0700 folder, so neither the previous FIFO nor the 01777
    // mode carries over.
    std::filesystem::remove(file);
    ::chmod(folder.c_str(), 0700);
    plant();
    LogCapture log;
    // In a child first: a hang or a crash must not take the test with it.
    if (test::runInChild([&] { return store.load() == defaults ? 0 : 1; }) != 0) {
      ADD_FAILURE() << name << " was trusted, hung or crashed the reader";
      // Skips the in-process load, which could hang or crash the test binary itself.
      continue;
    }
    // Only after the child proved the load safe is it repeated here, where the captured log can
    // see its warning.
    EXPECT_EQ(store.load(), defaults) << name;
    EXPECT_TRUE(log.contains("ignoring the filter configuration")) << name;
  }
  // Nothing is written into a folder others may write to.
  std::filesystem::remove(file);
  ::chmod(folder.c_str(), 01777);
  std::string error;
  // With the folder at 01777 the save is refused before anything is written.
  EXPECT_FALSE(store.save(0, Json{{"enabled", true}}, &error));
  EXPECT_NE(error.find("writable by others"), std::string::npos) << error;
  ::chmod(folder.c_str(), 0700);
  // A FIFO where the save writes its temporary file does not hang the service.
  ::mkfifo((file.string() + ".new").c_str(), 0644);
  // The save runs in a child so that blocking on the FIFO at the ".new" path would fail the test
  // instead of hanging it; the save must succeed, and the next load must see its result.
  EXPECT_EQ(test::runInChild([&] { return store.save(0, Json{{"enabled", true}}, nullptr) ? 0 : 1; }), 0);
  EXPECT_EQ(store.load()["enabled"], true);
}

TEST(FilterRunner, RunsTheDaemonOnlyWhileEnabledAndRestartsItWhenItEnds) {
  FilterRunner runner({"/bin/sleep", "30"}, std::chrono::milliseconds(2000));
  runner.apply(true);
  ASSERT_TRUE(runner.running());
  const pid_t first = runner.pid();
  // A second `apply(true)` while the daemon runs leaves the same process in place.
  runner.apply(true);
  EXPECT_EQ(runner.pid(), first);

  ::kill(first, SIGKILL);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  // The runner only notices the killed daemon when `check` is called, so the test polls it until a
  // new pid is running, giving up after three seconds.
  while (runner.pid() == first || !runner.running()) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "not restarted";
    runner.check();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const pid_t second = runner.pid();
  runner.apply(false);
  EXPECT_FALSE(runner.running());
  // Signal 0 still reaches an unreaped zombie, so failing here shows the child was both stopped
  // and waited for.
  EXPECT_NE(::kill(second, 0), 0) << "stopped and reaped";
}

TEST_F(Store, TheRulesAndTheSwitchChangeOnlyTheirOwnKeys) {
  ConfigurationStore store(folder / "filter.json");
  const Json rules = {{"blockedRows", {"Atlas"}}, {"allowedRows", {"Beacon"}}, {"askNew", true}};
  const Json otherRules = {{"blockedRows", Json::array()}, {"allowedRows", Json::array()}, {"askNew", false}};
  std::string error;
  bool made = true;
  // `made` reports whether a configuration existed to receive the rules; with no file the rules
  // are dropped, and nothing is written.
  ASSERT_TRUE(store.setRules(0, rules, &made, &error)) << error;
  EXPECT_FALSE(made) << "no configuration yet: the rules wait for one";
  EXPECT_FALSE(store.read().configuration.has_value());

  // Switching on makes the configuration, with the rules given for it.
  ASSERT_TRUE(store.setEnabled(true, 0, &rules, &error)) << error;
  // Switching on with no file creates the configuration, and the given rules become its whole
  // vendor object.
  EXPECT_EQ(store.load(), (Json{{"enabled", true}, {"vendorConfiguration", rules}}));
  // A key nobody but an administrator writes stays through both.
  Json configuration = store.load();
  configuration["vendorConfiguration"]["feedWanted"] = true;
  ASSERT_TRUE(store.save(0, configuration, &error));
  ASSERT_TRUE(store.setRules(0, otherRules, &made, &error)) << error;
  EXPECT_TRUE(made);
  // With a configuration already present, the rules passed to `setEnabled` are ignored; only
  // `enabled` changes, and `feedWanted` and the rules set just before survive.
  ASSERT_TRUE(store.setEnabled(false, 0, &rules, &error)) << error;
  Json expected = {{"enabled", false}, {"vendorConfiguration", otherRules}};
  expected["vendorConfiguration"]["feedWanted"] = true;
  EXPECT_EQ(store.load(), expected) << "rules given to an existing configuration's switch are not used";

  // Refused rule sets: one with only `blockedRows`, one with a numeric row, one with a string
  // `askNew`, and one with an extra `enabled` key.
  for (const Json& bad : {Json{{"blockedRows", {"Atlas"}}}, Json{{"blockedRows", {1}}, {"allowedRows", Json::array()}, {"askNew", true}},
                          Json{{"blockedRows", Json::array()}, {"allowedRows", Json::array()}, {"askNew", "yes"}},
                          Json{{"blockedRows", Json::array()}, {"allowedRows", Json::array()}, {"askNew", true}, {"enabled", true}}}) {
    EXPECT_FALSE(store.setRules(0, bad, &made, &error)) << bad.dump();
    EXPECT_EQ(error, "not a rule set");
    EXPECT_FALSE(store.setEnabled(true, 0, &bad, &error)) << bad.dump();
  }
  EXPECT_EQ(store.load(), expected) << "refused changes change nothing";
}

TEST_F(Store, EachUserSeesAndChangesOnlyTheirOwnRulesAndAnOlderFileIsRoots) {
  ConfigurationStore store(folder / "filter.json");
  const auto rules = [](const char* blocked, bool askNew) {
    return Json{{"blockedRows", {blocked}}, {"allowedRows", Json::array()}, {"askNew", askNew}};
  };
  // A file as an earlier build wrote it: one rule set for the machine, now root's, and the rules of
  // every user who stores none of their own.
  Json older = {{"enabled", true}, {"vendorConfiguration", rules("Atlas", false)}, {"approvedUsers", {1001}}};
  older["vendorConfiguration"]["feedWanted"] = true;
  std::ofstream(store.file()) << older;
  ::chmod(store.file().c_str(), 0644);
  // No view ever shows `approvedUsers`, and a user with no rules of their own sees root's rules.
  Json rootsView = older;
  rootsView.erase("approvedUsers");
  for (uid_t user : {0u, 1001u, 1002u}) EXPECT_EQ(store.load(user), rootsView) << user;

  std::string error;
  bool made = false;
  // A user's first push stores their rules and, as checked below, also approves that user.
  ASSERT_TRUE(store.setRules(1001, rules("Beacon", true), &made, &error)) << error;
  EXPECT_TRUE(made);
  ASSERT_TRUE(store.setRules(1002, rules("Cirrus", false), &made, &error)) << error;
  ASSERT_TRUE(store.setRules(0, rules("Delta", false), &made, &error)) << error;
  // Each push changed its own user's rules only; the file's own rule keys, all an older filter
  // reads, stay root's.
  const Json stored = store.load()["vendorConfiguration"];
  EXPECT_EQ(stored["blockedRows"], Json{"Delta"});
  EXPECT_EQ(stored["userRules"], (Json{{"1001", rules("Beacon", true)}, {"1002", rules("Cirrus", false)}}));
  EXPECT_TRUE(store.approves(1001));
  // A user's view replaces the rule keys with their own, keeps the shared keys such as
  // `feedWanted`, and leaves out `userRules`.
  Json view = store.load(1001);
  EXPECT_EQ(view["vendorConfiguration"], (Json{{"blockedRows", {"Beacon"}}, {"allowedRows", Json::array()},
                                               {"askNew", true}, {"feedWanted", true}}))
      << "a user sees their own rules and nobody else's";
  EXPECT_EQ(store.load(1003)["vendorConfiguration"]["blockedRows"], Json{"Delta"});

  // A user's save changes their rules and what is everyone's (the switch, the other keys), and
  // cannot reach another user's rules.
  view["enabled"] = false;
  // This save reaches only 1001's own rules and the shared `enabled`; the `userRules` written into
  // the view is ignored.
  view["vendorConfiguration"]["blockedRows"] = {"Echo"};
  view["vendorConfiguration"]["userRules"] = {{"1002", rules("Hijacked", false)}};
  ASSERT_TRUE(store.save(1001, view, &error)) << error;
  EXPECT_EQ(store.load()["enabled"], false);
  EXPECT_EQ(store.load(1001)["vendorConfiguration"]["blockedRows"], Json{"Echo"});
  EXPECT_EQ(store.load(1002)["vendorConfiguration"]["blockedRows"], Json{"Cirrus"});
  EXPECT_EQ(store.load(0)["vendorConfiguration"]["blockedRows"], Json{"Delta"});
  // Root's save leaves the users' rules alone too.
  ASSERT_TRUE(store.save(0, Json{{"enabled", true}}, &error)) << error;
  // Root's save replaces root's vendor object with an empty one, dropping its rules and
  // `feedWanted`, while `userRules` is kept in the file and stays hidden from the view.
  EXPECT_EQ(store.load(0), (Json{{"enabled", true}, {"vendorConfiguration", Json::object()}}));
  EXPECT_EQ(store.load(1002)["vendorConfiguration"]["blockedRows"], Json{"Cirrus"});

  // A configuration a user's switch makes holds that user's rules, and none of root's.
  std::filesystem::remove(store.file());
  const Json foxtrot = rules("Foxtrot", false);
  ASSERT_TRUE(store.setEnabled(true, 1001, &foxtrot, &error)) << error;
  // Made by a user's switch, the new file's vendor object holds only that user's entry under
  // `userRules`.
  EXPECT_EQ(store.load()["vendorConfiguration"], (Json{{"userRules", {{"1001", foxtrot}}}}));
  EXPECT_EQ(store.load(0)["vendorConfiguration"], Json::object());
}

TEST_F(Store, RulesAndSwitchesWrittenSideBySideAreAllKept) {
  // Two writers, as two hosts: one pushes rules over and over, the other switches the filter.
  ConfigurationStore store(folder / "filter.json");
  // The file is created first, because `setRules` stores nothing while no configuration exists.
  ASSERT_TRUE(store.setEnabled(false, 0, nullptr, nullptr));
  std::thread rules([&] {
    for (int i = 0; i < 50; ++i) {
      store.setRules(0, {{"blockedRows", {"row" + std::to_string(i)}}, {"allowedRows", Json::array()}, {"askNew", false}},
                     nullptr, nullptr);
    }
  });
  // The last iteration is i = 49, which is odd, so the filter ends switched off; every write must
  // build on the previous one, or one thread's change would be lost.
  for (int i = 0; i < 50; ++i) store.setEnabled(i % 2 == 0, 0, nullptr, nullptr);
  rules.join();
  EXPECT_EQ(store.load()["enabled"], false) << "the last switch stands";
  EXPECT_EQ(store.load()["vendorConfiguration"]["blockedRows"], Json{"row49"}) << "the last rules stand";
}

// One approved user's saves that would break the file for everyone (too deep or too large once
// written, rules of other shapes, keys only an administrator sets) are refused whole.
TEST_F(Store, NoSaveCanMakeTheFileUnreadableOrReachWhatOnlyAnAdministratorSets) {
  ConfigurationStore store(folder / "filter.json");
  const Json victims = {{"blockedRows", {"Atlas"}}, {"allowedRows", Json::array()}, {"askNew", false}};
  std::string error;
  ASSERT_TRUE(store.setEnabled(true, 0, &victims, &error)) << error;
  ASSERT_TRUE(store.setRules(4242, victims, nullptr, &error)) << error;
  ASSERT_TRUE(store.approve(4242, &error) && store.approve(4243, &error)) << error;
  // Snapshots the exact bytes, so each refused save can be shown to leave the file untouched.
  const std::string before = readText(store.file());

  std::string ones;  // 190,000 copies of 1e14: 0.95 MB in a frame, 3.4 MB as written back
  // The list is parsed into a Json array of 190,000 numbers for the "extra" key in the cases
  // below.
  for (int i = 0; i < 190000; ++i) ones += i == 0 ? "1e14" : ",1e14";
  const auto saving = [](Json vendor) { return Json{{"enabled", true}, {"vendorConfiguration", std::move(vendor)}}; };
  struct Case {
    const char* name;
    uid_t user;
    Json configuration;
    const char* error;
  };
  // User 4243 hits the rule-shape, administrator-key and per-user size checks; root skips those
  // but still hits the whole-file size and depth limits.
  const Case cases[] = {
      {"rows nested five deep", 4243, saving({{"blockedRows", Json::parse(R"([[[[["x"]]]]])")}}), "not a rule set"},
      {"a flag of another type", 4243, saving({{"askNew", "yes"}}), "not a rule set"},
      {"the feed switched on", 4243, saving({{"feedWanted", true}}), "only an administrator may change feedWanted"},
      {"a key of numbers", 4243, saving({{"extra", Json::parse("[" + ones + "]")}}), "only an administrator may change extra"},
      {"rules larger than a user's share", 4243,
       saving({{"blockedRows", Json::array({std::string(ConfigurationStore::kMaxUserRules, 'r')})}}),
       "more than the 131072 one user may store"},
      {"root's numbers, too large once written", 0, saving({{"extra", Json::parse("[" + ones + "]")}}),
       "more than the 2097152 its file may hold"},
      {"root's key nested past the file's depth", 0,
       saving({{"extra", Json::parse(R"({"a":{"a":{"a":{"a":{"a":{"a":{"a":1}}}}}}})")}}), "nest deeper than 8 levels"},
  };
  // Each refusal must name its reason and leave the file exactly as it was.
  for (const auto& [name, user, configuration, expected] : cases) {
    EXPECT_FALSE(store.save(user, configuration, &error)) << name;
    EXPECT_NE(error.find(expected), std::string::npos) << name << ": " << error;
    EXPECT_EQ(readText(store.file()), before) << name;
  }
  // An administrator's key comes and goes through a user's save unchanged, left out or not.
  Json configuration = store.load();
  configuration["vendorConfiguration"]["feedWanted"] = true;
  ASSERT_TRUE(store.save(0, configuration, &error)) << error;
  // A user's save keeps `feedWanted` whether their view carries it unchanged or omits it.
  for (Json view : {store.load(4243), saving({{"blockedRows", {"Beacon"}}})}) {
    ASSERT_TRUE(store.save(4243, view, &error)) << view.dump() << ": " << error;
    EXPECT_EQ(store.load()["vendorConfiguration"]["feedWanted"], true);
  }
  EXPECT_EQ(store.load(4243)["vendorConfiguration"]["blockedRows"], Json{"Beacon"});
  EXPECT_EQ(store.load(4242)["vendorConfiguration"]["blockedRows"], Json{"Atlas"});
  // Both approvals survive every save above.
  EXPECT_EQ(store.read().approvedUsers, (std::set<uid_t>{4242, 4243}));
}

// A file the service cannot read may still hold everyone's rules and approvals: the next change
// moves it aside, untouched, and says where, instead of writing next to nothing over it.
TEST_F(Store, AFileThatCannotBeReadIsSetAsideBeforeAnythingIsWritten) {
  ConfigurationStore store(folder / "filter.json");
  // Nesting that the reader's depth limit refuses, so the file holds data the service cannot read.
  const std::string unreadable = R"({"enabled":true,"vendorConfiguration":)" + test::nestedObjects(12) +
                                 R"(,"approvedUsers":[4242]})";
  std::ofstream(store.file()) << unreadable;
  LogCapture log;
  // Reading the same unchanged file again logs the warning only once.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(store.read().configuration.has_value());
  size_t ignoring = 0;
  for (const auto& record : log.records()) ignoring += record.message.find("ignoring the filter") != std::string::npos;
  EXPECT_EQ(ignoring, 1u) << "said once while the file stays as it is";

  std::string error;
  // The first write moves the unreadable file aside, so its approval of 4242 is not carried into
  // the new file.
  ASSERT_TRUE(store.approve(4243, &error)) << error;
  EXPECT_EQ(store.read().approvedUsers, std::set<uid_t>{4243});
  std::vector<fs::path> aside;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with("filter.json.unreadable-")) aside.push_back(entry.path());
  }
  ASSERT_EQ(aside.size(), 1u);
  // The file moved aside keeps exactly the bytes that were planted.
  EXPECT_EQ(readText(aside[0]), unreadable);
  EXPECT_TRUE(log.contains("it was moved to " + aside[0].string())) << "the log says where";
}

TEST(FilterRunner, ADaemonThatKeepsEndingIsFailingUntilARunStaysUp) {
  // The shell exits at once with status 3 each time it is started, so no run ever stays up.
  FilterRunner runner({"/bin/sh", "-c", "exit 3"}, std::chrono::milliseconds(2000));
  runner.apply(true);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!runner.failure()) {
    ASSERT_LT(std::chrono::steady_clock::now(), until);
    runner.check();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // `failure` reports the daemon's exit status, here 3.
  EXPECT_EQ(runner.failure(), 3);
  runner.apply(false);
  EXPECT_FALSE(runner.failure()) << "switched off, nothing is failing";
}

TEST_F(Folder, ADaemonWhoseProgramWasReplacedIsRestartedOnAnUpdate) {
  const auto program = folder / "filter";
  // A private copy of the program, so the test can replace it without touching /bin.
  fs::copy_file("/bin/sleep", program);
  FilterRunner runner({program.string(), "30"}, std::chrono::milliseconds(2000));
  runner.apply(true);
  const pid_t first = runner.pid();
  // While the file at that path is unchanged, the running daemon is left alone.
  EXPECT_FALSE(runner.restartIfReplaced()) << "the same program";
  EXPECT_EQ(runner.pid(), first);
  // An update installs a new file under the name (a new inode, as install(1) and package managers
  // write it).
  fs::remove(program);
  // Removing the file before copying gives the new one a new inode instead of rewriting the old
  // one.
  fs::copy_file("/bin/sleep", program);
  EXPECT_TRUE(runner.restartIfReplaced());
  EXPECT_NE(runner.pid(), first);
  EXPECT_TRUE(runner.running());
  EXPECT_NE(::kill(first, 0), 0) << "the old one was stopped and reaped";
  fs::remove(program);
  // With no program at the path, nothing is started, and the call reports no restart.
  EXPECT_FALSE(runner.restartIfReplaced()) << "a program removed leaves nothing newer to start";
  runner.apply(false);
}

}  // namespace
}  // namespace oq::system
