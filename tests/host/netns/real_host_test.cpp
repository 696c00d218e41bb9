// The installed program itself as the filter's host: the system service trusts build/bin/ostrelquillan,
// which runs with App in it on a virtual X display, with its settings and data in the test's folder
// and /run of the test's own (where the program finds the service and the filter at their
// installed paths). The test is the user: it writes App's settings before the start, looks at the
// display's windows, presses Return on the ask panel and blocks an app from its row's menu. The
// program runs as root, or as an unprivileged user the service has not approved, or as both root
// and an approved user side by side, each with a home of their own.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "own_network.h"
#include "service_network.h"

namespace oq::host {
namespace {

namespace fs = std::filesystem;
using filter::testing::eventually;
using filter::testing::finish;
using filter::testing::kServer4;
using filter::testing::readFile;
using filter::testing::run;
using filter::testing::spawn;

const fs::path kRunFolder = "/run/ostrelquillan";

class RealHost : public test::ServiceNetwork {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "network tests run as root only";
    // Once per process: every later test, and the namespaces they make, stay in it.
    static const bool isolated = oq::test::privateRun();
    if (!isolated) GTEST_SKIP() << "cannot make a mount namespace";
    Network::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    fs::create_directories(kRunFolder);
    // Xvfb picks a free display and prints its number. It must not reset when its last client
    // leaves (the check below is one): a connection during a reset is refused.
    displayPid_ = spawn({"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-noreset", "-screen", "0", "1280x800x24"},
                        (folder_ / "display.txt").string());
    const auto number = [&] { return readFile(folder_ / "display.txt"); };
    if (displayPid_ < 0 || !eventually([&] { return number().find('\n') != std::string::npos; }, 10000)) {
      GTEST_SKIP() << "no virtual X display (Xvfb)";
    }
    display_ = ":" + number().substr(0, number().find('\n'));
    // The display takes clients from the client namespace, where the program runs.
    ASSERT_TRUE(eventually([&] { return !xdotool({"getdisplaygeometry"}).empty(); }, 10000)) << display_;
  }

  void TearDown() override {
    if (senderPid_ > 0) {
      ::kill(senderPid_, SIGKILL);
      finish(senderPid_);
    }
    for (pid_t program : {hostPid_, userHostPid_}) {
      if (program <= 0) continue;
      ::kill(program, SIGKILL);
      finish(program);
    }
    ServiceNetwork::TearDown();
    if (displayPid_ > 0) {
      ::kill(displayPid_, SIGTERM);
      finish(displayPid_);
    }
    std::error_code ignored;
    fs::remove_all(kRunFolder, ignored);
  }

  // Starts the service with the filter switched on, then the program with these settings of App's,
  // waits for its window, the filter's rules and the program's link to the filter.
  void startHost(const nlohmann::json& settings) {
    startEnabledService();
    if (HasFatalFailure()) return;
    startProgram(settings);
    if (HasFatalFailure()) return;
    // The daemon's rules are in place, and App answers its questions.
    ASSERT_TRUE(eventually([&] { return systemLog().find("filter started, ") != std::string::npos; }, 10000))
        << logs();
    ASSERT_TRUE(eventually([&] { return systemLog().find("app is answering") != std::string::npos; }, 20000))
        << logs();
  }

  // With the test's user approved when asked.
  void startEnabledService(bool userApproved = false) {
    fs::create_directories(configurationFile().parent_path());
    nlohmann::json configuration = {{"enabled", true}, {"vendorConfiguration", nlohmann::json::object()}};
    if (userApproved) configuration["approvedUsers"] = {kUser};
    std::ofstream(configurationFile()) << configuration;
    startService(program(), kRunFolder / "system.sock");
  }

