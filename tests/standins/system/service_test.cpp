// The system service over its socket, with the host's client: the filter's state, its activation,
// its switch and rules, and news of changes.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>

#include <chrono>
#include <optional>
#include <thread>

#include "child_processes.h"
#include "link/frame.h"
#include "log/log.h"
#include "link/server.h"
#include "system/configuration_store.h"
#include "system/filter_runner.h"
#include "system/system_client.h"
#include "system/system_service.h"

namespace oq::system {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The user the forked children become; no test here approves it except where it says so.
constexpr uid_t kNobody = 65534;

// Reads exactly `size` bytes (five seconds at most); system calls only, for forked children.
bool readAll(int fd, char* buffer, size_t size) {
  // Each read waits at most five seconds; a timeout, an error or the end of the stream returns
  // false, possibly after part of the bytes were read.
  for (size_t done = 0; done < size;) {
    pollfd readable{fd, POLLIN, 0};
    const ssize_t n = ::poll(&readable, 1, 5000) == 1 ? ::read(fd, buffer + done, size - done) : -1;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Copies the payload of the next answer on `from` to `to` (when not negative), followed by a line
// break; news of changes on the way are skipped.
bool relayAnswer(int from, int to) {
  char header[4];
  char payload[4096];
  for (;;) {
    if (!readAll(from, header, 4)) return false;
    // The four-byte header holds two zero bytes and a big-endian length: 00 00 01 2C gives 300.
    const size_t length = (size_t(uint8_t(header[2])) << 8) | uint8_t(header[3]);
    // A length of 4096 or more is a failure, which leaves room for the line break written at
    // payload[length]; 4095 bytes is the longest answer relayed.
    if (header[0] != 0 || header[1] != 0 || length >= sizeof payload || !readAll(from, payload, length)) return false;
    // Frames without a reply number are news of changes or status and are skipped for the next
    // frame.
    if (std::string_view(payload, length).find("\"reply\":") == std::string_view::npos) continue;
    payload[length] = '\n';
    // With `to` negative the answer is only consumed, which is how floodOfRefusedChanges counts
    // answers.
    return to < 0 || ::write(to, payload, length + 1) == ssize_t(length + 1);
  }
}

// Runs the service and its link server in this process, with `pump` standing in for the service's
// main loop; the store lives for the whole test while each `serve` replaces the runner, service
// and server.
struct Service : ::testing::Test {
  void SetUp() override {
    char name[] = "/tmp/oq-service-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    folder = name;
    // Others may pass: some cases connect as another user.
    fs::permissions(folder, fs::perms(0755));
    // An empty modules folder for the running kernel, where the service is told to look; the
    // status test removes it to get needsReboot.
    fs::create_directories(folder / "modules" / release());
    store = std::make_unique<ConfigurationStore>(folder / "state" / "filter.json");
    // By default the filter is `sleep 30`, a daemon that stays up, and this test binary is the
    // trusted host.
    serve({"/bin/sleep", "30"}, fs::read_symlink("/proc/self/exe"));
  }
  void TearDown() override {
    server->stop();
    runner->apply(false);
    fs::remove_all(folder);
  }
  // Serves anew, running `filter` as the daemon and trusting `host`.
  void serve(std::vector<std::string> filter, const fs::path& host) {
    // The old server is stopped before a new one takes the same socket path.
    if (server) server->stop();
    runner = std::make_unique<FilterRunner>(std::move(filter), std::chrono::milliseconds(2000));
    service = std::make_unique<SystemService>(*store, *runner,
                                              SystemServiceOptions{.hostExecutable = host, .modulesFolder = folder / "modules"});
    server = std::make_unique<link::LinkServer>(socket(), *service, link::LinkServer::hostOnly(host));
    std::string error;
    ASSERT_TRUE(server->start(&error)) << error;
  }
  // The running kernel's release, which names the modules subfolder.
  static std::string release() {
    utsname name{};
    ::uname(&name);
    return name.release;
  }
  fs::path socket() const { return folder / "run" / "system.sock"; }
  // A client the service has taken (it answered a call), so that it hears of every change after.
  std::unique_ptr<SystemClient> connect() {
    std::string error;
    auto client = SystemClient::connect(socket(), &error, ::getuid());
    EXPECT_TRUE(client) << error;
    if (client) status(*client);
    return client;
  }
  // Reads from the clients until `done` holds (at most five seconds); the service's main loop is
  // stood in for meanwhile.
  template <class Done>
  bool pump(std::initializer_list<SystemClient*> clients, Done done) {
    // Gives up after five seconds; each round first lets the runner and service do their periodic
    // work, then gives each client up to 10 ms to be read.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      runner->check();
      service->poll();
      for (auto* client : clients) {
        pollfd readable{client->fd(), POLLIN, 0};
        if (::poll(&readable, 1, 10) > 0) client->readAvailable();
      }
    }
    return true;
  }
  // A default SystemStatus comes back, after a failed expectation, when no answer came in time.
  SystemStatus status(SystemClient& client) {
    std::optional<SystemStatus> found;
    client.status([&](const SystemStatus& value) { found = value; });
    EXPECT_TRUE(pump({&client}, [&] { return found.has_value(); }));
    return found.value_or(SystemStatus{});
  }
  // Hands `call` a reply callback; true only when a reply came and said true, and `error` receives
  // its reason.
  bool ok(SystemClient& client, const std::function<bool(std::function<void(bool, const std::string&)>)>& call,
          std::string* error = nullptr) {
    std::optional<bool> result;
    call([&](bool value, const std::string& why) {
      result = value;
      if (error != nullptr) *error = why;
    });
    return pump({&client}, [&] { return result.has_value(); }) && *result;
  }

  fs::path folder;
  std::unique_ptr<ConfigurationStore> store;
  std::unique_ptr<FilterRunner> runner;
  std::unique_ptr<SystemService> service;
  std::unique_ptr<link::LinkServer> server;
};

// A user other than root must be approved before saving; root needs no approval here.
TEST_F(Service, TheHostLoadsAndSavesAndEveryoneHearsOfTheChange) {
  if (::geteuid() != 0) {
    ASSERT_TRUE(store->approve(::getuid(), nullptr));
  }
  auto host = connect();
  auto watcher = connect();
  std::optional<Json> loaded;
  host->load([&](const Json& value) { loaded = value; });
  ASSERT_TRUE(pump({host.get()}, [&] { return loaded.has_value(); }));
  // A fresh store loads as switched off.
  EXPECT_EQ((*loaded)["enabled"], false);

  std::optional<Json> changed;
  // The watcher answered a status call in `connect`, so it hears of this change.
  watcher->onChanged = [&](const Json& value) { changed = value; };
  const Json enabled = {{"enabled", true}, {"vendorConfiguration", {{"blockedRows", {"Atlas"}}}}};
  std::optional<bool> saved;
  host->save(enabled, [&](bool ok, const std::string&) { saved = ok; });
  ASSERT_TRUE(pump({host.get(), watcher.get()}, [&] { return saved.has_value() && changed.has_value(); }));
  EXPECT_TRUE(*saved);
  EXPECT_EQ(*changed, enabled);
  EXPECT_EQ(store->load(::getuid()), enabled);
  EXPECT_TRUE(runner->running());

  std::string reason;
  saved.reset();
  // An integer where a boolean belongs is refused with a reason.
  host->save(Json{{"enabled", 1}}, [&](bool ok, const std::string& why) {
    saved = ok;
    reason = why;
  });
  ASSERT_TRUE(pump({host.get()}, [&] { return saved.has_value(); }));
  EXPECT_FALSE(*saved);
  EXPECT_EQ(reason, "not a filter configuration");

  saved.reset();
  // Switching off stops the daemon.
  host->save(Json{{"enabled", false}}, [&](bool ok, const std::string&) { saved = ok; });
  ASSERT_TRUE(pump({host.get()}, [&] { return saved.has_value(); }));
  EXPECT_FALSE(runner->running());
}

// A call the service does not know ends the connection instead of getting an answer.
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

TEST_F(Service, TheRulesAndTheSwitchEachChangeOnlyTheirOwnKeys) {
  if (::geteuid() != 0) {
    ASSERT_TRUE(store->approve(::getuid(), nullptr));
  }
  auto host = connect();
  const FilterRules rules{{"Atlas"}, {"Beacon"}, true};
  std::optional<bool> stored;
  // The second boolean tells whether the rules were stored; with no configuration yet they are
  // not.
  host->setRules(rules, [&](bool, bool value, const std::string&) { stored = value; });
  ASSERT_TRUE(pump({host.get()}, [&] { return stored.has_value(); }));
  EXPECT_FALSE(*stored) << "no configuration yet";

  // Switching on with rules stores both, and `rules.toJson()` becomes vendorConfiguration.
  ASSERT_TRUE(ok(*host, [&](auto reply) { return host->setEnabled(true, &rules, reply); }));
  EXPECT_EQ(store->load(::getuid())["vendorConfiguration"], rules.toJson());
  EXPECT_TRUE(runner->running());
  // A rule push that left from a host which had not yet heard of a switch does not undo it.
  stored.reset();
  // A push of rules only, carrying no switch, keeps "enabled" true and replaces the blocked rows.
  host->setRules({{"Cirrus"}, {}, false}, [&](bool, bool value, const std::string&) { stored = value; });
  ASSERT_TRUE(pump({host.get()}, [&] { return stored.has_value(); }));
  EXPECT_TRUE(*stored);
  EXPECT_EQ(store->load()["enabled"], true);
  EXPECT_EQ(store->load(::getuid())["vendorConfiguration"]["blockedRows"], Json{"Cirrus"});
  // Switching off without rules keeps the stored ones and stops the daemon.
  ASSERT_TRUE(ok(*host, [&](auto reply) { return host->setEnabled(false, nullptr, reply); }));
  EXPECT_EQ(store->load(::getuid())["vendorConfiguration"]["blockedRows"], Json{"Cirrus"});
  EXPECT_FALSE(runner->running());
}

TEST_F(Service, TellsTheFiltersStateAsTheConfigurationAndTheDaemonHaveIt) {
  struct Case {
    const char* name;
    std::optional<bool> enabled;  // absent: no configuration
    std::vector<std::string> filter;
    bool modulesOfThisKernel;
    const char* state;
    const char* detail;  // the start of the detail
  };
  // exit 1 reads as a daemon that keeps stopping; exit 3 with this kernel's modules folder present
  // reads as a kernel that cannot pass packets; exit 3 without it reads as needsReboot.
  const Case cases[] = {
      {"nothing made yet", std::nullopt, {"/bin/sleep", "30"}, true, "notInstalled", ""},
      {"switched off", false, {"/bin/sleep", "30"}, true, "disabled", ""},
      {"running", true, {"/bin/sleep", "30"}, true, "filtering", ""},
      {"a daemon that keeps stopping", true, {"/bin/sh", "-c", "exit 1"}, true, "error",
       "the filter keeps stopping (status 1)"},
      {"a kernel without what the filter needs", true, {"/bin/sh", "-c", "exit 3"}, true, "error",
       "the kernel cannot pass packets to the filter"},
      {"a kernel whose modules an update removed", true, {"/bin/sh", "-c", "exit 3"}, false, "needsReboot",
       "The filter is installed and starts after a restart."},
  };
  for (const auto& c : cases) {
    // Each case starts with no stored state and serves anew, so a runner of the previous case goes
    // on no further.
    fs::remove_all(folder / "state");
    fs::remove_all(folder / "modules" / release());
    if (c.modulesOfThisKernel) fs::create_directories(folder / "modules" / release());
    serve(c.filter, fs::read_symlink("/proc/self/exe"));
    auto host = connect();
    std::optional<SystemStatus> pushed;
    host->onStatus = [&](const SystemStatus& value) { pushed = value; };
    if (c.enabled) {
      // The change is made on the store directly, so the state must reach the host as news without
      // a call.
      ASSERT_TRUE(store->setEnabled(*c.enabled, 0, nullptr, nullptr));
      EXPECT_TRUE(pump({host.get()}, [&] { return pushed && pushed->state == c.state; }))
          << c.name << ": told without asking; told " << (pushed ? pushed->state + " " + pushed->detail : "nothing");
    }
    const SystemStatus found = status(*host);
    EXPECT_EQ(found.state, c.state) << c.name;
    // The detail is compared by its start; an empty expected start matches any detail.
    EXPECT_EQ(found.detail.substr(0, std::string(c.detail).size()), c.detail) << c.name << ": " << found.detail;
    EXPECT_TRUE(found.approved || ::geteuid() != 0) << c.name << ": root is always approved";
  }
}

// Changes are written through a second store on the same file, bypassing this service.
TEST_F(Service, AChangeMadeElsewhereReachesEveryHost) {
  auto host = connect();
  std::optional<Json> changed;
  std::optional<SystemStatus> pushed;
  host->onChanged = [&](const Json& value) { changed = value; };
  host->onStatus = [&](const SystemStatus& value) { pushed = value; };
  // An administrator's edit, or a second service: not through this one.
  ASSERT_TRUE(ConfigurationStore(store->file()).setEnabled(false, 0, nullptr, nullptr));
  ASSERT_TRUE(pump({host.get()}, [&] { return changed.has_value(); }));
  EXPECT_EQ((*changed)["enabled"], false);
  ASSERT_TRUE(pushed.has_value());
  EXPECT_EQ(pushed->state, "disabled");
  changed.reset();
  ASSERT_TRUE(ConfigurationStore(store->file()).setEnabled(true, 0, nullptr, nullptr));
  ASSERT_TRUE(pump({host.get()}, [&] { return changed.has_value(); }));
  // Switching on elsewhere also starts the daemon here.
  EXPECT_TRUE(runner->running()) << "the filter follows a change made elsewhere";
}

// The service trusts a copy of /bin/true, so this test binary is a stranger; it is told the
// trusted path and its connection ends.
TEST_F(Service, AProgramOtherThanTheInstalledHostLearnsWhichOneTheServiceTrusts) {
  fs::copy_file("/bin/true", folder / "ostrelquillan");
  serve({"/bin/sleep", "30"}, folder / "ostrelquillan");
  // The first call goes out before the service refused, or after it closed its end already: the
  // refusal is read either way.
  for (const bool afterTheClose : {false, true}) {
    SCOPED_TRACE(afterTheClose ? "calling after the service closed" : "calling at once");
    std::string error;
    auto stranger = SystemClient::connect(socket(), &error, ::getuid());
    ASSERT_TRUE(stranger) << error;
    std::optional<std::string> trusted;
    bool ended = false;
    stranger->onNotInApplications = [&](const std::string& host) { trusted = host; };
    stranger->onEnded = [&] { ended = true; };
    // With POLLRDHUP the service has already closed its end; the call then fails to go out, but
    // the refusal still waits unread, so the connection has not yet ended.
    if (afterTheClose) {
      pollfd closed{stranger->fd(), POLLRDHUP, 0};
      ASSERT_EQ(::poll(&closed, 1, 5000), 1);
      EXPECT_FALSE(stranger->status(nullptr));
      EXPECT_FALSE(ended) << "what the service said is still to be read";
    } else {
      stranger->status(nullptr);
    }
    EXPECT_TRUE(pump({stranger.get()}, [&] { return ended; }));
    EXPECT_EQ(trusted, (folder / "ostrelquillan").string());
  }
}

TEST_F(Service, AnActivationCompletesForAnApprovedUser) {
  if (::geteuid() != 0) {
    ASSERT_TRUE(store->approve(::getuid(), nullptr));
  }
  auto host = connect();
  auto activate = [&](bool update) {
    std::vector<ActivationOutcome> outcomes;
    std::string error;
    host->activate(update, [&](ActivationOutcome outcome, const std::string& why) {
      outcomes.push_back(outcome);
      error = why;
    });
    EXPECT_TRUE(pump({host.get()}, [&] { return !outcomes.empty(); }));
    return std::make_pair(outcomes, error);
  };
  // The first activation completes with the default daemon.
  EXPECT_EQ(activate(false).first, std::vector{ActivationOutcome::completed});

  // An update restarts a filter whose program was replaced.
  const auto program = folder / "ostrelquillan-filter";
  fs::copy_file("/bin/sleep", program);
  serve({program.string(), "30"}, fs::read_symlink("/proc/self/exe"));
  host = connect();
  // Switched on and applied directly, so `before` is the pid of the running daemon.
  ASSERT_TRUE(store->setEnabled(true, 0, nullptr, nullptr));
  service->applyStored();
  const pid_t before = runner->pid();
  // copy_file refuses an existing target by default, so the program is removed before being
  // replaced; the update must then restart it under a new pid.
  fs::remove(program);
  fs::copy_file("/bin/sleep", program);
  EXPECT_EQ(activate(true).first, std::vector{ActivationOutcome::completed});
  EXPECT_NE(runner->pid(), before);
  EXPECT_TRUE(runner->running());

  // Without the filter's program nothing can be activated.
  fs::remove(program);
  // With the program gone, activation fails and names the missing path.
  const auto [outcomes, error] = activate(false);
  EXPECT_EQ(outcomes, std::vector{ActivationOutcome::failed});
  EXPECT_EQ(error, "the filter program " + program.string() + " is missing");
}

// A host whose user approved nothing sends `changes` refused changes at once, in a child that makes
// system calls only (as another user when the test runs as root, whom root's approval does not
// cover); the child's status is the number of answers it read until the connection ended.
int floodOfRefusedChanges(const fs::path& socket, int changes) {
  // Replies are numbered from 1 to `changes`, and all frames go out in one send.
  std::string frames;
  for (int i = 1; i <= changes; ++i) {
    frames += link::encodeFrame(R"({"call":"setEnabled","enabled":true,"reply":)" + std::to_string(i) + "}");
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket.c_str());
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // When the test runs as root the child becomes nobody, whom root's approval does not cover;
    // otherwise it stays this user, whom this fixture never approved.
    if ((::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
                              ::setresuid(kNobody, kNobody, kNobody) != 0)) ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::send(fd, frames.data(), frames.size(), MSG_NOSIGNAL) != ssize_t(frames.size())) {
      ::_exit(255);
    }
    // Counts answers until the connection ends or stays silent for five seconds; the count is the
    // exit status, and 255 means the setup failed.
    int answers = 0;
    while (relayAnswer(fd, -1)) ++answers;
    ::_exit(answers);
  }
  // The count of answers the child read, taken from its exit status.
  return test::waitForChild(child, 10000);
}

