/*
 * Turns the rows of /proc/net/icmp or /proc/net/icmp6 into PingSocket records, skipping any row
 * whose fields do not all parse. pingSockets reads the whole file and passes its text to
 * parsePingSockets, which splits each row into whitespace-separated fields and decodes the
 * endpoints with endpointOf.
 */
#include "proc/ping_sockets.h"

#include <netinet/in.h>

#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

namespace oq::proc {

namespace {

// The whole field must be hex digits: an empty field or trailing characters make it fail.
bool hexNumber(std::string_view text, uint32_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return error == std::errc() && end == text.data() + text.size();
}

// "0100007F:0A3C": the address as the kernel's 32-bit words printed in hexadecimal (each word in
// this machine's byte order), then the port.
bool endpointOf(int family, std::string_view text, Endpoint& endpoint) {
  // The colon must sit right after the address words, at 8 for IPv4 and 32 for IPv6; a missing
  // colon (npos) fails the same test.
  const size_t colon = text.find(':');
  const size_t words = family == AF_INET ? 1 : 4;
  if (colon != words * 8) return false;
  endpoint.family = family;
  for (size_t i = 0; i < words; ++i) {
    uint32_t word = 0;
    if (!hexNumber(text.substr(i * 8, 8), word)) return false;
    // Copying the parsed native word restores the kernel's byte layout: "0100007F" on a
    // little-endian machine stores 7F 00 00 01, which is 127.0.0.1.
    std::memcpy(endpoint.address.data() + i * 4, &word, 4);
  }
  uint32_t port = 0;
  // The port is plain hexadecimal: "0A3C" gives 2620.
  if (!hexNumber(text.substr(colon + 1), port) || port > 0xFFFF) return false;
  endpoint.port = static_cast<uint16_t>(port);
  return true;
}

}  // namespace

std::vector<PingSocket> parsePingSockets(int family, std::string_view text) {
  std::vector<PingSocket> sockets;
  std::istringstream lines{std::string(text)};
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    // sl local remote st tx:rx tr:when retrnsmt uid timeout inode ...
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    // A row with fewer than ten fields is skipped.
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) {
      continue;
    }
    PingSocket socket;
    const auto [uidEnd, uidError] = std::from_chars(uid.data(), uid.data() + uid.size(), socket.uid);
    const auto [inodeEnd, inodeError] = std::from_chars(inode.data(), inode.data() + inode.size(), socket.inode);
    // A row is also skipped when its inode is 0.
    if (!endpointOf(family, local, socket.local) || !endpointOf(family, remote, socket.remote) ||
        uidError != std::errc() || inodeError != std::errc() || socket.inode == 0) {
      continue;
    }
    sockets.push_back(socket);
  }
  return sockets;
}

std::vector<PingSocket> pingSockets(int family, const std::string& procNet) {
  // Any family other than AF_INET reads the icmp6 file.
  std::ifstream in(procNet + (family == AF_INET ? "/icmp" : "/icmp6"));
  // An unreadable file gives the same empty list as a file with no sockets.
  if (!in) return {};
  std::stringstream text;
  text << in.rdbuf();
  return parsePingSockets(family, text.str());
}

}  // namespace oq::proc
