// netstat -rn -f inet
//
// Prints the kernel's IPv4 main routing table in the layout the VPN-exit reader parses:
//
//   Routing tables
//
//   Internet:
//   Destination        Gateway            Flags    Netif Expire
//   default            192.0.2.1          UGS      eth0
//   0/1                10.8.0.1           UGS      tun0
//   192.0.2/24         link#2             U        eth0
//
// Default routes come first, then the others, each in the kernel's order. Only unicast routes are
// listed (no blackhole or unreachable ones); a multipath route gives one line per next hop. Other
// routing tables (the ones policy routing uses) are not read. On failure: a message on standard
// error, nothing on standard output, exit status 1; wrong arguments: usage, exit status 2.

#include <string_view>

#include "netstat/route_dump.h"
#include "netstat/route_text.h"
#include "standin_tool.h"

int main(int argc, char** argv) {
  static constexpr std::string_view expected[] = {"-rn", "-f", "inet"};
  return oq::standin::runTool(argc, argv, "netstat", expected,
                              "Prints the kernel's IPv4 main routing table: default routes first, then the\n"
                              "others, one line per next hop.",
                              [] { return oq::netstat::tableText(oq::netstat::readMainTable()); });
}
