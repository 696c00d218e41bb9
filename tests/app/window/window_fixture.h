#pragma once
// The main window's state over fakes: a platform with a flow source the test drives, the filter
// and questions channels' host ends, an IP database and operator table of its own, a clock and a
// save timer the test moves, and a history file in a fresh folder.

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QObject>

#include "fake_host_end.h"
#include "fake_platform.h"
#include "fixture_database.h"
#include "history/history_store.h"
#include "platform/channel_names.h"
#include "platform/process_control.h"
#include "platform/route_table.h"
#include "qt_test_app.h"
#include "settings/settings_store.h"
#include "temp_folder.h"
#include "window/main_window_state.h"

namespace oq::test {

// Addresses of the fixture database: a Japanese server of a US operator, a German one of a German
// operator.
inline constexpr const char* kUsOperatorIp = "198.51.100.7";
inline constexpr const char* kGermanIp = "203.0.113.9";
inline const TrafficDestination kUsDestination{"JP", "US", "Quillan Test Carrier"};
inline const TrafficDestination kGermanDestination{"DE", "DE", "Quillan Heimnetz"};

inline constexpr const char* kFixtureOperators = R"({"version": 1, "date": "2026-06-17", "operators": [
  {"id": 7, "name": "Quillan Test Carrier", "asns": [64511], "hqCountry": "US"},
  {"id": 8, "name": "Quillan Heimnetz", "asns": [64512], "hqCountry": "DE"}]})";

inline void writeWindowDatabase(const std::string& path) {
  writeFixtureDatabase(path, nlohmann::ordered_json::parse(R"([
    {"network": "198.51.100.0/24", "data": {"country_code": "JP", "asn": "AS64511", "as_name": "TEST-NET-2"}},
    {"network": "203.0.113.0/24", "data": {"country_code": "DE", "asn": "AS64512", "as_name": "TEST-NET-3"}}
  ])"));
}

// Route reads wait until the test answers them.
class FakeRouteTable : public RouteTable {
 public:
  void read(std::function<void(std::vector<Route>)> onRoutes, ErrorCallback, QObject* context) override {
    pending.push_back({std::move(onRoutes), context});
  }
  // Answers the oldest read.
  void answer(const std::vector<Route>& routes) {
    auto [onRoutes, context] = pending.front();
    pending.pop_front();
    callLater(context, [onRoutes, routes] { onRoutes(routes); });
  }
  std::deque<std::pair<std::function<void(std::vector<Route>)>, QObject*>> pending;
};

// A routing table whose traffic leaves through a tunnel to this server.
inline std::vector<Route> vpnRoutes(const std::string& server) {
  return {{"0/1", "10.8.0.1", "UGSc", "tun0"},
          {"128.0/1", "10.8.0.1", "UGSc", "tun0"},
          {"default", "192.168.1.1", "UGSc", "eth0"},
          {server, "192.168.1.1", "UGHS", "eth0"}};
}

// Plans and ends as told, and records what it was asked.
class FakeProcessControl : public ProcessControl {
 public:
  EndPlan planEnd(const std::vector<int>& pids, const std::string& row) override {
    planned.push_back({pids, row});
    return plan;
  }
  void end(const EndPlan& endPlan, const std::string& row, bool hard, std::function<void(Ended)> done,
           QObject* context) override {
    ends.push_back({endPlan.direct, row, hard});
    callLater(context, [done, result = ended] { done(result); });
  }
  void reveal(const std::string& path, std::function<void()> done, ErrorCallback onError, QObject* context) override {
    revealed.push_back(path);
    callLater(context, [done, onError, error = revealError] {
      if (error) onError(*error);
      else done();
    });
  }
  std::optional<std::string> pathOf(int pid) override {
    const auto found = paths.find(pid);
    return found == paths.end() ? std::nullopt : std::optional(found->second);
  }

  struct Planned {
    std::vector<int> pids;
    std::string row;
  };
  struct Ending {
    std::set<int> direct;
    std::string row;
    bool hard;
  };
  EndPlan plan;
  Ended ended;
  std::optional<std::string> revealError;
  std::map<int, std::string> paths;
  std::vector<Planned> planned;
  std::vector<Ending> ends;
  std::vector<std::string> revealed;
};

class WindowPlatform : public FakePlatform {
 public:
  using FakePlatform::FakePlatform;
  std::unique_ptr<FlowSource> flowSource() override {
    journal.push_back("flowSource");
    if (makeSource) return makeSource();
    return FakePlatform::flowSource();
  }
  ProcessControl* processControl() override { return &processes; }
  RouteTable* routeTable() override { return &routes; }

