/*
 * Tests the socket-diagnostics dump against real loopback connections. TCP sockets must come back
 * with byte counters that count only application bytes, ended connections must be announced with
 * their final totals, dumps must hold only the states and counters asked for, and a socket must be
 * findable by its flow ends. ownSocket ties a dumped entry to a test descriptor by local port and
 * inode.
 */
#include "proc/sock_diag.h"

#include <gtest/gtest.h>
#include <linux/tcp.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <tuple>

#include "eventually.h"
#include "loopback.h"
#include "own_network.h"

namespace oq::proc {
namespace {

// inet_pton fills the address bytes for either family. The expectation flags text it cannot parse,
// naming that text.
Endpoint endpoint(int family, std::string_view text, uint16_t port) {
  Endpoint e;
  e.family = family;
  EXPECT_EQ(inet_pton(family, std::string(text).c_str(), e.address.data()), 1) << text;
  e.port = port;
  return e;
}

// The inode that fstat gives a socket descriptor is the one the dump reports for it.
uint64_t inodeOf(int fd) {
  struct stat st {};
  EXPECT_EQ(::fstat(fd, &st), 0);
  return st.st_ino;
}

TEST(AddressText, CanonicalAndUnmapped) {
  // Addresses come back in canonical text: IPv6 in lowercase with the longest zero run compressed.
  EXPECT_EQ(addressText(endpoint(AF_INET, "192.0.2.1", 1)), "192.0.2.1");
  EXPECT_EQ(addressText(endpoint(AF_INET6, "2001:DB8:0:0:0:0:0:1", 1)), "2001:db8::1");
  EXPECT_EQ(addressText(endpoint(AF_INET6, "fe80::1", 1)), "fe80::1");

  const Endpoint mapped = endpoint(AF_INET6, "::ffff:198.51.100.7", 443);
  EXPECT_TRUE(isV4Mapped(mapped));
  // A v4-mapped IPv6 endpoint turns into the plain IPv4 endpoint with the same port. Any other
  // endpoint comes back unchanged.
  EXPECT_EQ(unmapped(mapped), endpoint(AF_INET, "198.51.100.7", 443));
  const Endpoint plain = endpoint(AF_INET6, "::1", 80);
  EXPECT_FALSE(isV4Mapped(plain));
  EXPECT_EQ(unmapped(plain), plain);
}

// The dumped sockets whose local port is `port`.
std::vector<InetSocket> withLocalPort(const std::vector<InetSocket>& sockets, uint16_t port) {
  std::vector<InetSocket> found;
  for (const InetSocket& s : sockets) {
    if (s.local.port == port) found.push_back(s);
  }
  return found;
}

// The socket of this descriptor as the dump lists it. Other programs' connections may share its
// local port (to other remote ends), and sockets in TIME-WAIT have no inode: it is found by its own.
std::optional<InetSocket> ownSocket(int fd) {
  // Dumps TCP sockets in every state but LISTEN, with counters, and keeps those on this
  // descriptor's local port.
  auto found = withLocalPort(dumpSockets(IPPROTO_TCP, kAllButListen, true), test::localPort(fd));
  std::erase_if(found, [&](const InetSocket& s) { return s.inode != inodeOf(fd); });
  // Anything but exactly one match counts as not found, rather than a guess between several
  // sockets.
  if (found.size() != 1) return std::nullopt;
  return found[0];
}

// Each family mix moves a different number of bytes each way, so a counter swapped between
// directions would fail.
TEST(SockDiag, DumpsTcpSocketsWithTheirByteCounters) {
  struct Case {
    const char* name;
    int clientFamily, serverFamily;
  };
  for (const Case& c : {Case{"IPv4", AF_INET, AF_INET}, Case{"IPv6", AF_INET6, AF_INET6},
                        Case{"IPv4 to a dual-stack listener", AF_INET, AF_INET6}}) {
    SCOPED_TRACE(c.name);
    auto pairs = test::openLoopbackPairs(1, c.clientFamily, c.serverFamily);
    const test::LoopbackPair& pair = pairs.at(0);
    test::transfer(pair.client(), pair.server(), 100000);
    test::transfer(pair.server(), pair.client(), 2345);

    const auto client = ownSocket(pair.client());
    ASSERT_TRUE(client);
    EXPECT_EQ(client->state, kTcpEstablished);
    EXPECT_EQ(client->uid, ::getuid());
    EXPECT_EQ(client->local.family, c.clientFamily);
    ASSERT_TRUE(client->counters);
    EXPECT_EQ(client->counters->bytesSent, 100000u);
    EXPECT_EQ(client->counters->bytesReceived, 2345u);

    const auto accepted = ownSocket(pair.server());
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->local.family, c.serverFamily);
    // On the dual-stack listener the accepted socket sees the client as a v4-mapped IPv6 address.
    // Unmapping both sides lets all three cases compare the same way.
    EXPECT_EQ(unmapped(accepted->remote), unmapped(client->local));
    ASSERT_TRUE(accepted->counters);
    EXPECT_EQ(accepted->counters->bytesReceived, 100000u);
    EXPECT_EQ(accepted->counters->bytesSent, 2345u);
  }
}

// A connection's end is announced with the totals the table gave while it lived, plus what moved
// after, and under the same text; a closed connection's FIN is no byte.
TEST(TcpEndings, AnnounceEachEndOfAConnectionWithItsFinalGoodputUnderItsText) {
  TcpEndings endings;
  for (const auto& [name, clientFamily, serverFamily] :
       {std::tuple{"IPv4", AF_INET, AF_INET}, {"IPv6", AF_INET6, AF_INET6}, {"IPv4 to a dual-stack listener", AF_INET, AF_INET6}}) {
    SCOPED_TRACE(name);
    auto pairs = test::openLoopbackPairs(1, clientFamily, serverFamily);
    const int client = pairs.at(0).client(), server = pairs.at(0).server();
    test::transfer(client, server, 70000);
    test::transfer(server, client, 1234);
    std::string clientText, serverText;
    // The connection text is taken while both sockets are still in the table; it must match the
    // text of the ending announced later.
    appendConnectionText(clientText, *ownSocket(client));
    appendConnectionText(serverText, *ownSocket(server));
    // These 30000 bytes are never seen in a table reading, yet the final client total must include
    // them: 70000 + 30000 = 100000.
    test::transfer(client, server, 30000);  // after the last reading of the table
    pairs.clear();  // both close

    std::map<std::string, TcpCounters> ended;
    // Endings arrive asynchronously, so reads are repeated for up to 10 seconds until both ends of
    // this connection have been announced.
    ASSERT_TRUE(test::eventually(
        [&] {
          endings.read([&](const InetSocket& s) {
            std::string text;
            appendConnectionText(text, s);
            // An ended socket is announced with inode 0.
            EXPECT_EQ(s.inode, 0u);
            ended[text] = *s.counters;
          });
          return ended.contains(clientText) && ended.contains(serverText);
        },
        std::chrono::seconds(10)));
    EXPECT_EQ(ended[clientText].bytesSent, 100000u);
    EXPECT_EQ(ended[clientText].bytesReceived, 1234u);
    EXPECT_EQ(ended[serverText].bytesSent, 1234u);
    EXPECT_EQ(ended[serverText].bytesReceived, 100000u);
    EXPECT_EQ(clientText.substr(0, 4), clientFamily == AF_INET ? "tcp4" : "tcp6");
  }
  // After all three connections, no ending may have been dropped.
  EXPECT_EQ(endings.lost(), 0u);
}

// Resent bytes, the SYN and the FINs are not what the application moved.
TEST(SockDiag, CountersAreGoodputThroughLossAndClosing) {
  // The drop rule changes how the network behaves. It runs only in a network namespace of the
  // test's own, and only when iptables can be run.
  if (!test::isolateNetwork() || ::access("/usr/sbin/iptables", X_OK) != 0) {
    GTEST_SKIP() << "needs root (a network namespace of its own) and iptables";
  }
  // In this namespace only: the receiver loses every fifth large segment, so the sender resends.
  ASSERT_EQ(std::system("/usr/sbin/iptables -A INPUT -i lo -p tcp -m length --length 1000:65535 "
                        "-m statistic --mode nth --every 5 --packet 0 -j DROP"),
            0);
  auto pairs = test::openLoopbackPairs(1);
  const int client = pairs.at(0).client(), server = pairs.at(0).server();
  test::transfer(client, server, 300000);
  tcp_info info{};
  socklen_t length = sizeof info;
  ASSERT_EQ(::getsockopt(client, IPPROTO_TCP, TCP_INFO, &info, &length), 0);
  // Without a resend the test could not tell goodput from bytes on the wire, so it stops here.
  ASSERT_GT(info.tcpi_bytes_retrans, 0u) << "nothing was resent: the case proves nothing";

  auto sender = ownSocket(client);
  ASSERT_TRUE(sender && sender->counters);
  // Retransmitted bytes must not be counted, so the total stays exactly what was written.
  EXPECT_EQ(sender->counters->bytesSent, 300000u);

  // The client closes its side; once its FIN is acknowledged and received, neither end counts it.
  ASSERT_EQ(::shutdown(client, SHUT_WR), 0);
  char byte;
  // recv returning 0 means the server has read the client's FIN as end of stream.
  ASSERT_EQ(::recv(server, &byte, 1, 0), 0);
  ASSERT_TRUE(test::eventually(
      [&] {
        sender = ownSocket(client);
        // The FIN's acknowledgement arrives asynchronously, so the client socket is polled for up
        // to 30 seconds.
        return sender && sender->state == 5;  // FIN-WAIT-2: the FIN was acknowledged
      },
      std::chrono::seconds(30)));
  ASSERT_TRUE(sender->counters);
  EXPECT_EQ(sender->counters->bytesSent, 300000u);
  // The client received nothing, so the FIN from its own side must not appear as a byte in either
  // counter.
  EXPECT_EQ(sender->counters->bytesReceived, 0u);
  const auto receiver = ownSocket(server);
  ASSERT_TRUE(receiver && receiver->counters);
  EXPECT_EQ(receiver->state, 8);  // CLOSE-WAIT
  EXPECT_EQ(receiver->counters->bytesReceived, 300000u);
  EXPECT_EQ(receiver->counters->bytesSent, 0u);
}

TEST(SockDiag, StatesAndCountersAreOnlyWhatWasAskedFor) {
  // No port is set before bind, so the kernel picks a free loopback port, which is then read back.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  const uint16_t port = test::localPort(listener);

  SockDiag diag;
  std::vector<InetSocket> all;
  // The first dump asks for every state without counters, so the listener is found and has none.
  diag.dump({AF_INET, IPPROTO_TCP, kAllStates, false}, [&](const InetSocket& s) { all.push_back(s); });
  const auto listening = withLocalPort(all, port);
  ASSERT_EQ(listening.size(), 1u);
  EXPECT_EQ(listening[0].state, kTcpListen);
  EXPECT_FALSE(listening[0].counters);

  std::vector<InetSocket> active;
  // A dump with every state but LISTEN must not contain the listener even though it asks for
  // counters.
  diag.dump({AF_INET, IPPROTO_TCP, kAllButListen, true}, [&](const InetSocket& s) { active.push_back(s); });
  EXPECT_TRUE(withLocalPort(active, port).empty());
  ::close(listener);
}

TEST(SockDiag, OneWalkGivesEachSocketOfBothFamiliesOnceWithItsCounters) {
  // Six pairs (two per family mix) give twelve sockets. Pair i moves 1000 + i bytes, so each
  // pair's count differs.
  std::vector<test::LoopbackPair> pairs = test::openLoopbackPairs(2, AF_INET, AF_INET);
  for (auto& pair : test::openLoopbackPairs(2, AF_INET6, AF_INET6)) pairs.push_back(std::move(pair));
  for (auto& pair : test::openLoopbackPairs(2, AF_INET, AF_INET6)) pairs.push_back(std::move(pair));
  std::map<uint64_t, int> ours;  // inode -> times seen
  for (size_t i = 0; i < pairs.size(); ++i) {
    test::transfer(pairs[i].client(), pairs[i].server(), 1000 + i);
    ours[inodeOf(pairs[i].client())] = 0;
    ours[inodeOf(pairs[i].server())] = 0;
  }
  // What one dump per family gives, by inode.
  SockDiag diag;
  std::map<uint64_t, uint64_t> perFamily;  // inode -> bytes received
  // Two dumps, one per family, give the reference byte counts. The assertion after them checks
  // that all twelve sockets were found.
  for (int family : {AF_INET, AF_INET6}) {
    diag.dump({family, IPPROTO_TCP, kAllButListen, true}, [&](const InetSocket& s) {
      if (ours.contains(s.inode)) perFamily[s.inode] = s.counters->bytesReceived;
    });
  }
  ASSERT_EQ(perFamily.size(), ours.size());
  // A single walk over both families must give each of our sockets exactly once, with the same
  // counters as the per-family dumps.
  diag.dumpBothFamilies({AF_UNSPEC, IPPROTO_TCP, kAllButListen, true}, [&](const InetSocket& s) {
    if (!ours.contains(s.inode)) return;
    ++ours[s.inode];
    ASSERT_TRUE(s.counters);
    EXPECT_EQ(s.counters->bytesReceived, perFamily[s.inode]);
  });
  for (const auto& [inode, seen] : ours) EXPECT_EQ(seen, 1) << inode;
}

TEST(SockDiag, DumpsUdpSocketsWithoutCounters) {
  const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Connecting a UDP socket only records its peer; port 9 never has to answer.
  address.sin6_port = htons(9);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  const auto found = withLocalPort(dumpSockets(IPPROTO_UDP, kAllStates, true), test::localPort(fd));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].protocol, IPPROTO_UDP);
  // A connected UDP socket is reported in the state TCP calls ESTABLISHED.
  EXPECT_EQ(found[0].state, kTcpEstablished);  // connected
  EXPECT_EQ(found[0].inode, inodeOf(fd));
  EXPECT_EQ(found[0].remote, endpoint(AF_INET6, "::1", 9));
  EXPECT_FALSE(found[0].counters);
  ::close(fd);
}

}  // namespace
}  // namespace oq::proc

