// The service's datagram counts, from connection tracking's totals to each user's file.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "flows/user_flows.h"
#include "udp/flow_files.h"
#include "udp/udp_flows.h"

namespace oq::system {
namespace {

using ledger::FlowOpening;
using ledger::FlowOwner;
using ledger::FlowTotals;
using ledger::FlowTuple;

// A flow between 192.0.2.1 (this machine) and 198.51.100.N.
FlowTotals flow(uint16_t localPort, uint8_t remote, bool outbound, uint64_t out, uint64_t in,
                uint8_t protocol = IPPROTO_UDP) {
  FlowTotals totals;
  FlowTuple& t = totals.tuple;
  t.family = AF_INET;
  t.protocol = protocol;
  const std::array<uint8_t, 16> local{192, 0, 2, 1};
  const std::array<uint8_t, 16> other{198, 51, 100, remote};
  t.source = outbound ? local : other;
  t.destination = outbound ? other : local;
  t.sourcePort = outbound ? localPort : 53;
  t.destinationPort = outbound ? 53 : localPort;
  // Every datagram's 28 bytes of header are counted with it: one datagram each way.
  totals.originalBytes = (outbound ? out : in) + 28;
  totals.replyBytes = (outbound ? in : out) + 28;
  totals.originalPackets = totals.replyPackets = 1;
  return totals;
}

// Owners by local port, found only from this machine's side, through a socket of the owner's user
// when a user is named; every look-up is counted.
struct Owners {
  std::map<uint16_t, FlowOwner> byPort;
  std::map<uint16_t, int> asked;
  std::optional<FlowOwner> operator()(const FlowTuple& tuple, const FlowOpening& opening,
                                      std::optional<uid_t> socketUser) {
    if (opening.localIp != "192.0.2.1") return std::nullopt;
    const uint16_t port = opening.outbound ? tuple.sourcePort : tuple.destinationPort;
    if (opening.outbound) ++asked[port];
    auto found = byPort.find(port);
    if (found == byPort.end() || (socketUser && found->second.uid != *socketUser)) return std::nullopt;
    return found->second;
  }
};

// Two users' programs: Atlas on ports 5000 and 5002, Beacon on 5001.
const std::map<uint16_t, FlowOwner> kAtlasAndBeacon = {
    {5000, {100, "Atlas", 1000}}, {5001, {200, "Beacon", 1001}}, {5002, {100, "Atlas", 1000}}};

UdpFlows flowsOwnedBy(Owners& owners) {
  return UdpFlows([&owners](const FlowTuple& tuple, const FlowOpening& opening, std::optional<uid_t> socketUser) {
    return owners(tuple, opening, socketUser);
  });
}

TEST(UdpFlows, EachUserGetsOnlyTheirOwnDatagramFlowsWithTheirPayloadAndOwnersAreLookedForOnce) {
  Owners owners;
  owners.byPort = kAtlasAndBeacon;
  UdpFlows flows = flowsOwnedBy(owners);
  FlowSenders senders;

  const auto seen = [&] {
    std::map<uid_t, std::vector<flows::UserFlow>> byUser;
    for (const auto& [uid, text] : flows.userTexts()) {
      byUser[uid] = flows::parseUserFlows(text);
      std::sort(byUser[uid].begin(), byUser[uid].end(),
                [](const auto& a, const auto& b) { return a.localPort < b.localPort; });
    }
    return byUser;
  };
  for (uint64_t tick = 1; tick <= 3; ++tick) {
    flows.update({flow(5000, 7, true, 400 * tick, 100 * tick), flow(5001, 8, true, 50, 60),
                  flow(5002, 9, false, 10, 20, IPPROTO_UDPLITE), flow(5003, 9, true, 1, 1),
                  flow(443, 9, true, 999, 999, IPPROTO_TCP)},
                 senders);
  }
  const auto byUser = seen();
  ASSERT_EQ(byUser.size(), 2u);
  const std::vector<flows::UserFlow> atlas = {
      {100, "udp4", "192.0.2.1", 5000, "198.51.100.7", 53, 300, 1200, "Atlas"},
      {100, "udplite4", "192.0.2.1", 5002, "198.51.100.9", 53, 20, 10, "Atlas"},
  };
  EXPECT_EQ(byUser.at(1000), atlas) << "an inbound flow is seen from its destination";
  EXPECT_EQ(byUser.at(1001), (std::vector<flows::UserFlow>{{200, "udp4", "192.0.2.1", 5001, "198.51.100.8", 53, 60,
                                                             50, "Beacon"}}));
  EXPECT_EQ(owners.asked, (std::map<uint16_t, int>{{5000, 1}, {5001, 1}, {5003, 1}}))
      << "neither a kept flow nor one of nobody's is looked for again";

  // Flows that connection tracking no longer has are gone, and so is a user left without any.
  flows.update({flow(5000, 7, true, 2000, 500)}, senders);
  senders.record(flow(5003, 9, true, 1, 1).tuple, {true, 1000});
  flows.update({flow(5000, 7, true, 2000, 500), flow(5003, 9, true, 1, 1)}, senders);
  EXPECT_EQ(seen().count(1001), 0u);
  EXPECT_EQ(seen().at(1000).size(), 1u);
  EXPECT_EQ(owners.asked[5003], 2) << "a flow that came back is new";
}

// Readings that give only what changed carry on from the last: a grown flow's new totals, an
// ended flow gone, a new one owned through its record, a tuple that ended and began again taken
// for a new flow; a later whole reading still ends what changes opened and lost since.
TEST(UdpFlows, ReadingsOfChangesCarryOnFromTheLastReading) {
  Owners owners;
  owners.byPort = kAtlasAndBeacon;
  UdpFlows flows = flowsOwnedBy(owners);
  FlowSenders senders;
  const auto seen = [&] {
    std::map<uint16_t, std::pair<uint64_t, uint64_t>> byPort;  // out, in
    for (const auto& [uid, text] : flows.userTexts()) {
      for (const auto& each : flows::parseUserFlows(text)) byPort[each.localPort] = {each.bytesOut, each.bytesIn};
    }
    return byPort;
  };
  using Seen = std::map<uint16_t, std::pair<uint64_t, uint64_t>>;
  flows.update({flow(5000, 7, true, 10, 10), flow(5001, 8, true, 5, 5)}, senders);

  flows.change({flow(5000, 7, true, 40, 20)}, {flow(5001, 8, true, 0, 0).tuple}, senders);
  EXPECT_EQ(seen(), (Seen{{5000, {40, 20}}}));

  senders.record(flow(5002, 9, true, 0, 0).tuple, {true, 1000});
  flows.change({flow(5002, 9, true, 7, 7)}, {}, senders);
  EXPECT_EQ(seen(), (Seen{{5000, {40, 20}}, {5002, {7, 7}}}));

  senders.record(flow(5000, 7, true, 0, 0).tuple, {true, 1000});
  flows.change({flow(5000, 7, true, 3, 3)}, {flow(5000, 7, true, 0, 0).tuple}, senders);
  EXPECT_EQ(seen(), (Seen{{5000, {3, 3}}, {5002, {7, 7}}}));
  EXPECT_EQ(owners.asked, (std::map<uint16_t, int>{{5000, 2}, {5001, 1}, {5002, 1}}));

  flows.update({flow(5000, 7, true, 3, 3)}, senders);
  EXPECT_EQ(seen(), (Seen{{5000, {3, 3}}}));
}

// After the first reading, a new flow is owned only as its first packet's record allows: one sent
// from here through a socket of the sender's user (a port now held by another user's socket is
// not the flow's), one that arrived from its destination's side, one without a record by nobody.
TEST(UdpFlows, NewFlowsAreOwnedOnlyThroughTheirFirstPacketsSender) {
  Owners owners;
  UdpFlows flows = flowsOwnedBy(owners);
  FlowSenders senders;
  flows.update({}, senders);
  // Every port is held by user 1001's program now; the flows' own sockets are gone.
  for (uint16_t port : {6000, 6001, 6002, 6003, 6004}) owners.byPort[port] = {300, "Squat", 1001};
  senders.record(flow(6000, 7, true, 0, 0).tuple, {true, 1000});     // user 1000's
  senders.record(flow(6001, 7, true, 0, 0).tuple, {true, 1001});     // 1001's own
  senders.record(flow(6002, 7, true, 0, 0).tuple, {true, std::nullopt});  // the kernel's
  senders.record(flow(6003, 7, false, 0, 0).tuple, {false, std::nullopt});  // arrived
  // This machine's datagram to itself, recorded leaving and then arriving: it is the sender's.
  senders.record(flow(6005, 7, true, 0, 0).tuple, {true, 1001});
  senders.record(flow(6005, 7, true, 0, 0).tuple, {false, std::nullopt});
  owners.byPort[6005] = {300, "Squat", 1001};
  flows.update({flow(6000, 7, true, 10, 10), flow(6001, 7, true, 10, 10), flow(6002, 7, true, 10, 10),
                flow(6003, 7, false, 10, 10), flow(6004, 7, true, 10, 10), flow(6005, 7, true, 10, 10)},
               senders);
  std::vector<uint16_t> owned;
  for (const auto& [uid, text] : flows.userTexts()) {
    EXPECT_EQ(uid, 1001u);
    for (const auto& each : flows::parseUserFlows(text)) owned.push_back(each.localPort);
  }
  std::sort(owned.begin(), owned.end());
  EXPECT_EQ(owned, (std::vector<uint16_t>{6001, 6003, 6005}));
  EXPECT_EQ(owners.asked.count(6004), 0u) << "a flow without a record is not looked for";
  EXPECT_EQ(senders.size(), 0u) << "every record was taken";
}

// A flow sent on from a socket of another user than the one that sent it so far has changed hands:
// it ends for its first holder, and goes on as the new holder's from the totals the first was
// shown; one whose new holder is not found is nobody's. Packets of the same user change nothing,
// and neither do the replies a received flow's own socket sends.
TEST(UdpFlows, AFlowSentOnByAnotherUsersSocketIsANewFlowOfThatUser) {
  Owners owners;
  owners.byPort = kAtlasAndBeacon;
  UdpFlows flows = flowsOwnedBy(owners);
  FlowSenders senders;
  using Seen = std::map<uid_t, std::map<uint16_t, std::pair<uint64_t, uint64_t>>>;  // out, in
  const auto seen = [&] {
    Seen byUser;
    for (const auto& [uid, text] : flows.userTexts()) {
      for (const auto& each : flows::parseUserFlows(text)) byUser[uid][each.localPort] = {each.bytesOut, each.bytesIn};
    }
    return byUser;
  };
  const FlowTuple sent = flow(5000, 7, true, 0, 0).tuple;
  const FlowTotals received = flow(5002, 9, false, 10, 20, IPPROTO_UDPLITE);
  FlowTuple reply = flow(5002, 9, true, 0, 0, IPPROTO_UDPLITE).tuple;
  flows.update({received}, senders);
  senders.record(sent, {true, 1000});
  flows.change({flow(5000, 7, true, 10, 10)}, {}, senders);

  senders.recordSent(sent, 1000);
  senders.recordSent(reply, 1000);
  senders.recordSent(reply, 1000);
  flows.change({flow(5000, 7, true, 30, 30)}, {}, senders);
  EXPECT_EQ(seen(), (Seen{{1000, {{5000, {30, 30}}, {5002, {10, 20}}}}}));

  // Atlas's socket is gone; Beacon's holds its port now, and sends on the flow.
  owners.byPort[5000] = {200, "Beacon", 1001};
  senders.recordSent(sent, 1001);
  flows.change({flow(5000, 7, true, 100, 50)}, {}, senders);
  EXPECT_EQ(seen(), (Seen{{1000, {{5002, {10, 20}}}}, {1001, {{5000, {70, 20}}}}}));
  flows.update({received, flow(5000, 7, true, 120, 60)}, senders);
  EXPECT_EQ(seen(), (Seen{{1000, {{5002, {10, 20}}}}, {1001, {{5000, {90, 30}}}}})) << "a whole reading agrees";

  senders.recordSent(sent, 1002);  // a socket the look-up does not find
  flows.change({flow(5000, 7, true, 130, 70)}, {}, senders);
  EXPECT_EQ(seen(), (Seen{{1000, {{5002, {10, 20}}}}}));
  EXPECT_EQ(owners.asked[5000], 3);
}

// The first packets as the log group hands them over (from their network header on).
TEST(FlowSenders, ReadsTheTupleOfADatagramsFirstPacket) {
  const auto ipv4 = [](uint8_t protocol, uint16_t fragment) {
    std::string packet(28, '\0');
    packet[0] = 0x45;
    packet[6] = static_cast<char>(fragment >> 8);
    packet[7] = static_cast<char>(fragment & 0xFF);
    packet[9] = static_cast<char>(protocol);
    const char ends[] = {10, 0, 0, 1, 10, 0, 0, 2, char(0x9C), 0x40, 0, 53};
    packet.replace(12, sizeof ends, ends, sizeof ends);
    return packet;
  };
  auto tuple = FlowSenders::tupleOfPacket(ipv4(IPPROTO_UDP, 0));
  ASSERT_TRUE(tuple);
  EXPECT_EQ(tuple->family, AF_INET);
  EXPECT_EQ(tuple->protocol, IPPROTO_UDP);
  EXPECT_EQ(tuple->source[3], 1);
  EXPECT_EQ(tuple->destination[3], 2);
  EXPECT_EQ(tuple->sourcePort, 40000);
  EXPECT_EQ(tuple->destinationPort, 53);
  EXPECT_TRUE(FlowSenders::tupleOfPacket(ipv4(IPPROTO_UDPLITE, 0x4000))) << "don't fragment";
  tuple = FlowSenders::tupleOfPacket(ipv4(IPPROTO_TCP, 0));  // a connection's SYN
  ASSERT_TRUE(tuple);
  EXPECT_EQ(tuple->protocol, IPPROTO_TCP);
  EXPECT_EQ(tuple->destinationPort, 53);
  EXPECT_FALSE(FlowSenders::tupleOfPacket(ipv4(IPPROTO_SCTP, 0)));
  EXPECT_FALSE(FlowSenders::tupleOfPacket(ipv4(IPPROTO_UDP, 0x0010))) << "a later fragment";
  EXPECT_FALSE(FlowSenders::tupleOfPacket(ipv4(IPPROTO_UDP, 0).substr(0, 22))) << "cut short";

  // IPv6 with a 16-byte destination options header before the datagram.
  std::string ipv6(40 + 16 + 8, '\0');
  ipv6[0] = 0x60;
  ipv6[6] = IPPROTO_DSTOPTS;
  ipv6[23] = 1;
  ipv6[39] = 2;
  ipv6[40] = IPPROTO_UDP;
  ipv6[41] = 1;
  ipv6[56] = 0x13;
  ipv6[57] = static_cast<char>(0x88);
  ipv6[59] = 123;
  tuple = FlowSenders::tupleOfPacket(ipv6);
  ASSERT_TRUE(tuple);
  EXPECT_EQ(tuple->family, AF_INET6);
  EXPECT_EQ(tuple->source[15], 1);
  EXPECT_EQ(tuple->destination[15], 2);
  EXPECT_EQ(tuple->sourcePort, 5000);
  EXPECT_EQ(tuple->destinationPort, 123);
  ipv6[41] = 2;  // the extension now runs past the copy
  EXPECT_FALSE(FlowSenders::tupleOfPacket(ipv6));
}

struct FlowFilesTest : ::testing::Test {
  void SetUp() override {
    char name[] = "/tmp/oq-flow-files-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    root = name;
  }
  void TearDown() override { std::filesystem::remove_all(root); }
  std::filesystem::path root;
};

TEST_F(FlowFilesTest, EachUsersFileIsTheirsAloneAndGoesWhenTheyHaveNoFlows) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving files to users takes root";
  const auto folder = root / "flows";
  std::filesystem::create_directory(folder);
  std::ofstream(folder / "4242") << "left by an earlier run";
  FlowFiles files(folder);
  std::string error;
  ASSERT_TRUE(files.prepare(&error)) << error;
  EXPECT_FALSE(std::filesystem::exists(folder / "4242"));
  struct stat status {};
  ASSERT_EQ(::stat(folder.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0711u) << "others may reach their file but not list the folder";

  ASSERT_TRUE(files.publish({{61234, "one\n"}, {61235, "two\n"}}, &error)) << error;
  for (uid_t uid : {61234u, 61235u}) {
    struct stat file {};
    ASSERT_EQ(::stat(flows::userFlowsFile(folder, uid).c_str(), &file), 0);
    EXPECT_EQ(file.st_uid, uid);
    EXPECT_EQ(file.st_mode & 07777, 0600u);
    EXPECT_TRUE(flows::readUserFlowsFile(flows::userFlowsFile(folder, uid), uid, std::chrono::system_clock::now()));
  }
  ASSERT_TRUE(files.publish({{61235, "two again\n"}}, &error)) << error;
  EXPECT_FALSE(std::filesystem::exists(folder / "61234"));
  files.removeAll();
  EXPECT_TRUE(std::filesystem::is_empty(folder));

  // A folder others may write to could hold anyone's file.
  std::filesystem::permissions(folder, std::filesystem::perms::others_write, std::filesystem::perm_options::add);
  EXPECT_FALSE(FlowFiles(folder).prepare(&error));
}

}  // namespace
}  // namespace oq::system
