// A small peer for the network tests, run inside the test's namespaces.
//   net-peer serve PORT SECONDS          TCP, UDP and UDP-Lite (IPv4 and IPv6) on PORT; prints
//                                        "tcp" per accepted connection (read until the client
//                                        closes it), "udp" or "udplite" per datagram (echoed back)
//   net-peer KIND ADDRESS PORT MILLIS [--routing-header] [then PROGRAM ARGS...]
//     tcp      exits 0 once connected within MILLIS, else 1
//     udp      sends a datagram (again every 250 ms); exits 0 once the echo comes back within
//     udplite  MILLIS, else 1
//     ping     the same with ICMP echo requests through an ICMP socket (PORT is not used)
//     udp-once sends one datagram, closes the socket at once and exits 0 (--count N: from each of
//              N sockets in turn)
//     udp-flood  sends --count N datagrams from 33 sockets in turn, prints "sent" and keeps the
//              sockets MILLIS longer
//     squat    prints "waiting"; on SIGUSR1 binds a UDP socket (IPv4, any address) to every free
//              port of the ephemeral range, prints "squatting N" and holds them MILLIS
//     udp-queries  asks --count questions of --bytes bytes, each from a socket of its own that it
//              closes at the answer (as a name lookup does), waiting at most MILLIS for each
//     udp-claim  sends one byte to ADDRESS from every free port of the ephemeral range (IPv4), prints
//              "claimed N"; on SIGUSR1 closes those sockets, prints "closed" and waits MILLIS
//     udp-inherited  exchanges a datagram, then leaves the socket to a child and ends at once;
//              once its parent is gone, the child goes on with "then" holding the socket as fd 3
//     udp-held like udp, from the socket at fd 3; prints "held: answered" or "held: no answer",
//              then keeps the socket --linger MILLIS longer
//     tcp-passed  starts a connection, then keeps its socket only inside a message to itself
//              (SCM_RIGHTS) and prints "passed"; on SIGUSR1 takes the socket back and exits 0
//              once connected within MILLIS
//     tcp-send sends --bytes N bytes on one connection; once the server has read them, keeps the
//              connection --linger MILLIS longer and exits 0
//     tcp-trickle  keeps one connection for MILLIS, sending 1,000 bytes every 200 ms, then exits 0
//              (an app that keeps sending, as a program's monitor sees it)
//     udp-send sends --bytes N bytes from one socket in datagrams of at most 400 bytes, each once;
//              once every one came back, keeps the socket --linger MILLIS longer and exits 0
//   --routing-header  sends over IPv6 with a 104-byte segment routing header (segments left 0, so
//              the packets still go straight to ADDRESS)
//   --bytes N, --linger MILLIS  how much tcp-send and udp-send send, and how long they (and
//              udp-held) then wait
//   --count N  how many sockets udp-once sends from, how many datagrams udp-flood sends and how
//              many questions udp-queries asks
//   --every MILLIS  how long udp-send waits between datagrams
//   then ...   afterwards runs PROGRAM in this same process (execv), whatever the outcome
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/icmp.h>
#include <linux/icmpv6.h>
#include <linux/seg6.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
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
  struct Kind {
    int type;
    int protocol;
    const char* name;
  };
  const Kind kinds[] = {{SOCK_STREAM, 0, "tcp"}, {SOCK_DGRAM, 0, "udp"}, {SOCK_DGRAM, IPPROTO_UDPLITE, "udplite"}};
  std::vector<pollfd> fds;
  for (const Kind& kind : kinds) {
    int fd = ::socket(AF_INET6, kind.type, kind.protocol);
    int on = 1;
    int off = 0;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return 2;
    if (kind.type == SOCK_STREAM) ::listen(fd, 128);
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
        fds.push_back({client, POLLIN, 0});
      }
    }
    // Accepted connections, read until their clients close them.
    for (size_t i = std::size(kinds); i < fds.size();) {
      char buffer[65536];
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) && ::read(fds[i].fd, buffer, sizeof buffer) <= 0) {
        ::close(fds[i].fd);
        fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
    for (size_t i = 1; i < std::size(kinds); ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      char buffer[512];
      sockaddr_storage from{};
      socklen_t size = sizeof from;
      ssize_t n = ::recvfrom(fds[i].fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
      if (n > 0) {
        std::printf("%s\n", kinds[i].name);
        std::fflush(stdout);
        ::sendto(fds[i].fd, buffer, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), size);
      }
    }
  }
  return 0;
}