TEST_F(Service, RefusedChangesAreLoggedAFewAMinuteAndAPeerThatKeepsSendingThemIsClosed) {
  LogCapture capture;
  // Every refusal up to the limit is answered, and nothing after it is read.
  for (int connection = 0; connection < 2; ++connection) {
    // Each of two connections sends 500 refused changes; each must be answered exactly
    // kRefusalsBeforeClose times and then closed.
    EXPECT_EQ(floodOfRefusedChanges(socket(), 500), SystemService::kRefusalsBeforeClose);
  }
  size_t refusedLines = 0;
  size_t closedLines = 0;
  for (const auto& record : capture.records()) {
    // Per-refusal lines are limited per minute across both connections of one user; a close line
    // is written once per connection.
    refusedLines += record.message.find("refused a change") != std::string::npos;
    closedLines += record.message.find("refused changes") != std::string::npos;
  }
  EXPECT_EQ(refusedLines, size_t(SystemService::kRefusalsLoggedPerMinute)) << "two connections of one user";
  EXPECT_EQ(closedLines, 2u);
  // No configuration was ever stored.
  EXPECT_FALSE(store->read().configuration.has_value()) << "nothing was changed";
}

TEST_F(Service, AnActivationAwaitsAnAdministratorsApprovalOfTheUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // The host of a user nobody approved, in a child that makes system calls only.
  const std::string request = link::encodeFrame(R"({"call":"activate","reply":7,"update":false})");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket().c_str());
  int out[2];
  // The child writes each answer it receives as one line into this pipe.
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) {
      ::_exit(1);
    }
    // The answer now, then the one that follows the approval.
    ::_exit(relayAnswer(fd, out[1]) && relayAnswer(fd, out[1]) ? 0 : 1);
  }
  ::close(out[1]);
  std::string answers;
  // Reads a byte at a time up to the line break; on a failed read it returns what it has so far.
  auto nextAnswer = [&] {
    char byte;
    std::string line;
    while (readAll(out[0], &byte, 1) && byte != '\n') line += byte;
    return line;
  };
  // The first answer comes at once, before any approval.
  EXPECT_EQ(nextAnswer(), R"({"reply":7,"value":"awaitingApproval"})");
  EXPECT_FALSE(store->approves(kNobody));
  // The watcher was taken by a status call, so it hears the status push that follows the approval.
  auto watcher = connect();
  std::optional<SystemStatus> pushed;
  watcher->onStatus = [&](const SystemStatus& value) { pushed = value; };
  // `ostrelquillan-system approve`, run by an administrator; the service notices it by itself.
  ASSERT_TRUE(ConfigurationStore(store->file()).approve(kNobody, nullptr));
  // The second answer is read on a thread, since the completion is sent only while `pump` drives
  // the service on this thread.
  std::thread answer([&] { answers = nextAnswer(); });
  EXPECT_TRUE(pump({watcher.get()}, [&] { return pushed.has_value(); }));
  answer.join();
  EXPECT_EQ(answers, R"({"reply":7,"value":"completed"})");
  ::close(out[0]);
  // The child exits 0 only when both answers were relayed.
  EXPECT_EQ(test::waitForChild(child, 5000), 0);
}

}  // namespace
}  // namespace oq::system
