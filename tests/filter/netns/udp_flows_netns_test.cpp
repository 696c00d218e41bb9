// The system service's datagram counts on a real network: a user's program moves known datagrams,
// and that user's nettop run lists the flow under the program's process with its payload bytes;
// another user's run does not, even when that user's sockets hold the flows' ports by the time the
// service looks.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "flows/user_flows.h"
#include "network.h"

namespace oq::filter::testing {
namespace {

struct UdpFlowsNetwork : Network {
  // With `filtering` the configuration enables the filter and the service runs the real daemon on
  // the test's link and queue.
  void startService(bool filtering = false) {
    // The service joins the client namespace only, as the filter does: its files go to the test's
    // folder, and its rule and accounting to the namespace.
    std::filesystem::create_directories(folder_ / "run");
    std::filesystem::permissions(folder_ / "run", std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    std::string filter = "/bin/true";
    if (filtering) {
      std::filesystem::create_directories(configuration().parent_path());
      std::ofstream(configuration()) << nlohmann::json{{"enabled", true},
                                                       {"vendorConfiguration", nlohmann::json::object()}};
      filter = (folder_ / "filter.sh").string();
      std::ofstream(filter) << "#!/bin/sh\nexec " << OQ_BUILD_DIR << "/bin/ostrelquillan-filter --manifest "
                            << (folder_ / "manifest.json").string() << " --queue 9 \"$@\"\n";
      std::filesystem::permissions(filter, std::filesystem::perms::owner_all);
    }
    std::filesystem::remove(folder_ / "service.log");
    // Gone between runs, as systemd empties the service's /run: the folder that appears is this
    // run's, made once it counts.
    std::filesystem::remove_all(flows());
    servicePid_ = spawn({"nsenter", "--net=/run/netns/" + client_,
                         std::string(OQ_BUILD_DIR) + "/libexec/ostrelquillan/ostrelquillan-system", "--configuration",
                         configuration().string(), "--socket", (folder_ / "run" / "system.sock").string(), "--host",
                         "/bin/true", "--filter", filter, "--flows", flows().string()},
                        (folder_ / "service.log").string(), true);
    ASSERT_GT(servicePid_, 0);
    // It counts once its folder is there.
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(flows()); }, 10000))
        << readFile(folder_ / "service.log");
    if (filtering) {
      ASSERT_TRUE(eventually([&] { return readFile(folder_ / "service.log").find("filter started, ") != std::string::npos; }))
          << readFile(folder_ / "service.log");
    }
  }
  void TearDown() override {
    if (servicePid_ > 0) {
      ::kill(servicePid_, SIGTERM);
      EXPECT_EQ(finish(servicePid_, 10000), 0) << readFile(folder_ / "service.log");
    }
    Network::TearDown();
  }

  std::filesystem::path flows() const { return folder_ / "run" / "flows"; }
  std::filesystem::path configuration() const { return folder_ / "state" / "system.json"; }

  std::string accounting() {
    const auto output = folder_ / "acct.txt";
    run({"ip", "netns", "exec", client_, "sysctl", "-n", "net.netfilter.nf_conntrack_acct"}, output.string());
    return readFile(output);
  }

  // One nettop run in the client namespace as `uid`.
  std::string nettop(uint32_t uid) {
    const auto output = folder_ / ("nettop-" + std::to_string(uid) + ".txt");
    std::filesystem::remove(output);
    const std::string id = std::to_string(uid);
    EXPECT_EQ(run({"ip", "netns", "exec", client_, "setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups",
                   "env", "OQ_FLOWS_FOLDER=" + flows().string(), "XDG_RUNTIME_DIR=",
                   std::string(OQ_BUILD_DIR) + "/libexec/ostrelquillan/nettop", "-x", "-n", "-L", "1", "-J",
                   "bytes_in,bytes_out"},
                  output.string()),
              0);
    return readFile(output);
  }