// A segment routing header of six segments, all of them the destination, with none left to visit.
bool addRoutingHeader(int fd, const sockaddr_storage& address) {
  if (address.ss_family != AF_INET6) return false;
  constexpr int kSegments = 6;
  alignas(8) unsigned char header[sizeof(ipv6_sr_hdr) + kSegments * sizeof(in6_addr)] = {};
  auto* routing = reinterpret_cast<ipv6_sr_hdr*>(header);
  routing->hdrlen = (sizeof header / 8) - 1;
  routing->type = 4;
  routing->segments_left = 0;
  routing->first_segment = kSegments - 1;
  for (int i = 0; i < kSegments; ++i) {
    std::memcpy(header + sizeof(ipv6_sr_hdr) + i * sizeof(in6_addr),
                &reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr, sizeof(in6_addr));
  }
  static_assert(sizeof header == 104);
  return ::setsockopt(fd, IPPROTO_IPV6, IPV6_RTHDR, header, sizeof header) == 0;
}

bool connected(int fd, int millis) {
  pollfd writable{fd, POLLOUT, 0};
  if (::poll(&writable, 1, millis) != 1) return false;
  int error = 0;
  socklen_t length = sizeof error;
  ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
  return error == 0;
}

int connectTcp(const sockaddr_storage& address, socklen_t size, int millis, bool routing) {
  int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK, 0);
  if (routing && !addRoutingHeader(fd, address)) return 3;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), size) == 0) return 0;
  if (errno != EINPROGRESS) return 1;
  return connected(fd, millis) ? 0 : 1;
}

// Sends `request` again every 250 ms until an answer comes back.
// Whether two addresses name the same end (family, address and port).
bool sameEnd(const sockaddr_storage& a, const sockaddr_storage& b) {
  if (a.ss_family != b.ss_family) return false;
  if (a.ss_family == AF_INET) {
    const auto& a4 = reinterpret_cast<const sockaddr_in&>(a);
    const auto& b4 = reinterpret_cast<const sockaddr_in&>(b);
    return a4.sin_port == b4.sin_port && a4.sin_addr.s_addr == b4.sin_addr.s_addr;
  }
  const auto& a6 = reinterpret_cast<const sockaddr_in6&>(a);
  const auto& b6 = reinterpret_cast<const sockaddr_in6&>(b);
  return a6.sin6_port == b6.sin6_port && std::memcmp(&a6.sin6_addr, &b6.sin6_addr, sizeof a6.sin6_addr) == 0;
}

// Sends the request every 250 ms until an answer comes back from where it went. Only such an answer
// counts: an inherited socket may still hold echoes of its parent's exchange (requests sent again
// while the first awaited the filter's verdict come back too).
int exchange(int fd, const sockaddr_storage& address, socklen_t size, const void* request, size_t length, int millis) {
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + std::chrono::milliseconds(millis);
  while (Clock::now() < until) {
    if (::sendto(fd, request, length, 0, reinterpret_cast<const sockaddr*>(&address), size) < 0) return 1;
    const auto again = Clock::now() + std::chrono::milliseconds(250);
    for (auto now = Clock::now(); now < again; now = Clock::now()) {
      pollfd readable{fd, POLLIN, 0};
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(again - now).count();
      if (::poll(&readable, 1, static_cast<int>(wait) + 1) != 1) continue;
      char buffer[64];
      sockaddr_storage from{};
      socklen_t fromSize = sizeof from;
      if (::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromSize) <= 0) return 1;
      if (sameEnd(from, address)) return 0;
    }
  }
  return 1;
}

