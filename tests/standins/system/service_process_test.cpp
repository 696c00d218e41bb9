// The installed system service as its own process (root only): what a peer sends cannot crash it
// or fill its memory; and its approval command.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "child_processes.h"
#include "nested_json.h"
#include "system/configuration_store.h"
#include "system/system_client.h"

// Declared here so SetUp can copy this test's own environment into the service's.
extern char** environ;

namespace oq::system {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Polls `done` every 5 ms until it holds or `millis` have passed, returning whether it held;
// `done` is checked once more after each sleep, so a condition met just before the deadline still
// counts.
template <class Done>
bool eventually(Done done, int millis = 5000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Starts the installed service binary as a process of its own, with its configuration file, socket
// and log in a fresh temporary folder; every test here is skipped unless run as root.
struct ServiceProcess : ::testing::Test {
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the system service runs as root only";
    char name[] = "/tmp/oq-service-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    folder = name;
    // This test binary is passed as the trusted host, so the test's own connections pass the
    // service's host check.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> args = {OQ_SYSTEM_SERVICE, "--configuration", (folder / "state" / "filter.json").string(),
                                     "--socket", socket().string(), "--host", self, "--filter", "/bin/true",
                                     // The host's firewall and accounting stay as they are.
                                     "--flows", ""};
    // Under AddressSanitizer freed memory is held back for a while; it must not count as kept.
    std::vector<std::string> environment;
    // Every variable but ASAN_OPTIONS is copied; that one is added once below with
    // quarantine_size_mb=0 appended, so "detect_leaks=1" becomes
    // "detect_leaks=1:quarantine_size_mb=0" and an absent one becomes just "quarantine_size_mb=0".
    for (char** each = environ; *each != nullptr; ++each) {
      if (std::string_view(*each).rfind("ASAN_OPTIONS=", 0) != 0) environment.emplace_back(*each);
    }
    const char* asan = std::getenv("ASAN_OPTIONS");
    environment.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
                          "quarantine_size_mb=0");
    // The pointers point into `args` and `environment`, which stay alive in this scope until
    // posix_spawn has copied them.
    std::vector<char*> argv;
    std::vector<char*> envp;
    for (auto& arg : args) argv.push_back(arg.data());
    for (auto& each : environment) envp.push_back(each.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The service's standard error goes to service.log, which serviceLog reads back for failure
    // messages and for the log lines the tests look for.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (folder / "service.log").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The socket file appearing is the sign that the service listens; on a timeout the service's
    // log is shown.
    ASSERT_TRUE(eventually([&] { return fs::exists(socket()); })) << serviceLog();
  }
  void TearDown() override {
    // pid stays -1 when SetUp skipped or failed before spawning, so only a started service is
    // stopped and reaped, with up to ten seconds to exit.
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      EXPECT_NE(test::waitForChild(pid, 10000), -1);
    }
    // folder is still empty when SetUp skipped before mkdtemp.
    if (!folder.empty()) fs::remove_all(folder);
  }

  fs::path socket() const { return folder / "run" / "system.sock"; }
  std::string serviceLog() const {
    std::stringstream text;
    text << std::ifstream(folder / "service.log").rdbuf();
    return text.str();
  }
  // Reads VmRSS from /proc/<pid>/status: for "VmRSS:   12345 kB", stoul skips the spaces and stops
  // at " kB", giving 12345; 0 when the line is missing.
  size_t residentKiB() const {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
    }
    return 0;
  }
  // WNOHANG returns 0 only while the child lives unreaped; an exit (which reaps it) or an error
  // both give false.
  bool running() const { return ::waitpid(pid, nullptr, WNOHANG) == 0; }

  std::unique_ptr<SystemClient> connect() {
    std::string error;
    auto client = SystemClient::connect(socket(), &error);
    EXPECT_TRUE(client) << error;
    return client;
  }
  // Reads whatever arrives within 10 ms per round; a dropped connection ends the wait early, but
  // the result is still decided by a last `done()`.
  template <class Done>
  static bool pump(SystemClient& client, Done done) {
    return eventually([&] {
      pollfd readable{client.fd(), POLLIN, 0};
      if (::poll(&readable, 1, 10) > 0) client.readAvailable();
      return done() || !client.connected();
    }) && done();
  }
  // True only when an answer came and it said the save succeeded.
  bool save(SystemClient& client, const Json& configuration) {
    std::optional<bool> saved;
    client.save(configuration, [&](bool ok, const std::string&) { saved = ok; });
    return pump(client, [&] { return saved.has_value(); }) && *saved;
  }

  fs::path folder;
  pid_t pid = -1;
};

// About 60000 nested objects: the service must close this one connection, stay up, answer a new
// host's load, and log the call as malformed.
TEST_F(ServiceProcess, AConfigurationNestedTooDeepClosesTheConnectionAndTheServiceLivesOn) {
  std::string error;
  auto raw = link::FramedClient::connect(socket(), &error);
  ASSERT_TRUE(raw) << error;
  const std::string deep =
      R"({"call":"save","reply":1,"configuration":{"vendorConfiguration":)" + test::nestedObjects(60000) + "}}";
  ASSERT_TRUE(raw->send(deep));
  bool ended = false;
  raw->onEnded = [&] { ended = true; };
  EXPECT_TRUE(eventually([&] {
    pollfd readable{raw->fd(), POLLIN, 0};
    // Every frame is accepted; only the end of the connection matters here.
    if (::poll(&readable, 1, 10) > 0) raw->readAvailable([](const std::string&) { return true; });
    return ended;
  }));
  EXPECT_TRUE(running()) << serviceLog();
  auto host = connect();
  std::optional<Json> loaded;
  host->load([&](const Json& value) { loaded = value; });
  EXPECT_TRUE(pump(*host, [&] { return loaded.has_value(); }));
  EXPECT_NE(serviceLog().find("unknown or malformed call"), std::string::npos) << serviceLog();
}