  // The user's program sends `bytes` in 400-byte datagrams (`every` milliseconds apart), each
  // echoed, then keeps its socket; the user's nettop run must list the flow under it with exactly
  // those payload bytes each way, and still `quiet` milliseconds later.
  void expectCounted(const char* server, const std::string& family, uint64_t bytes = kBytes, int every = 0,
                     int quiet = 0) {
    auto command = asUser(peer("oqother", "udp-send", server, 5000));
    const uint64_t sending = every * bytes / 400;
    command.insert(command.end(), {"--bytes", std::to_string(bytes), "--linger",
                                   std::to_string(8000 + 2 * sending + static_cast<uint64_t>(quiet)), "--every",
                                   std::to_string(every)});
    const pid_t program = spawn(command);
    ASSERT_GT(program, 0);
    // The process that holds the socket is the peer: setpriv and ip netns exec replace themselves.
    const std::regex row("oqother\\." + std::to_string(program) + ",[0-9]+,[0-9]+,\n" + family +
                         " [^,]+<->" + std::regex_replace(server, std::regex("\\."), "\\.") + ":8080," +
                         std::to_string(bytes) + "," + std::to_string(bytes) + ",\n");
    std::string seen;
    EXPECT_TRUE(eventually([&] { return std::regex_search(seen = nettop(kUser), row); }, 8000 + static_cast<int>(sending)))
        << seen << readFile(folder_ / "service.log");
    if (quiet > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(quiet));
      EXPECT_TRUE(std::regex_search(seen = nettop(kUser), row)) << "after a quiet while: " << seen;
    }

    const std::string other = nettop(kUser + 1);
    EXPECT_EQ(other.find(family + " "), std::string::npos) << other;
    EXPECT_EQ(other.find("oqother"), std::string::npos) << other;

    struct stat file {};
    ASSERT_EQ(::stat(flows::userFlowsFile(flows(), kUser).c_str(), &file), 0);
    EXPECT_EQ(file.st_uid, kUser);
    EXPECT_EQ(file.st_mode & 07777, 0600u);
    // Its row showed every byte: it need not linger on.
    ::kill(program, SIGTERM);
    finish(program);
  }

  // The bytes (in, out) and datagram rows nettop lists under the process `pid` of `program`;
  // absent when it lists none.
  struct Listed {
    uint64_t in = 0;
    uint64_t out = 0;
    size_t flows = 0;
    bool operator==(const Listed&) const = default;
  };
  static std::optional<Listed> listedUnder(const std::string& text, const std::string& program, pid_t pid) {
    const std::string head = program + "." + std::to_string(pid) + ",";
    const size_t at = text.find(head);
    if (at == std::string::npos) return std::nullopt;
    Listed listed;
    std::istringstream lines(text.substr(at));
    std::string line;
    std::getline(lines, line);
    if (std::sscanf(line.c_str() + head.size(), "%lu,%lu,", &listed.in, &listed.out) != 2) return std::nullopt;
    while (std::getline(lines, line) && line.starts_with("udp")) ++listed.flows;
    return listed;
  }

  static constexpr uint64_t kBytes = 30 * 400 + 123;  // the last datagram short
  pid_t servicePid_ = -1;
};

TEST_F(UdpFlowsNetwork, AUsersNettopListsTheirDatagramFlowsWithTheirPayloadAndNobodyElseSeesThem) {
  startService();
  expectCounted(kServer4, "udp4");
  expectCounted(kServer6, "udp6");
}

// The service asks the kernel only for the flows whose packets its rules logged lately, and those
// are logged at most once a second: a flow that goes on in small steps, and one that sends again
// after lying quiet for longer than that, still end with every byte. While nothing moves, the
// files stay current (readers drop a file left unchanged for five seconds).
TEST_F(UdpFlowsNetwork, FlowsThatTrickleOrWakeAfterQuietEndWithEveryByte) {
  startService();
  const auto stale = std::chrono::duration_cast<std::chrono::milliseconds>(flows::kStaleAfter);
  expectCounted(kServer4, "udp4", 10 * 400, 300, static_cast<int>(stale.count()) + 1500);
  expectCounted(kServer6, "udp6", 3 * 400 - 50, 3500);
}

