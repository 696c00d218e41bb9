#pragma once
// Two network namespaces joined by a veth pair, with test addresses: the client side runs the
// filter daemon and the client programs, the server side a peer that counts what reaches it.
// Root only; everything the fixture starts is stopped and removed in TearDown.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_processes.h"
#include "link/client.h"

extern char** environ;

namespace oq::filter::testing {

inline constexpr const char* kServer4 = "198.51.100.2";
inline constexpr const char* kServer6 = "2001:db8::2";

// Starts a program with its output (and, when asked, its errors) to a file.
inline pid_t spawn(const std::vector<std::string>& argv, const std::string& output = "/dev/null",
                   bool withErrors = false) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (withErrors) posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The exit status (128 + the signal for a killed program), or -1 when the program is still
// running after `millis` (it is then killed).
inline int finish(pid_t pid, int millis = 5000) { return test::waitForChild(pid, millis); }

inline int run(const std::vector<std::string>& argv, const std::string& output = "/dev/null") {
  pid_t pid = spawn(argv, output);
  return pid < 0 ? -1 : finish(pid, 10000);
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits up to `millis` for `done`.
template <class Done>
bool eventually(Done done, int millis = 3000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class Network : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "network tests run as root only";
    const std::string tag = "oqf" + std::to_string(::getpid());
    client_ = tag + "c";
    server_ = tag + "s";
    if (run({"ip", "netns", "add", client_}) != 0) GTEST_SKIP() << "cannot make a network namespace";
    madeNamespaces_ = true;
    ASSERT_EQ(run({"ip", "netns", "add", server_}), 0);
    for (const auto& command : std::vector<std::vector<std::string>>{
             {"ip", "link", "add", tag + "a", "netns", client_, "type", "veth", "peer", "name", tag + "b", "netns", server_},
             {"ip", "-n", client_, "addr", "add", "198.51.100.1/24", "dev", tag + "a"},
             {"ip", "-n", server_, "addr", "add", "198.51.100.2/24", "dev", tag + "b"},
             {"ip", "-n", client_, "addr", "add", "2001:db8::1/64", "dev", tag + "a", "nodad"},
             {"ip", "-n", server_, "addr", "add", "2001:db8::2/64", "dev", tag + "b", "nodad"},
             {"ip", "-n", client_, "link", "set", "lo", "up"},
             {"ip", "-n", server_, "link", "set", "lo", "up"},
             {"ip", "-n", client_, "link", "set", tag + "a", "up"},
             {"ip", "-n", server_, "link", "set", tag + "b", "up"},
             // ICMP sockets for everyone, as most desktops have them; segment routing headers
             // accepted at both ends.
             {"ip", "netns", "exec", client_, "sysctl", "-qw", "net.ipv4.ping_group_range=0 2147483647"},
             {"ip", "netns", "exec", client_, "sysctl", "-qw", "net.ipv6.conf.all.seg6_enabled=1",
              "net.ipv6.conf." + tag + "a.seg6_enabled=1"},
             {"ip", "netns", "exec", server_, "sysctl", "-qw", "net.ipv6.conf.all.seg6_enabled=1",
              "net.ipv6.conf." + tag + "b.seg6_enabled=1"}}) {
      ASSERT_EQ(run(command), 0) << command[3];
    }
    char folder[] = "/tmp/oq-filter-net-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    folder_ = folder;
    // Others may run the programs: some cases run them as an unprivileged user.
    std::filesystem::permissions(folder_, std::filesystem::perms::others_exec, std::filesystem::perm_options::add);
    for (const char* name : {"oqblocked", "oqother", "oqasked"}) addPeer(name);
    std::ofstream(folder_ / "manifest.json")
        << nlohmann::json{{"NetworkExtension", {{"NEMachServiceName", socketPath().string()}}}};
    serverPid_ = spawn({"ip", "netns", "exec", server_, (folder_ / "oqother").string(), "serve", "8080", "60"},
                       (folder_ / "server.txt").string());
    ASSERT_TRUE(eventually([&] { return readFile(folder_ / "server.txt").find("ready") != std::string::npos; }));
  }

  void TearDown() override {
    if (filterPid_ > 0) stopFilter(SIGKILL);
    if (serverPid_ > 0) {
      ::kill(serverPid_, SIGKILL);
      finish(serverPid_);
    }
    if (madeNamespaces_) {
      run({"ip", "netns", "del", client_});
      run({"ip", "netns", "del", server_});
    }
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }

  // A copy of the peer program under this name, not a link: a process's name is its executable's
  // base name.
  void addPeer(const std::string& name) {
    std::filesystem::copy_file(std::string(OQ_BUILD_DIR) + "/tests/oq-net-peer", folder_ / name);
    std::filesystem::permissions(folder_ / name, std::filesystem::perms::owner_all |
                                                     std::filesystem::perms::others_read |
                                                     std::filesystem::perms::others_exec);
  }

  std::filesystem::path socketPath() const { return folder_ / "run" / "filter.sock"; }

  // Starts the daemon in the client namespace with this vendor configuration and waits for its
  // rules. It joins the network namespace only: in a mount namespace of its own (as `ip netns
  // exec` would make) it would refuse the test as its host.
  void startFilter(const nlohmann::json& vendor) {
    launchFilter(vendor);
    ASSERT_TRUE(eventually([&] { return filterLog().find("filter started") != std::string::npos; }))
        << filterLog();
  }
  // The same without waiting for it.
  void launchFilter(const nlohmann::json& vendor) {
    std::ofstream(folder_ / "configuration.json") << nlohmann::json{{"enabled", true}, {"vendorConfiguration", vendor}};
    filterPid_ = spawn({"nsenter", "--net=/run/netns/" + client_, std::string(OQ_BUILD_DIR) + "/bin/ostrelquillan-filter",
                        "--manifest", (folder_ / "manifest.json").string(), "--configuration",
                        (folder_ / "configuration.json").string(), "--host",
                        std::filesystem::read_symlink("/proc/self/exe").string(), "--queue", "9"},
                       (folder_ / "filter.log").string(), true);
    ASSERT_GT(filterPid_, 0);
  }

  void stopFilter(int signal = SIGTERM) {
    ::kill(filterPid_, signal);
    EXPECT_NE(finish(filterPid_), -1) << "the filter did not stop";
    filterPid_ = -1;
  }

  std::string filterLog() const { return readFile(folder_ / "filter.log"); }

  bool rulesPresent() {
    for (const char* tool : {"iptables", "ip6tables"}) {
      const auto output = folder_ / "rules.txt";
      run({"ip", "netns", "exec", client_, tool, "-w", "-t", "mangle", "-S"}, output.string());
      if (readFile(output).find("OQFILTER") != std::string::npos) return true;
    }
    return false;
  }

  // Connection-tracking entries of the client namespace that carry any of the filter's mark bits.
  size_t markedConnections() {
    const auto output = folder_ / "conntrack.txt";
    run({"ip", "netns", "exec", client_, "cat", "/proc/net/nf_conntrack"}, output.string());
    std::istringstream lines(readFile(output));
    size_t count = 0;
    for (std::string line; std::getline(lines, line);) {
      auto at = line.find("mark=");
      if (at != std::string::npos && (std::stoul(line.substr(at + 5)) & 0x00300000u) != 0) ++count;
    }
    return count;
  }

  std::vector<std::string> peer(const std::string& app, const std::string& kind, const std::string& address,
                                int millis) {
    return {"ip", "netns", "exec", client_, (folder_ / app).string(), kind, address, "8080", std::to_string(millis)};
  }
  // The same command run as an unprivileged user (one without an account: nothing on the system
  // changes).
  static std::vector<std::string> asUser(std::vector<std::string> command, uint32_t uid = kUser) {
    const std::string id = std::to_string(uid);
    command.insert(command.begin() + 4, {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"});
    return command;
  }
  static constexpr uint32_t kUser = 61234;
  // Whether the app gets a TCP connection (or a UDP echo) within a few seconds: a blocked one never
  // does, so its attempt is cut short sooner (a retransmitted SYN would come after a second).
  bool reaches(const std::string& app, const std::string& kind = "tcp", const std::string& address = kServer4) {
    return run(peer(app, kind, address, 3000)) == 0;
  }
  bool blocked(const std::string& app, const std::string& kind = "tcp", const std::string& address = kServer4) {
    return run(peer(app, kind, address, 700)) != 0;
  }
  // Starts a connection attempt in the background.
  pid_t startTcp(const std::string& app, int millis = 5000) { return spawn(peer(app, "tcp", kServer4, millis)); }

  // How many connections (or datagrams) reached the server.
  size_t arrived(const std::string& kind = "tcp") {
    std::istringstream lines(readFile(folder_ / "server.txt"));
    size_t count = 0;
    for (std::string line; std::getline(lines, line);) count += line == kind;
    return count;
  }
  // Whether exactly `count` arrive: a connection the client saw made may be reported by the server
  // a moment later.
  bool arrivedEventually(size_t count, const std::string& kind = "tcp") {
    eventually([&] { return arrived(kind) >= count; });
    return arrived(kind) == count;
  }

  // The verdicts the daemon gave, in order (it logs them at debug level).
  std::vector<std::string> verdicts() {
    std::istringstream lines(filterLog());
    std::vector<std::string> found;
    for (std::string line; std::getline(lines, line);) {
      if (line.find("debug: flow ") == std::string::npos) continue;
      found.push_back(line.substr(line.rfind(' ') + 1));
    }
    return found;
  }

  std::string client_;
  std::string server_;
  std::filesystem::path folder_;
  bool madeNamespaces_ = false;
  pid_t serverPid_ = -1;
  pid_t filterPid_ = -1;
};

// The test stands for the host on the link.
struct AskingNetwork : Network {
  void listen() {
    std::string error;
    host = link::LinkClient::connect(socketPath(), &error);
    ASSERT_TRUE(host) << error;
    host->onAsk = [this](const std::string& payload) { asked.push_back(nlohmann::json::parse(payload)); };
    bool listening = false;
    host->listenForQuestions([&](bool value) { listening = value; });
    ASSERT_TRUE(pumpUntil([&] { return listening; }));
  }
  template <class Done>
  bool pumpUntil(Done done, int millis = 3000) {
    return eventually(
        [&] {
          pollfd readable{host->fd(), POLLIN, 0};
          if (::poll(&readable, 1, 0) > 0) host->readAvailable();
          return done();
        },
        millis);
  }

  std::unique_ptr<link::LinkClient> host;
  std::vector<nlohmann::json> asked;
};

}  // namespace oq::filter::testing