  // Starts the program with these settings of App's, as root or as the test's unprivileged user,
  // and waits for its window.
  void startProgram(const nlohmann::json& settings, bool asTheUser = false) {
    hostPid_ = launch(settings, asTheUser, "host");
    ASSERT_GT(hostPid_, 0);
    ASSERT_TRUE(eventually([&] { return !windows().empty(); }, 20000)) << hostLog();
    mainWindows_ = windows();
  }
  // Starts the program with its home and its log (NAME.log) under `name` in the test's folder.
  pid_t launch(const nlohmann::json& settings, bool asTheUser, const std::string& name) {
    const fs::path home = folder_ / name;
    fs::create_directories(home / ".config" / "OstrelQuillan");
    fs::create_directories(home / "runtime");
    fs::permissions(home / "runtime", fs::perms::owner_all);
    nlohmann::json stored = {{"version", 1}};
    stored.update(settings);
    std::ofstream(home / ".config" / "OstrelQuillan" / "settings.json") << stored;
    std::vector<std::string> user;
    if (asTheUser) {
      const std::string id = std::to_string(kUser);
      if (run({"chown", "-R", id + ":" + id, home.string()}) != 0) return -1;
      user = {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"};
    }
    // In the client namespace, where nothing leaves the test's two namespaces; the display's socket
    // file is reached from there.
    std::vector<std::string> command = {"nsenter", "--net=/run/netns/" + client_};
    command.insert(command.end(), user.begin(), user.end());
    command.insert(command.end(), {"env", "-i", "PATH=/usr/bin:/bin",
                      "HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
                      "XDG_DATA_HOME=" + (home / ".local" / "share").string(),
                      "XDG_CACHE_HOME=" + (home / ".cache").string(), "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
                      "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home / "no-bus").string(), "QT_QPA_PLATFORM=xcb",
                      "DISPLAY=" + display_, "OQ_LOG_LEVEL=debug", program().string()});
    return spawn(command, (folder_ / (name + ".log")).string(), true);
  }

  void stopService() {
    ::kill(servicePid_, SIGTERM);
    ASSERT_NE(finish(servicePid_), -1) << "the system service did not stop";
    servicePid_ = -1;
  }

  static fs::path program() { return fs::path(OQ_BUILD_DIR) / "bin" / "ostrelquillan"; }
  std::string hostLog() const { return readFile(folder_ / "host.log"); }
  std::string logs() const { return "\nhost:\n" + hostLog() + "\nsystem:\n" + systemLog(); }

  // What xdotool prints, one word a line. It reaches the display as the program does.
  std::vector<std::string> xdotool(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(),
                     {"nsenter", "--net=/run/netns/" + client_, "env", "DISPLAY=" + display_, "xdotool"});
    const fs::path output = folder_ / "xdotool.txt";
    run(arguments, output.string());
    std::istringstream lines(readFile(output));
    std::vector<std::string> words;
    for (std::string word; lines >> word;) words.push_back(word);
    return words;
  }
  // The program's visible windows (the window and the ask panel carry its name); only those of one
  // program when given.
  std::vector<std::string> windows(pid_t of = -1) {
    std::vector<std::string> arguments = {"search", "--onlyvisible", "--name", "^Ostrel Quillan$"};
    if (of > 0) arguments.insert(arguments.begin() + 1, {"--all", "--pid", std::to_string(of)});
    return xdotool(arguments);
  }
  // The ask panel: a window of the program's beside its main window.
  std::optional<std::string> panel() {
    for (const auto& window : windows()) {
      if (std::find(mainWindows_.begin(), mainWindows_.end(), window) == mainWindows_.end()) return window;
    }
    return std::nullopt;
  }
  // The user presses Return on the panel, which has the keyboard.
  void pressReturnOn(const std::string& window) { pressOn(window, "Return"); }
  void pressOn(const std::string& window, const std::string& key) {
    ASSERT_TRUE(eventually(
        [&] {
          const auto focused = xdotool({"getwindowfocus"});
          if (!focused.empty() && focused[0] == window) return true;
          xdotool({"windowfocus", window});
          return false;
        },
        5000));
    xdotool({"key", key});
  }

