#pragma once
// Connected loopback TCP sockets for tests and benchmarks (plain C++, header only).

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace oq::test {

// Both ends of one connection; closes them when it goes.
class LoopbackPair {
 public:
  LoopbackPair() = default;
  LoopbackPair(int client, int server) : client_(client), server_(server) {}
  LoopbackPair(LoopbackPair&& other) noexcept { *this = std::move(other); }
  LoopbackPair& operator=(LoopbackPair&& other) noexcept {
    std::swap(client_, other.client_);
    std::swap(server_, other.server_);
    return *this;
  }
  ~LoopbackPair() {
    if (client_ >= 0) ::close(client_);
    if (server_ >= 0) ::close(server_);
  }
  int client() const { return client_; }
  int server() const { return server_; }

 private:
  int client_ = -1;
  int server_ = -1;
};

[[noreturn]] inline void throwErrno(const char* what) {
  throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

inline uint16_t localPort(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) throwErrno("getsockname");
  return ntohs(address.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                            : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
}

// The loopback address of a family (or the IPv6 wildcard, for a dual-stack listener) and a port.
inline socklen_t loopbackAddress(int family, bool wildcard, uint16_t port, sockaddr_storage& address) {
  if (family == AF_INET) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    v4->sin_port = htons(port);
    return sizeof *v4;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  v6->sin6_family = AF_INET6;
  v6->sin6_addr = wildcard ? in6addr_any : in6addr_loopback;
  v6->sin6_port = htons(port);
  return sizeof *v6;
}

// `count` connections to one listener. The listener's family is `serverFamily`; the clients
// connect over `clientFamily` (AF_INET clients of an AF_INET6 listener give IPv4-mapped ends).
inline std::vector<LoopbackPair> openLoopbackPairs(size_t count, int clientFamily = AF_INET,
                                                   int serverFamily = AF_INET) {
  const int listener = ::socket(serverFamily, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) throwErrno("socket");
  sockaddr_storage address{};
  const socklen_t length = loopbackAddress(serverFamily, serverFamily != clientFamily, 0, address);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener, 4096) != 0) {
    ::close(listener);
    throwErrno("listen");
  }
  const uint16_t port = localPort(listener);

  std::vector<LoopbackPair> pairs;
  pairs.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const int client = ::socket(clientFamily, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage target{};
    const socklen_t targetLength = loopbackAddress(clientFamily, false, port, target);
    if (client < 0 || ::connect(client, reinterpret_cast<sockaddr*>(&target), targetLength) != 0) {
      ::close(listener);
      throwErrno("connect");
    }
    const int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (server < 0) {
      ::close(listener);
      throwErrno("accept");
    }
    pairs.emplace_back(client, server);
  }
  ::close(listener);
  return pairs;
}

// Waits until the peer has acknowledged everything sent on `fd` (the kernel may delay its
// acknowledgement a little, longer on a busy machine).
inline void waitUntilAcknowledged(int fd) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int queued = 0;
  while (::ioctl(fd, SIOCOUTQ, &queued) == 0 && queued > 0) {
    if (std::chrono::steady_clock::now() > until) throw std::runtime_error("the peer never acknowledged the data");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Sends `bytes` bytes on `from`, reads them all on `to`, and waits until `from` has seen them
// acknowledged, so that both ends' byte counters are final.
inline void transfer(int from, int to, size_t bytes) {
  std::vector<char> buffer(64 * 1024, 'x');
  size_t sent = 0;
  size_t received = 0;
  while (received < bytes) {
    if (sent < bytes) {
      const ssize_t n = ::send(from, buffer.data(), std::min(buffer.size(), bytes - sent), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<size_t>(n);
      else if (errno != EAGAIN && errno != EWOULDBLOCK) throwErrno("send");
    }
    const ssize_t n = ::recv(to, buffer.data(), buffer.size(), sent < bytes ? MSG_DONTWAIT : 0);
    if (n > 0) received += static_cast<size_t>(n);
    else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) throwErrno("recv");
  }
  waitUntilAcknowledged(from);
}

}  // namespace oq::test
