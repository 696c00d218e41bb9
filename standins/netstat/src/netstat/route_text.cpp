/*
 * Formats KernelRoute entries as netstat-style route text. tableText puts default routes first,
 * then builds each row with line, which pads columns through appendColumn. destinationText and
 * flagsText supply the destination and flags cells.
 */
#include "netstat/route_text.h"

#include <algorithm>

namespace oq::netstat {
namespace {

// Index 0 is the most significant byte. For example, 0x0A080000 at index 1 shifts right by 16 and
// masks, giving "8".
std::string byteOf(uint32_t address, int index) { return std::to_string((address >> (24 - 8 * index)) & 0xFFu); }

void appendColumn(std::string& line, const std::string& text, size_t width) {
  line += text;
  // Shorter text is padded to the width, while longer text is never cut: it is followed by a
  // single space and shifts the later columns.
  line.append(text.size() < width ? width - text.size() : 0, ' ');
  line += ' ';
}

std::string line(const std::string& destination, const std::string& gateway, const std::string& flags,
                 const std::string& interface) {
  std::string text;
  appendColumn(text, destination, 18);
  appendColumn(text, gateway, 18);
  appendColumn(text, flags, 8);
  return text + interface + "\n";
}

}  // namespace

std::string destinationText(uint32_t address, int prefixLength) {
  // Any prefix of 0 or below reads "default", whatever the address.
  if (prefixLength <= 0) return "default";
  if (prefixLength >= 32) return byteOf(address, 0) + "." + byteOf(address, 1) + "." + byteOf(address, 2) + "." + byteOf(address, 3);
  const uint32_t first = address >> 24;
  int bytes = first < 128 ? 1 : first < 192 ? 2 : 3;
  for (int index = 3; index >= bytes; --index) {
    if (((address >> (24 - 8 * index)) & 0xFFu) != 0) {
      bytes = index + 1;
      break;
    }
  }
  std::string text = byteOf(address, 0);
  for (int index = 1; index < bytes; ++index) text += "." + byteOf(address, index);
  return text + "/" + std::to_string(prefixLength);
}

std::string flagsText(const KernelRoute& route) {
  std::string flags = "U";
  if (route.gateway) flags += 'G';
  // H needs exactly 32, while destinationText treats anything of 32 or more as a host.
  if (route.prefixLength == 32) flags += 'H';
  if (route.isStatic) flags += 'S';
  return flags;
}

std::string tableText(const std::vector<KernelRoute>& routes) {
  std::vector<KernelRoute> ordered = routes;
  // stable_partition keeps the kernel's order within both groups.
  std::stable_partition(ordered.begin(), ordered.end(), [](const KernelRoute& route) { return route.prefixLength == 0; });
  std::string text = "Routing tables\n\nInternet:\n";
  text += line("Destination", "Gateway", "Flags", "Netif Expire");
  for (const KernelRoute& route : ordered) {
    const std::string gateway = route.gateway ? *route.gateway : "link#" + std::to_string(route.interfaceIndex);
    text += line(destinationText(route.destination, route.prefixLength), gateway, flagsText(route), route.interfaceName);
  }
  return text;
}

}  // namespace oq::netstat