  // Every visible window of the program's, its menus included.
  std::vector<std::string> windowsOfTheProgram() {
    return xdotool({"search", "--all", "--onlyvisible", "--pid", std::to_string(hostPid_), "--name", ""});
  }
  // The user opens the menu of the list's first row (the window fills the display) and chooses
  // Block: the last entry but for Quit and Kill, which a row with a running process has. The keys go
  // to the menu once it is on screen, and the choice is made once it has closed. A message strip
  // above the list moves the row down to `rowY`.
  void blockTheFirstRow(int rowY = 130) {
    const std::vector<std::string> before = windowsOfTheProgram();
    xdotool({"mousemove", "--window", mainWindows_.front(), "110", std::to_string(rowY), "click", "3"});
    std::optional<std::string> menu;
    const bool opened = eventually(
        [&] {
          for (const auto& window : windowsOfTheProgram()) {
            if (std::find(before.begin(), before.end(), window) == before.end()) menu = window;
          }
          return menu.has_value();
        },
        10000);
    if (!opened) screenshot("real-host-row-menu-missing");
    ASSERT_TRUE(opened) << "the row's menu did not open" << logs();
    screenshot("real-host-row-menu");
    xdotool({"key", "End", "Up", "Up", "Return"});
    const auto closed = [&] {
      const auto shown = windowsOfTheProgram();
      return std::find(shown.begin(), shown.end(), *menu) == shown.end();
    };
    ASSERT_TRUE(eventually(closed, 10000)) << "the row's menu did not close";
  }
  // Waits for the app's row to be in the list: the program announces a new sender when its first
  // data leaves (the notification is logged, there being no notification server).
  void waitForTheRowOf(const std::string& app) {
    ASSERT_TRUE(eventually([&] { return hostSaid(app + " is sending data off this computer") >= 1; }, 20000))
        << logs();
  }

  // Saves the display under build/screenshots/ for a person to look at.
  void screenshot(const std::string& name) {
    fs::create_directories(fs::path(OQ_BUILD_DIR) / "screenshots");
    run({"import", "-display", display_, "-window", "root",
         (fs::path(OQ_BUILD_DIR) / "screenshots" / (name + ".png")).string()});
  }

  // How often the program's log holds this text.
  size_t hostSaid(const std::string& text) const { return occurrences(hostLog(), text); }
  static size_t occurrences(const std::string& in, const std::string& text) {
    size_t count = 0;
    for (size_t at = in.find(text); at != std::string::npos; at = in.find(text, at + text.size())) ++count;
    return count;
  }
  // An app (of the test's user, or root's) that keeps one connection open and sends on it, so that
  // its row (with its process) is the only one in the list.
  // It trickles for a minute, so the program counts it whenever its first look at the sockets comes.
  pid_t startSender(const std::string& app, bool asTheUser) {
    const std::vector<std::string> command = peer(app, "tcp-trickle", kServer4, 60000);
    return spawn(asTheUser ? asUser(command) : command);
  }
  bool blockedForTheUser(const std::string& app) { return run(asUser(peer(app, "tcp", kServer4, 700))) != 0; }

  // The filter configuration with the rules App pushed, as the service keeps it (compact).
  std::string configuration() const {
    return nlohmann::json::parse(readFile(configurationFile()), nullptr, false).dump();
  }
  // Waits for App's rules to reach the daemon: it reads them again on a new connection once a
  // second has passed since its last reading, which was no later than when App's push was stored.
  void waitForRules(const std::string& piece) {
    ASSERT_TRUE(eventually([&] { return configuration().find(piece) != std::string::npos; }, 10000))
        << configuration() << logs();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  }

  std::string display_;
  std::vector<std::string> mainWindows_;
  pid_t senderPid_ = -1;
  pid_t displayPid_ = -1;
  pid_t hostPid_ = -1;
  pid_t userHostPid_ = -1;
  std::vector<std::string> userWindows_;
};

// Root and an approved user, each running the program with rules of their own.
class TwoUsers : public RealHost {
 protected:
  void SetUp() override {
    RealHost::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    startEnabledService(true);
  }