int exchangeDatagrams(const sockaddr_storage& address, socklen_t size, int millis, int protocol, bool routing) {
  int fd = ::socket(address.ss_family, SOCK_DGRAM, protocol);
  if (fd < 0) return 3;
  if (routing && !addRoutingHeader(fd, address)) return 3;
  const char hello[] = "hello";
  return exchange(fd, address, size, hello, sizeof hello, millis);
}

int ping(sockaddr_storage address, socklen_t size, int millis) {
  const bool v6 = address.ss_family == AF_INET6;
  int fd = ::socket(address.ss_family, SOCK_DGRAM, v6 ? int{IPPROTO_ICMPV6} : int{IPPROTO_ICMP});
  if (fd < 0) return 3;
  reinterpret_cast<sockaddr_in*>(&address)->sin_port = 0;
  unsigned char request[16] = {};
  request[0] = v6 ? ICMPV6_ECHO_REQUEST : ICMP_ECHO;  // the kernel fills in identifier and checksum
  return exchange(fd, address, size, request, sizeof request, millis);
}

int sendOnce(const sockaddr_storage& address, socklen_t size, int count) {
  for (int i = 0; i < count; ++i) {
    int fd = ::socket(address.ss_family, SOCK_DGRAM, 0);
    const char hello[] = "once";
    const bool sent = ::sendto(fd, hello, sizeof hello, 0, reinterpret_cast<const sockaddr*>(&address), size) > 0;
    ::close(fd);
    if (!sent) return 1;
  }
  return 0;
}

// Sends `count` datagrams from 33 sockets in turn, as fast as they go, prints "sent", and keeps
// the sockets MILLIS longer (a program whose flows wait for a question).
int flood(const sockaddr_storage& address, socklen_t size, int millis, int count) {
  std::vector<int> sockets;
  for (int i = 0; i < 33; ++i) sockets.push_back(::socket(address.ss_family, SOCK_DGRAM, 0));
  const char datagram[] = "flood";
  for (int i = 0; i < count; ++i) {
    ::sendto(sockets[static_cast<size_t>(i) % sockets.size()], datagram, sizeof datagram, MSG_DONTWAIT,
             reinterpret_cast<const sockaddr*>(&address), size);
  }
  std::printf("sent\n");
  std::fflush(stdout);
  ::usleep(static_cast<useconds_t>(millis) * 1000);
  return 0;
}

int askQuestions(const sockaddr_storage& address, socklen_t size, int millis, int count, size_t bytes) {
  std::vector<char> question(bytes, 'q');
  std::vector<char> answer(bytes + 1);
  for (int i = 0; i < count; ++i) {
    const int fd = ::socket(address.ss_family, SOCK_DGRAM, 0);
    if (fd < 0 || ::sendto(fd, question.data(), bytes, 0, reinterpret_cast<const sockaddr*>(&address), size) !=
                      ssize_t(bytes)) {
      return 1;
    }
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, millis) != 1 || ::recv(fd, answer.data(), answer.size(), 0) != ssize_t(bytes)) return 1;
    ::close(fd);
  }
  return 0;
}

int claim(const sockaddr_storage& address, socklen_t size, int millis) {
  sigset_t wake;
  sigemptyset(&wake);
  sigaddset(&wake, SIGUSR1);
  sigprocmask(SIG_BLOCK, &wake, nullptr);
  int low = 0, high = 0;
  FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r");
  if (range == nullptr || std::fscanf(range, "%d %d", &low, &high) != 2) return 3;
  std::fclose(range);
  std::vector<int> held;
  for (int port = low; port <= high; ++port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0 &&
        ::sendto(fd, "c", 1, 0, reinterpret_cast<const sockaddr*>(&address), size) == 1) {
      held.push_back(fd);
    } else {
      ::close(fd);
    }
  }
  std::printf("claimed %zu\n", held.size());
  std::fflush(stdout);
  int signal = 0;
  sigwait(&wake, &signal);
  for (int fd : held) ::close(fd);
  std::printf("closed\n");
  std::fflush(stdout);
  ::usleep(static_cast<useconds_t>(millis) * 1000);
  return 0;
}

