/*
 * Tests the filter's data provider against a fake platform. The fixture builds a FakePlatform,
 * whose configuration field is what the provider reads as vendor configuration, and a Questions
 * object that FakeAskers connect to. A provider shared pointer is built on both. Tests set a
 * configuration, start the filter, submit flows through the platform and check the verdict (allow,
 * drop or pause), the enforced answers and the cache sizes. A configuration change is only seen on
 * a new flow once the fake clock has moved a second, so each configure after start is followed by
 * later().
 */
#include <gtest/gtest.h>

#include "fake_platform.h"
#include "log/log.h"

namespace oq::filter {
namespace {

using testing::FakeAsker;
using testing::FakePlatform;
using Json = nlohmann::json;

// Members initialise in declaration order, so platform and questions must stay declared above
// provider, which is built from both.
struct Provider : ::testing::Test {
  // Replaces the whole vendor configuration. The provider picks it up at start, or on the first
  // flow a second or more after its last read.
  void configure(Json vendor) { platform.configuration = std::move(vendor); }
  // The configuration in place here is read at once: in
  // ReadsTheConfigurationAtMostOnceASecondOnANewFlow the rows set before start hold until the
  // clock moves a full second.
  void start() { provider->startFilter(); }
  // Moves the clock far enough for the next flow to re-read the configuration.
  void later() { platform.now += 1.0; }