  void startUserProgram(const nlohmann::json& settings) {
    userHostPid_ = launch(settings, true, "user");
    ASSERT_GT(userHostPid_, 0);
    ASSERT_TRUE(eventually([&] { return !windows(userHostPid_).empty(); }, 20000)) << readFile(folder_ / "user.log");
    userWindows_ = windows(userHostPid_);
  }
  // A window of that program's beside its main window.
  std::optional<std::string> panelOf(pid_t program, const std::vector<std::string>& mainWindows) {
    for (const auto& window : windows(program)) {
      if (std::find(mainWindows.begin(), mainWindows.end(), window) == mainWindows.end()) return window;
    }
    return std::nullopt;
  }

  static nlohmann::json rules(const std::vector<std::string>& blocked, bool askNew,
                              const std::vector<std::string>& allowed = {}) {
    return {{"allowedRows", allowed}, {"askNew", askNew}, {"blockedRows", blocked}};
  }
  // A user's rules as the service keeps them: root's are the dictionary's own rule keys.
  nlohmann::json rulesOf(uint32_t user) const {
    const auto stored = nlohmann::json::parse(readFile(configurationFile()), nullptr, false);
    if (!stored.is_object() || !stored.contains("vendorConfiguration")) return nullptr;
    const auto& vendor = stored["vendorConfiguration"];
    if (user != 0) {
      return vendor.value("userRules", nlohmann::json::object()).value(std::to_string(user), nlohmann::json());
    }
    nlohmann::json own = nlohmann::json::object();
    for (const char* key : {"allowedRows", "askNew", "blockedRows"}) {
      if (vendor.contains(key)) own[key] = vendor[key];
    }
    return own;
  }
  // Waits for these rules of the user to be stored, and for the daemon to read them (see waitForRules).
  void waitForRulesOf(uint32_t user, const nlohmann::json& wanted) {
    ASSERT_TRUE(eventually([&] { return rulesOf(user) == wanted; }, 10000))
        << user << ": " << rulesOf(user).dump() << configuration() << logs() << "\nuser:\n"
        << readFile(folder_ / "user.log");
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  }
  bool reachesForTheUser(const std::string& app) { return run(asUser(peer(app, "tcp", kServer4, 3000))) == 0; }
  // Root's program (asking about new apps or not) and the user's, which asks: both answer the
  // filter's questions once this returns.
  void startBothPrograms(bool rootAsks) {
    startProgram({{"blockNewApps", rootAsks}});
    ASSERT_FALSE(HasFatalFailure());
    waitForRulesOf(0, rules({}, rootAsks));
    ASSERT_FALSE(HasFatalFailure());
    startUserProgram({{"blockNewApps", true}});
    ASSERT_FALSE(HasFatalFailure());
    waitForRulesOf(kUser, rules({}, true));
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(eventually([&] { return occurrences(systemLog(), "app is answering") >= 2; }, 20000)) << logs();
  }
};

TEST_F(TwoUsers, EachUsersBlocksDropOnlyTheirOwnAppsAndNeitherStartUndoesTheOther) {
  startProgram({{"blockedApps", {"oqblocked"}}, {"blockNewApps", false}});
  ASSERT_FALSE(HasFatalFailure());
  const nlohmann::json roots = rules({"oqblocked"}, false);
  waitForRulesOf(0, roots);
  ASSERT_FALSE(HasFatalFailure());
  startUserProgram({{"blockedApps", {"oqother"}}, {"blockNewApps", false}});
  ASSERT_FALSE(HasFatalFailure());
  const nlohmann::json users = rules({"oqother"}, false);
  waitForRulesOf(kUser, users);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(rulesOf(0), roots) << "the user's start left root's rules whole";
  const auto eachBlocksTheirOwn = [&] {
    EXPECT_TRUE(blocked("oqblocked")) << logs();
    EXPECT_TRUE(reaches("oqother")) << logs();
    EXPECT_TRUE(blockedForTheUser("oqother")) << logs();
    EXPECT_TRUE(reachesForTheUser("oqblocked")) << logs();
  };
  eachBlocksTheirOwn();

  // Root's program starts again and pushes its rules: the user's stay whole.
  ::kill(hostPid_, SIGKILL);
  finish(hostPid_);
  startProgram({{"blockedApps", {"oqblocked"}}, {"blockNewApps", false}});
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(eventually([&] { return hostSaid("pushed 1 blocked rows") >= 1; }, 10000)) << logs();
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(rulesOf(kUser), users);
  EXPECT_EQ(rulesOf(0), roots);
  eachBlocksTheirOwn();
}

TEST_F(TwoUsers, OneUsersOpenQuestionAndAnswerNeitherHoldNorDecideTheOtherUsersConnections) {
  startBothPrograms(true);
  ASSERT_FALSE(HasFatalFailure());

  // The user's app is held and its question left open.
  const pid_t usersFirst = spawn(asUser(peer("oqasked", "tcp", kServer4, 30000)));
  std::optional<std::string> usersPanel;
  ASSERT_TRUE(eventually([&] { return (usersPanel = panelOf(userHostPid_, userWindows_)).has_value(); }, 10000))
      << logs() << "\nuser:\n" << readFile(folder_ / "user.log");
  // Root's connection of the same app is a question of root's own, not held by the user's.
  const pid_t rootsFirst = startTcp("oqasked", 30000);
  std::optional<std::string> rootsPanel;
  ASSERT_TRUE(eventually([&] { return (rootsPanel = panelOf(hostPid_, mainWindows_)).has_value(); }, 10000))
      << logs();
  EXPECT_EQ(arrived(), 0u) << "both connections are held";

  pressReturnOn(*rootsPanel);
  EXPECT_EQ(finish(rootsFirst, 15000), 0) << logs();
  EXPECT_TRUE(arrivedEventually(1));
  // Root's answer is root's alone: the user's connection still waits, and so does the user's next
  // one, although root's program now keeps the app among its allowed.
  waitForRulesOf(0, rules({}, true, {"oqasked"}));
  const pid_t usersSecond = spawn(asUser(peer("oqasked", "tcp", kServer4, 30000)));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(arrived(), 1u) << "the user's connections wait for the user";
  EXPECT_EQ(panelOf(userHostPid_, userWindows_), usersPanel);

  pressReturnOn(*usersPanel);
  EXPECT_EQ(finish(usersFirst, 15000), 0) << logs();
  EXPECT_EQ(finish(usersSecond, 15000), 0) << logs();
  EXPECT_TRUE(arrivedEventually(3));
}

// The approved user's own program, with code loaded into it, saves what would have made the file
// unreadable for everyone (rows nested past its depth) and switches the feed on: both are refused,
// and root's rules and block stay.
TEST_F(TwoUsers, AnApprovedUsersSavesLeaveTheFileAndTheOtherUsersRulesWhole) {
  startProgram({{"blockedApps", {"oqblocked"}}, {"blockNewApps", false}});
  ASSERT_FALSE(HasFatalFailure());
  const nlohmann::json roots = rules({"oqblocked"}, false);
  waitForRulesOf(0, roots);
  ASSERT_FALSE(HasFatalFailure());
  const std::string id = std::to_string(kUser);
  for (const std::string vendor : {R"({"blockedRows":[[[[["x"]]]]]})", R"({"feedWanted":true})"}) {
    const fs::path output = folder_ / "attack.txt";
    run({"nsenter", "--net=/run/netns/" + client_, "setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "env",
         "-i", "LD_PRELOAD=" + std::string(OQ_BUILD_DIR) + "/tests/liboq-attack-preload.so",
         // A sanitized program takes a library loaded before its runtime: this one replaces no allocator.
         "ASAN_OPTIONS=verify_asan_link_order=0",
         "OQ_ATTACK_SOCKET=" + (kRunFolder / "system.sock").string(),
         R"(OQ_ATTACK_FRAME={"call":"save","reply":2,"configuration":{"enabled":true,"vendorConfiguration":)" + vendor +
             "}}",
         program().string()},
        output.string());
    EXPECT_NE(readFile(output).find(R"("value":false)"), std::string::npos) << vendor << ": " << readFile(output);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the daemon reads the file again
  EXPECT_EQ(rulesOf(0), roots) << configuration();
  EXPECT_EQ(configuration().find("feedWanted"), std::string::npos) << configuration();
  EXPECT_EQ(systemLog().find("ignoring the filter configuration"), std::string::npos) << logs();
  EXPECT_TRUE(blocked("oqblocked")) << logs();
}

// The approved user asks about new apps and never answers: 9,000 datagrams of that user's wait
// behind the open question. Root's and another user's connections are judged and made meanwhile,
// and the user's answer still lets through what was held.
TEST_F(TwoUsers, OneUsersUnansweredQuestionCannotStopTheOtherUsersConnections) {
  startBothPrograms(false);
  ASSERT_FALSE(HasFatalFailure());

  auto flood = asUser(peer("oqasked", "udp-flood", kServer4, 30000));
  flood.insert(flood.end(), {"--count", "9000"});
  const fs::path output = folder_ / "flood.txt";
  senderPid_ = spawn(flood, output.string());
  ASSERT_TRUE(eventually([&] { return readFile(output).find("sent") != std::string::npos; }, 10000));
  std::optional<std::string> usersPanel;
  ASSERT_TRUE(eventually([&] { return (usersPanel = panelOf(userHostPid_, userWindows_)).has_value(); }, 10000))
      << logs();
  EXPECT_TRUE(reaches("oqother")) << logs();
  EXPECT_TRUE(run(asUser(peer("oqother", "tcp", kServer4, 3000), kUser + 1)) == 0) << logs();
  EXPECT_EQ(arrived("udp"), 0u) << "the question holds the user's datagrams";

  pressReturnOn(*usersPanel);
  EXPECT_TRUE(eventually([&] { return arrived("udp") > 0; }, 5000)) << logs();
}

TEST_F(RealHost, BlockedInAppsSettingsOneAppFailsAndAnotherGoesThrough) {
  startHost({{"blockedApps", {"oqblocked"}}, {"blockNewApps", false}});
  ASSERT_FALSE(HasFatalFailure());
  waitForRules(R"("blockedRows":["oqblocked"])");
  EXPECT_TRUE(blocked("oqblocked")) << configuration() << logs();
  EXPECT_TRUE(reaches("oqother")) << logs();
  EXPECT_TRUE(arrivedEventually(1));
}

// A settings file of a newer version: the program still blocks what it lists, says so, and the
// first change (a Block from a row's menu) is saved only once the file is kept as it was.
TEST_F(RealHost, ASettingsFileOfANewerVersionStillBlocksAndIsKeptBeforeTheFirstChange) {
  startHost({{"version", 2}, {"blockedApps", {"oqblocked"}}, {"blockNewApps", false}, {"showLocal", true},
             {"syncedElsewhere", true}});
  ASSERT_FALSE(HasFatalFailure());
  waitForRules(R"("blockedRows":["oqblocked"])");
  EXPECT_TRUE(blocked("oqblocked")) << configuration() << logs();
  EXPECT_EQ(hostSaid("was written by another version (version 2)"), 1u) << logs();
  const fs::path file = folder_ / "host" / ".config" / "OstrelQuillan" / "settings.json";
  const std::string written = readFile(file);

  senderPid_ = startSender("oqother", false);
  waitForTheRowOf("oqother");
  ASSERT_FALSE(HasFatalFailure());
  screenshot("real-host-settings-of-another-version");
  blockTheFirstRow(170);  // under the strip that tells of the file
  ASSERT_FALSE(HasFatalFailure());
  waitForRules(R"("blockedRows":["oqblocked","oqother"])");
  size_t copies = 0;
  for (const auto& entry : fs::directory_iterator(file.parent_path())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("settings.json.other-version-") && readFile(entry.path()) == written) ++copies;
  }
  EXPECT_EQ(copies, 1u) << "the file as it was";
  const auto saved = nlohmann::json::parse(readFile(file), nullptr, false);
  EXPECT_EQ(saved.value("version", 0), 1);
  EXPECT_EQ(saved.value("blockedApps", nlohmann::json()), nlohmann::json({"oqblocked", "oqother"}));
}

TEST_F(RealHost, ReturnOnTheAskPanelLetsTheHeldConnectionThroughAndIsKept) {
  startHost({{"blockNewApps", true}});
  ASSERT_FALSE(HasFatalFailure());
  waitForRules(R"("askNew":true)");
  const pid_t held = startTcp("oqasked", 15000);
  std::optional<std::string> shown;
  ASSERT_TRUE(eventually([&] { return (shown = panel()).has_value(); }, 10000)) << logs();
  EXPECT_EQ(arrived(), 0u) << "the connection is held while the question is open";

  pressReturnOn(*shown);
  EXPECT_EQ(finish(held, 15000), 0) << logs();
  EXPECT_TRUE(arrivedEventually(1));
  EXPECT_TRUE(eventually([&] { return panel() == std::nullopt; }, 5000));
  // App keeps the answer: the service holds the app among the allowed, and no question follows.
  waitForRules(R"("allowedRows":["oqasked"])");
  EXPECT_TRUE(reaches("oqasked"));
  EXPECT_EQ(panel(), std::nullopt);
}

TEST_F(RealHost, KillingTheProgramWithAQuestionOpenLetsTheHeldConnectionThrough) {
  startHost({{"blockNewApps", true}});
  ASSERT_FALSE(HasFatalFailure());
  waitForRules(R"("askNew":true)");
  const pid_t held = startTcp("oqother", 15000);
  ASSERT_TRUE(eventually([&] { return panel().has_value(); }, 10000)) << logs();
  EXPECT_EQ(arrived(), 0u);
  ::kill(hostPid_, SIGKILL);
  EXPECT_EQ(finish(hostPid_), 128 + SIGKILL);
  hostPid_ = -1;
  EXPECT_EQ(finish(held, 15000), 0) << logs();
  EXPECT_TRUE(arrivedEventually(1));
}

// The service restarts while the program runs: the program reaches it again and the window is back
// at filtering, where blocked rows are marked, and the block holds.
TEST_F(RealHost, AfterTheServiceRestartsTheWindowIsBackAtFiltering) {
  startHost({{"blockedApps", {"oqblocked"}}, {"blockNewApps", false}});
  ASSERT_FALSE(HasFatalFailure());
  waitForRules(R"("blockedRows":["oqblocked"])");
  ASSERT_TRUE(blocked("oqblocked")) << logs();
  ASSERT_GE(hostSaid("the filter is filtering"), 1u) << logs();

  stopService();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(eventually([&] { return hostSaid("the filter is notInstalled") == 1; }, 10000)) << logs();
  const auto restarted = std::chrono::steady_clock::now();
  startService(program(), kRunFolder / "system.sock");
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(eventually([&] { return hostSaid("the filter is filtering") == 2; }, 15000)) << logs();
  std::cout << "back at filtering "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - restarted).count()
            << " ms after the service started again\n";
  // The service's log begins anew with its start.
  ASSERT_TRUE(eventually([&] { return systemLog().find("filter started, ") != std::string::npos; }, 10000)) << logs();
  EXPECT_TRUE(blocked("oqblocked")) << logs();
  EXPECT_TRUE(reaches("oqother")) << logs();
}