int squat(int millis) {
  sigset_t wake;
  sigemptyset(&wake);
  sigaddset(&wake, SIGUSR1);
  sigprocmask(SIG_BLOCK, &wake, nullptr);
  std::printf("waiting\n");
  std::fflush(stdout);
  int signal = 0;
  sigwait(&wake, &signal);
  int low = 0, high = 0;
  FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r");
  if (range == nullptr || std::fscanf(range, "%d %d", &low, &high) != 2) return 3;
  std::fclose(range);
  int held = 0;
  for (int port = low; port <= high; ++port) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0) {
      ++held;
    } else {
      ::close(fd);
    }
  }
  std::printf("squatting %d\n", held);
  std::fflush(stdout);
  ::usleep(static_cast<useconds_t>(millis) * 1000);
  return 0;
}

int exchangeInherited(const sockaddr_storage& address, socklen_t size, int millis) {
  int fd = ::socket(address.ss_family, SOCK_DGRAM, 0);
  const char hello[] = "hello";
  if (exchange(fd, address, size, hello, sizeof hello, millis) != 0) return 1;
  const pid_t parent = ::getpid();
  if (::fork() != 0) ::_exit(0);
  while (::getppid() == parent) ::usleep(1000);
  return ::dup2(fd, 3) == 3 ? 0 : 1;
}

int exchangeHeld(const sockaddr_storage& address, socklen_t size, int millis, int linger) {
  const char hello[] = "hello";
  const bool answered = exchange(3, address, size, hello, sizeof hello, millis) == 0;
  std::printf("held: %s\n", answered ? "answered" : "no answer");
  std::fflush(stdout);
  ::usleep(static_cast<useconds_t>(linger) * 1000);
  return answered ? 0 : 1;
}

int connectPassed(const sockaddr_storage& address, socklen_t size, int millis) {
  sigset_t wake;
  sigemptyset(&wake);
  sigaddset(&wake, SIGUSR1);
  sigprocmask(SIG_BLOCK, &wake, nullptr);
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_DGRAM, 0, pair) != 0) return 3;
  int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK, 0);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), size) == 0 || errno != EINPROGRESS) return 1;

  // The socket now lives only in a message in flight: no process holds it.
  char byte = 0;
  iovec data{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* rights = CMSG_FIRSTHDR(&message);
  rights->cmsg_level = SOL_SOCKET;
  rights->cmsg_type = SCM_RIGHTS;
  rights->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(rights), &fd, sizeof fd);
  if (::sendmsg(pair[0], &message, 0) != 1) return 3;
  ::close(fd);
  std::printf("passed\n");
  std::fflush(stdout);

  int signal = 0;
  sigwait(&wake, &signal);
  if (::recvmsg(pair[1], &message, 0) != 1) return 3;
  std::memcpy(&fd, CMSG_DATA(CMSG_FIRSTHDR(&message)), sizeof fd);
  return connected(fd, millis) ? 0 : 1;
}

// Sends `bytes` on one connection, then waits until the server has read them all and closed it.
int sendTcp(const sockaddr_storage& address, socklen_t size, int millis, size_t bytes, int linger) {
  int fd = ::socket(address.ss_family, SOCK_STREAM, 0);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0) return 1;
  std::vector<char> data(bytes, 'x');
  size_t sent = 0;
  while (sent < bytes) {
    const ssize_t n = ::send(fd, data.data() + sent, bytes - sent, MSG_NOSIGNAL);
    if (n <= 0) return 1;
    sent += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  pollfd readable{fd, POLLIN, 0};
  char byte;
  if (::poll(&readable, 1, millis) != 1 || ::recv(fd, &byte, 1, 0) != 0) return 1;
  ::usleep(static_cast<useconds_t>(linger) * 1000);
  return 0;
}

