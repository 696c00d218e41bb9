// The flow feed on a real network: the bytes a program moves reach a subscriber, as the kernel
// counts them.
#include <grp.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <map>
#include <set>

#include "link/frame.h"
#include "link/messages.h"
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

// A user's short flows (each socket closed right after its datagram) are judged after another user
// has bound every free port: that user's feed must not get them, as the service's files do not.
TEST_F(FeedNetwork, AnotherUserHoldingTheFreedPortsDoesNotGetAUsersFlowsInTheirFeed) {
  constexpr uint32_t kSquatter = kUser + 1;
  ASSERT_EQ(run({"ip", "netns", "exec", client_, "sysctl", "-qw", "net.netfilter.nf_conntrack_acct=1",
                 "net.ipv4.ip_local_port_range=40000 40015"}),
            0);
  startFilter({{"feedWanted", true}});
  // The squatter's host subscribes, as the squatter, and keeps what its feed brings.
  const auto feed = folder_ / "squatter-feed";
  const std::string request = link::encodeFrame(link::subscribeCall(1));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socketPath().c_str());
  const int kept = ::open(feed.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(kept, 0);
  const pid_t subscriber = ::fork();
  if (subscriber == 0) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kSquatter, kSquatter, kSquatter) != 0 ||
        ::setresuid(kSquatter, kSquatter, kSquatter) != 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) {
      ::_exit(1);
    }
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
      if (::write(kept, buffer, static_cast<size_t>(n)) != n) ::_exit(1);
    }
    ::_exit(0);
  }
  ::close(kept);
  ASSERT_TRUE(eventually([&] { return filterLog().find("app subscribed") != std::string::npos; })) << filterLog();

  addPeer("oqsquat");
  const auto squatOutput = folder_ / "squat.txt";
  const pid_t squatter = spawn(asUser(peer("oqsquat", "squat", kServer4, 8000), kSquatter), squatOutput.string());
  ASSERT_TRUE(eventually([&] { return readFile(squatOutput).find("waiting") != std::string::npos; }));
  // The daemon is held still while the datagrams wait in its queue and their ports change hands.
  ::kill(filterPid_, SIGSTOP);
  auto victim = asUser(peer("oqother", "udp-once", kServer4, 1000));
  victim.insert(victim.end(), {"--count", "10"});
  const int sent = run(victim);
  ::kill(squatter, SIGUSR1);
  const bool squatting = eventually([&] { return readFile(squatOutput).find("squatting 16") != std::string::npos; });
  ::kill(filterPid_, SIGCONT);
  ASSERT_EQ(sent, 0);
  ASSERT_TRUE(squatting) << readFile(squatOutput);
  // The squatter's own flow (UDP-Lite, whose ports the squatter left free), judged after those,
  // reaches the squatter's feed no earlier than theirs would have.
  const pid_t owner = spawn(asUser(peer("oqsquat", "udplite", kServer6, 5000), kSquatter));
  EXPECT_TRUE(eventually([&] { return readFile(feed).find(kServer6) != std::string::npos; }, 8000))
      << readFile(feed) << filterLog();

  const std::string squattersFeed = readFile(feed);
  EXPECT_EQ(squattersFeed.find(kServer4), std::string::npos) << squattersFeed;
  for (const pid_t pid : {squatter, subscriber, owner}) {
    ::kill(pid, SIGKILL);
    finish(pid);
  }
}

}  // namespace
}  // namespace oq::filter::testing