// Name lookups as a resolver makes them: each question from a socket of its own, closed at the
// answer, long before the service reads connection tracking. Each flow is its asker's from its
// first packet, and stays listed under it after the asker has ended.
TEST_F(UdpFlowsNetwork, QuestionsFromSocketsClosedAtTheirAnswerAreCountedWhole) {
  startService();
  constexpr uint64_t kQuestion = 40;
  for (const auto& [server, count] : {std::pair{kServer4, 200}, std::pair{kServer6, 50}}) {
    SCOPED_TRACE(server);
    auto command = asUser(peer("oqother", "udp-queries", server, 5000));
    command.insert(command.end(), {"--count", std::to_string(count), "--bytes", std::to_string(kQuestion)});
    const pid_t asker = spawn(command);
    ASSERT_GT(asker, 0);
    ASSERT_EQ(finish(asker, 30000), 0) << "the questions were not answered";
    // Two questions may come from the same port, one after the other: they are one flow then.
    const auto whole = [&](const std::optional<Listed>& listed) {
      return listed && listed->in == count * kQuestion && listed->out == count * kQuestion;
    };
    std::string seen;
    EXPECT_TRUE(eventually([&] { return whole(listedUnder(seen = nettop(kUser), "oqother", asker)); }, 8000))
        << seen << readFile(folder_ / "service.log");
  }
}

// A program that ends right after its last datagram: its flow stays listed, with every byte, until
// connection tracking forgets it.
TEST_F(UdpFlowsNetwork, AFlowWhoseProcessEndsStaysListedWithEveryByte) {
  startService();
  auto command = asUser(peer("oqother", "udp-send", kServer4, 5000));
  command.insert(command.end(), {"--bytes", std::to_string(kBytes), "--linger", "200"});
  const pid_t program = spawn(command);
  ASSERT_GT(program, 0);
  ASSERT_EQ(finish(program), 0);
  std::string seen;
  const auto whole = [&] { return listedUnder(seen = nettop(kUser), "oqother", program) == Listed{kBytes, kBytes, 1}; };
  EXPECT_TRUE(eventually(whole, 8000))
      << seen << readFile(folder_ / "service.log");
}

// Another user claims the flows to a destination before its user sends: one byte from every port
// of the ephemeral range, the sockets kept through a reading and then closed. The user's program
// then sends on one of those flows: its datagrams are a new flow of that program, and nothing of
// them is the claimer's.
TEST_F(UdpFlowsNetwork, AFlowClaimedBeforeItsUserSendsIsANewFlowOfThatUser) {
  constexpr uint32_t kClaimer = kUser + 1;
  ASSERT_EQ(run({"ip", "netns", "exec", client_, "sysctl", "-qw", "net.ipv4.ip_local_port_range=40000 40015"}), 0);
  startService();
  addPeer("oqclaim");
  const auto claimOutput = folder_ / "claim.txt";
  const pid_t claimer = spawn(asUser(peer("oqclaim", "udp-claim", kServer4, 20000), kClaimer), claimOutput.string());
  ASSERT_GT(claimer, 0);
  ASSERT_TRUE(eventually([&] { return readFile(claimOutput).find("claimed 16") != std::string::npos; }))
      << readFile(claimOutput);
  std::string claimed;
  const auto claimedAll = [&] {
    return listedUnder(claimed = nettop(kClaimer), "oqclaim", claimer) == Listed{16, 16, 16};
  };
  ASSERT_TRUE(eventually(claimedAll, 8000))
      << claimed << readFile(folder_ / "service.log");
  ::kill(claimer, SIGUSR1);
  ASSERT_TRUE(eventually([&] { return readFile(claimOutput).find("closed") != std::string::npos; }));

  auto command = asUser(peer("oqother", "udp-send", kServer4, 5000));
  command.insert(command.end(), {"--bytes", std::to_string(kBytes), "--linger", "8000"});
  const pid_t program = spawn(command);
  ASSERT_GT(program, 0);
  std::string seen;
  const auto whole = [&] { return listedUnder(seen = nettop(kUser), "oqother", program) == Listed{kBytes, kBytes, 1}; };
  EXPECT_TRUE(eventually(whole, 8000))
      << seen << readFile(folder_ / "service.log");
  const std::string claimers = nettop(kClaimer);
  const auto left = listedUnder(claimers, "oqclaim", claimer);
  ASSERT_TRUE(left) << claimers;
  EXPECT_EQ(*left, (Listed{15, 15, 15})) << "the claimer keeps only its own bytes: " << claimers;
  ::kill(program, SIGTERM);
  finish(program);
  ::kill(claimer, SIGTERM);
  finish(claimer);
}

