#pragma once
// ICMP sockets ("ping" sockets): unprivileged programs send echo requests through them, and the
// echo identifier is their local port. Socket diagnostics do not cover them; the kernel lists them
// in /proc/net/icmp and /proc/net/icmp6, for the network namespace of the reader.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "proc/sock_diag.h"

namespace oq::proc {

struct PingSocket {
  Endpoint local;  // port: the echo identifier
  Endpoint remote;
  uint32_t uid = 0;
  uint64_t inode = 0;
};

// The ICMP sockets of one family (AF_INET or AF_INET6) from the text of its /proc/net file; rows
// that cannot be read are passed over.
std::vector<PingSocket> parsePingSockets(int family, std::string_view text);

// The same, read from /proc/net (`procNet` is for tests); empty when the file cannot be read.
std::vector<PingSocket> pingSockets(int family, const std::string& procNet = "/proc/net");

}  // namespace oq::proc
