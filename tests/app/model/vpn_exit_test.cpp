/*
 * Tests how routes are read from netstat text and how the VPN server's address is picked from
 * them. routesFromNetstat keeps destination, gateway, flags and interface from each route line.
 * isTunnelInterface decides from an interface's name whether it is a tunnel. vpnServerFromRoutes
 * uses both: it needs the tunnel to carry default traffic, either through both /1 split halves or
 * through the unscoped default, beside an uplink through a router. It then returns the first
 * public host route through that router, or nullopt when any step fails.
 */
#include "model/vpn_exit.h"

#include <gtest/gtest.h>

namespace oq {
namespace {

TEST(RoutesFromNetstat, KeepsTheFirstFourColumnsOfRouteLinesOnly) {
  // Neither the section titles, the blank line, the column header nor the three-word line may
  // become a route. Leading blanks, tab separators, a trailing CR and a fifth Expire column such
  // as "!" are all tolerated.
  const std::string text =
      "Routing tables\n"
      "\n"
      "Internet:\n"
      "Destination        Gateway            Flags        Netif Expire\n"
      "default            192.168.1.1        UGScg          en0       \n"
      "  127                127.0.0.1          UCS            lo0\n"
      "192.168.1.1/32     link#6             UCS            en0      !\n"
      "short line here\n"
      "\t10.8/16\t10.8.0.1\tUGSc\tutun3\r\n";
  EXPECT_EQ(routesFromNetstat(text), (std::vector<Route>{{"default", "192.168.1.1", "UGScg", "en0"},
                                                         {"127", "127.0.0.1", "UCS", "lo0"},
                                                         {"192.168.1.1/32", "link#6", "UCS", "en0"},
                                                         {"10.8/16", "10.8.0.1", "UGSc", "utun3"}}));
  EXPECT_TRUE(routesFromNetstat("").empty());
}

// Prefix matches are case-sensitive, so Tun0 and Wg0 are rejected while tun0 and wg0 pass. Product
// names and the words VPN and Tunnel match in any case and anywhere in the name, as in my-VPN,
// gre-Tunnel1 and zt-zerotier.
TEST(IsTunnelInterface, ByPrefixProductOrWord) {
  for (const char* name : {"utun3", "ipsec0", "ppp0", "tun0", "tap-windows6", "WireGuard", "tailscale0", "nordlynx",
                           "proton0", "Mullvad", "zt-zerotier", "my-VPN", "gre-Tunnel1", "wg0", "wg0-mullvad", "tap0",
                           "tun1", "ppp1", "cscotun0", "gpd0", "CloudflareWARP", "surfshark_wg", "windscribe-wg"}) {
    EXPECT_TRUE(isTunnelInterface(name)) << name;
  }
  for (const char* name : {"en0", "eth0", "wlan0", "wlp2s0", "enp3s0", "lo0", "bridge100", "Tun0", "docker0",
                           "virbr0", "br-1a2b", "veth12ab", "eno1", "Wg0"}) {
    EXPECT_FALSE(isTunnelInterface(name)) << name;
  }
}

// One routing table and the address expected from it, with nullopt meaning no VPN. what labels the
// case in failure output.
struct TableCase {
  const char* what;
  std::vector<Route> routes;
  std::optional<std::string> server;
};

// A physical default through a router on en0. The G flag and a gateway address, not link#N, make
// it a usable uplink.
const Route kUplink = {"default", "192.168.1.1", "UGScg", "en0"};
// kSplitLow and kSplitHigh are the two /1 halves of IPv4 through the tunnel utun3. Together they
// override the default without replacing it.
const Route kSplitLow = {"0/1", "10.8.0.1", "UGSc", "utun3"};
const Route kSplitHigh = {"128.0/1", "10.8.0.1", "UGSc", "utun3"};
// A host route (H flag) to a public address through the uplink's router on en0.
const Route kServer = {"203.0.113.7", "192.168.1.1", "UGHS", "en0"};

TEST(VpnServerFromRoutes, Cases) {
  const std::vector<TableCase> cases = {
      {"split halves on a tunnel beside a physical default: the host route's address",
       {kUplink, kSplitLow, kSplitHigh, kServer},
       "203.0.113.7"},
      {"the long forms of the halves count too",
       {kUplink, {"0.0.0.0/1", "10.8.0.1", "UGSc", "tun0"}, {"128.0.0.0/1", "10.8.0.1", "UGSc", "tun0"}, kServer},
       "203.0.113.7"},
      {"halves on a physical interface are no VPN",
       {kUplink, {"0/1", "192.168.1.1", "UGSc", "en0"}, {"128.0/1", "192.168.1.1", "UGSc", "en0"}, kServer},
       std::nullopt},
      {"one half only: the unscoped default must be the tunnel's", {kUplink, kSplitLow, kServer}, std::nullopt},
      {"one half only, unscoped default into the tunnel, a scoped physical default as uplink",
       {{"default", "10.8.0.1", "UGSc", "utun3"}, {"default", "192.168.1.1", "UGScI", "en0"}, kSplitLow, kServer},
       "203.0.113.7"},
      {"scoped defaults are passed over when looking for the unscoped one",
       {{"default", "192.168.1.1", "UGScI", "en0"}, {"default", "10.8.0.1", "UGSc", "ipsec0"}, kServer},
       "203.0.113.7"},
      {"no split and a physical default: no VPN", {kUplink, kServer}, std::nullopt},
      {"an uplink that names a link instead of a router is no uplink",
       {{"default", "link#6", "UCS", "en0"}, kSplitLow, kSplitHigh, kServer},
       std::nullopt},
      {"private, shared and tunnel addresses are never the server",
       {kUplink, kSplitLow, kSplitHigh, {"10.8.0.1", "192.168.1.1", "UGHS", "en0"},
        {"100.64.0.1", "192.168.1.1", "UGHS", "en0"}, {"172.16.5.5", "192.168.1.1", "UGHS", "en0"},
        {"192.168.7.1", "192.168.1.1", "UGHS", "en0"}, {"169.254.1.1", "192.168.1.1", "UGHS", "en0"},
        {"127.0.0.1", "192.168.1.1", "UGHS", "en0"}, {"224.0.0.251", "192.168.1.1", "UGHS", "en0"}},
       std::nullopt},
      {"the first public host route through a gateway on the uplink wins",
       {kUplink, kSplitLow, kSplitHigh, {"172.16.5.5", "192.168.1.1", "UGHS", "en0"},
        {"198.51.100.9", "192.168.1.1", "UHS", "en0"}, {"198.51.100.8", "10.8.0.1", "UGHS", "utun3"},
        {"100.128.0.1", "192.168.1.1", "UGHS", "en0"}, kServer},
       "100.128.0.1"},
      {"destinations that are no plain address are skipped",
       {kUplink, kSplitLow, kSplitHigh, {"203.0.113/24", "192.168.1.1", "UGHS", "en0"},
        {"203.0.113.7.1", "192.168.1.1", "UGHS", "en0"}, {"203.0.113.256", "192.168.1.1", "UGHS", "en0"},
        {"203..113.7", "192.168.1.1", "UGHS", "en0"}, {"198.51.100.7", "192.168.1.1", "UGHS", "en0"}},
       "198.51.100.7"},
      {"an interface named for a VPN in any case is a tunnel",
       {kUplink, {"0/1", "10.8.0.1", "UGSc", "CorpVpn"}, {"128.0/1", "10.8.0.1", "UGSc", "CorpVpn"}, kServer},
       "203.0.113.7"},
      {"redirect-gateway without def1: the default into the tunnel, the uplink only the host route's router",
       {{"default", "10.8.0.1", "UGS", "tun0"}, {"203.0.113.7", "192.168.1.1", "UGHS", "eth0"},
        {"192.168.1/24", "link#2", "U", "eth0"}},
       "203.0.113.7"},
      {"the same with the host route through the tunnel: no uplink",
       {{"default", "10.8.0.1", "UGS", "tun0"}, {"203.0.113.7", "10.8.0.1", "UGHS", "tun0"}},
       std::nullopt},
      {"WireGuard's halves on wg0 beside the uplink",
       {{"default", "192.168.1.1", "UGS", "wlan0"}, {"0/1", "10.2.0.1", "UGS", "wg0"},
        {"128.0/1", "10.2.0.1", "UGS", "wg0"}, {"198.51.100.4", "192.168.1.1", "UGHS", "wlan0"}},
       "198.51.100.4"},
      {"a default into a tap device, host route on the uplink",
       {{"default", "10.9.0.1", "UGS", "tap0"}, {"198.51.100.4", "192.168.1.1", "UGHS", "enp3s0"}},
       "198.51.100.4"},
      {"an empty table", {}, std::nullopt},
  };
  // Each failing case is reported with its what text.
  for (const TableCase& c : cases) {
    EXPECT_EQ(vpnServerFromRoutes(c.routes), c.server) << c.what;
  }
}

}  // namespace
}  // namespace oq
