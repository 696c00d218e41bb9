// The filter daemon on a real network, inside namespaces the tests make themselves.
#include <algorithm>
#include <random>

#include "network.h"

namespace oq::filter::testing {
namespace {

TEST_F(Network, ABlockedAppCannotConnectWhileOthersCan) {
  startFilter({{"blockedRows", {"oqblocked"}}});
  EXPECT_TRUE(blocked("oqblocked"));
  EXPECT_EQ(arrived(), 0u) << "no SYN of a blocked app reaches the server";
  EXPECT_TRUE(reaches("oqother"));
  EXPECT_TRUE(blocked("oqblocked", "tcp", kServer6));
  EXPECT_TRUE(reaches("oqother", "tcp", kServer6));
  EXPECT_TRUE(arrivedEventually(2));

  EXPECT_TRUE(blocked("oqblocked", "udp"));
  EXPECT_EQ(arrived("udp"), 0u);
  EXPECT_TRUE(reaches("oqother", "udp"));
  EXPECT_TRUE(reaches("oqother", "udp", kServer6));
}

TEST_F(AskingNetwork, ANewAppIsHeldUntilTheHostAnswers) {
  startFilter({{"askNew", true}});
  listen();

  // Three connections of one new app: one question, all three held.
  std::vector<pid_t> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(startTcp("oqasked"));
  ASSERT_TRUE(pumpUntil([&] { return !asked.empty(); }));
  EXPECT_EQ(asked[0]["row"], "oqasked");
  EXPECT_EQ(asked[0]["remoteIp"], kServer4);
  EXPECT_EQ(asked[0]["port"], 8080);
  pumpUntil([] { return false; }, 500);
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_EQ(arrived(), 0u) << "held connections must not leak while the question is open";

  host->answer("oqasked", true);
  for (pid_t client : clients) EXPECT_EQ(finish(client), 0);
  EXPECT_TRUE(arrivedEventually(3));
  // Answered once: later connections of that app go without a question.
  EXPECT_TRUE(reaches("oqasked"));
  EXPECT_EQ(asked.size(), 1u);

  // "block" drops the held connection and the app's later ones.
  pid_t held = startTcp("oqblocked", 1500);
  ASSERT_TRUE(pumpUntil([&] { return asked.size() == 2; }));
  host->answer("oqblocked", false);
  EXPECT_NE(finish(held), 0);
  EXPECT_TRUE(blocked("oqblocked"));
  EXPECT_TRUE(arrivedEventually(4));
}

TEST_F(AskingNetwork, HeldConnectionsGoThroughWhenTheHostLeaves) {
  startFilter({{"askNew", true}});
  listen();
  pid_t client = startTcp("oqother");
  ASSERT_TRUE(pumpUntil([&] { return !asked.empty(); }));
  EXPECT_EQ(arrived(), 0u);
  host.reset();
  EXPECT_EQ(finish(client), 0);
  EXPECT_TRUE(arrivedEventually(1));
}

TEST_F(AskingNetwork, PacketsSentAgainJoinTheHeldFlow) {
  ::setenv("OQ_LOG_LEVEL", "debug", 1);  // the daemon logs each new flow
  startFilter({{"askNew", true}});
  listen();
  // The client sends its datagram again every 250 ms from the same socket: one flow, held whole.
  pid_t client = spawn(peer("oqasked", "udp", kServer4, 5000));
  ASSERT_TRUE(pumpUntil([&] { return !asked.empty(); }));
  pumpUntil([] { return false; }, 1000);
  auto flows = [&] {
    std::istringstream lines(filterLog());
    size_t count = 0;
    for (std::string line; std::getline(lines, line);) count += line.find("debug: flow ") != std::string::npos;
    return count;
  };
  EXPECT_EQ(flows(), 1u) << filterLog();
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_EQ(arrived("udp"), 0u);
  host->answer("oqasked", true);
  EXPECT_EQ(finish(client), 0);
  EXPECT_TRUE(eventually([&] { return arrived("udp") >= 1; }));
}

TEST_F(Network, NothingOfTheFilterRemainsAfterItStopsOrCrashes) {
  startFilter({{"blockedRows", {"oqblocked"}}});
  EXPECT_TRUE(reaches("oqother"));
  EXPECT_GT(markedConnections(), 0u);
  stopFilter(SIGTERM);
  EXPECT_FALSE(rulesPresent());
  EXPECT_EQ(markedConnections(), 0u);
  EXPECT_TRUE(reaches("oqblocked"));

  startFilter({{"blockedRows", {"oqblocked"}}});
  stopFilter(SIGKILL);
  EXPECT_TRUE(rulesPresent()) << "a crash leaves the rules";
  // With nobody reading the queue, traffic still flows.
  EXPECT_TRUE(reaches("oqblocked"));
  startFilter({{"blockedRows", {"oqblocked"}}});
  EXPECT_TRUE(blocked("oqblocked"));
  stopFilter(SIGTERM);
  EXPECT_FALSE(rulesPresent());
  EXPECT_TRUE(reaches("oqblocked"));
}

// The service may stop the daemon at any moment of its start, as a loaded machine stretches it:
// whatever start-up had put in place goes with the daemon, within the service's grace.
TEST_F(Network, AStopAtAnyMomentOfStartUpLeavesNoRule) {
  const nlohmann::json vendor{{"blockedRows", {"oqblocked"}}};
  const auto begin = std::chrono::steady_clock::now();
  startFilter(vendor);
  const auto startUp =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begin).count();
  stopFilter();
  ASSERT_FALSE(rulesPresent());
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  // Moments from before the daemon runs to after its rules are in.
  std::uniform_int_distribution<long> moment(0, std::max(20000L, static_cast<long>(startUp) * 5 / 4));
  for (int run = 0; run < 50; ++run) {
    const long at = moment(random);
    launchFilter(vendor);
    std::this_thread::sleep_for(std::chrono::microseconds(at));
    ::kill(filterPid_, SIGTERM);
    const int status = finish(filterPid_);
    filterPid_ = -1;
    const std::string context = "stopped " + std::to_string(at) + " µs into a start of " + std::to_string(startUp) +
                                " µs (seed " + std::to_string(seed) + "):\n" + filterLog();
    ASSERT_NE(status, -1) << "the filter did not stop; " << context;
    // Ended by the signal itself only before it could install anything.
    EXPECT_TRUE(status == 0 || status == 128 + SIGTERM) << status << "; " << context;
    ASSERT_FALSE(rulesPresent()) << context;
  }
}

}  // namespace
}  // namespace oq::filter::testing
