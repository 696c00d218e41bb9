/*
 * Exercises FlowLedger, which keeps flows keyed by FlowTuple, each opened with a FlowOpening and
 * maybe an owner. Each report of running byte totals becomes growth since the previous report.
 * Growth collects per owner and endpoint until drain() returns it in a fixed order and clears it.
 * The ledger holds at most kCapacity flows and drops the oldest opened; a closed report, a kernel
 * snapshot or a missing owner also removes a flow. A missing owner is asked of an Identify
 * callback once, reseed resets chosen baselines, and the payload writer and datagram header
 * removal are checked last.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include "ledger/flow_ledger.h"

namespace oq::ledger {
namespace {

// A UDP flow from 198.51.100.2 to 203.0.113.N:443, told apart by its local port.
FlowTuple tuple(uint16_t localPort, uint8_t remote = 5) {
  FlowTuple t;
  t.family = AF_INET;
  t.protocol = 17;
  t.sourcePort = localPort;
  t.destinationPort = 443;
  t.source = {198, 51, 100, 2};
  t.destination = {203, 0, 113, remote};
  return t;
}

FlowOpening opening(uint8_t remote = 5, bool outbound = true) {
  return {"198.51.100.2", "203.0.113." + std::to_string(remote), 443, true, outbound, std::nullopt};
}

const FlowOwner kAtlas{77, "Atlas", 1000};
const FlowOwner kBeacon{12, "Beacon", 1001};

// An Identify that finds no owner, used where every flow already got its owner at open.
FlowLedger::Identify nobody() {
  return [](const FlowTuple&, const FlowOpening&) { return std::optional<FlowOwner>(); };
}

TEST(FlowLedger, TheOldestFlowMakesRoomAndAReopenedOneReplacesItself) {
  struct Case {
    const char* name;
    std::vector<uint16_t> opened;  // local ports, in order
    std::vector<uint16_t> closed;  // reported closed after all were opened
    std::vector<uint16_t> kept;
    std::vector<uint16_t> gone;
  };
  // With room for three.
  const Case cases[] = {
      {"a fourth distinct flow removes the first", {1, 2, 3, 4}, {}, {2, 3, 4}, {1}},
      {"a flow opened again replaces itself and removes nothing", {1, 2, 3, 1}, {}, {1, 2, 3}, {}},
      {"a flow opened again counts as the newest", {1, 2, 3, 1, 4}, {}, {1, 3, 4}, {2}},
      {"a closed flow leaves room", {1, 2, 3}, {2}, {1, 3}, {2}},
  };
  // With room for three: {1,2,3,1,4} reopens 1, so the order becomes 2,3,1 and 4 then pushes out
  // 2. Without the reopen, 1 would be the one to go.
  for (const auto& [name, opened, closed, kept, gone] : cases) {
    FlowLedger ledger(3);
    for (uint16_t port : opened) ledger.open(tuple(port), opening(), kAtlas);
    // A closed report removes the flow. `nobody()` is not asked, since each flow already has Atlas
    // as owner.
    for (uint16_t port : closed) ledger.report(tuple(port), 0, 0, true, nobody());
    for (uint16_t port : kept) EXPECT_TRUE(ledger.contains(tuple(port))) << name << ": " << port;
    for (uint16_t port : gone) EXPECT_FALSE(ledger.contains(tuple(port))) << name << ": " << port;
  }
  // At the full size too: the 8193rd flow removes the first.
  FlowLedger ledger;
  // Opens kCapacity + 1 distinct flows: the size stays at kCapacity and only port 1, the oldest,
  // is gone.
  for (uint16_t port = 1; port <= FlowLedger::kCapacity + 1; ++port) ledger.open(tuple(port), opening(), kAtlas);
  EXPECT_EQ(ledger.size(), FlowLedger::kCapacity);
  EXPECT_FALSE(ledger.contains(tuple(1)));
  EXPECT_TRUE(ledger.contains(tuple(2)));
}

TEST(FlowLedger, CountsWhatEachReportAddsUnderItsOwnerAndEndpoints) {
  struct Report {
    uint64_t original;
    uint64_t reply;
    bool closed;
    uint64_t out;  // expected growth
    uint64_t in;
  };
  struct Case {
    const char* name;
    bool outbound;
    std::vector<Report> reports;
  };
  const Case cases[] = {
      {"growth between reports", true, {{100, 50, false, 100, 50}, {300, 50, false, 200, 0}}},
      {"a total that went down is a counter that started again", true, {{100, 50, false, 100, 50}, {40, 60, false, 40, 10}}},
      {"a closed flow counts its last growth", true, {{100, 50, false, 100, 50}, {150, 70, true, 50, 20}}},
      {"an inbound flow's first packet came in", false, {{100, 50, false, 50, 100}}},
      {"a report without growth adds nothing", true, {{100, 50, false, 100, 50}, {100, 50, false, 0, 0}}},
  };
  // Reports carry running totals: 100 then 300 out adds 200. A drop from 100 to 40 counts the
  // whole 40 as a restarted counter, while reply 50 to 60 adds 10. For an inbound flow the
  // original direction's 100 is bytes in.
  for (const auto& [name, outbound, reports] : cases) {
    FlowLedger ledger;
    ledger.open(tuple(1), opening(5, outbound), kAtlas);
    for (const auto& report : reports) {
      ledger.report(tuple(1), report.original, report.reply, report.closed, nobody());
      // Drained after every report, so each expected pair is that report's own growth.
      const auto drained = ledger.drain();
      if (report.out == 0 && report.in == 0) {
        EXPECT_TRUE(drained.empty()) << name;
        continue;
      }
      ASSERT_EQ(drained.size(), 1u) << name;
      EXPECT_EQ(drained[0], (LedgerEntry{"Atlas", 77, "198.51.100.2", "203.0.113.5", 443, true, report.out, report.in,
                                         1000}))
          << name;
    }
    // A closed report still counts its last growth, and then the flow is gone.
    EXPECT_EQ(ledger.contains(tuple(1)), !reports.back().closed) << name;
  }
}

TEST(FlowLedger, FlowsOfOneProcessToOneEndpointShareAnEntry) {
  // Ports 1 and 2 are both Atlas to one endpoint and merge into 30 out and 3 in. Beacon, pid 12,
  // sorts ahead of Atlas's 77.
  FlowLedger ledger;
  ledger.open(tuple(1), opening(), kAtlas);
  ledger.open(tuple(2), opening(), kAtlas);
  ledger.open(tuple(3), opening(), kBeacon);
  ledger.report(tuple(1), 10, 1, false, nobody());
  ledger.report(tuple(2), 20, 2, false, nobody());
  ledger.report(tuple(3), 5, 5, false, nobody());
  const auto drained = ledger.drain();
  ASSERT_EQ(drained.size(), 2u);
  EXPECT_EQ(drained[0].processName, "Beacon") << "ordered by pid";
  EXPECT_EQ(drained[1].bytesOut, 30u);
  EXPECT_EQ(drained[1].bytesIn, 3u);
  EXPECT_TRUE(ledger.drain().empty()) << "a drain empties what was pending";
}

TEST(FlowLedger, DrainsInOrderOfPidRemoteAddressPortAndLocalAddress) {
  FlowLedger ledger;
  const std::vector<std::pair<FlowOpening, FlowOwner>> flows = {
      {{"10.0.0.2", "203.0.113.9", 80, false, true, std::nullopt}, kAtlas},
      {{"10.0.0.1", "203.0.113.9", 80, false, true, std::nullopt}, kAtlas},
      {{"10.0.0.1", "203.0.113.9", 443, false, true, std::nullopt}, kAtlas},
      {{"10.0.0.1", "203.0.113.10", 443, false, true, std::nullopt}, kAtlas},
      {{"10.0.0.1", "203.0.113.1", 443, false, true, std::nullopt}, kBeacon},
  };
  for (uint16_t i = 0; i < flows.size(); ++i) {
    ledger.open(tuple(i + 1), flows[i].first, flows[i].second);
    // One report of 1/1 each, so every flow has something pending.
    ledger.report(tuple(i + 1), 1, 1, false, nobody());
  }
  std::vector<std::string> order;
  for (const auto& entry : ledger.drain()) {
    order.push_back(entry.processName + " " + entry.remoteIp + ":" + std::to_string(entry.remotePort) + " " +
                    entry.localIp);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"Beacon 203.0.113.1:443 10.0.0.1", "Atlas 203.0.113.10:443 10.0.0.1",
                                             "Atlas 203.0.113.9:80 10.0.0.1", "Atlas 203.0.113.9:80 10.0.0.2",
                                             "Atlas 203.0.113.9:443 10.0.0.1"}));
}

TEST(FlowLedger, AnOwnerIsLookedForOnceAndAFlowWithoutOneIsDropped) {
  FlowLedger ledger;
  int lookups = 0;
  std::optional<FlowOwner> found = kBeacon;
  const FlowLedger::Identify identify = [&](const FlowTuple&, const FlowOpening&) {
    ++lookups;
    return found;
  };
  // Opened without an owner, so the first report asks identify. The answer is kept, and the second
  // report does not ask again.
  ledger.open(tuple(1), opening());
  ledger.report(tuple(1), 10, 0, false, identify);
  ledger.report(tuple(1), 20, 0, false, identify);
  EXPECT_EQ(lookups, 1);
  EXPECT_EQ(ledger.drain().at(0).processName, "Beacon");

  found.reset();
  ledger.open(tuple(2), opening());
  // With no owner found, the flow is removed at once and its 10 bytes never reach a drain.
  ledger.report(tuple(2), 10, 0, false, identify);
  EXPECT_FALSE(ledger.contains(tuple(2)));
  EXPECT_TRUE(ledger.drain().empty()) << "its bytes are never sent";
  // Port 3 was never opened, so its report is ignored without a lookup.
  ledger.report(tuple(3), 10, 0, false, identify);
  EXPECT_EQ(lookups, 2) << "a flow the ledger does not keep is not looked up";
}

TEST(FlowLedger, AReseedForgetsWhatMovedBeforeAndCountsFromTheNextReport) {
  FlowLedger ledger;
  ledger.open(tuple(1), opening(), kAtlas);
  ledger.open(tuple(2), opening(), kBeacon);
  ledger.report(tuple(1), 100, 0, false, nobody());
  ledger.report(tuple(2), 100, 0, false, nobody());
  // Only Atlas's user subscribes: Beacon's counts go on as they were.
  ledger.reseed([](const std::optional<FlowOwner>& owner) { return owner && owner->uid == 1000; });
  ledger.report(tuple(1), 150, 0, false, nobody());
  ledger.report(tuple(2), 150, 0, false, nobody());
  auto drained = ledger.drain();
  ASSERT_EQ(drained.size(), 1u);
  EXPECT_EQ(drained[0].processName, "Beacon");
  EXPECT_EQ(drained[0].bytesOut, 150u);
  ledger.report(tuple(1), 170, 0, false, nobody());
  drained = ledger.drain();
  ASSERT_EQ(drained.size(), 1u);
  EXPECT_EQ(drained[0].bytesOut, 20u);
}

TEST(FlowLedger, ASnapshotEndsTheFlowsTheKernelNoLongerTracks) {
  FlowLedger ledger;
  auto totals = [](uint16_t port, uint64_t out) { return FlowTotals{tuple(port), out, 0, 1, 0}; };
  ledger.open(tuple(1), opening(), kAtlas);
  ledger.open(tuple(2), opening(), kAtlas);
  ledger.snapshot({totals(1, 10), totals(2, 10)}, nobody());
  ledger.open(tuple(3), opening(), kAtlas);
  // The kernel no longer lists flow 1; flow 3 was opened after the last snapshot and may not be
  // listed yet.
  ledger.snapshot({totals(2, 30)}, nobody());
  EXPECT_FALSE(ledger.contains(tuple(1)));
  EXPECT_TRUE(ledger.contains(tuple(2)));
  EXPECT_TRUE(ledger.contains(tuple(3)));
  ledger.snapshot({totals(2, 30)}, nobody());
  EXPECT_FALSE(ledger.contains(tuple(3))) << "a snapshot later it should have been listed";
  // Flow 1's 10, plus flow 2's 10 and then 20, make 40; flow 3 never reported anything.
  const auto drained = ledger.drain();
  ASSERT_EQ(drained.size(), 1u);
  EXPECT_EQ(drained[0].bytesOut, 40u);
}

TEST(FlowLedger, ThePayloadHasTheEightKeysInOrder) {
  // The uid, last in each entry, is left out of the payload. The 0xFF byte, which is not valid
  // UTF-8, comes out as U+FFFD.
  EXPECT_EQ(feedPayload({{"Atlas \xff", 77, "10.0.0.1", "2001:db8::2", 443, false, 1500, 12, 1000},
                         {"dig", 9, "10.0.0.1", "9.9.9.9", 53, true, 40, 80, 0}}),
            R"([{"processName":"Atlas )"
            "\xEF\xBF\xBD"
            R"(","pid":77,"localIp":"10.0.0.1","remoteIp":"2001:db8::2","remotePort":443,"isUdp":false,)"
            R"("bytesOut":1500,"bytesIn":12},{"processName":"dig","pid":9,"localIp":"10.0.0.1","remoteIp":"9.9.9.9",)"
            R"("remotePort":53,"isUdp":true,"bytesOut":40,"bytesIn":80}])");
}

}  // namespace
}  // namespace oq::ledger

namespace oq::ledger {
namespace {

TEST(DatagramPayload, EachPacketsHeadersAreTakenFromItsFlowsTotals) {
  struct Case {
    const char* name;
    uint8_t family;
    uint8_t protocol;
    uint64_t bytes, packets;
    uint64_t payload;
  };
  // Each packet loses 20 bytes of IPv4 or 40 of IPv6 header, plus 8 of UDP. 10 packets of 428
  // leave 4000 and 3 of 1048 leave 3000. UDP-Lite, protocol 136, loses the same, a total below the
  // headers stops at 0, and TCP is left alone.
  const Case cases[] = {
      {"UDP over IPv4: 20 + 8 a packet", AF_INET, 17, 10 * 428, 10, 10 * 400},
      {"UDP over IPv6: 40 + 8 a packet", AF_INET6, 17, 3 * 1048, 3, 3 * 1000},
      {"UDP-Lite counts as UDP", AF_INET6, 136, 2 * 48, 2, 0},
      {"never below nothing", AF_INET, 17, 20, 1, 0},
      {"TCP stays as counted", AF_INET, 6, 5000, 10, 5000},
  };
  for (const Case& each : cases) {
    FlowTotals totals;
    totals.tuple.family = each.family;
    totals.tuple.protocol = each.protocol;
    totals.originalBytes = each.bytes;
    totals.originalPackets = each.packets;
    // The reply side has twice the bytes and packets, so its expected payload is twice the
    // original's.
    totals.replyBytes = each.bytes * 2;
    totals.replyPackets = each.packets * 2;
    const FlowTotals payload = withoutDatagramHeaders(totals);
    EXPECT_EQ(payload.originalBytes, each.payload) << each.name;
    EXPECT_EQ(payload.replyBytes, each.protocol == 6 ? each.bytes * 2 : each.payload * 2) << each.name;
  }
}

}  // namespace
}  // namespace oq::ledger
