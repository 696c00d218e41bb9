// The installed program itself as the filter's host: the system service trusts build/bin/ostrelquillan,
// which runs with App in it on a virtual X display, with its settings and data in the test's folder
// and /run of the test's own (where the program finds the service and the filter at their
// installed paths). The test is the user: it writes App's settings before the start, looks at the
// display's windows and presses Return on the ask panel.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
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
    // Xvfb picks a free display and prints its number.
    displayPid_ = spawn({"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x800x24"},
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
    if (hostPid_ > 0) {
      ::kill(hostPid_, SIGKILL);
      finish(hostPid_);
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
  // and waits for its window.
  void startHost(const nlohmann::json& settings) {
    fs::create_directories(configurationFile().parent_path());
    std::ofstream(configurationFile())
        << nlohmann::json{{"enabled", true}, {"vendorConfiguration", nlohmann::json::object()}};
    startService(program(), kRunFolder / "system.sock");
    if (HasFatalFailure()) return;
    const fs::path home = folder_ / "home";
    fs::create_directories(home / ".config" / "OstrelQuillan");
    fs::create_directories(home / "runtime");
    fs::permissions(home / "runtime", fs::perms::owner_all);
    nlohmann::json stored = {{"version", 1}};
    stored.update(settings);
    std::ofstream(home / ".config" / "OstrelQuillan" / "settings.json") << stored;
    // In the client namespace, where nothing leaves the test's two namespaces; the display's socket
    // file is reached from there.
    hostPid_ = spawn({"nsenter", "--net=/run/netns/" + client_, "env", "-i", "PATH=/usr/bin:/bin",
                      "HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
                      "XDG_DATA_HOME=" + (home / ".local" / "share").string(),
                      "XDG_CACHE_HOME=" + (home / ".cache").string(), "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
                      "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home / "no-bus").string(), "QT_QPA_PLATFORM=xcb",
                      "DISPLAY=" + display_, "OQ_LOG_LEVEL=debug", program().string()},
                     (folder_ / "host.log").string(), true);
    ASSERT_GT(hostPid_, 0);
    ASSERT_TRUE(eventually([&] { return !windows().empty(); }, 20000)) << hostLog();
    mainWindows_ = windows();
    // The daemon's rules are in place, and App answers its questions.
    ASSERT_TRUE(eventually([&] { return systemLog().find("filter started, ") != std::string::npos; }, 10000))
        << logs();
    ASSERT_TRUE(eventually([&] { return systemLog().find("app is answering") != std::string::npos; }, 20000))
        << logs();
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
  // The program's visible windows (the window and the ask panel carry its name).
  std::vector<std::string> windows() { return xdotool({"search", "--onlyvisible", "--name", "^Ostrel Quillan$"}); }
  // The ask panel: a window of the program's beside its main window.
  std::optional<std::string> panel() {
    for (const auto& window : windows()) {
      if (std::find(mainWindows_.begin(), mainWindows_.end(), window) == mainWindows_.end()) return window;
    }
    return std::nullopt;
  }
  // The user presses Return on the panel, which has the keyboard.
  void pressReturnOn(const std::string& window) {
    ASSERT_TRUE(eventually(
        [&] {
          const auto focused = xdotool({"getwindowfocus"});
          if (!focused.empty() && focused[0] == window) return true;
          xdotool({"windowfocus", window});
          return false;
        },
        5000));
    xdotool({"key", "Return"});
  }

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
  pid_t displayPid_ = -1;
  pid_t hostPid_ = -1;
};

TEST_F(RealHost, BlockedInAppsSettingsOneAppFailsAndAnotherGoesThrough) {
  startHost({{"blockedApps", {"oqblocked"}}, {"blockNewApps", false}});
  ASSERT_FALSE(HasFatalFailure());
  waitForRules(R"("blockedRows":["oqblocked"])");
  EXPECT_TRUE(blocked("oqblocked")) << configuration() << logs();
  EXPECT_TRUE(reaches("oqother")) << logs();
  EXPECT_TRUE(arrivedEventually(1));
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

}  // namespace
}  // namespace oq::host
