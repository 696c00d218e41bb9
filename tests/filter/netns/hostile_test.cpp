// What a hostile local user tries against the filter daemon, inside namespaces the tests make.
#include <signal.h>

#include "network.h"

namespace oq::filter::testing {
namespace {

std::vector<std::string> routed(std::vector<std::string> command) {
  command.push_back("--routing-header");
  return command;
}

TEST_F(Network, ProgramsWithHostileNamesAreBlockedByTheirRows) {
  struct Case {
    std::string file;
    std::string row;  // as App shows the name
  };
  const Case cases[] = {
      {"oq\nblocked", "oq_blocked"},
      {"a\n) R 9 9 9", "a_) R 9 9 9"},
      {"oq) S 1 2 (x", "oq) S 1 2 (x"},
      {"(oq  blocked(", "(oq  blocked("},
  };
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& c : cases) {
    addPeer(c.file);
    rows.push_back(c.row);
  }
  startFilter({{"blockedRows", rows}});
  for (const auto& c : cases) EXPECT_TRUE(blocked(c.file)) << c.row;
  EXPECT_EQ(arrived(), 0u);
  EXPECT_TRUE(reaches("oqother"));
}

TEST_F(Network, AUsersFlowWithoutAKnownProcessIsDroppedUntilItHasOne) {
  ::setenv("OQ_LOG_LEVEL", "debug", 1);  // the daemon logs each verdict
  startFilter({{"blockedRows", {"oqblocked"}}});
  // The daemon is held still until the socket is in flight, held by no process.
  const auto output = folder_ / "passed.txt";
  ::kill(filterPid_, SIGSTOP);
  const pid_t client = spawn(asUser(peer("oqother", "tcp-passed", kServer4, 6000)), output.string());
  const bool passed = eventually([&] { return readFile(output).find("passed") != std::string::npos; });
  ::kill(filterPid_, SIGCONT);
  ASSERT_TRUE(passed);
  ASSERT_TRUE(eventually([&] { return verdicts().size() == 1; })) << filterLog();
  EXPECT_EQ(verdicts()[0], "drop");
  EXPECT_EQ(arrived(), 0u);
  // Back with its process: the SYN sent again is judged again, and this program may connect.
  ::kill(client, SIGUSR1);
  EXPECT_EQ(finish(client, 8000), 0);
  EXPECT_TRUE(arrivedEventually(1));

  // A datagram whose socket is closed before the daemon looks: a user's is dropped, root's passes.
  ::kill(filterPid_, SIGSTOP);
  const int userSent = run(asUser(peer("oqother", "udp-once", kServer4, 0)));
  const int rootSent = run(peer("oqother", "udp-once", kServer4, 0));
  ::kill(filterPid_, SIGCONT);
  EXPECT_EQ(userSent, 0);
  EXPECT_EQ(rootSent, 0);
  ASSERT_TRUE(eventually([&] { return verdicts().size() >= 4; })) << filterLog();
  const auto all = verdicts();
  EXPECT_EQ(std::vector<std::string>(all.end() - 2, all.end()), (std::vector<std::string>{"drop", "allow"}));
  EXPECT_TRUE(arrivedEventually(1, "udp"));
}

TEST_F(Network, ASocketLeftToAChildIsJudgedByTheChild) {
  startFilter({{"blockedRows", {"oqblocked"}}});
  const auto second = folder_ / "second.txt";
  const pid_t server = spawn({"ip", "netns", "exec", server_, (folder_ / "oqother").string(), "serve", "8081", "30"},
                             second.string());
  ASSERT_TRUE(eventually([&] { return readFile(second).find("ready") != std::string::npos; }));
  // oqother sends, then ends and leaves its socket to a child that runs oqblocked, which sends to
  // another port: first while the parent has not been reaped yet, then after. The child keeps the
  // socket a while after it gave up, so that even a datagram the daemon comes to late is judged
  // while its sender still holds the socket (root's datagram from a socket gone passes).
  for (const bool reaped : {false, true}) {
    SCOPED_TRACE(reaped ? "parent reaped" : "parent not reaped");
    auto command = peer("oqother", "udp-inherited", kServer4, 3000);
    command.insert(command.end(), {"then", (folder_ / "oqblocked").string(), "udp-held", kServer4, "8081", "700",
                                   "--linger", "1500"});
    const auto output = folder_ / "held.txt";
    const pid_t parent = spawn(command, output.string());
    if (reaped) {
      EXPECT_EQ(finish(parent), 0);
    }
    EXPECT_TRUE(eventually([&] { return readFile(output).find("held: ") != std::string::npos; }, 5000));
    EXPECT_NE(readFile(output).find("held: no answer"), std::string::npos);
    if (!reaped) {
      EXPECT_EQ(finish(parent), 0);
    }
  }
  EXPECT_EQ(readFile(second).find("udp"), std::string::npos) << filterLog();
  ::kill(server, SIGKILL);
  finish(server);
}

TEST_F(Network, ExtensionHeadersCannotHideAConnection) {
  startFilter({{"blockedRows", {"oqblocked"}}});
  // Out of the machine, with a 104-byte routing header that any program may set.
  EXPECT_NE(run(routed(peer("oqblocked", "tcp", kServer6, 700))), 0);
  EXPECT_NE(run(routed(peer("oqblocked", "udp", kServer6, 700))), 0);
  EXPECT_EQ(arrived(), 0u);
  EXPECT_EQ(arrived("udp"), 0u);
  EXPECT_EQ(run(routed(peer("oqother", "tcp", kServer6, 3000))), 0);

  // Into a blocked program listening here.
  const auto output = folder_ / "listener.txt";
  const pid_t listener =
      spawn({"ip", "netns", "exec", client_, (folder_ / "oqblocked").string(), "serve", "8081", "30"}, output.string());
  ASSERT_TRUE(eventually([&] { return readFile(output).find("ready") != std::string::npos; }));
  auto inbound = [&](bool withHeader) {
    std::vector<std::string> command{"ip", "netns", "exec", server_, (folder_ / "oqother").string(), "tcp",
                                     "2001:db8::1", "8081", "700"};
    return run(withHeader ? routed(command) : command);
  };
  EXPECT_NE(inbound(false), 0);
  EXPECT_NE(inbound(true), 0);
  ::kill(listener, SIGKILL);
  finish(listener);
  EXPECT_EQ(readFile(output).find("tcp"), std::string::npos);
}

TEST_F(Network, AProgramStartedByAnAllowedProcessIsJudgedForItself) {
  startFilter({{"blockedRows", {"oqblocked"}}});
  // One process: it connects as oqother, then runs oqblocked (execve), which connects again.
  auto command = peer("oqother", "tcp", kServer4, 3000);
  const auto then = peer("oqblocked", "tcp", kServer4, 700);
  command.push_back("then");
  command.insert(command.end(), then.begin() + 4, then.end());
  EXPECT_NE(run(command), 0);
  EXPECT_TRUE(arrivedEventually(1));
}

TEST_F(Network, EveryProtocolAUserCanSendOnIsJudged) {
  startFilter({{"blockedRows", {"oqblocked"}}});
  for (const char* kind : {"ping", "udplite"}) {
    for (const char* address : {kServer4, kServer6}) {
      SCOPED_TRACE(std::string(kind) + " to " + address);
      EXPECT_TRUE(blocked("oqblocked", kind, address));
      EXPECT_TRUE(run(asUser(peer("oqblocked", kind, address, 700))) != 0);
      EXPECT_TRUE(reaches("oqother", kind, address));
      EXPECT_TRUE(run(asUser(peer("oqother", kind, address, 3000))) == 0);
    }
  }
  EXPECT_TRUE(arrivedEventually(4, "udplite"));
}

// A user's program sends 9,000 datagrams from 33 sockets, all of them held behind one question that
// is never answered: they would fill the kernel's one queue for the whole machine. Root's and
// another user's connections go on being judged and made meanwhile, and the question still holds
// what it may hold until it is answered.
TEST_F(AskingNetwork, OneUsersHeldPacketsCannotFillTheQueueEveryoneShares) {
  startFilter({{"askNew", true}, {"allowedRows", {"oqother"}}});
  listen();
  const auto output = folder_ / "flood.txt";
  auto flood = asUser(peer("oqasked", "udp-flood", kServer4, 20000));
  flood.insert(flood.end(), {"--count", "9000"});
  const pid_t flooder = spawn(flood, output.string());
  ASSERT_TRUE(eventually([&] { return readFile(output).find("sent") != std::string::npos; }, 10000));
  ASSERT_TRUE(pumpUntil([&] { return !asked.empty(); })) << filterLog();
  EXPECT_TRUE(reaches("oqother")) << "root's connection";
  EXPECT_TRUE(run(asUser(peer("oqother", "tcp", kServer4, 3000), kUser + 1)) == 0) << "another user's connection";
  EXPECT_EQ(arrived("udp"), 0u) << "the question still holds the datagrams";
  EXPECT_NE(filterLog().find("the most one user may have held"), std::string::npos) << filterLog();

  ASSERT_TRUE(host->answer("oqasked", true));
  EXPECT_TRUE(eventually([&] { return arrived("udp") > 0; }));
  EXPECT_LE(arrived("udp"), 1024u);
  ::kill(flooder, SIGKILL);
  finish(flooder);
}

// How much memory a process holds (its resident set), in bytes.
size_t residentBytes(pid_t pid) {
  std::istringstream lines(readFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
}

TEST_F(AskingNetwork, AFloodOfAnswersLeavesTheDaemonSmallAndItsLogShort) {
#if defined(__SANITIZE_ADDRESS__)
  // The address sanitizer keeps freed memory for a while: only the log can be checked, and a
  // smaller flood does.
  constexpr bool kMemoryCounts = false;
  constexpr int kRows = 3'000;
  constexpr int kHugeRows = 2;
#else
  constexpr bool kMemoryCounts = true;
  constexpr int kRows = 30'000;
  constexpr int kHugeRows = 10;
#endif
  startFilter({{"askNew", true}});
  listen();
  const size_t before = residentBytes(filterPid_);
  // 30 MB of answers for rows as long as rows get, and 10 MB of rows no process name can have.
  for (int i = 0; i < kRows; ++i) ASSERT_TRUE(host->answer(std::to_string(i) + std::string(994, 'r'), true));
  for (int i = 0; i < kHugeRows; ++i) ASSERT_TRUE(host->answer(std::to_string(i) + std::string(1'000'000, 'h'), false));
  // Answered in order: once this is, every answer before it was taken in.
  bool listening = false;
  host->listenForQuestions([&](bool value) { listening = value; });
  ASSERT_TRUE(pumpUntil([&] { return listening; }, 60'000));
  const size_t after = residentBytes(filterPid_);
  if (kMemoryCounts) {
    EXPECT_LT(after, before + (16u << 20)) << before << " bytes before, " << after << " after";
  }
  std::istringstream lines(filterLog());
  size_t longest = 0;
  for (std::string line; std::getline(lines, line);) longest = std::max(longest, line.size());
  EXPECT_LT(longest, 300u);
}

}  // namespace
}  // namespace oq::filter::testing
