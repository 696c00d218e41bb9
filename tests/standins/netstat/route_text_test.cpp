// The table's layout, on routes given as values.
#include "netstat/route_text.h"

#include <gtest/gtest.h>

namespace oq::netstat {
namespace {

// Tests for the routing table's text, built from routes given as plain values. destinationText
// turns an address and prefix length into its shortest dotted form, and tableText lays routes out
// under a title and a column header. address packs four octets with the first one highest, so
// address(10, 8, 0, 0) is 0x0A080000.
uint32_t address(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }

TEST(DestinationText, ShortestDottedFormNoShorterThanTheOldClass) {
  struct Case {
    uint32_t address;
    int prefix;
    const char* text;
  };
  const Case cases[] = {
      {0, 0, "default"},
      {address(0, 0, 0, 0), 1, "0/1"},
      {address(128, 0, 0, 0), 1, "128.0/1"},
      {address(10, 8, 0, 0), 16, "10.8/16"},
      {address(10, 0, 0, 0), 8, "10/8"},
      {address(10, 8, 0, 0), 24, "10.8/24"},
      {address(127, 0, 0, 0), 8, "127/8"},
      {address(172, 16, 0, 0), 12, "172.16/12"},
      {address(169, 254, 0, 0), 16, "169.254/16"},
      {address(192, 168, 1, 0), 24, "192.168.1/24"},
      {address(192, 168, 0, 0), 16, "192.168.0/16"},
      {address(224, 0, 0, 0), 4, "224.0.0/4"},
      {address(10, 1, 2, 128), 25, "10.1.2.128/25"},
      {address(203, 0, 113, 7), 32, "203.0.113.7"},
      {address(10, 0, 0, 0), 32, "10.0.0.0"},
  };
  for (const Case& c : cases) EXPECT_EQ(destinationText(c.address, c.prefix), c.text);
}

TEST(TableText, TitleHeaderThenDefaultsFirstInTheirOrder) {
  const std::vector<KernelRoute> routes = {
      {address(0, 0, 0, 0), 1, "10.8.0.1", 7, "tun0", true},
      {0, 0, "192.0.2.1", 2, "eth0", false},
      {address(192, 0, 2, 0), 24, std::nullopt, 2, "eth0", false},
      {0, 0, "198.51.100.1", 3, "wlan0", true},
      {address(203, 0, 113, 7), 32, "192.0.2.1", 2, "eth0", true},
  };
  // Default routes come first in input order, then the rest in input order. A route without a
  // gateway shows link# and its interface index. Flags add G for a gateway, H for /32 and S when
  // the last field is true.
  EXPECT_EQ(tableText(routes),
            "Routing tables\n"
            "\n"
            "Internet:\n"
            "Destination        Gateway            Flags    Netif Expire\n"
            "default            192.0.2.1          UG       eth0\n"
            "default            198.51.100.1       UGS      wlan0\n"
            "0/1                10.8.0.1           UGS      tun0\n"
            "192.0.2/24         link#2             U        eth0\n"
            "203.0.113.7        192.0.2.1          UGHS     eth0\n");
  // Columns stay apart however long a field is.
  const std::string wide = tableText({{address(255, 255, 255, 254), 31, "2001:db8:ffff:ffff:ffff:ffff:ffff:1", 4,
                                       "averylonginterfa", false}});
  // The 18-character destination fills its 19-wide column with one space, and the overlong gateway
  // still gets one space.
  EXPECT_NE(wide.find("255.255.255.254/31 2001:db8:ffff:ffff:ffff:ffff:ffff:1 UG       averylonginterfa\n"),
            std::string::npos)
      << wide;
}

}  // namespace
}  // namespace oq::netstat
