// What a hostile local user may try against the system service's peer check. The service runs in
// this process; the attacker's programs run in children that the tests start. Each attack carries
// the attack library (LD_PRELOAD), which sends a save on the link from inside whatever program it
// is loaded into.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "child_processes.h"
#include "link/frame.h"
#include "link/server.h"
#include "log/log.h"
#include "system/configuration_store.h"
#include "system/filter_runner.h"
#include "system/system_service.h"

namespace oq::system {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr uid_t kNobody = 65534;
const std::string kSave =
    R"({"call":"save","reply":2,"configuration":{"enabled":false,"vendorConfiguration":{"blockedRows":["Atlas"]}}})";

// Sends one encoded frame on a connected socket and writes the reply's payload (or "closed") to
// standard output. Only system calls: it runs in children forked beside the server's thread.
void talk(int fd, const std::string& bytes) {
  char reply[4096];
  size_t got = 0;
  bool ok = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  while (ok && (got < 4 || got < 4 + ((size_t(uint8_t(reply[2])) << 8) | uint8_t(reply[3])))) {
    pollfd readable{fd, POLLIN, 0};
    const ssize_t n = ::poll(&readable, 1, 5000) == 1 ? ::read(fd, reply + got, sizeof reply - got) : -1;
    ok = n > 0;
    got += ok ? static_cast<size_t>(n) : 0;
  }
  if (ok) {
    [[maybe_unused]] ssize_t n = ::write(1, reply + 4, got - 4);
  } else {
    [[maybe_unused]] ssize_t n = ::write(1, "closed", 6);
  }
}

struct Attack : ::testing::Test {
  void SetUp() override {
    char name[] = "/tmp/oq-attack-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    folder = name;
    fs::permissions(folder, fs::perms(0755));
    fs::create_directories(folder / "bin");
    for (const char* program : {"host", "evil"}) fs::copy_file("/bin/true", folder / "bin" / program);
    fs::copy_file(std::string(OQ_BUILD_DIR) + "/tests/liboq-attack-preload.so", library());
    store = std::make_unique<ConfigurationStore>(folder / "state" / "filter.json");
    service = std::make_unique<SystemService>(*store, runner);
  }
  void TearDown() override {
    if (server) server->stop();
    fs::remove_all(folder);
  }

  fs::path library() const { return folder / "bin" / "libattack.so"; }
  fs::path socket() const { return folder / "run" / "system.sock"; }
  fs::path host() const { return folder / "bin" / "host"; }

  void serve(const fs::path& hostExecutable) {
    server = std::make_unique<link::LinkServer>(socket(), *service, link::LinkServer::hostOnly(hostExecutable));
    std::string error;
    ASSERT_TRUE(server->start(&error)) << error;
  }
  // Whether anyone's save went in: the rules it carries are root's or another user's own.
  bool saved() { return store->load().dump().find("Atlas") != std::string::npos; }

  // The environment that arms the attack library in the program it is loaded into.
  std::vector<std::string> attackEnvironment(int fd = -1) const {
    std::vector<std::string> environment = {"LD_PRELOAD=" + library().string(), "OQ_ATTACK_FRAME=" + kSave,
                                            "OQ_ATTACK_SOCKET=" + socket().string()};
    if (fd >= 0) environment.push_back("OQ_ATTACK_FD=" + std::to_string(fd));
    return environment;
  }

  // Runs `attack` in a child whose standard output comes back as the result. Everything the child
  // needs is made before the fork; the child itself makes system calls only.
  std::string run(const std::function<void()>& attack) {
    int out[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::dup2(out[1], 1);
      attack();
      ::_exit(127);
    }
    ::close(out[1]);
    std::string result;
    char buffer[4096];
    for (;;) {
      pollfd readable{out[0], POLLIN, 0};
      if (::poll(&readable, 1, 10000) != 1) break;
      const ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      result.append(buffer, static_cast<size_t>(n));
    }
    ::close(out[0]);
    test::waitForChild(child, 5000);
    return result;
  }