TEST_F(UdpFlowsNetwork, TheServicePutsTheFirewallAndAccountingBackWhenItStops) {
  auto rules = [&] {
    std::string all;
    for (const char* tool : {"iptables", "ip6tables"}) {
      const auto output = folder_ / "rules.txt";
      run({"ip", "netns", "exec", client_, tool, "-w", "-S"}, output.string());
      all += readFile(output);
      run({"ip", "netns", "exec", client_, tool, "-w", "-t", "mangle", "-S"}, output.string());
      all += readFile(output);
      run({"ip", "netns", "exec", client_, tool, "-w", "-t", "security", "-S"}, output.string());
      all += readFile(output);
    }
    return all;
  };
  // A new namespace starts with the kernel's default, which is off.
  run({"ip", "netns", "exec", client_, "sysctl", "-qw", "net.netfilter.nf_conntrack_acct=0"});
  ASSERT_EQ(accounting(), "0\n");
  startService();
  EXPECT_EQ(accounting(), "1\n");
  // The rules sit in a chain of their own that only the mangle table's INPUT and OUTPUT pass
  // through, and decide no packet's verdict.
  const std::string running = rules();
  EXPECT_NE(running.find("-N OQTRACK"), std::string::npos) << running;
  for (const char* jump : {"-A INPUT -j OQTRACK", "-A OUTPUT -j OQTRACK"}) {
    EXPECT_NE(running.find(jump), std::string::npos) << running;
  }
  EXPECT_EQ(std::regex_search(running, std::regex("-A (PREROUTING|FORWARD|POSTROUTING) .*OQTRACK")), false) << running;
  EXPECT_EQ(std::regex_search(running, std::regex("-A OQTRACK .*-j (ACCEPT|DROP|REJECT|MARK|CONNMARK)")), false)
      << running;
  // The first packets sent from sockets wait for their holders in a queue that lets them pass
  // when nobody reads it.
  EXPECT_NE(running.find("-A OUTPUT -j OQFIRST"), std::string::npos) << running;
  EXPECT_EQ(std::regex_search(running, std::regex("-A OQFIRST .*-j NFQUEUE --queue-num 20305 --queue-bypass")), true)
      << running;
  EXPECT_TRUE(reaches("oqother", "udp")) << "datagrams pass";
  EXPECT_TRUE(reaches("oqother", "tcp")) << "connections pass";

  ::kill(servicePid_, SIGTERM);
  EXPECT_EQ(finish(servicePid_, 10000), 0) << readFile(folder_ / "service.log");
  servicePid_ = -1;
  EXPECT_EQ(accounting(), "0\n");
  EXPECT_EQ(rules().find("OQTRACK"), std::string::npos);
  EXPECT_EQ(rules().find("OQFIRST"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(flows())) << "the users' files are gone";
}

// The accounting is the service's alone: the filter daemon it runs leaves it be, and the machine's
// value goes back after the daemon stopped, also when a killed service's /run was lost meanwhile.
TEST_F(UdpFlowsNetwork, TheMachinesAccountingComesBackAfterTheFilterRanAndAfterACrashThatLostRun) {
  ASSERT_EQ(run({"ip", "netns", "exec", client_, "sysctl", "-qw", "net.netfilter.nf_conntrack_acct=0"}), 0);
  startService(true);
  EXPECT_EQ(accounting(), "1\n");
  ::kill(servicePid_, SIGTERM);
  EXPECT_EQ(finish(servicePid_, 15000), 0) << readFile(folder_ / "service.log");
  servicePid_ = -1;
  EXPECT_NE(readFile(folder_ / "service.log").find("filter stopped, reason"), std::string::npos)
      << "the daemon ran until the service stopped: " << readFile(folder_ / "service.log");
  EXPECT_EQ(accounting(), "0\n") << "a clean stop with the filter running";

  startService(true);
  ASSERT_EQ(accounting(), "1\n");
  ::kill(servicePid_, SIGKILL);
  finish(servicePid_, 10000);
  servicePid_ = -1;
  // The orphaned daemon goes too (as systemd ends the whole unit), and /run with it.
  const auto daemons = folder_ / "daemons.txt";
  run({"pgrep", "-f", "--", "--manifest " + (folder_ / "manifest.json").string()}, daemons.string());
  for (std::istringstream pids(readFile(daemons)); pids;) {
    pid_t pid = 0;
    if (pids >> pid) ::kill(pid, SIGKILL);
  }
  EXPECT_EQ(accounting(), "1\n") << "a crash leaves it on";
  std::filesystem::remove_all(folder_ / "run");
  startService(true);
  ::kill(servicePid_, SIGTERM);
  EXPECT_EQ(finish(servicePid_, 15000), 0) << readFile(folder_ / "service.log");
  servicePid_ = -1;
  EXPECT_EQ(accounting(), "0\n") << "the value from before the crash, kept outside /run";
}

// A user's short flows (each socket closed right after its datagram) are gone from the socket table
// when the service looks; another user who then binds every free port must not get them: they
// appear as nobody's (or the first user's), never in that user's file or nettop.
TEST_F(UdpFlowsNetwork, AnotherUserHoldingTheFreedPortsDoesNotTakeAUsersShortFlows) {
  constexpr uint32_t kSquatter = kUser + 1;
  ASSERT_EQ(run({"ip", "netns", "exec", client_, "sysctl", "-qw", "net.ipv4.ip_local_port_range=40000 40015"}), 0);
  startService();
  struct stat folder {};
  ASSERT_EQ(::stat(flows().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 07777, 0711u) << "others may reach their own file but not list who has one";

  addPeer("oqsquat");
  const auto squatOutput = folder_ / "squat.txt";
  const pid_t squatter = spawn(asUser(peer("oqsquat", "squat", kServer4, 6000), kSquatter), squatOutput.string());
  ASSERT_GT(squatter, 0);
  ASSERT_TRUE(eventually([&] { return readFile(squatOutput).find("waiting") != std::string::npos; }));
  auto victim = asUser(peer("oqother", "udp-once", kServer4, 1000));
  victim.insert(victim.end(), {"--count", "10"});
  ASSERT_EQ(run(victim), 0);
  ::kill(squatter, SIGUSR1);
  ASSERT_TRUE(eventually([&] { return readFile(squatOutput).find("squatting 16") != std::string::npos; }))
      << readFile(squatOutput);
  // The service has read the flows twice over by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));

  const std::string listed = nettop(kSquatter);
  EXPECT_EQ(listed.find(kServer4), std::string::npos) << listed;
  EXPECT_EQ(listed.find("udp4"), std::string::npos) << listed;
  EXPECT_EQ(readFile(flows::userFlowsFile(flows(), kSquatter)).find(kServer4), std::string::npos);
  for (const auto& entry : std::filesystem::directory_iterator(flows())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == std::to_string(kUser)) << "a file of " << name << ": " << readFile(entry.path());
  }
  ::kill(squatter, SIGTERM);
  finish(squatter);
}

}  // namespace
}  // namespace oq::filter::testing
