#include "proc/sock_diag.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <system_error>

namespace oq::proc {

namespace {

[[noreturn]] void fail(int error, const char* what) {
  throw std::system_error(error, std::generic_category(), what);
}

Endpoint endpointOf(int family, const __be32 (&address)[4], __be16 port) {
  Endpoint e;
  e.family = family;
  std::memcpy(e.address.data(), address, family == AF_INET ? 4 : 16);
  e.port = ntohs(port);
  return e;
}

// States in which the peer's FIN has been received (a closed socket may have been reset instead).
bool peerHasClosed(int state) {
  constexpr int timeWait = 6, closeWait = 8, lastAck = 9, closing = 11;
  return state == timeWait || state == closeWait || state == lastAck || state == closing;
}

template <class Field>
bool holds(size_t length, size_t offset) {
  return length >= offset + sizeof(Field);
}

// Goodput, as the application moved the bytes: each byte once, however often it was sent, and
// neither the connection's opening nor its closing. The kernel counts the SYN of an active open
// and an acknowledged FIN as one byte acknowledged each, and a received FIN as one byte received;
// resent bytes count again in the bytes sent. So the bytes sent are the bytes the peer
// acknowledged, but never more than the bytes sent less those sent again; once everything is
// acknowledged that is exact, while data is in flight it may read one byte high.
std::optional<TcpCounters> countersOf(const void* data, size_t length, int state, bool freed) {
  // Older kernels send a shorter tcp_info: read only the fields that are there.
  constexpr size_t received = offsetof(tcp_info, tcpi_bytes_received);
  constexpr size_t acked = offsetof(tcp_info, tcpi_bytes_acked);
  constexpr size_t sent = offsetof(tcp_info, tcpi_bytes_sent);
  constexpr size_t resent = offsetof(tcp_info, tcpi_bytes_retrans);
  if (!holds<uint64_t>(length, received) || !holds<uint64_t>(length, acked)) return std::nullopt;
  const auto* bytes = static_cast<const char*>(data);
  const auto read = [bytes](size_t offset) {
    uint64_t value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
  };
  TcpCounters c;
  c.bytesReceived = read(received);
  if (c.bytesReceived > 0 && (freed || peerHasClosed(state))) --c.bytesReceived;
  c.bytesSent = read(acked);
  if (holds<uint64_t>(length, resent)) {
    const uint64_t sentOnce = read(sent) - std::min(read(sent), read(resent));
    c.bytesSent = std::min(c.bytesSent, sentOnce);
  }
  return c;
}

constexpr size_t align(size_t length) { return (length + 3) & ~size_t{3}; }
constexpr size_t kHeaderSize = align(sizeof(nlmsghdr));
constexpr size_t kAttributeHeaderSize = align(sizeof(rtattr));

// One socket from a dump message (or the announcement of a freed one): the fixed part, then its
// attributes.
InetSocket socketOf(int protocol, const char* payload, size_t length, bool freed = false) {
  inet_diag_msg diag;
  std::memcpy(&diag, payload, sizeof diag);
  InetSocket socket;
  socket.protocol = protocol;
  socket.state = diag.idiag_state;
  socket.local = endpointOf(diag.idiag_family, diag.id.idiag_src, diag.id.idiag_sport);
  socket.remote = endpointOf(diag.idiag_family, diag.id.idiag_dst, diag.id.idiag_dport);
  socket.uid = diag.idiag_uid;
  socket.inode = diag.idiag_inode;
  socket.interfaceIndex = diag.id.idiag_if;
  socket.cookie = (static_cast<uint64_t>(diag.id.idiag_cookie[1]) << 32) | diag.id.idiag_cookie[0];

  size_t offset = align(sizeof diag);
  while (offset + sizeof(rtattr) <= length) {
    rtattr attribute;
    std::memcpy(&attribute, payload + offset, sizeof attribute);
    if (attribute.rta_len < sizeof(rtattr) || offset + attribute.rta_len > length) break;
    if (attribute.rta_type == INET_DIAG_INFO && protocol == IPPROTO_TCP) {
      socket.counters = countersOf(payload + offset + kAttributeHeaderSize, attribute.rta_len - kAttributeHeaderSize,
                                   socket.state, freed);
    }
    offset += align(attribute.rta_len);
  }
  return socket;
}

}  // namespace

bool isV4Mapped(const Endpoint& e) {
  static constexpr uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  return e.family == AF_INET6 && std::memcmp(e.address.data(), prefix, sizeof prefix) == 0;
}

Endpoint unmapped(const Endpoint& e) {
  if (!isV4Mapped(e)) return e;
  Endpoint v4;
  v4.family = AF_INET;
  std::memcpy(v4.address.data(), e.address.data() + 12, 4);
  v4.port = e.port;
  return v4;
}

std::string addressText(const Endpoint& e) {
  if (e.family == AF_INET) {
    // Dotted quads are most of what a snapshot writes: made here without inet_ntop's formatter.
    char text[16];
    char* end = text;
    for (int i = 0; i < 4; ++i) {
      if (i > 0) *end++ = '.';
      end = std::to_chars(end, text + sizeof text, e.address[static_cast<size_t>(i)]).ptr;
    }
    return std::string(text, end);
  }
  char text[INET6_ADDRSTRLEN] = {};
  if (inet_ntop(e.family, e.address.data(), text, sizeof text) == nullptr) return {};
  return text;
}

SockDiag::SockDiag() : buffer_(64 * 1024) {
  fd_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd_ < 0) fail(errno, "netlink sock_diag socket");
}

