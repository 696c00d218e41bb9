#pragma once
// The routing table as the netstat tool prints it with "-rn -f inet": a title, the "Internet:"
// section, the column header, then one line per route.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace oq::netstat {

// One IPv4 route of the kernel's main table, through one next hop.
struct KernelRoute {
  uint32_t destination = 0;  // host byte order
  int prefixLength = 0;
  std::optional<std::string> gateway;  // the next hop's address, when the route has one
  unsigned interfaceIndex = 0;
  std::string interfaceName;
  bool isStatic = false;  // put there by an administrator or a start-up script
};

// "default" for 0.0.0.0/0; the bare address for a host route (/32); otherwise the address cut
// after its last non-zero byte, but never shorter than its old class's network part (one byte
// below 128, two below 192, else three), followed by "/" and the prefix length: "0/1",
// "128.0/1", "10.8/16", "192.168.1/24".
std::string destinationText(uint32_t address, int prefixLength);

// U (up) always, G with a gateway, H for a host route, S for a static one.
std::string flagsText(const KernelRoute& route);

// The whole table: default routes first, then the others, each group in the given order. A route
// without a gateway names its interface's link ("link#3") in the gateway column.
std::string tableText(const std::vector<KernelRoute>& routes);

}  // namespace oq::netstat