  FakePlatform platform;
  Questions questions;
  std::shared_ptr<FilterDataProvider> provider = std::make_shared<FilterDataProvider>(platform, questions);
};

// Three ways a row matches: equal names, a process whose name maps to that row (a helper under its
// app, system daemons under "Linux"), and a row of at least 15 characters that prefixes the name.
// Example: "Atlas Viewer He" has 15 characters and matches; "Atlas Viewer H" has 14 and does not.
TEST(MatchRule, ComparesRowsWithNamesTheirRowsAndLongPrefixes) {
  struct Case {
    const char* row;
    const char* process;
    bool matches;
  };
  // Lengths count characters, not bytes: "Ä" takes two bytes, so the 15-character row is 16 bytes
  // long and still matches. Spaces, tabs and Unicode space separators are trimmed from the process
  // name, but a line break is not, and case counts.
  const Case cases[] = {
      {"Atlas Viewer", "Atlas Viewer", true},
      {"Atlas Viewer", "Atlas Viewer Helper (Renderer)", true},
      {"Atlas Viewer He", "Atlas Viewer Helper (GPU)", true},  // 15 characters: prefix of the name
      {"Atlas Viewer H", "Atlas Viewer Helper (GPU)", false},  // 14 characters: no prefix match
      {"Linux", "systemd-timesyncd", true},
      {"Linux", "wpa_supplicant", true},
      {"macOS", "mDNSResponder", false},  // a row stored by an older build names no daemon now
      {"macOS", "macOS", true},
      {"Long Process Nam", "  Long Process Name", true},  // prefix of the row only
      {"Atlas Viewer", " \tAtlas Viewer\t ", true},            // spaces and tabs are trimmed
      {"Atlas Viewer", "Atlas Viewer\n", false},               // a line break is kept
      {"Atlas Viewer", "\xC2\xA0" "Atlas Viewer\xE3\x80\x80", true},  // so are other space separators
      {"\xC3\x84tlas Viewer He", "\xC3\x84tlas Viewer Helper (GPU)", true},  // 15 characters, 16 bytes
      {"\xC3\x84tlas Viewer H", "\xC3\x84tlas Viewer Helper (GPU)", false},  // 14 characters, 15 bytes
      {"atlas viewer", "Atlas Viewer", false},                 // case matters
      {"Atlas", "Atlas Viewer", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FilterDataProvider::matches(c.row, c.process), c.matches) << c.row << " / " << c.process;
  }
}

TEST(IsLocal, RecognisesLocalAddressesByText) {
  for (const char* local : {"10.1.2.3", "192.168.0.10", "172.20.0.1", "169.254.1.1", "127.0.0.1", "0.0.0.0",
                            "224.0.0.251", "255.255.255.255", "::1", "::", "fe80::1", "FE80::1", "fd12::1",
                            "ff02::fb", "::ffff:192.168.1.1", "10..1.2.3", "+10.1.2.3"}) {
    EXPECT_TRUE(FilterDataProvider::isLocal(local)) << local;
  }
  for (const char* remote : {"172.32.0.1", "169.253.1.1", "::ffff:8.8.8.8", "8.8.8.8", "2001:db8::1",
                             "198.51.100.7", "example.com", "10.1.2", "10.1.2.3.4", ""}) {
    EXPECT_FALSE(FilterDataProvider::isLocal(remote)) << remote;
  }
  // address drops an IPv6 zone suffix after '%'; empty text stays empty.
  EXPECT_EQ(FilterDataProvider::address("fe80::1%eth0"), "fe80::1");
  EXPECT_EQ(FilterDataProvider::address(""), "");
}

// A row that is both blocked and allowed is dropped, with askNew on, so the block is checked
// first. It also applies to inbound flows, which asking skips.
TEST_F(Provider, DropsBlockedRowsBeforeAnythingElse) {
  configure({{"blockedRows", {"Atlas Viewer"}}, {"allowedRows", {"Atlas Viewer"}}, {"askNew", true}});
  start();
  EXPECT_EQ(platform.submit(*provider, platform.flow("Atlas Viewer Helper (Renderer)")), Verdict::drop);
  EXPECT_EQ(platform.submit(*provider, platform.flow("Other")), Verdict::allow);
  // Inbound and local flows of a blocked process are dropped too; only asking looks at them.
  Flow inbound = platform.flow("Atlas Viewer", "10.0.0.1");
  inbound.outbound = false;
  EXPECT_EQ(platform.submit(*provider, inbound), Verdict::drop);
}

// Null, an array, values of the wrong type and a row list holding a number are each treated as no
// configuration. None of them is used in part: ["Atlas", 3] blocks nothing, and askNew stays
// false.
TEST_F(Provider, BadOrMissingConfigurationMeansTheDefaults) {
  for (const Json& vendor : {Json(), Json::array(), Json{{"blockedRows", "Atlas"}, {"askNew", "yes"}},
                             Json{{"blockedRows", {"Atlas", 3}}, {"askNew", 1}}}) {
    configure(vendor);
    later();
    EXPECT_EQ(platform.submit(*provider, platform.flow("Atlas")), Verdict::allow) << vendor.dump();
    EXPECT_TRUE(provider->blocked().empty());
    EXPECT_FALSE(provider->askNew());
  }
  // An absent configuration also means the defaults.
  platform.configuration.reset();
  later();
  EXPECT_EQ(platform.submit(*provider, platform.flow("Atlas")), Verdict::allow);
}

// The second boundary is inclusive: at 0.999 s the old empty rows still allow Atlas, and at
// exactly 1.0 s the new rows are read and it is dropped.
TEST_F(Provider, ReadsTheConfigurationAtMostOnceASecondOnANewFlow) {
  configure({{"blockedRows", Json::array()}});
  start();
  configure({{"blockedRows", {"Atlas"}}});
  platform.now += 0.999;
  EXPECT_EQ(platform.submit(*provider, platform.flow("Atlas")), Verdict::allow);
  platform.now += 0.001;
  EXPECT_EQ(platform.submit(*provider, platform.flow("Atlas")), Verdict::drop);
}

// Shows which configuration changes empty the ask cache. Changing only blocked rows, or rewriting
// the same configuration, keeps it. Changing allowed rows or the ask flag empties it.
TEST_F(Provider, WhatEachConfigurationChangeForgets) {
  auto asker = std::make_shared<FakeAsker>();
  questions.connected(asker);
  configure({{"askNew", true}, {"blockedRows", Json::array()}});
  start();
  // "Quiet" is allowed, so it is cached as not to be asked about; "Chatty" gets an answer.
  configure({{"askNew", true}, {"allowedRows", {"Quiet"}}});
  later();
  platform.submit(*provider, platform.flow("Quiet"));
  EXPECT_TRUE(asker->asked().empty());
  auto chatty = platform.flow("Chatty");
  EXPECT_EQ(platform.submit(*provider, chatty), Verdict::pause);
  // Root (user 0) denies the paused flow, so the platform enforces a single drop on it.
  questions.answer(0, "Chatty", false);
  EXPECT_EQ(platform.enforced(chatty.id), std::vector<Verdict>{Verdict::drop});

  struct Step {
    const char* what;
    Json vendor;
    bool askCacheKept;
  };
  const Step steps[] = {
      {"blocked rows alone", {{"askNew", true}, {"allowedRows", {"Quiet"}}, {"blockedRows", {"Chatty"}}}, true},
      {"same again", {{"askNew", true}, {"allowedRows", {"Quiet"}}, {"blockedRows", {"Chatty"}}}, true},
      {"allowed rows", {{"askNew", true}, {"allowedRows", {"Other"}}}, false},
      {"ask flag, row settled by a block", {{"askNew", false}, {"blockedRows", {"Chatty"}}}, false},
  };
  for (const auto& step : steps) {
    const size_t cached = provider->askCacheSize();
    configure(step.vendor);
    later();
    platform.submit(*provider, platform.flow("Unrelated", "127.0.0.1"));
    // A step counts as keeping the cache only if the cache held something before it, so an already
    // empty cache cannot pass as kept.
    EXPECT_EQ(provider->askCacheSize() == cached && cached > 0, step.askCacheKept) << step.what;
  }
  // The answer to "Chatty" was forgotten when its row was settled, so it is asked about again.
  configure({{"askNew", true}});
  later();
  EXPECT_EQ(platform.submit(*provider, platform.flow("Chatty")), Verdict::pause);
  EXPECT_EQ(asker->asked().size(), 2u);
}

// An earlier allow is not pinned to the process: the next flow after a configuration change is
// judged again.
TEST_F(Provider, BlockingAnAppDropsTheNextFlowOfAProcessAlreadyJudgedNotBlocked) {
  configure({{"blockedRows", {"Other"}}});
  start();
  const ProcessRef app = platform.process("App");
  EXPECT_EQ(platform.submit(*provider, platform.flow(app)), Verdict::allow);
  configure({{"blockedRows", {"Other", "App"}}});
  later();
  EXPECT_EQ(platform.submit(*provider, platform.flow(app)), Verdict::drop);
}

// Root blocks Atlas; user 1001 has rules of their own that block Beacon; the entry of 1002 is not a
// rule set and the key "01003" names no user, so both count as having none.
TEST_F(Provider, EachUsersRulesJudgeTheirOwnProcessesAndRootsJudgeEveryoneElses) {
  const Json users = {{"1001", {{"blockedRows", {"Beacon"}}}}, {"1002", "not rules"},
                      {"01003", {{"blockedRows", {"Atlas", "Beacon"}}}}};
  configure({{"blockedRows", {"Atlas"}}, {"userRules", users}});
  start();
  struct Case {
    uid_t user;
    Verdict atlas;
    Verdict beacon;
  };
  // Users without rules of their own (0, 100, 1000, and 1002 and 1003 through their bad entries)
  // follow root: Atlas is dropped and Beacon allowed. User 1001's rules replace root's entirely,
  // so Atlas passes for them.
  const Case cases[] = {{0, Verdict::drop, Verdict::allow},    {100, Verdict::drop, Verdict::allow},
                        {1000, Verdict::drop, Verdict::allow}, {1001, Verdict::allow, Verdict::drop},
                        {1002, Verdict::drop, Verdict::allow}, {1003, Verdict::drop, Verdict::allow}};
  for (const auto& c : cases) {
    EXPECT_EQ(platform.submit(*provider, platform.flowOf("Atlas", c.user)), c.atlas) << c.user;
    EXPECT_EQ(platform.submit(*provider, platform.flowOf("Beacon", c.user)), c.beacon) << c.user;
  }
  // A socket whose process is unknown is judged by the rules of the socket's user.
  configure({{"blockedRows", Json::array()}, {"userRules", users}});
  later();
  // User 1001 has a block, so their flow with no known process is dropped. User 1000 follows root,
  // which now blocks nothing, so theirs passes.
  EXPECT_EQ(platform.submit(*provider, platform.unownedFlow(1001)), Verdict::drop);
  EXPECT_EQ(platform.submit(*provider, platform.unownedFlow(1000)), Verdict::allow);

  // A change of one user's rules reaches a process already judged; once 1001 has no rules of their
  // own, root's judge them too.
  const Flow beacon = platform.flowOf("Beacon", 1001);
  EXPECT_EQ(platform.submit(*provider, beacon), Verdict::drop);
  configure({{"blockedRows", {"Atlas"}}, {"userRules", {{"1001", {{"blockedRows", Json::array()}}}}}});
  later();
  // owner gives the flow's process, so this is a later flow of the already judged Beacon process,
  // now allowed by 1001's emptied rules.
  EXPECT_EQ(platform.submit(*provider, platform.flow(*platform.owner(beacon))), Verdict::allow);
  const Flow atlas = platform.flowOf("Atlas", 1001);
  EXPECT_EQ(platform.submit(*provider, atlas), Verdict::allow);
  configure({{"blockedRows", {"Atlas"}}});
  later();
  EXPECT_EQ(platform.submit(*provider, platform.flow(*platform.owner(atlas))), Verdict::drop);
}

// Root and user 1001 each have an asker. Root's Trusted flow is paused because Trusted is allowed
// only in 1001's rules.
TEST_F(Provider, AUsersAskFlagAndAllowedRowsAreTheirOwnAndSettleOnlyTheirAnswers) {
  auto root = std::make_shared<FakeAsker>();
  auto user = std::make_shared<FakeAsker>(1001);
  questions.connected(root);
  questions.connected(user);
  configure({{"askNew", true}, {"userRules", {{"1001", {{"askNew", true}, {"allowedRows", {"Trusted"}}}}}}});
  start();
  EXPECT_EQ(platform.submit(*provider, platform.flowOf("Trusted", 1001)), Verdict::allow);
  EXPECT_EQ(platform.submit(*provider, platform.flowOf("Trusted", 0)), Verdict::pause);
  questions.answer(0, "Chatty", false);
  questions.answer(1001, "Chatty", false);
  // Root allows Chatty from now on: root's answer goes, the user's stays.
  configure({{"askNew", true}, {"allowedRows", {"Chatty"}},
             {"userRules", {{"1001", {{"askNew", true}, {"allowedRows", {"Trusted"}}}}}}});
  later();
  EXPECT_EQ(platform.submit(*provider, platform.flowOf("Chatty", 0)), Verdict::allow);
  // Root's new allowed row clears only root's answer about Chatty; 1001's deny still drops their
  // flow.
  EXPECT_EQ(platform.submit(*provider, platform.flowOf("Chatty", 1001)), Verdict::drop);
  // The user switches asking off: their new apps go unasked, root's are still asked about.
  configure({{"askNew", true}, {"userRules", {{"1001", {{"askNew", false}}}}}});
  later();
  EXPECT_EQ(platform.submit(*provider, platform.flowOf("Newcomer", 1001)), Verdict::allow);
  EXPECT_EQ(platform.submit(*provider, platform.flowOf("Newcomer", 0)), Verdict::pause);
  EXPECT_EQ(user->asked().size(), 0u);
  // Root was asked twice, about Trusted and Newcomer. The user's asker got no question: their
  // Trusted row allowed, their Chatty answer was given directly, and their Newcomer went unasked.
  EXPECT_EQ(root->asked().size(), 2u);
}

// The drop cache holds one entry per process and is never trimmed in part.
TEST_F(Provider, DecisionsAreCachedPerProcessAndTheCachesEmptyWhole) {
  configure({{"blockedRows", {"Blocked"}}});
  start();
  for (int i = 0; i < 4097; ++i) platform.submit(*provider, platform.flow(platform.process("App " + std::to_string(i))));
  EXPECT_EQ(provider->dropCacheSize(), 4097u);
  const int lookups = platform.nameLookups;
  platform.submit(*provider, platform.flow("App 7"));
  // The flow of "App 7" needs no name lookup, so the earlier decision served it.
  EXPECT_EQ(platform.nameLookups, lookups);  // answered from the cache
  platform.submit(*provider, platform.flow("Blocked"));
  // With 4097 entries already held, storing a new process empties the whole cache first, leaving
  // only that entry.
  EXPECT_EQ(provider->dropCacheSize(), 1u);  // emptied before the new entry was stored
}

// A cached verdict belongs to the process id, its start time and its program together. Pid 4242
// started again at another time does not keep the drop, and 5151 does not keep the allow.
TEST_F(Provider, NeitherAReusedProcessIdNorANewProgramInheritsTheEarlierProgramsVerdict) {
  configure({{"blockedRows", {"Blocked"}}, {"askNew", true}, {"allowedRows", {"Trusted"}}});
  start();
  auto asker = std::make_shared<FakeAsker>();
  questions.connected(asker);
  EXPECT_EQ(platform.submit(*provider, platform.flow(platform.process("Blocked", 4242, 10))), Verdict::drop);
  EXPECT_EQ(platform.submit(*provider, platform.flow(platform.process("Innocent", 4242, 20))), Verdict::pause);
  EXPECT_EQ(platform.submit(*provider, platform.flow(platform.process("Trusted", 5151, 10))), Verdict::allow);
  EXPECT_EQ(platform.submit(*provider, platform.flow(platform.process("Newcomer", 5151, 30))), Verdict::pause);
  // The same process (id and start time) after it started another program.
  EXPECT_EQ(platform.submit(*provider, platform.flow(platform.process("Other", 6161, 10))), Verdict::pause);
  EXPECT_EQ(platform.submit(*provider, platform.flow(platform.process("Blocked", 6161, 10))), Verdict::drop);
  EXPECT_EQ(platform.submit(*provider, platform.flow(platform.process("Trusted", 7171, 10))), Verdict::allow);
  EXPECT_EQ(platform.submit(*provider, platform.flow(platform.process("Newcomer", 7171, 10))), Verdict::pause);
}

// A user's flow whose process cannot be known is dropped while any block exists or asking is on.
// Asking lets local addresses through, but a block does not. Uid 999, root and kernel flows with
// no uid pass. No case asks anyone.
TEST_F(Provider, AUsersFlowWhoseProcessIsUnknownIsDroppedWhileAnythingIsGuarded) {
  auto asker = std::make_shared<FakeAsker>();
  questions.connected(asker);
  enum Kind { noOwner, ownerGone, unreadable };
  struct Case {
    const char* what;
    Json vendor;
    Kind kind;
    std::optional<uint32_t> uid;
    Verdict verdict;
    const char* remote = "203.0.113.5";
  };
  const Json blocking{{"blockedRows", {"Blocked"}}};
  const Json asking{{"askNew", true}};
  const Case cases[] = {
      {"nothing guarded", Json::object(), noOwner, 60000, Verdict::allow},
      {"a block, a user", blocking, noOwner, 1000, Verdict::drop},
      {"a block, a user, a process gone", blocking, ownerGone, 1000, Verdict::drop},
      {"a block, a user, ports unread", blocking, unreadable, 60000, Verdict::drop},
      {"a block, a user, a local address", blocking, noOwner, 60000, Verdict::drop, "10.0.0.1"},
      {"a block, a system user", blocking, noOwner, 999, Verdict::allow},
      {"a block, root", blocking, noOwner, 0, Verdict::allow},
      {"a block, the kernel", blocking, noOwner, std::nullopt, Verdict::allow},
      {"asking, a user", asking, noOwner, 1000, Verdict::drop},
      {"asking, a user, a process gone", asking, ownerGone, 60000, Verdict::drop},
      {"asking, a user, ports unread", asking, unreadable, 60000, Verdict::drop},
      {"asking, a user, a local address", asking, noOwner, 60000, Verdict::allow, "10.0.0.1"},
      {"asking, a system user", asking, noOwner, 999, Verdict::allow},
      {"asking, the kernel", asking, unreadable, std::nullopt, Verdict::allow},
  };
  for (const auto& c : cases) {
    configure(c.vendor);
    later();
    Flow flow = platform.unownedFlow(c.uid, c.remote);
    if (c.kind == ownerGone) {
      // A process the platform cannot name, given the case's uid.
      flow = platform.flow(ProcessRef{9999, 1, "/opt/gone"}, c.remote);  // no name to read
      flow.uid = c.uid;
    }
    // Without endpoints the flow's ports cannot be read.
    if (c.kind == unreadable) flow.endpoints.reset();
    EXPECT_EQ(platform.submit(*provider, flow), c.verdict) << c.what;
  }
  EXPECT_TRUE(asker->asked().empty());
}

// Only outbound socket flows with endpoints, a known process and a non-local remote are asked
// about. Inbound, packet, bare, local and unowned flows all pass unasked, while an IPv4-mapped
// public address is asked.
TEST_F(Provider, AsksOnlyAboutOutboundSocketFlowsToRemoteAddresses) {
  configure({{"askNew", true}});
  start();
  auto asker = std::make_shared<FakeAsker>();
  questions.connected(asker);
  Flow inbound = platform.flow("Inbound");
  inbound.outbound = false;
  Flow packet = platform.flow("Packet");
  packet.socket = false;
  Flow noEndpoints = platform.flow("Bare");
  noEndpoints.endpoints.reset();
  Flow unowned;
  unowned.id = 999;
  unowned.endpoints = Endpoints{"", "203.0.113.9", 80};
  for (const Flow& flow : {inbound, packet, noEndpoints, platform.flow("Local", "fd12::1"), unowned}) {
    EXPECT_EQ(platform.submit(*provider, flow), Verdict::allow) << flow.id;
  }
  EXPECT_TRUE(asker->asked().empty());
  EXPECT_EQ(platform.submit(*provider, platform.flow("Remote", "::ffff:8.8.8.8")), Verdict::pause);
}

// With no asker connected, a new app passes and lands in the ask cache. That entry does not stop
// the next flow from being asked once someone listens.
TEST_F(Provider, WithNobodyListeningNewAppsGoThroughAndAreAskedOnceSomeoneListens) {
  configure({{"askNew", true}});
  start();
  EXPECT_EQ(platform.submit(*provider, platform.flow("Newcomer")), Verdict::allow);
  EXPECT_EQ(provider->askCacheSize(), 1u);
  auto asker = std::make_shared<FakeAsker>();
  questions.connected(asker);
  EXPECT_EQ(platform.submit(*provider, platform.flow("Newcomer")), Verdict::pause);
  ASSERT_EQ(asker->asked().size(), 1u);
}

}  // namespace
}  // namespace oq::filter