// Without the service nothing nags at launch; the first Block explains what an administrator does.
TEST_F(RealHost, WithoutTheServiceTheLaunchIsQuietAndTheFirstBlockExplains) {
  startProgram({{"blockNewApps", false}, {"showLocal", true}});
  ASSERT_FALSE(HasFatalFailure());
  senderPid_ = startSender("oqother", false);
  ASSERT_TRUE(eventually([&] { return hostSaid("the filter is notInstalled") == 1; }, 10000)) << logs();
  waitForTheRowOf("oqother");  // a launch alert would have come by now
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(hostSaid("alert:"), 0u) << logs();
  EXPECT_EQ(windows(), mainWindows_);

  blockTheFirstRow();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(eventually(
      [&] { return hostSaid("alert: Blocking needs Ostrel Quillan's filter — Its system service is not running") == 1; },
      5000))
      << logs();
  EXPECT_TRUE(eventually([&] { return windows().size() == mainWindows_.size() + 1; }, 5000)) << "the alert shows";
}

// A user the service has not approved: no request and no refusal at launch, the question link
// waits; their Block leads to the approval, and once an administrator approved them it takes effect.
TEST_F(RealHost, AnUnapprovedUsersBlockLeadsToTheApprovalAndThenTakesEffect) {
  startEnabledService();
  ASSERT_FALSE(HasFatalFailure());
  startProgram({{"blockNewApps", false}, {"showLocal", true}}, true);
  ASSERT_FALSE(HasFatalFailure());
  senderPid_ = startSender("oqblocked", true);
  ASSERT_TRUE(eventually([&] { return hostSaid("the filter is awaitingApproval") == 1; }, 10000)) << logs();
  waitForTheRowOf("oqblocked");
  ASSERT_FALSE(HasFatalFailure());
  // Nothing happens for as long as the link's first retries would take: a span to watch, not a wait.
  std::this_thread::sleep_for(std::chrono::seconds(8));
  EXPECT_EQ(hostSaid("alert:"), 0u) << logs();
  EXPECT_LE(occurrences(systemLog(), "may not answer questions"), 1u) << "the question link waits" << logs();
  EXPECT_EQ(occurrences(systemLog(), "asked for the filter"), 0u) << "no request waits" << logs();

  blockTheFirstRow();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(eventually([&] { return hostSaid("alert: Blocking needs Ostrel Quillan's filter — It is waiting for an "
                                               "administrator's approval") == 1; },
                         5000))
      << logs();
  EXPECT_EQ(hostSaid("[Approve…]"), 1u);
  std::optional<std::string> alert;
  ASSERT_TRUE(eventually([&] { return (alert = panel()).has_value(); }, 5000));

  // The administrator approves the user: the waiting request completes and the link is made.
  const size_t answering = occurrences(systemLog(), "app is answering");
  ASSERT_EQ(run({std::string(OQ_BUILD_DIR) + "/libexec/ostrelquillan/ostrelquillan-system", "approve",
                 "--configuration", configurationFile().string(), "--user", std::to_string(kUser)}),
            0);
  ASSERT_TRUE(eventually([&] { return hostSaid("the filter is filtering") == 1; }, 10000)) << logs();
  EXPECT_TRUE(eventually([&] { return occurrences(systemLog(), "app is answering") > answering; }, 10000)) << logs();

  pressOn(*alert, "Escape");
  ASSERT_TRUE(eventually([&] { return panel() == std::nullopt; }, 5000));
  blockTheFirstRow();
  ASSERT_FALSE(HasFatalFailure());
  waitForRules(R"("blockedRows":["oqblocked"])");
  EXPECT_TRUE(blockedForTheUser("oqblocked")) << configuration() << logs();
  EXPECT_EQ(hostSaid("alert:"), 1u) << "blocking while filtering explains nothing";
}

}  // namespace
}  // namespace oq::host
