#include "model/vpn_exit.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace oq {
namespace {

// The two halves of the address space that VPN clients route into the tunnel, so that they
// override the default route without replacing it.
constexpr std::array<std::string_view, 4> kSplitDefaults = {"0/1", "0.0.0.0/1", "128.0/1", "128.0.0.0/1"};
// Linux's tunnel devices (WireGuard's "wg0", OpenVPN's "tun0" and "tap0", PPP's "ppp0", Cisco's
// "cscotun0", GlobalProtect's "gpd0") and the other systems' ones.
constexpr std::array<std::string_view, 8> kTunnelPrefixes = {"wg", "tun", "tap", "ppp", "cscotun", "gpd", "utun",
                                                             "ipsec"};
// Names the common clients give their devices ("nordlynx", "proton0", "wg0-mullvad", "tailscale0",
// "CloudflareWARP", "surfshark_wg"), in any case.
constexpr std::array<std::string_view, 15> kVpnProducts = {
    "wireguard", "openvpn", "tap-windows", "tailscale", "nordlynx", "proton",    "mullvad",       "zerotier",
    "ikev2",     "l2tp",    "pptp",        "sstp",      "surfshark", "windscribe", "cloudflarewarp"};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool isSplitDefault(std::string_view destination) {
  return std::find(kSplitDefaults.begin(), kSplitDefaults.end(), destination) != kSplitDefaults.end();
}

// Four dotted parts, each a whole number from 0 to 255, outside the private, shared, loopback,
// link-local, multicast and reserved ranges.
bool isPublicV4(std::string_view text) {
  std::array<int, 4> parts{};
  size_t count = 0;
  size_t start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    const std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    int value = -1;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || error != std::errc() || end != part.data() + part.size() || value < 0 || value > 255 ||
        count == parts.size()) {
      return false;
    }
    parts[count++] = value;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (count != parts.size()) return false;
  const int a = parts[0];
  const int b = parts[1];
  if (a == 0 || a == 10 || a == 127 || a >= 224) return false;
  if (a == 100 && b >= 64 && b <= 127) return false;
  if (a == 169 && b == 254) return false;
  if (a == 172 && b >= 16 && b <= 31) return false;
  if (a == 192 && b == 168) return false;
  return true;
}

}  // namespace

std::vector<Route> routesFromNetstat(std::string_view text) {
  std::vector<Route> routes;
  size_t lineStart = 0;
  while (lineStart <= text.size()) {
    const size_t lineEnd = std::min(text.find('\n', lineStart), text.size());
    const std::string_view line = text.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;
    std::vector<std::string_view> columns;
    for (size_t at = 0; at < line.size();) {
      while (at < line.size() && isSpace(line[at])) ++at;
      const size_t begin = at;
      while (at < line.size() && !isSpace(line[at])) ++at;
      if (at > begin) columns.push_back(line.substr(begin, at - begin));
    }
    if (columns.size() < 4 || columns[0] == "Destination") continue;
    routes.push_back({std::string(columns[0]), std::string(columns[1]), std::string(columns[2]), std::string(columns[3])});
  }
  return routes;
}

bool isTunnelInterface(std::string_view name) {
  for (std::string_view prefix : kTunnelPrefixes) {
    if (name.starts_with(prefix)) return true;
  }
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  for (std::string_view product : kVpnProducts) {
    if (contains(lower, product)) return true;
  }
  return contains(lower, "vpn") || contains(lower, "tunnel");
}

std::optional<std::string> vpnServerFromRoutes(const std::vector<Route>& routes) {
  const auto splitCount = std::count_if(routes.begin(), routes.end(), [](const Route& route) {
    return isSplitDefault(route.destination) && isTunnelInterface(route.interface);
  });
  if (splitCount < 2) {
    // Without both halves, the default route itself must lead into the tunnel.
    const auto unscoped = std::find_if(routes.begin(), routes.end(), [](const Route& route) {
      return route.destination == "default" && !contains(route.flags, "I");
    });
    if (unscoped == routes.end() || !isTunnelInterface(unscoped->interface)) return std::nullopt;
  }
  // The uplink: a default route through a router on another interface than a tunnel's, beside the
  // tunnel's routes. A client that replaces the default route instead (OpenVPN's redirect-gateway
  // without def1) leaves none: the host route to the server then leads to the uplink's router.
  const auto physical = [](const Route& route) {
    return route.destination == "default" && !isTunnelInterface(route.interface);
  };
  const auto uplink = std::find_if(routes.begin(), routes.end(), [&](const Route& route) {
    return physical(route) && !route.gateway.starts_with("link#");
  });
  if (uplink == routes.end() && std::any_of(routes.begin(), routes.end(), physical)) return std::nullopt;
  const auto server = std::find_if(routes.begin(), routes.end(), [&](const Route& route) {
    return contains(route.flags, "H") && contains(route.flags, "G") && !isTunnelInterface(route.interface) &&
           (uplink == routes.end() || route.interface == uplink->interface) && isPublicV4(route.destination);
  });
  if (server == routes.end()) return std::nullopt;
  return server->destination;
}

}  // namespace oq