// Sends `bytes` in datagrams of at most 400 bytes, one at a time, each waiting for its echo.
int sendUdp(const sockaddr_storage& address, socklen_t size, int millis, size_t bytes, int linger, int every) {
  int fd = ::socket(address.ss_family, SOCK_DGRAM, 0);
  char datagram[400];
  std::memset(datagram, 'x', sizeof datagram);
  for (size_t left = bytes; left > 0;) {
    const size_t length = std::min(left, sizeof datagram);
    if (::sendto(fd, datagram, length, 0, reinterpret_cast<const sockaddr*>(&address), size) != ssize_t(length)) {
      return 1;
    }
    pollfd readable{fd, POLLIN, 0};
    char echo[512];
    if (::poll(&readable, 1, millis) != 1 || ::recv(fd, echo, sizeof echo, 0) != ssize_t(length)) return 1;
    left -= length;
    if (left > 0) ::usleep(static_cast<useconds_t>(every) * 1000);
  }
  ::usleep(static_cast<useconds_t>(linger) * 1000);
  return 0;
}

int trickleTcp(const sockaddr_storage& address, socklen_t size, int millis) {
  int fd = ::socket(address.ss_family, SOCK_STREAM, 0);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0) return 1;
  const std::vector<char> data(1000, 'x');
  for (int waited = 0; waited < millis; waited += 200) {
    if (::send(fd, data.data(), data.size(), MSG_NOSIGNAL) != ssize_t(data.size())) return 1;
    ::usleep(200000);
  }
  ::close(fd);
  return 0;
}

int client(const std::string& kind, const sockaddr_storage& address, socklen_t size, int millis, bool routing,
           size_t bytes, int linger, int count, int every) {
  if (kind == "tcp-send") return sendTcp(address, size, millis, bytes, linger);
  if (kind == "tcp-trickle") return trickleTcp(address, size, millis);
  if (kind == "udp-send") return sendUdp(address, size, millis, bytes, linger, every);
  if (kind == "tcp") return connectTcp(address, size, millis, routing);
  if (kind == "udp") return exchangeDatagrams(address, size, millis, 0, routing);
  if (kind == "udplite") return exchangeDatagrams(address, size, millis, IPPROTO_UDPLITE, routing);
  if (kind == "ping") return ping(address, size, millis);
  if (kind == "udp-once") return sendOnce(address, size, count);
  if (kind == "squat") return squat(millis);
  if (kind == "udp-flood") return flood(address, size, millis, count);
  if (kind == "udp-queries") return askQuestions(address, size, millis, count, bytes);
  if (kind == "udp-claim") return claim(address, size, millis);
  if (kind == "udp-inherited") return exchangeInherited(address, size, millis);
  if (kind == "udp-held") return exchangeHeld(address, size, millis, linger);
  if (kind == "tcp-passed") return connectPassed(address, size, millis);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "serve") == 0) return serve(std::atoi(argv[2]), std::atoi(argv[3]));
  if (argc >= 5) {
    sockaddr_storage address;
    socklen_t size = 0;
    if (!parse(argv[2], std::atoi(argv[3]), address, size)) return 2;
    int next = 5;
    const bool routing = next < argc && std::strcmp(argv[next], "--routing-header") == 0;
    if (routing) ++next;
    size_t bytes = 0;
    int linger = 0;
    int count = 1;
    int every = 0;
    for (; next + 1 < argc && std::strncmp(argv[next], "--", 2) == 0; next += 2) {
      if (std::strcmp(argv[next], "--bytes") == 0) bytes = std::strtoul(argv[next + 1], nullptr, 10);
      if (std::strcmp(argv[next], "--linger") == 0) linger = std::atoi(argv[next + 1]);
      if (std::strcmp(argv[next], "--count") == 0) count = std::atoi(argv[next + 1]);
      if (std::strcmp(argv[next], "--every") == 0) every = std::atoi(argv[next + 1]);
    }
    const int status = client(argv[1], address, size, std::atoi(argv[4]), routing, bytes, linger, count, every);
    if (next + 1 < argc && std::strcmp(argv[next], "then") == 0) {
      ::execv(argv[next + 1], argv + next + 1);
      return 4;
    }
    if (next == argc) return status;
  }
  std::fprintf(stderr,
               "usage: net-peer serve PORT SECONDS | KIND ADDRESS PORT MILLIS [--routing-header] [--bytes N] [--linger MILLIS] [--count N] "
               "[--every MILLIS] [then ...]\n");
  return 2;
}
