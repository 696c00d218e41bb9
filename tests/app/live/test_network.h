#pragma once
// The network of the live feed's end-to-end tests: a namespace of the test's own with only a
// loopback interface, brought up, and the test address on it. Needs root.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include <QString>

#include "ip_tool.h"

namespace oq::test {

inline constexpr const char* kServerAddress = "198.51.100.2";
// The IPv6 test address, on the loopback interface only where a test adds it (addOwnIpv6Address).
inline constexpr const char* kServerAddress6 = "2001:db8::2";

// Why the test cannot have a network of its own (then it is skipped), or absent once it has it.
// A step that fails after the namespace was made leaves its complaint in `error`.
inline std::optional<std::string> enterTestNetwork(std::string* error) {
  if (::geteuid() != 0) return "needs root to make a network namespace of its own";
  if (::unshare(CLONE_NEWNET) != 0) return std::string("cannot make a network namespace: ") + std::strerror(errno);
  if (ip({"link", "set", "lo", "up"}, error)) ip({"address", "add", QString(kServerAddress) + "/32", "dev", "lo"}, error);
  return std::nullopt;
}

// A TCP socket listening on the test address at a port of the kernel's choosing, stored in `port`.
inline int listenOnTestAddress(uint16_t& port, int backlog = 1) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ::inet_pton(AF_INET, kServerAddress, &address.sin_addr);
  socklen_t length = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, backlog) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error(std::string("listen: ") + std::strerror(errno));
  }
  port = ntohs(address.sin_port);
  return listener;
}

// Adds kServerAddress6 to the loopback interface, usable at once; false with `error` set when it
// cannot be.
inline bool addOwnIpv6Address(std::string* error) {
  return ip({"-6", "address", "add", QString(kServerAddress6) + "/128", "dev", "lo", "nodad"}, error);
}

// A TCP socket listening on both test addresses (on every address of the namespace's, either
// family) at a port of the kernel's choosing, stored in `port`.
inline int listenOnBothFamilies(uint16_t& port, int backlog) {
  const int listener = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int no = 0;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_any;
  socklen_t length = sizeof address;
  if (listener < 0 || ::setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no) != 0 ||
      ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, backlog) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error(std::string("listen: ") + std::strerror(errno));
  }
  port = ntohs(address.sin6_port);
  return listener;
}

// A UDP socket on the test address that echoes the first `echoed` bytes of every datagram.
class DatagramEcho {
 public:
  explicit DatagramEcho(size_t echoed) : echoed_(echoed) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, kServerAddress, &address.sin_addr);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error(std::string("bind: ") + std::strerror(errno));
    }
    port_ = ntohs(address.sin_port);
  }
  ~DatagramEcho() { ::close(fd_); }
  uint16_t port() const { return port_; }
  // A new UDP socket connected to this one; -1 when it cannot be made.
  int connectedClient() const {
    const int client = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port_);
    ::inet_pton(AF_INET, kServerAddress, &server.sin_addr);
    if (client >= 0 && ::connect(client, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
      ::close(client);
      return -1;
    }
    return client;
  }
  // Answers the next datagram (waiting for it at most ten seconds).
  bool echo() {
    pollfd ready{fd_, POLLIN, 0};
    char buffer[2048];
    sockaddr_storage from{};
    socklen_t length = sizeof from;
    if (::poll(&ready, 1, 10000) != 1) return false;
    const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
    return n > 0 && ::sendto(fd_, buffer, std::min(echoed_, size_t(n)), 0, reinterpret_cast<sockaddr*>(&from),
                             length) == ssize_t(std::min(echoed_, size_t(n)));
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  size_t echoed_;
};

}  // namespace oq::test
