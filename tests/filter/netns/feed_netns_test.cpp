// The flow feed on a real network: the bytes a program moves reach a subscriber, as the kernel
// counts them.
#include <map>
#include <set>

#include "network.h"

namespace oq::filter::testing {
namespace {

// The test stands for the host and subscribes to the feed.
struct FeedNetwork : AskingNetwork {
  void subscribe() {
    std::string error;
    host = link::LinkClient::connect(socketPath(), &error);
    ASSERT_TRUE(host) << error;
    host->onReceive = [this](const std::string& payload) {
      for (const auto& entry : nlohmann::json::parse(payload)) {
        auto& sum = moved[entry["processName"].get<std::string>() + " " + entry["remoteIp"].get<std::string>() +
                          (entry["isUdp"].get<bool>() ? " udp" : " tcp")];
        sum.first += entry["bytesOut"].get<uint64_t>();
        sum.second += entry["bytesIn"].get<uint64_t>();
        pids.insert(entry["pid"].get<int>());
      }
    };
    std::optional<bool> subscribed;
    host->subscribe([&](bool value) { subscribed = value; });
    ASSERT_TRUE(pumpUntil([&] { return subscribed.has_value(); }));
    ASSERT_TRUE(*subscribed);
    ASSERT_TRUE(eventually([&] { return filterLog().find("app subscribed") != std::string::npos; }));
  }
  // Runs the program (which keeps its socket a while after it moved its bytes: the counts name the
  // processes that hold the sockets) and takes the feed until it has counted `bytes` out and
  // `atLeastIn` in.
  std::pair<uint64_t, uint64_t> move(const std::string& flow, std::vector<std::string> program, uint64_t bytes,
                                     uint64_t atLeastIn) {
    program.insert(program.end(), {"--bytes", std::to_string(bytes), "--linger", "4000"});
    const pid_t pid = spawn(program);
    EXPECT_TRUE(pumpUntil([&] { return moved[flow].first >= bytes && moved[flow].second >= atLeastIn; }, 8000))
        << flow << ": " << moved[flow].first << " out, " << moved[flow].second << " in\n" << filterLog();
    EXPECT_EQ(finish(pid, 10000), 0) << "the program could not move its bytes";
    // What the last ticks added belongs to the same flow.
    pumpUntil([] { return false; }, 1500);
    EXPECT_TRUE(pids.count(pid)) << "the counts name the program's process";
    return moved[flow];
  }

  std::map<std::string, std::pair<uint64_t, uint64_t>> moved;
  std::set<int> pids;
};

TEST_F(FeedNetwork, ASubscriberReceivesTheBytesAProgramMovedWithTheirHeaders) {
  // The kernel counts bytes while its accounting is on, which the system service sees to.
  ASSERT_EQ(run({"ip", "netns", "exec", client_, "sysctl", "-qw", "net.netfilter.nf_conntrack_acct=1"}), 0);
  startFilter({{"feedWanted", true}});
  subscribe();

  // 20 datagrams of 400 bytes, each echoed: every one carries 20 bytes of IPv4 and 8 of UDP header.
  const uint64_t datagrams = 20;
  const auto [udpOut, udpIn] =
      move("oqother 198.51.100.2 udp", peer("oqother", "udp-send", kServer4, 5000), datagrams * 400, datagrams * 400);
  EXPECT_LE(udpOut, datagrams * (400 + 28));
  EXPECT_LE(udpIn, datagrams * (400 + 28));

  // 200 kB over TCP and IPv6: at most 40 bytes of IPv6 and 60 of TCP header a packet, in no more
  // packets than the smallest segments would take, with room for the hand-shakes and the
  // acknowledgements (which carry no payload: the server sends nothing).
  const uint64_t bytes = 200000;
  const auto [tcpOut, tcpIn] = move("oqother 2001:db8::2 tcp", peer("oqother", "tcp-send", kServer6, 5000), bytes, 1);
  const uint64_t packetsAtMost = bytes / 536 + 10;
  EXPECT_LE(tcpOut, bytes + packetsAtMost * 100);
  EXPECT_LE(tcpIn, packetsAtMost * 100);
}

}  // namespace
}  // namespace oq::filter::testing
