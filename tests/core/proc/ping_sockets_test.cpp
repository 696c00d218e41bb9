/*
 * Feeds parsePingSockets text laid out like the kernel's ICMP socket tables. It checks which rows
 * are kept and how the local address, identifier, uid and inode are read.
 */
#include "proc/ping_sockets.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <cstdio>

namespace oq::proc {
namespace {

// Four bytes of an address as the kernel prints them: one 32-bit word in this machine's order.
std::string kernelWord(const char* dotted) {
  uint32_t word = 0;
  ::inet_pton(AF_INET, dotted, &word);
  // Eight hex digits plus the terminator.
  char text[9];
  std::snprintf(text, sizeof text, "%08X", word);
  return text;
}

TEST(PingSockets, ReadsTheKernelsListOfIcmpSockets) {
  // 127.0.0.1 and ::1, identifiers 0x0A3C and 0x0007.
  const std::string v4 =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ref pointer drops\n"
      "  12: " + kernelWord("127.0.0.1") + ":0A3C 00000000:0000 07 00000000:00000000 00:00000000 00000000  1000        0 4242 2 0000000000000000 0\n"
      "  13: nonsense\n"
      "  14: 00000000:0007 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        0 0 2 0000000000000000 0\n";
  auto sockets = parsePingSockets(AF_INET, v4);
  // Row 13 is malformed and row 14 has inode 0, so only row 12 remains.
  ASSERT_EQ(sockets.size(), 1u);  // a row with inode 0 is no socket anybody holds
  EXPECT_EQ(addressText(sockets[0].local), "127.0.0.1");
  EXPECT_EQ(sockets[0].local.port, 0x0A3C);
  EXPECT_EQ(sockets[0].uid, 1000u);
  EXPECT_EQ(sockets[0].inode, 4242u);

  const std::string v6 =
      "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ref pointer drops\n"
      "    3: 000000000000000000000000" + kernelWord("0.0.0.1") + ":0007 00000000000000000000000000000000:0000 07 00000000:00000000 00:00000000 00000000     0        0 77 2 0000000000000000 0\n";
  sockets = parsePingSockets(AF_INET6, v6);
  ASSERT_EQ(sockets.size(), 1u);
  EXPECT_EQ(addressText(sockets[0].local), "::1");
  EXPECT_EQ(sockets[0].local.port, 7);
  EXPECT_EQ(sockets[0].inode, 77u);
  // Rows with IPv4 addresses read as IPv6 yield no sockets.
  EXPECT_TRUE(parsePingSockets(AF_INET6, v4).empty()) << "rows of the other family";
  // An unreadable path yields an empty list, not an exception.
  EXPECT_TRUE(pingSockets(AF_INET, "/nonexistent").empty());
}

}  // namespace
}  // namespace oq::proc