SockDiag::~SockDiag() {
  if (fd_ >= 0) ::close(fd_);
}

void SockDiag::dump(const DumpQuery& query, const std::function<void(const InetSocket&)>& visit) {
  inet_diag_req_v2 request{};
  request.sdiag_family = static_cast<uint8_t>(query.family);
  request.sdiag_protocol = static_cast<uint8_t>(query.protocol);
  request.idiag_states = query.states;
  if (query.tcpCounters) request.idiag_ext = 1u << (INET_DIAG_INFO - 1);
  const int error = exchange(SOCK_DIAG_BY_FAMILY, &request, sizeof request, query.protocol, true, visit);
  if (error != 0) fail(error, "netlink sock_diag dump");
}

void SockDiag::dumpBothFamilies(const DumpQuery& query, const std::function<void(const InetSocket&)>& visit) {
  if (query.protocol == IPPROTO_TCP) {
    inet_diag_req request{};
    request.idiag_states = query.states;
    if (query.tcpCounters) request.idiag_ext = 1u << (INET_DIAG_INFO - 1);
    bool visited = false;
    const int error = exchange(TCPDIAG_GETSOCK, &request, sizeof request, IPPROTO_TCP, true, [&](const InetSocket& s) {
      visited = true;
      visit(s);
    });
    if (error == 0) return;
    if (visited) fail(error, "netlink sock_diag dump");
  }
  for (int family : {AF_INET, AF_INET6}) {
    DumpQuery one = query;
    one.family = family;
    dump(one, visit);
  }
}

std::optional<InetSocket> SockDiag::find(int protocol, const Endpoint& local, const Endpoint& remote) {
  inet_diag_req_v2 request{};
  request.sdiag_family = static_cast<uint8_t>(local.family);
  request.sdiag_protocol = static_cast<uint8_t>(protocol);
  request.idiag_states = kAllStates;
  request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  // TCP looks the socket up by its own end first; UDP (and UDP-Lite) as the receiver of a datagram
  // from the remote end, which also finds an unconnected socket bound to the local port.
  const bool datagrams = protocol == IPPROTO_UDP || protocol == IPPROTO_UDPLITE;
  const Endpoint& first = datagrams ? remote : local;
  const Endpoint& second = datagrams ? local : remote;
  const size_t size = local.family == AF_INET ? 4 : 16;
  std::memcpy(request.id.idiag_src, first.address.data(), size);
  std::memcpy(request.id.idiag_dst, second.address.data(), size);
  request.id.idiag_sport = htons(first.port);
  request.id.idiag_dport = htons(second.port);
  std::optional<InetSocket> found;
  const int error = exchange(SOCK_DIAG_BY_FAMILY, &request, sizeof request, protocol, false,
                             [&](const InetSocket& socket) { found = socket; });
  if (error == ENOENT) return std::nullopt;
  if (error != 0) fail(error, "netlink sock_diag look-up");
  return found;
}

