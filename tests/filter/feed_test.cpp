// The flow feed: what the provider allows goes into the ledger, and subscribers receive their own
// user's counts once a tick. The platform's counts are canned; ticks come every 20 ms.
#include <gtest/gtest.h>

#include <thread>

#include "fake_platform.h"
#include "filter/feed_hub.h"

namespace oq::filter {
namespace {

using testing::FakeAsker;
using testing::FakeCounts;
using testing::FakePlatform;
using Json = nlohmann::json;

// Polls `done` every 2 ms and gives up after five seconds, returning false so callers can EXPECT
// the wait rather than hang on it.
template <class Done>
bool eventually(Done done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

struct Feed : ::testing::Test {
  void SetUp() override {
    // Set before startFilter, so each flow a test allows is counted, unless the test changes this
    // value itself.
    platform.configuration = Json{{"feedWanted", true}};
    provider->startFilter();
  }
  // An allowed flow of the process `name` (of `user`), told apart by its local port.
  Flow allow(const std::string& name, uint16_t port, uid_t user = 1000) {
    Flow flow = platform.flow(name);
    flow.localPort = port;
    {
      // Under the mutex because the hub, ticking every 20 ms, reads these same counts. The
      // pid-to-user entry is what lets a subscriber be sent only its own user's flows.
      std::lock_guard lock(counts.mutex);
      counts.users[platform.process(name).pid] = user;
    }
    EXPECT_EQ(platform.submit(*provider, flow), Verdict::allow);
    counts.count(flow, 0, 0);  // the kernel tracks what it allowed
    return flow;
  }
  // Parses a copy taken under the client's mutex, so the asserts that follow don't hold the lock
  // while the hub may still be delivering.
  std::vector<Json> received(FakeAsker& client) {
    std::lock_guard lock(client.mutex);
    std::vector<Json> payloads;
    for (const auto& each : client.received) payloads.push_back(Json::parse(each));
    return payloads;
  }
  // Waits for the next payload of `client`.
  Json next(FakeAsker& client, size_t seen) {
    // On timeout the failure is recorded and an empty Json is returned, instead of indexing past
    // the end.
    EXPECT_TRUE(eventually([&] { return received(client).size() > seen; })) << "no payload";
    auto all = received(client);
    return all.size() > seen ? all[seen] : Json();
  }
  // Waits until the counts were read twice more: what was posted to the feed before has been done,
  // and a tick has taken the counts since.
  void ticks() {
    auto reads = [&] {
      std::lock_guard lock(counts.mutex);
      return counts.reads;
    };
    const int before = reads();
    // Two reads, not one: the first may belong to a tick that was already under way before the
    // caller's change.
    EXPECT_TRUE(eventually([&] { return reads() >= before + 2; }));
  }

  FakePlatform platform;
  FakeCounts counts;
  Questions questions;
  // Approves every user, reads `counts` and ticks every 20 ms. It is declared before `provider`,
  // which is given its address, so it is built first and destroyed last.
  FeedHub hub{questions, [](uid_t) { return true; }, &counts, std::chrono::milliseconds(20)};
  std::shared_ptr<FilterDataProvider> provider = std::make_shared<FilterDataProvider>(platform, questions, &hub);
};

TEST_F(Feed, ASubscriberReceivesWhatItsUsersFlowsMovedSinceItSubscribed) {
  const Flow atlas = allow("Atlas", 1001);
  const Flow beacon = allow("Beacon", 1002, 1001);
  // Moved before anyone subscribes, so it becomes the baseline rather than something sent.
  counts.count(atlas, 500, 40);
  auto client = std::make_shared<FakeAsker>(1000);
  auto root = std::make_shared<FakeAsker>(0);
  ASSERT_TRUE(hub.subscribe(client));
  ASSERT_TRUE(hub.subscribe(root));
  ticks();
  EXPECT_TRUE(received(*client).empty()) << "bytes moved before the subscription are not sent";

  // Atlas grows from 500/40 to 1700/90, so the client expects 1200 out and 50 in. Beacon's 300
  // belongs to user 1001.
  counts.count(atlas, 1700, 90);
  counts.count(beacon, 300, 0);
  const Json payload = next(*client, 0);
  const Json atlasMoved = {{"processName", "Atlas"},     {"pid", platform.process("Atlas").pid},
                           {"localIp", "198.51.100.2"},  {"remoteIp", "203.0.113.5"},
                           {"remotePort", 443},          {"isUdp", false},
                           {"bytesOut", 1200},           {"bytesIn", 50}};
  EXPECT_EQ(payload, Json::array({atlasMoved})) << "another user's flow is not shown";
  ASSERT_TRUE(eventually([&] { return !received(*root).empty(); }));
  size_t rootSees = 0;
  // Root's two flows may come in one payload or be split across ticks, so the entries of all its
  // payloads are summed.
  for (const auto& each : received(*root)) rootSees += each.size();
  EXPECT_EQ(rootSees, 2u) << "root sees every user's flows";

  ticks();
  EXPECT_EQ(received(*client).size(), 1u) << "a tick with nothing new sends nothing";
}

TEST_F(Feed, ALaterSubscriberOfTheSameUserEndsTheEarlierOne) {
  const Flow atlas = allow("Atlas", 1001);
  auto first = std::make_shared<FakeAsker>(1000);
  auto other = std::make_shared<FakeAsker>(1001);
  auto second = std::make_shared<FakeAsker>(1000);
  hub.subscribe(first);
  hub.subscribe(other);
  hub.subscribe(second);
  ticks();
  counts.count(atlas, 10, 10);
  // Waiting for the second's payload also means all three subscriptions were handled.
  next(*second, 0);
  EXPECT_TRUE(first->invalidated);
  EXPECT_FALSE(other->invalidated) << "another user's subscription stays";
  EXPECT_TRUE(received(*first).empty());

  // Once the subscriber's connection ends, nothing more is sent to it.
  hub.connectionEnded(second);
  ticks();
  // Taken only after a tick, so anything in flight when the connection ended is already counted
  // before the comparison.
  const size_t before = received(*second).size();
  counts.count(atlas, 20, 20);
  ticks();
  EXPECT_EQ(received(*second).size(), before);
}

TEST_F(Feed, OnlyFlowsAllowedWhileTheFeedIsWantedAreCounted) {
  // Of the three settings only the boolean true counts: false and the string "yes" both leave
  // their flow out.
  platform.configuration = Json{{"feedWanted", false}};
  platform.now += 1.0;
  const Flow unwanted = allow("Atlas", 1001);
  platform.configuration = Json{{"feedWanted", "yes"}};
  platform.now += 1.0;
  const Flow wrongType = allow("Atlas", 1002);
  platform.configuration = Json{{"feedWanted", true}};
  platform.now += 1.0;
  const Flow wanted = allow("Atlas", 1003);
  auto client = std::make_shared<FakeAsker>(1000);
  hub.subscribe(client);
  ticks();
  // All three are Atlas flows to one endpoint, which share a ledger entry. Had all been counted,
  // bytesOut would read 300 instead of 100.
  for (const Flow& flow : {unwanted, wrongType, wanted}) counts.count(flow, 100, 100);
  const Json payload = next(*client, 0);
  ASSERT_EQ(payload.size(), 1u);
  EXPECT_EQ(payload[0]["bytesOut"], 100) << "one flow counted";
}

TEST_F(Feed, AFlowWhoseProcessWasNotSeenIsLookedUpByItsSocket) {
  Flow flow = platform.unownedFlow(1000);
  flow.localPort = 4000;
  {
    std::lock_guard lock(counts.mutex);
    // The owner comes from this lookup by local port 4000. That is why the payload names Cirrus
    // and pid 4242, though the platform has no process for the flow.
    counts.owners[4000] = {4242, "Cirrus", 1000};
  }
  EXPECT_EQ(platform.submit(*provider, flow), Verdict::allow);
  counts.count(flow, 0, 0);
  auto client = std::make_shared<FakeAsker>(1000);
  hub.subscribe(client);
  ticks();
  counts.count(flow, 70, 7);
  const Json payload = next(*client, 0);
  ASSERT_EQ(payload.size(), 1u);
  EXPECT_EQ(payload[0]["processName"], "Cirrus");
  EXPECT_EQ(payload[0]["pid"], 4242);
}

TEST_F(Feed, WithoutAPlatformNobodySubscribes) {
  // Built without counts or a tick interval, this hub has nothing to feed, so subscribe refuses.
  FeedHub bare(questions, [](uid_t) { return true; });
  EXPECT_FALSE(bare.subscribe(std::make_shared<FakeAsker>(1000)));
}

}  // namespace
}  // namespace oq::filter
