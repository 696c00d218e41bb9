#pragma once
// The kernel's table of internet sockets, read through netlink sock_diag: one dump per address
// family and protocol (or, for TCP, both families in one walk), streamed socket by socket. TCP sockets can carry their cumulative byte
// counters (from tcp_info); UDP sockets have no such counters in sock_diag.
//
// Used by the nettop stand-in (TCP with counters) and by the filter daemon to find flow owners.
// Not thread-safe: one SockDiag per thread.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>


namespace oq::proc {

// One end of a socket. IPv4 addresses use the first 4 bytes of `address`, in network order.
struct Endpoint {
  int family = 0;  // AF_INET or AF_INET6
  std::array<uint8_t, 16> address{};
  uint16_t port = 0;  // host order
  bool operator==(const Endpoint&) const = default;
};

// IPv4 endpoints for IPv4-mapped IPv6 ones (::ffff:a.b.c.d); others come back unchanged.
Endpoint unmapped(const Endpoint& endpoint);
bool isV4Mapped(const Endpoint& endpoint);

// The address in canonical text: dotted IPv4, or compressed lower-case IPv6; never brackets, a
// port or a scope suffix.
std::string addressText(const Endpoint& endpoint);

// Cumulative payload bytes of a TCP socket, as the application moved them (goodput): bytes sent
// are those the peer acknowledged, each once however often it was resent; bytes received are
// those that arrived in order. Neither counts the connection's SYN or FIN.
struct TcpCounters {
  uint64_t bytesReceived = 0;
  uint64_t bytesSent = 0;
};

struct InetSocket {
  int protocol = 0;  // IPPROTO_TCP, IPPROTO_UDP, …
  int state = 0;     // the kernel's TCP state number (UDP: established when connected, else close)
  Endpoint local;
  Endpoint remote;
  uint32_t uid = 0;
  uint64_t inode = 0;  // 0 for sockets no process holds (time-wait, request sockets)
  uint32_t interfaceIndex = 0;
  uint64_t cookie = 0;  // the kernel's identity of the socket
  std::optional<TcpCounters> counters;  // TCP only, when asked for and the kernel gave them
};

// Bit masks of kernel TCP states (netinet/tcp.h numbering: TCP_ESTABLISHED = 1 ... TCP_CLOSING = 11).
constexpr uint32_t stateBit(int state) { return 1u << state; }
constexpr int kTcpEstablished = 1;
constexpr int kTcpSynReceived = 3;
constexpr int kTcpTimeWait = 6;
constexpr int kTcpClose = 7;
constexpr int kTcpListen = 10;
constexpr uint32_t kAllStates = 0xFFEu;  // states 1 to 11
constexpr uint32_t kAllButListen = kAllStates & ~stateBit(kTcpListen);

struct DumpQuery {
  int family = 0;    // AF_INET or AF_INET6 (an AF_INET6 dump includes IPv4-mapped sockets)
  int protocol = 0;  // IPPROTO_TCP or IPPROTO_UDP
  uint32_t states = kAllStates;
  bool tcpCounters = false;  // ask for tcp_info (TCP only)
};

class SockDiag {
 public:
  // Opens the netlink socket; throws std::system_error when the kernel refuses.
  SockDiag();
  ~SockDiag();
  SockDiag(const SockDiag&) = delete;
  SockDiag& operator=(const SockDiag&) = delete;

  // One dump: calls `visit` for every matching socket, in the kernel's order. Throws
  // std::system_error on a netlink failure (nothing is then known to be complete).
  void dump(const DumpQuery& query, const std::function<void(const InetSocket&)>& visit);

  // The same for both address families (`query.family` is not read). Every dump walks the
  // kernel's whole table of the protocol, however few sockets it holds, so TCP asks with the older
  // request type that walks it once for both families; a kernel that refuses that request gets
  // one dump per family, IPv4 first.
  void dumpBothFamilies(const DumpQuery& query, const std::function<void(const InetSocket&)>& visit);

  // The one socket of `protocol` with these two ends (family of `local`), as the kernel's own
  // look-up finds it: for UDP and UDP-Lite also an unconnected socket bound to the local port.
  // Absent when there is none (or the kernel has no diagnostics for the protocol); throws
  // std::system_error on other netlink failures.
  std::optional<InetSocket> find(int protocol, const Endpoint& local, const Endpoint& remote);

 private:
  // Sends one request (a message of `type` with `size` bytes of `request`) and hands over the
  // sockets of `protocol` in its reply; 0, or the kernel's error number.
  int exchange(uint16_t type, const void* request, size_t size, int protocol, bool dumping,
               const std::function<void(const InetSocket&)>& visit);

  int fd_ = -1;
  uint32_t sequence_ = 0;
  std::vector<char> buffer_;
};

// Both families of one protocol, collected (for TCP in the kernel's order of one walk).
std::vector<InetSocket> dumpSockets(int protocol, uint32_t states, bool tcpCounters);

// A TCP connection as text, the same on every reading of the same socket: "tcp4 " or "tcp6 ",
// local address ":" port, "<->", remote address ":" port; canonical addresses, IPv4-mapped ones as
// IPv4 (and "tcp4").
void appendConnectionText(std::string& out, const InetSocket& socket);

// The ends of TCP sockets of this network namespace, as the kernel announces them when it frees a
// socket (sock_diag's destroy groups, which any process may join): both ends, the cookie and the
// final counters, but not the owner (`uid` and `inode` are 0). A socket is freed once no process
// holds it and the connection has closed (or was reset); a closed socket in time-wait is no longer
// a full socket and is announced as it enters that state.
//
// The kernel announces a freed socket in the state "closed", whether or not the peer's FIN came;
// the counters assume it came (a peer that reset the connection after sending data reads one byte
// low). Announcements the kernel could not queue (a reader that fell behind) are lost; `lost`
// counts the times that happened.
class TcpEndings {
 public:
  // Joins both families' groups; throws std::system_error when the kernel refuses.
  TcpEndings();
  ~TcpEndings();
  TcpEndings(const TcpEndings&) = delete;
  TcpEndings& operator=(const TcpEndings&) = delete;

  // Non-blocking; readable when announcements wait.
  int fd() const { return fd_; }
  // Hands over every announcement that waits, then returns how many there were.
  size_t read(const std::function<void(const InetSocket&)>& visit);
  uint64_t lost() const { return lost_; }

 private:
  int fd_ = -1;
  uint64_t lost_ = 0;
  std::vector<char> buffer_;
};

}  // namespace oq::proc
