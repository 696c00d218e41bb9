// A network client for the live feed's end-to-end tests: connects to ADDRESS PORT, sends OUT bytes
// (ROUNDS times, GAP_MS apart, when given: a steady stream), reads IN bytes, says "done" on
// standard output and keeps the connection open until its standard input closes. Gives up after 60
// seconds whatever happens.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 5 && argc != 7) {
    std::fprintf(stderr, "usage: oq_live_client ADDRESS PORT OUT IN [ROUNDS GAP_MS]\n");
    return 2;
  }
  ::alarm(60);
  // An IPv4 or an IPv6 address.
  sockaddr_in6 server{};
  const uint16_t port = htons(static_cast<uint16_t>(std::atoi(argv[2])));
  auto* v4 = reinterpret_cast<sockaddr_in*>(&server);
  socklen_t length = sizeof(sockaddr_in);
  if (::inet_pton(AF_INET, argv[1], &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = port;
  } else if (::inet_pton(AF_INET6, argv[1], &server.sin6_addr) == 1) {
    server.sin6_family = AF_INET6;
    server.sin6_port = port;
    length = sizeof server;
  } else {
    return 2;
  }
  const size_t out = std::strtoul(argv[3], nullptr, 10);
  const size_t in = std::strtoul(argv[4], nullptr, 10);
  const long rounds = argc == 7 ? std::strtol(argv[5], nullptr, 10) : 1;
  const auto gap = std::chrono::milliseconds(argc == 7 ? std::strtol(argv[6], nullptr, 10) : 0);

  const int fd = ::socket(server.sin6_family, SOCK_STREAM, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&server), length) != 0) {
    std::perror("connect");
    return 1;
  }
  std::vector<char> buffer(64 * 1024, 'q');
  for (long round = 0; round < rounds; ++round) {
    if (round > 0) std::this_thread::sleep_for(gap);
    for (size_t sent = 0; sent < out;) {
      const ssize_t n = ::send(fd, buffer.data(), std::min(buffer.size(), out - sent), MSG_NOSIGNAL);
      if (n <= 0) return 1;
      sent += static_cast<size_t>(n);
    }
  }
  for (size_t received = 0; received < in;) {
    const ssize_t n = ::recv(fd, buffer.data(), std::min(buffer.size(), in - received), 0);
    if (n <= 0) return 1;
    received += static_cast<size_t>(n);
  }
  std::printf("done\n");
  std::fflush(stdout);
  char c;
  while (::read(STDIN_FILENO, &c, 1) > 0) {
  }
  ::close(fd);
  return 0;
}
