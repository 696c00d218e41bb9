// A small peer for the network tests, run inside the test's namespaces.
//   net-peer serve PORT SECONDS          TCP and UDP (IPv4 and IPv6) on PORT; prints "tcp" per
//                                        accepted connection and "udp" per datagram (echoed back)
//   net-peer tcp ADDRESS PORT MILLIS     exits 0 once connected within MILLIS, else 1
//   net-peer udp ADDRESS PORT MILLIS     sends a datagram (again every 250 ms); exits 0 once the
//                                        echo comes back within MILLIS, else 1
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool parse(const char* text, int port, sockaddr_storage& address, socklen_t& size) {
  std::memset(&address, 0, sizeof address);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (::inet_pton(AF_INET, text, &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    size = sizeof *v4;
    return true;
  }
  if (::inet_pton(AF_INET6, text, &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    size = sizeof *v6;
    return true;
  }
  return false;
}

int serve(int port, int seconds) {
  std::vector<pollfd> fds;
  for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
    int fd = ::socket(AF_INET6, type, 0);
    int on = 1;
    int off = 0;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return 2;
    if (type == SOCK_STREAM) ::listen(fd, 128);
    fds.push_back({fd, POLLIN, 0});
  }
  std::printf("ready\n");
  std::fflush(stdout);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
    if (fds[0].revents & POLLIN) {
      int client = ::accept(fds[0].fd, nullptr, nullptr);
      if (client >= 0) {
        std::printf("tcp\n");
        std::fflush(stdout);
        ::close(client);
      }
    }
    if (fds[1].revents & POLLIN) {
      char buffer[512];
      sockaddr_storage from{};
      socklen_t size = sizeof from;
      ssize_t n = ::recvfrom(fds[1].fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
      if (n > 0) {
        std::printf("udp\n");
        std::fflush(stdout);
        ::sendto(fds[1].fd, buffer, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), size);
      }
    }
  }
  return 0;
}

int connectTcp(const sockaddr_storage& address, socklen_t size, int millis) {
  int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK, 0);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), size) == 0) return 0;
  if (errno != EINPROGRESS) return 1;
  pollfd writable{fd, POLLOUT, 0};
  if (::poll(&writable, 1, millis) != 1) return 1;
  int error = 0;
  socklen_t length = sizeof error;
  ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
  return error == 0 ? 0 : 1;
}

int exchangeUdp(const sockaddr_storage& address, socklen_t size, int millis) {
  int fd = ::socket(address.ss_family, SOCK_DGRAM, 0);
  const char hello[] = "hello";
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
  // Sent again every 250 ms from the same socket, as resolvers do, until the echo comes back.
  while (std::chrono::steady_clock::now() < until) {
    if (::sendto(fd, hello, sizeof hello, 0, reinterpret_cast<const sockaddr*>(&address), size) < 0) return 1;
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, 250) == 1) {
      char buffer[64];
      return ::recv(fd, buffer, sizeof buffer, 0) > 0 ? 0 : 1;
    }
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "serve") == 0) return serve(std::atoi(argv[2]), std::atoi(argv[3]));
  if (argc == 5) {
    sockaddr_storage address;
    socklen_t size = 0;
    if (!parse(argv[2], std::atoi(argv[3]), address, size)) return 2;
    if (std::strcmp(argv[1], "tcp") == 0) return connectTcp(address, size, std::atoi(argv[4]));
    if (std::strcmp(argv[1], "udp") == 0) return exchangeUdp(address, size, std::atoi(argv[4]));
  }
  std::fprintf(stderr, "usage: net-peer serve PORT SECONDS | tcp|udp ADDRESS PORT MILLIS\n");
  return 2;
}
