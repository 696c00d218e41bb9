/*
 * Builds minimal IPv4, IPv6 and ICMP packets by hand and checks what flowOfPacket reads from them:
 * direction, protocol, local and remote addresses, remote port and local port (or ICMP
 * identifier). The helpers fill only the header fields the parser looks at and leave the rest
 * zero. The tests also cover walking over chains of IPv6 extension headers, refusing later
 * fragments and cut-off packets, and reporting other protocols as flows with no socket and no
 * endpoints.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include "netfilter_platform.h"

namespace oq::filter::linux_nf {
namespace {

std::vector<uint8_t> ipv4(uint8_t protocol, const char* source, const char* destination, uint16_t sourcePort,
                          uint16_t destinationPort) {
  // A 20-byte IPv4 header with no options, then the four bytes of source and destination port.
  std::vector<uint8_t> packet(24, 0);
  // Version 4 in the high nibble and a header length of 5 words (20 bytes), so the ports begin at
  // byte 20.
  packet[0] = 0x45;
  packet[9] = protocol;
  ::inet_pton(AF_INET, source, packet.data() + 12);
  ::inet_pton(AF_INET, destination, packet.data() + 16);
  // Ports go in big-endian; for example, 40000 (0x9C40) becomes 0x9C at byte 20 and 0x40 at byte
  // 21.
  packet[20] = static_cast<uint8_t>(sourcePort >> 8);
  packet[21] = static_cast<uint8_t>(sourcePort);
  packet[22] = static_cast<uint8_t>(destinationPort >> 8);
  packet[23] = static_cast<uint8_t>(destinationPort);
  return packet;
}

std::vector<uint8_t> ipv6(uint8_t protocol, const char* source, const char* destination, uint16_t sourcePort,
                          uint16_t destinationPort) {
  // The 40-byte fixed IPv6 header, then the four port bytes; the next-header field is byte 6, and
  // the addresses sit at 8 and 24.
  std::vector<uint8_t> packet(44, 0);
  packet[0] = 0x60;
  packet[6] = protocol;
  ::inet_pton(AF_INET6, source, packet.data() + 8);
  ::inet_pton(AF_INET6, destination, packet.data() + 24);
  packet[40] = static_cast<uint8_t>(sourcePort >> 8);
  packet[41] = static_cast<uint8_t>(sourcePort);
  packet[42] = static_cast<uint8_t>(destinationPort >> 8);
  packet[43] = static_cast<uint8_t>(destinationPort);
  return packet;
}

// An ICMP echo request (or another ICMP message) with this identifier.
std::vector<uint8_t> icmp(bool v6, uint8_t type, uint16_t identifier) {
  auto packet = v6 ? ipv6(IPPROTO_ICMPV6, "2001:db8::1", "2001:db8::2", 0, 0)
                   : ipv4(IPPROTO_ICMP, "198.51.100.1", "198.51.100.2", 0, 0);
  // The ICMP header starts where the ports would be and is grown to its full 8 bytes: type at
  // offset 0, and the identifier at offsets 4 and 5.
  const size_t at = v6 ? 40 : 20;
  packet.resize(at + 8, 0);
  packet[at] = type;
  packet[at + 4] = static_cast<uint8_t>(identifier >> 8);
  packet[at + 5] = static_cast<uint8_t>(identifier);
  return packet;
}

TEST(FlowOfPacket, ReadsDirectionEndpointsAndProtocol) {
  struct Case {
    const char* what;
    std::vector<uint8_t> packet;
    bool outbound;
    int protocol;
    const char* local;
    const char* remote;
    int port;
    int localPort;
  };
  // For an inbound packet, local is the destination and remote the source: "UDP in" goes from port
  // 53 to 5353, so port is 53 and localPort 5353. For ICMP echo, port is 0 and localPort carries
  // the identifier.
  const Case cases[] = {
      {"TCP out", ipv4(IPPROTO_TCP, "198.51.100.1", "198.51.100.2", 40000, 443), true, 6, "198.51.100.1",
       "198.51.100.2", 443, 40000},
      {"UDP in", ipv4(IPPROTO_UDP, "198.51.100.2", "198.51.100.1", 53, 5353), false, 17, "198.51.100.1",
       "198.51.100.2", 53, 5353},
      {"TCP out over IPv6", ipv6(IPPROTO_TCP, "2001:db8::1", "2001:db8::2", 40001, 8080), true, 6, "2001:db8::1",
       "2001:db8::2", 8080, 40001},
      {"UDP-Lite out", ipv4(IPPROTO_UDPLITE, "198.51.100.1", "198.51.100.2", 40003, 53), true, 136, "198.51.100.1",
       "198.51.100.2", 53, 40003},
      {"SCTP out", ipv6(IPPROTO_SCTP, "2001:db8::1", "2001:db8::2", 40004, 3868), true, 132, "2001:db8::1",
       "2001:db8::2", 3868, 40004},
      {"ICMP echo out", icmp(false, 8, 0x1234), true, 1, "198.51.100.1", "198.51.100.2", 0, 0x1234},
      {"ICMPv6 echo out", icmp(true, 128, 77), true, 58, "2001:db8::1", "2001:db8::2", 0, 77},
  };
  for (const auto& c : cases) {
    // The direction is given by the caller, not read from the packet; the result's first member is
    // the Flow.
    auto parsed = flowOfPacket(c.packet.data(), c.packet.size(), c.outbound);
    ASSERT_TRUE(parsed) << c.what;
    const Flow& flow = parsed->first;
    EXPECT_EQ(flow.outbound, c.outbound) << c.what;
    EXPECT_TRUE(flow.socket) << c.what;
    EXPECT_EQ(flow.protocol, c.protocol) << c.what;
    ASSERT_TRUE(flow.endpoints) << c.what;
    EXPECT_EQ(flow.endpoints->local, c.local) << c.what;
    EXPECT_EQ(flow.endpoints->remote, c.remote) << c.what;
    EXPECT_EQ(flow.endpoints->port, c.port) << c.what;
    EXPECT_EQ(flow.localPort, c.localPort) << c.what;
  }
}

// The IPv6 packet with extension headers (each given as next-header value and its bytes) in front
// of its TCP header.
std::vector<uint8_t> ipv6WithExtensions(const std::vector<std::pair<uint8_t, std::vector<uint8_t>>>& extensions) {
  std::vector<uint8_t> packet = ipv6(IPPROTO_TCP, "2001:db8::1", "2001:db8::2", 40002, 443);
  // The port bytes are set aside and the packet cut back to its fixed header, so the extensions
  // can go in between.
  std::vector<uint8_t> transport(packet.begin() + 40, packet.end());
  packet.resize(40);
  // next points at the field that names the following header: first the fixed header's byte 6,
  // then each extension's own first byte.
  uint8_t* next = &packet[6];
  for (const auto& [type, bytes] : extensions) {
    *next = type;
    const size_t at = packet.size();
    packet.insert(packet.end(), bytes.begin(), bytes.end());
    packet[at] = IPPROTO_TCP;
    // Each extension's next-header byte is first set to TCP and then overwritten if another
    // extension follows. The pointer is taken again after insert, because insert may move the
    // buffer.
    next = &packet[at];
  }
  packet.insert(packet.end(), transport.begin(), transport.end());
  return packet;
}

TEST(FlowOfPacket, Ipv6ExtensionHeadersAreSteppedOver) {
  const std::vector<uint8_t> hopByHop(8, 0);                          // (0 + 1) * 8 bytes
  std::vector<uint8_t> destination(16, 0);                            // (1 + 1) * 8 bytes
  destination[1] = 1;
  std::vector<uint8_t> authentication(12, 0);                         // (1 + 2) * 4 bytes
  authentication[1] = 1;
  const std::vector<uint8_t> firstFragment(8, 0);
  std::vector<uint8_t> laterFragment(8, 0);
  laterFragment[2] = 0x01;                                            // offset 32

  const auto chained = ipv6WithExtensions({{0, hopByHop}, {60, destination}, {51, authentication}, {44, firstFragment}});
  auto parsed = flowOfPacket(chained.data(), chained.size(), true);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->first.protocol, IPPROTO_TCP);
  EXPECT_TRUE(parsed->first.socket);
  ASSERT_TRUE(parsed->first.endpoints);
  EXPECT_EQ(parsed->first.endpoints->port, 443);
  EXPECT_EQ(parsed->first.localPort, 40002);

  // However many there are, and however long: a routing header of six addresses, then twenty
  // destination options.
  std::vector<uint8_t> routing(104, 0);
  // A length field of 12 means (12 + 1) * 8 = 104 bytes, matching the vector.
  routing[1] = 12;
  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> many{{43, routing}};
  for (int i = 0; i < 20; ++i) many.emplace_back(60, destination);
  const auto lengthy = ipv6WithExtensions(many);
  parsed = flowOfPacket(lengthy.data(), lengthy.size(), true);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->first.protocol, IPPROTO_TCP);
  ASSERT_TRUE(parsed->first.endpoints);
  EXPECT_EQ(parsed->first.endpoints->port, 443);

  const auto later = ipv6WithExtensions({{44, laterFragment}});
  EXPECT_FALSE(flowOfPacket(later.data(), later.size(), true)) << "no ports in a later fragment";
  auto cut = ipv6WithExtensions({{60, destination}});
  // Only 12 of the 16 bytes of the destination options header are passed, so the parser must
  // refuse the packet.
  EXPECT_FALSE(flowOfPacket(cut.data(), 40 + 12, true)) << "extension header cut off";
}

TEST(FlowOfPacket, OtherProtocolsAreNoSocketFlowsAndShortPacketsAreRefused) {
  // Other ICMP messages, and echo requests coming in (the kernel answers those itself).
  for (const auto& [packet, outbound] : {std::pair{icmp(false, 0, 1), true}, std::pair{icmp(false, 8, 1), false},
                                         std::pair{icmp(true, 135, 1), true}, std::pair{icmp(true, 128, 1), false},
                                         std::pair{ipv4(47, "198.51.100.1", "198.51.100.2", 0, 0), true}}) {
    auto parsed = flowOfPacket(packet.data(), packet.size(), outbound);
    ASSERT_TRUE(parsed);
    EXPECT_FALSE(parsed->first.socket);
    EXPECT_FALSE(parsed->first.endpoints);
  }

  auto tcp = ipv4(IPPROTO_TCP, "198.51.100.1", "198.51.100.2", 1, 2);
  // 22 bytes end right after the source port, and 19 bytes fall short of the 20-byte header.
  EXPECT_FALSE(flowOfPacket(tcp.data(), 22, true)) << "ports cut off";
  EXPECT_FALSE(flowOfPacket(tcp.data(), 19, true)) << "header cut off";
  tcp[0] = 0x44;  // header length below the minimum
  EXPECT_FALSE(flowOfPacket(tcp.data(), tcp.size(), true));
  tcp[0] = 0x75;  // not IPv4 or IPv6
  EXPECT_FALSE(flowOfPacket(tcp.data(), tcp.size(), true));
  auto six = ipv6(IPPROTO_UDP, "2001:db8::1", "2001:db8::2", 1, 2);
  // 39 bytes fall short of the 40-byte fixed IPv6 header.
  EXPECT_FALSE(flowOfPacket(six.data(), 39, true));
  EXPECT_FALSE(flowOfPacket(nullptr, 0, true));
}

}  // namespace
}  // namespace oq::filter::linux_nf
