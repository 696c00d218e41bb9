#pragma once
// Recognising a VPN exit from the IPv4 routing table: when the machine's traffic leaves through a
// VPN, the VPN server's public address, which the map then uses as the origin of its arcs.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oq {

// One line of the routing table, the first four columns of the netstat tool's table.
struct Route {
  std::string destination;
  std::string gateway;
  std::string flags;
  std::string interface;
  bool operator==(const Route&) const = default;
};

// The routes of the netstat tool's output ("-rn -f inet"): every line of at least four columns
// separated by white space, except the column header; titles and empty lines are skipped.
std::vector<Route> routesFromNetstat(std::string_view text);

// Whether an interface name is a tunnel's, by its prefix or the VPN product it names.
bool isTunnelInterface(std::string_view name);

// The VPN server's address, when the table routes the machine's traffic into a tunnel (both halves
// of the address space, or the default route itself) and reaches one public address through a
// gateway on the physical uplink (the route that carries the encrypted traffic); absent otherwise.
// The uplink is the default route beside the tunnel's, else, when the tunnel's replaced it, the
// interface of that host route. Only clients that install routes this way are recognised: ones
// that route by policy (a default route in another table, as wg-quick installs) are not.
std::optional<std::string> vpnServerFromRoutes(const std::vector<Route>& routes);

}  // namespace oq