  FakeProcessControl processes;
  FakeRouteTable routes;
  std::function<std::unique_ptr<FlowSource>()> makeSource;
  std::vector<std::string> journal;
};

class WindowFixture : public ::testing::Test {
 public:  // the action table's cases arrange and check through the fixture
  static constexpr int64_t kStart = 1'781'000'040'000;  // a minute's start

  void SetUp() override {
    ensureQtApp();
    platform = std::make_unique<WindowPlatform>(folder.path().string());
    const std::string database = folder.file("ipinfo_lite.mmdb");
    writeWindowDatabase(database);
    platform->files.candidates = {database};
    auto source = std::make_unique<FakeFlowSource>();
    source_ = source.get();
    platform->sources.push_back(std::move(source));
    settings = std::make_unique<SettingsStore>(folder.file("settings.json"), Settings{});
  }

  void TearDown() override {
    state.reset();
    drainEvents();
  }

  WindowDeps deps() {
    WindowDeps d;
    d.platform = platform.get();
    d.hub = &hub;
    d.nowMs = [this] { return now; };
    d.ownClockMs = [this] { return now - wallClockSetBy; };
    d.homeCountry = [this] { return home; };
    d.every = [this](std::chrono::milliseconds interval, std::function<void()> tick) {
      platform->journal.push_back("timer");
      EXPECT_EQ(interval, std::chrono::milliseconds(60'000));
      saveTick = std::move(tick);
      auto handle = std::make_unique<QObject>();
      QObject::connect(handle.get(), &QObject::destroyed, [this] { saveTick = {}; });
      return handle;
    };
    d.operatorsText = [] { return std::string(kFixtureOperators); };
    d.loadCountries = [this]() -> std::shared_ptr<const map::CountryData> {
      platform->journal.push_back("countries");
      return nullptr;
    };
    d.openHistory = [this](const std::string& path, std::string* failure) {
      platform->journal.push_back("history");
      return HistoryStore::open(path, failure);
    };
    d.setClipboard = [this](const std::string& text) { clipboard.push_back(text); };
    d.console = [this](const std::string& line) { console.push_back(line); };
    d.checkForUpdate = [this](update::AnswerCallback done, QObject*) { callLater(nullptr, [done, a = updateAnswer] { done(a); }); };
    d.releasePage = QUrl("https://updates.example.org/ostrel-quillan");
    return d;
  }

  MainWindowState& make(WindowDeps d) {
    state = std::make_unique<MainWindowState>(*settings, std::move(d));
    QObject::connect(state.get(), &MainWindowState::changed, [this] { ++changes; });
    return *state;
  }
  MainWindowState& make() { return make(deps()); }
  MainWindowState& started(WindowDeps d) {
    make(std::move(d)).start();
    drainEvents();
    return *state;
  }
  MainWindowState& started() { return started(deps()); }

  // The filter reports its state, as the host does.
  void filterIs(std::string_view name) {
    EXPECT_TRUE(filterHost.call("state", {{"state", name}, {"detail", ""}, {"inApplications", true}}).isValue());
    drainEvents();
  }

  // One sample through the fake source and the real live feed.
  void sample(const Sample& flows) { source_->emitSample(flows); }
  static LiveFlow flow(const std::string& process, int pid, const char* remote, int64_t out, int64_t in = 0) {
    return LiveFlow{process, pid, remote, out, in};
  }

  // What the history file holds, read through a second connection.
  HistorySnapshot onDisk() {
    auto store = HistoryStore::open(platform->paths().historyFile());
    return store ? store->load() : HistorySnapshot{};
  }

  testing::TempFolder folder;
  ChannelHub hub;
  FakeHostEnd filterHost{hub, kFilterChannel};
  FakeHostEnd questionsHost{hub, kQuestionsChannel};
  std::unique_ptr<WindowPlatform> platform;
  std::unique_ptr<SettingsStore> settings;
  int64_t now = kStart;
  int64_t wallClockSetBy = 0;  // how far the wall clock was set away from the program's own clock
  std::string home = "DE";
  std::function<void()> saveTick;
  update::UpdateAnswer updateAnswer = update::CouldNotCheck{};
  std::vector<std::string> clipboard;
  std::vector<std::string> console;
  std::unique_ptr<MainWindowState> state;
  int changes = 0;
  FakeFlowSource* source_ = nullptr;
};

}  // namespace oq::test