namespace oq::proc {
namespace {

TEST(SockDiagFind, FindsTheSocketOfAFlowByItsEnds) {
  SockDiag diag;
  for (int family : {AF_INET, AF_INET6}) {
    SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
    const char* loopback = family == AF_INET ? "127.0.0.1" : "::1";
    auto pairs = test::openLoopbackPairs(1, family, family);
    const int client = pairs.at(0).client();
    const uint16_t clientPort = test::localPort(client);
    const uint16_t serverPort = test::localPort(pairs.at(0).server());
    // Looking up a flow by its local and remote ends must give the client's own socket, not the
    // server's accepted one.
    auto tcp = diag.find(IPPROTO_TCP, endpoint(family, loopback, clientPort), endpoint(family, loopback, serverPort));
    ASSERT_TRUE(tcp);
    EXPECT_EQ(tcp->inode, inodeOf(client));

    // An unconnected UDP socket is found for a datagram it sends anywhere.
    int udp = ::socket(family, SOCK_DGRAM, 0);
    // The zeroed address and port bind the UDP socket to the wildcard address on a kernel-chosen
    // port. It matches a flow from the loopback source to any destination.
    sockaddr_storage any{};
    any.ss_family = static_cast<sa_family_t>(family);
    ASSERT_EQ(::bind(udp, reinterpret_cast<sockaddr*>(&any), family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6)), 0);
    const uint16_t udpPort = test::localPort(udp);
    auto datagram = diag.find(IPPROTO_UDP, endpoint(family, loopback, udpPort), endpoint(family, loopback, 5353));
    ASSERT_TRUE(datagram);
    EXPECT_EQ(datagram->inode, inodeOf(udp));
    ::close(udp);
    // Once the socket is closed, the same flow finds nothing.
    EXPECT_FALSE(diag.find(IPPROTO_UDP, endpoint(family, loopback, udpPort), endpoint(family, loopback, 5353)));
  }
}

}  // namespace
}  // namespace oq::proc