  // execve with the given environment; the arrays are made before the fork.
  struct Exec {
    Exec(const fs::path& program, const std::vector<std::string>& environment) : path(program.string()), env(environment) {
      argv = {path.data(), nullptr};
      for (auto& each : env) envp.push_back(each.data());
      envp.push_back(nullptr);
    }
    void operator()() const { ::execve(path.c_str(), argv.data(), envp.data()); }
    std::string path;
    std::vector<std::string> env;
    std::vector<char*> argv;
    std::vector<char*> envp;
  };

  FilterRunner runner{{"/bin/true"}, std::chrono::milliseconds(2000)};
  fs::path folder;
  std::unique_ptr<ConfigurationStore> store;
  std::unique_ptr<SystemService> service;
  std::unique_ptr<link::LinkServer> server;
};

bool becomeNobody() {
  return ::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0 &&
         ::setresuid(kNobody, kNobody, kNobody) == 0;
}

TEST_F(Attack, AProgramMountedOverTheHostInAUserNamespaceIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // The user may save: only the peer check stands in the way.
  ASSERT_TRUE(store->approve(kNobody, nullptr));
  serve(host());
  LogCapture log;
  const Exec exec(host(), attackEnvironment());
  const std::string evil = (folder / "bin" / "evil").string();
  const std::string target = host().string();
  const std::string result = run([&] {
    if (!becomeNobody() || ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      [[maybe_unused]] ssize_t n = ::write(1, "no user namespace", 17);
      ::_exit(0);
    }
    ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    if (::mount(evil.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) ::_exit(1);
    exec();
  });
  if (result == "no user namespace") GTEST_SKIP() << "user namespaces are not available";
  EXPECT_EQ(result, "closed");
  EXPECT_FALSE(saved());
  EXPECT_TRUE(log.contains("another mount namespace")) << "the refusal names the reason";
}

TEST_F(Attack, CodeLoadedIntoTheRealHostActsOnlyAsItsUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  serve(host());
  const Exec exec(host(), attackEnvironment());
  auto attack = [&] {
    if (becomeNobody()) exec();
  };
  EXPECT_EQ(run(attack), R"({"error":"user 65534 has not approved the filter","reply":2,"value":false})");
  EXPECT_FALSE(saved());
  // Once an administrator approved the filter for the user, the user's processes act for the user.
  ASSERT_TRUE(store->approve(kNobody, nullptr));
  EXPECT_EQ(run(attack), R"({"reply":2,"value":true})");
  EXPECT_TRUE(saved());
}

TEST_F(Attack, AnAcceptedConnectionPassesToNoOtherProgramOrProcess) {
  ASSERT_TRUE(store->approve(::getuid(), nullptr));
  serve(fs::read_symlink("/proc/self/exe"));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket().c_str());
  const std::string load = link::encodeFrame(R"({"call":"load","reply":1})");
  const std::string save = link::encodeFrame(kSave);
  // Connects as the host and waits until the server has taken it (the load is answered).
  auto connectAsHost = [&] {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(1);
    talk(fd, load);
    return fd;
  };
  struct Case {
    const char* name;
    std::function<void(int fd)> then;
  };
  const Exec exec(folder / "bin" / "evil", attackEnvironment(3));
  const Case cases[] = {
      {"exec another program", [&](int fd) {
         ::dup2(fd, 3);
         exec();
       }},
      {"hand it to another process", [&](int fd) {
         const pid_t connector = ::getpid();
         if (::fork() != 0) ::_exit(0);
         while (::getppid() == connector) ::usleep(1000);
         talk(fd, save);
         ::_exit(0);
       }},
  };
  for (const auto& [name, then] : cases) {
    LogCapture log;
    const std::string result = run([&] {
      const int fd = connectAsHost();
      [[maybe_unused]] ssize_t n = ::write(1, "|", 1);
      then(fd);
    });
    const std::string loaded = R"({"reply":1,"value":{"enabled":false,"vendorConfiguration":{}}}|)";
    EXPECT_EQ(result, loaded + "closed") << name;
    EXPECT_FALSE(saved()) << name;
    EXPECT_TRUE(log.contains("closed the connection of process")) << name;
  }
}

}  // namespace
}  // namespace oq::system
