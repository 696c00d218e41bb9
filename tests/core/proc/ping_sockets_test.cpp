#include "proc/ping_sockets.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace oq::proc {
namespace {

TEST(PingSockets, ReadsTheKernelsListOfIcmpSockets) {
  // 127.0.0.1 and ::1 as this machine's words; identifiers 0x0A3C and 0x0007.
  uint32_t loopback = 0;
  ::inet_pton(AF_INET, "127.0.0.1", &loopback);
  char four[9];
  std::snprintf(four, sizeof four, "%08X", loopback);
  const std::string v4 =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ref pointer drops\n"
      "  12: " + std::string(four) + ":0A3C 00000000:0000 07 00000000:00000000 00:00000000 00000000  1000        0 4242 2 0000000000000000 0\n"
      "  13: nonsense\n"
      "  14: 00000000:0007 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        0 0 2 0000000000000000 0\n";
  auto sockets = parsePingSockets(AF_INET, v4);
  ASSERT_EQ(sockets.size(), 1u);  // a row with inode 0 is no socket anybody holds
  EXPECT_EQ(addressText(sockets[0].local), "127.0.0.1");
  EXPECT_EQ(sockets[0].local.port, 0x0A3C);
  EXPECT_EQ(sockets[0].uid, 1000u);
  EXPECT_EQ(sockets[0].inode, 4242u);

  uint32_t one = 0;
  ::inet_pton(AF_INET, "0.0.0.1", &one);
  char last[9];
  std::snprintf(last, sizeof last, "%08X", one);
  const std::string v6 =
      "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ref pointer drops\n"
      "    3: 000000000000000000000000" + std::string(last) + ":0007 00000000000000000000000000000000:0000 07 00000000:00000000 00:00000000 00000000     0        0 77 2 0000000000000000 0\n";
  sockets = parsePingSockets(AF_INET6, v6);
  ASSERT_EQ(sockets.size(), 1u);
  EXPECT_EQ(addressText(sockets[0].local), "::1");
  EXPECT_EQ(sockets[0].local.port, 7);
  EXPECT_EQ(sockets[0].inode, 77u);
  EXPECT_TRUE(parsePingSockets(AF_INET6, v4).empty()) << "rows of the other family";
  EXPECT_TRUE(pingSockets(AF_INET, "/nonexistent").empty());
}

}  // namespace
}  // namespace oq::proc