int SockDiag::exchange(uint16_t type, const void* request, size_t size, int protocol, bool dumping,
                       const std::function<void(const InetSocket&)>& visit) {
  struct {
    nlmsghdr header;
    char request[std::max(sizeof(inet_diag_req_v2), sizeof(inet_diag_req))];
  } message{};
  if (size > sizeof message.request) fail(EINVAL, "netlink sock_diag request");
  message.header.nlmsg_len = static_cast<uint32_t>(kHeaderSize + size);
  message.header.nlmsg_type = type;
  message.header.nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | (dumping ? NLM_F_DUMP : 0));
  message.header.nlmsg_seq = ++sequence_;
  std::memcpy(message.request, request, size);

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  ssize_t sent;
  do {
    sent = ::sendto(fd_, &message, message.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) fail(errno, "netlink sock_diag request");

  for (;;) {
    ssize_t received;
    do {
      received = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
    } while (received < 0 && errno == EINTR);
    if (received < 0) fail(errno, "netlink sock_diag reply");
    if (received == 0) fail(EPIPE, "netlink sock_diag reply");

    const char* data = buffer_.data();
    size_t left = static_cast<size_t>(received);
    while (left >= sizeof(nlmsghdr)) {
      nlmsghdr header;
      std::memcpy(&header, data, sizeof header);
      if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > left) fail(EBADMSG, "netlink sock_diag reply");
      const char* payload = data + kHeaderSize;
      const size_t payloadLength = header.nlmsg_len - kHeaderSize;
      const size_t step = std::min(left, align(header.nlmsg_len));
      data += step;
      left -= step;

      if (header.nlmsg_seq != message.header.nlmsg_seq) continue;
      if (header.nlmsg_type == NLMSG_DONE) return 0;
      if (header.nlmsg_type == NLMSG_ERROR) {
        nlmsgerr error{};
        if (payloadLength < sizeof error) fail(EBADMSG, "netlink sock_diag reply");
        std::memcpy(&error, payload, sizeof error);
        return -error.error;
      }
      // Replies carry the request's own type.
      if (header.nlmsg_type != type || payloadLength < sizeof(inet_diag_msg)) continue;
      visit(socketOf(protocol, payload, payloadLength));
      if (!dumping) return 0;
    }
  }
}

std::vector<InetSocket> dumpSockets(int protocol, uint32_t states, bool tcpCounters) {
  SockDiag diag;
  std::vector<InetSocket> sockets;
  diag.dumpBothFamilies({AF_UNSPEC, protocol, states, tcpCounters}, [&](const InetSocket& s) { sockets.push_back(s); });
  return sockets;
}

void appendConnectionText(std::string& out, const InetSocket& socket) {
  const bool mapped = isV4Mapped(socket.local);
  const Endpoint local = unmapped(socket.local);
  const Endpoint remote = mapped ? unmapped(socket.remote) : socket.remote;
  const auto appendEndpoint = [&out](const Endpoint& endpoint) {
    char port[8];
    out.append(addressText(endpoint)).append(1, ':');
    out.append(port, std::to_chars(port, port + sizeof port, endpoint.port).ptr);
  };
  out.append(local.family == AF_INET ? "tcp4 " : "tcp6 ");
  appendEndpoint(local);
  out.append("<->");
  appendEndpoint(remote);
}

TcpEndings::TcpEndings() : buffer_(64 * 1024) {
  fd_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_SOCK_DIAG);
  if (fd_ < 0) fail(errno, "netlink sock_diag socket");
  // Room for a few thousand announcements between two reads (the kernel caps it at rmem_max).
  const int room = 4 << 20;
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  // Bound to an address of its own (a socket without one is taken for the kernel and hears nothing).
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = (1u << (SKNLGRP_INET_TCP_DESTROY - 1)) | (1u << (SKNLGRP_INET6_TCP_DESTROY - 1));
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    ::close(fd_);
    fail(error, "netlink sock_diag destroy groups");
  }
}

TcpEndings::~TcpEndings() { ::close(fd_); }

size_t TcpEndings::read(const std::function<void(const InetSocket&)>& visit) {
  size_t count = 0;
  for (;;) {
    const ssize_t received = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
    if (received < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOBUFS) {  // some were dropped; the socket goes on with the next
        ++lost_;
        continue;
      }
      return count;  // EAGAIN: nothing more waits
    }
    const char* data = buffer_.data();
    size_t left = static_cast<size_t>(received);
    while (left >= sizeof(nlmsghdr)) {
      nlmsghdr header;
      std::memcpy(&header, data, sizeof header);
      if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > left) break;
      const char* payload = data + kHeaderSize;
      const size_t payloadLength = header.nlmsg_len - kHeaderSize;
      const size_t step = std::min(left, align(header.nlmsg_len));
      data += step;
      left -= step;
      if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY || payloadLength < sizeof(inet_diag_msg)) continue;
      const InetSocket socket = socketOf(IPPROTO_TCP, payload, payloadLength, true);
      if (!socket.counters) continue;
      ++count;
      visit(socket);
    }
  }
}

}  // namespace oq::proc