TEST_F(ServiceProcess, PeersThatDoNotReadCannotFillItsMemory) {
  auto host = connect();
  // About 300 KB a save, in one string (cheap to parse), sent to every connection after it: without
  // a cap, 15 connections that do not read would keep 54 MB.
  Json configuration = {{"enabled", false}, {"vendorConfiguration", {{"blockedRows", {std::string(300000, 'a')}}}}};
  // The first save happens before the baseline, so one copy of the large configuration is already
  // counted in `before`.
  ASSERT_TRUE(save(*host, configuration));
  const size_t before = residentKiB();

  // Connections that never read, as many as the service takes: three more of this user, and four
  // of each of three other users, each user's held by a child of its own.
  std::vector<std::unique_ptr<link::FramedClient>> idle;
  for (int i = 0; i < 3; ++i) idle.push_back(link::FramedClient::connect(socket(), nullptr));
  // Opens the folder to others so users 60001 to 60003 can reach the socket inside it.
  fs::permissions(folder, fs::perms(0755));
  std::vector<pid_t> holders;
  for (uid_t user = 60001; user <= 60003; ++user) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      // The group is changed before the user, since after giving up root the child could no longer
      // change it.
      if (::setresgid(user, user, user) != 0 || ::setresuid(user, user, user) != 0) ::_exit(1);
      for (int i = 0; i < 4; ++i) idle.push_back(link::FramedClient::connect(socket(), nullptr));
      // The parent blocks on this byte, so the saves below start only once all connections of this
      // user are open.
      [[maybe_unused]] ssize_t n = ::write(ready[1], "+", 1);
      ::pause();
      ::_exit(0);
    }
    holders.push_back(child);
    ::close(ready[1]);
    char byte = 0;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
  }
  // Alternating askNew makes each save differ from the last.
  for (int i = 0; i < 12; ++i) {
    configuration["vendorConfiguration"]["askNew"] = i % 2 == 0;
    ASSERT_TRUE(save(*host, configuration)) << "save " << i;
  }
  // Measured while the holders still keep their connections open; they are killed only afterwards.
  const size_t after = residentKiB();
  for (pid_t holder : holders) {
    ::kill(holder, SIGKILL);
    test::waitForChild(holder, 5000);
  }
  // Uncapped, 15 idle connections times 12 saves of about 300 KB would keep 54 MB; the bound
  // allows 24 MiB above the baseline.
  EXPECT_LT(after, before + 24 * 1024) << "from " << before << " KiB to " << after << " KiB";
  // The log line the service writes when a peer's unread output passes its cap.
  EXPECT_NE(serviceLog().find("bytes behind"), std::string::npos) << serviceLog();
}

// Runs `ostrelquillan-system approve` with these arguments and PKEXEC_UID (when given); its status.
int approve(const std::vector<std::string>& arguments, const char* pkexecUser) {
  std::vector<std::string> args = {OQ_SYSTEM_SERVICE, "approve"};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The variable is put in the environment only when a user is given, so the command sees either
  // exactly that PKEXEC_UID or an empty environment.
  std::string user = std::string("PKEXEC_UID=") + (pkexecUser != nullptr ? pkexecUser : "");
  std::vector<char*> envp;
  if (pkexecUser != nullptr) envp.push_back(user.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = -1;
  const int spawned = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The command's exit status, or -1 when it could not be started.
  return spawned == 0 ? test::waitForChild(child, 10000) : -1;
}

TEST(Approve, RecordsTheUserWhoAskedThroughPkexecOrTheOneAnAdministratorNames) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may approve";
  char name[] = "/tmp/oq-approve-XXXXXX";
  ASSERT_NE(::mkdtemp(name), nullptr);
  const fs::path file = fs::path(name) / "filter.json";
  const ConfigurationStore store(file);
  // A configuration saved first lets the test check at the end that approvals leave it as it was.
  ASSERT_TRUE(store.save(0, Json{{"enabled", true}}, nullptr));
  struct Case {
    std::vector<std::string> arguments;
    const char* pkexecUser;
    int status;
    std::optional<uid_t> approved;
  };
  // A pkexec user alone or --user alone is approved; both at once, neither, a negative or a
  // non-numeric user all give status 2 and approve nobody.
  const Case cases[] = {
      {{}, "1201", 0, 1201},
      {{"--user", "1202"}, nullptr, 0, 1202},
      {{"--user", "1203"}, "1204", 2, std::nullopt},
      {{}, nullptr, 2, std::nullopt},
      {{"--user", "-5"}, nullptr, 2, std::nullopt},
      {{"--user", "12x"}, nullptr, 2, std::nullopt},
  };
  // Each run is pointed at the temporary file first, so the command edits only it.
  for (const auto& [arguments, pkexecUser, status, approved] : cases) {
    std::vector<std::string> all = {"--configuration", file.string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    EXPECT_EQ(approve(all, pkexecUser), status) << (pkexecUser ? pkexecUser : "") << " " << ::testing::PrintToString(arguments);
    // Checked through a store opened on the same file the command wrote.
    if (approved) {
      EXPECT_TRUE(store.approves(*approved)) << *approved;
    }
  }
  EXPECT_FALSE(store.approves(1203));
  EXPECT_FALSE(store.approves(1204));
  EXPECT_EQ(store.load()["enabled"], true) << "the configuration stays as it was";
  fs::remove_all(name);
}

}  // namespace
}  // namespace oq::system
