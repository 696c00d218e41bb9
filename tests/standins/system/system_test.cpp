#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "child_processes.h"
#include "link/peer.h"
#include "log/log.h"
#include "nested_json.h"
#include "system/configuration_store.h"
#include "system/filter_runner.h"
#include "system/system_client.h"
#include "system/system_service.h"

namespace oq::system {
namespace {

using Json = nlohmann::json;

struct Folder : ::testing::Test {
  void SetUp() override {
    char name[] = "/tmp/oq-system-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    folder = name;
  }
  void TearDown() override { std::filesystem::remove_all(folder); }
  std::filesystem::path folder;
};

using Store = Folder;

TEST_F(Store, SavesAtomicallyAndReadsBackOnlyWellFormedConfigurations) {
  ConfigurationStore store(folder / "state" / "filter.json");
  const Json defaults = {{"enabled", false}, {"vendorConfiguration", Json::object()}};
  EXPECT_EQ(store.load(), defaults);

  const Json wanted = {{"enabled", true}, {"vendorConfiguration", {{"blockedRows", {"Atlas"}}, {"askNew", true}}}};
  std::string error;
  ASSERT_TRUE(store.save(wanted, &error)) << error;
  EXPECT_EQ(store.load(), wanted);
  struct stat info {};
  ASSERT_EQ(::stat(store.file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  EXPECT_FALSE(std::filesystem::exists(store.file().string() + ".new"));

  for (const Json& bad : {Json::array(), Json{{"enabled", "yes"}}, Json{{"vendorConfiguration", {1, 2}}}}) {
    EXPECT_FALSE(store.save(bad, &error)) << bad.dump();
    EXPECT_EQ(store.load(), wanted) << "a refused save changes nothing";
  }
  // Missing keys take their defaults.
  ASSERT_TRUE(store.save(Json{{"enabled", true}}, &error));
  EXPECT_EQ(store.load(), (Json{{"enabled", true}, {"vendorConfiguration", Json::object()}}));

  std::ofstream(store.file()) << "{not json";
  EXPECT_EQ(store.load(), defaults);
}

TEST_F(Store, KeepsWhoApprovedTheFilterApartFromWhatTheHostSaves) {
  ConfigurationStore store(folder / "state" / "filter.json");
  std::string error;
  EXPECT_TRUE(store.approves(0)) << "root always may";
  EXPECT_FALSE(store.approves(1000));
  ASSERT_TRUE(store.approve(1000, &error)) << error;
  EXPECT_TRUE(store.approves(1000));
  EXPECT_FALSE(store.approves(1001));

  const Json wanted = {{"enabled", true}, {"vendorConfiguration", {{"askNew", true}}}};
  ASSERT_TRUE(store.save(wanted, &error)) << error;
  EXPECT_EQ(store.load(), wanted) << "the approvals are not part of the configuration";
  EXPECT_TRUE(store.approves(1000)) << "a save keeps them";
  // A host cannot approve a user by saving.
  ASSERT_TRUE(store.save(Json{{"enabled", true}, {"approvedUsers", {1001}}}, &error)) << error;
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
  const std::string deep = R"({"enabled":true,"vendorConfiguration":)" + test::nestedObjects(90000) + "}";
  struct Case {
    const char* name;
    std::function<void()> plant;
  };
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
    std::filesystem::remove(file);
    ::chmod(folder.c_str(), 0700);
    plant();
    LogCapture log;
    // In a child first: a hang or a crash must not take the test with it.
    if (test::runInChild([&] { return store.load() == defaults ? 0 : 1; }) != 0) {
      ADD_FAILURE() << name << " was trusted, hung or crashed the reader";
      continue;
    }
    EXPECT_EQ(store.load(), defaults) << name;
    EXPECT_TRUE(log.contains("ignoring the filter configuration")) << name;
  }
  // Nothing is written into a folder others may write to.
  std::filesystem::remove(file);
  ::chmod(folder.c_str(), 01777);
  std::string error;
  EXPECT_FALSE(store.save(Json{{"enabled", true}}, &error));
  EXPECT_NE(error.find("writable by others"), std::string::npos) << error;
  ::chmod(folder.c_str(), 0700);
  // A FIFO where the save writes its temporary file does not hang the service.
  ::mkfifo((file.string() + ".new").c_str(), 0644);
  EXPECT_EQ(test::runInChild([&] { return store.save(Json{{"enabled", true}}, nullptr) ? 0 : 1; }), 0);
  EXPECT_EQ(store.load()["enabled"], true);
}

TEST(FilterRunner, RunsTheDaemonOnlyWhileEnabledAndRestartsItWhenItEnds) {
  FilterRunner runner({"/bin/sleep", "30"}, std::chrono::milliseconds(2000));
  runner.apply(true);
  ASSERT_TRUE(runner.running());
  const pid_t first = runner.pid();
  runner.apply(true);
  EXPECT_EQ(runner.pid(), first);

  ::kill(first, SIGKILL);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (runner.pid() == first || !runner.running()) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "not restarted";
    runner.check();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const pid_t second = runner.pid();
  runner.apply(false);
  EXPECT_FALSE(runner.running());
  EXPECT_NE(::kill(second, 0), 0) << "stopped and reaped";
}

struct Service : Folder {
  void SetUp() override {
    Folder::SetUp();
    store = std::make_unique<ConfigurationStore>(folder / "filter.json");
    service = std::make_unique<SystemService>(*store, runner);
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    server = std::make_unique<link::LinkServer>(folder / "run" / "system.sock", *service,
                                                link::LinkServer::hostOnly(self));
    std::string error;
    ASSERT_TRUE(server->start(&error)) << error;
  }
  void TearDown() override {
    server->stop();
    runner.apply(false);
    Folder::TearDown();
  }
  std::unique_ptr<SystemClient> connect() {
    std::string error;
    auto client = SystemClient::connect(folder / "run" / "system.sock", &error, ::getuid());
    EXPECT_TRUE(client) << error;
    return client;
  }
  template <class Done>
  static bool pump(std::initializer_list<SystemClient*> clients, Done done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      for (auto* client : clients) {
        pollfd readable{client->fd(), POLLIN, 0};
        if (::poll(&readable, 1, 10) > 0) client->readAvailable();
      }
    }
    return true;
  }

  FilterRunner runner{{"/bin/sleep", "30"}, std::chrono::milliseconds(2000)};
  std::unique_ptr<ConfigurationStore> store;
  std::unique_ptr<SystemService> service;
  std::unique_ptr<link::LinkServer> server;
};

TEST_F(Service, TheHostLoadsAndSavesAndEveryoneHearsOfTheChange) {
  auto host = connect();
  auto watcher = connect();
  std::optional<Json> loaded;
  host->load([&](const Json& value) { loaded = value; });
  ASSERT_TRUE(pump({host.get()}, [&] { return loaded.has_value(); }));
  EXPECT_EQ((*loaded)["enabled"], false);

  std::optional<Json> changed;
  watcher->onChanged = [&](const Json& value) { changed = value; };
  const Json enabled = {{"enabled", true}, {"vendorConfiguration", {{"blockedRows", {"Atlas"}}}}};
  std::optional<bool> saved;
  host->save(enabled, [&](bool ok, const std::string&) { saved = ok; });
  ASSERT_TRUE(pump({host.get(), watcher.get()}, [&] { return saved.has_value() && changed.has_value(); }));
  EXPECT_TRUE(*saved);
  EXPECT_EQ(*changed, enabled);
  EXPECT_EQ(store->load(), enabled);
  EXPECT_TRUE(runner.running());

  std::string reason;
  saved.reset();
  host->save(Json{{"enabled", 1}}, [&](bool ok, const std::string& why) {
    saved = ok;
    reason = why;
  });
  ASSERT_TRUE(pump({host.get()}, [&] { return saved.has_value(); }));
  EXPECT_FALSE(*saved);
  EXPECT_EQ(reason, "not a filter configuration");

  saved.reset();
  host->save(Json{{"enabled", false}}, [&](bool ok, const std::string&) { saved = ok; });
  ASSERT_TRUE(pump({host.get()}, [&] { return saved.has_value(); }));
  EXPECT_FALSE(runner.running());
}

TEST_F(Service, AnUnknownCallClosesTheConnection) {
  std::string error;
  auto raw = link::FramedClient::connect(folder / "run" / "system.sock", &error, ::getuid());
  ASSERT_TRUE(raw) << error;
  bool ended = false;
  raw->onEnded = [&] { ended = true; };
  raw->send(R"({"call":"format disk","reply":1})");
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (!ended && std::chrono::steady_clock::now() < until) {
    pollfd readable{raw->fd(), POLLIN, 0};
    if (::poll(&readable, 1, 20) > 0) raw->readAvailable([](const std::string&) { return true; });
  }
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace oq::system
