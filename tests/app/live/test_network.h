#pragma once
// The network of the live feed's end-to-end tests: a namespace of the test's own with only a
// loopback interface, brought up, and the test address on it. Needs root.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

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

}  // namespace oq::test
