#include "netfilter_platform.h"

#include <arpa/inet.h>
#include <libmnl/libmnl.h>
#include <linux/netfilter.h>
#include <linux/netfilter/nfnetlink_queue.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern "C" {
#include <libnetfilter_queue/libnetfilter_queue.h>
}

#include "json/bounded_json.h"
#include "netfilter_rules.h"

namespace oq::filter::linux_nf {

namespace {

// Allowed connections are remembered briefly, for packets that were queued before the kernel
// knew the connection's mark.
constexpr auto kDecidedLifetime = std::chrono::seconds(2);
constexpr size_t kDecidedLimit = 65536;
constexpr auto kSpin = std::chrono::microseconds(100);

std::string addressText(int family, const uint8_t* address) {
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(family, address, text, sizeof text);
  return text;
}

uint16_t readPort(const uint8_t* at) { return static_cast<uint16_t>((at[0] << 8) | at[1]); }

}  // namespace

std::optional<std::pair<Flow, Tuple>> flowOfPacket(const uint8_t* packet, size_t size, bool outbound) {
  if (size < 1) return std::nullopt;
  Tuple tuple;
  size_t transport = 0;
  const int version = packet[0] >> 4;
  if (version == 4) {
    if (size < 20) return std::nullopt;
    transport = size_t{packet[0] & 0x0Fu} * 4;
    if (transport < 20) return std::nullopt;
    tuple.family = AF_INET;
    tuple.protocol = packet[9];
    std::memcpy(tuple.source.data(), packet + 12, 4);
    std::memcpy(tuple.destination.data(), packet + 16, 4);
  } else if (version == 6) {
    if (size < 40) return std::nullopt;
    transport = 40;
    tuple.family = AF_INET6;
    tuple.protocol = packet[6];
    // Step over extension headers to the transport header, however many there are, so that
    // options in front of it cannot hide a connection from the filter. Each is 8 bytes or more.
    for (;;) {
      const uint8_t next = tuple.protocol;
      if (next != 0 && next != 43 && next != 44 && next != 51 && next != 60) break;
      if (size < transport + 8) return std::nullopt;
      tuple.protocol = packet[transport];
      if (next == 44) {  // fragment header: only the first fragment carries the ports
        if (((packet[transport + 2] << 8 | packet[transport + 3]) & 0xFFF8) != 0) return std::nullopt;
        transport += 8;
      } else if (next == 51) {  // authentication header counts in 4-byte units
        transport += (size_t{packet[transport + 1]} + 2) * 4;
      } else {
        transport += (size_t{packet[transport + 1]} + 1) * 8;
      }
    }
    std::memcpy(tuple.source.data(), packet + 8, 16);
    std::memcpy(tuple.destination.data(), packet + 24, 16);
  } else {
    return std::nullopt;
  }
  Flow flow;
  flow.outbound = outbound;
  flow.ipv6 = tuple.family == AF_INET6;
  flow.protocol = tuple.protocol;
  const bool ported = tuple.protocol == IPPROTO_TCP || tuple.protocol == IPPROTO_UDP ||
                      tuple.protocol == IPPROTO_UDPLITE || tuple.protocol == IPPROTO_SCTP ||
                      tuple.protocol == IPPROTO_DCCP;
  const uint8_t echoRequest = flow.ipv6 ? 128 : 8;
  const int icmpProtocol = flow.ipv6 ? int{IPPROTO_ICMPV6} : int{IPPROTO_ICMP};
  const bool icmp = tuple.protocol == icmpProtocol;
  if (ported) {
    if (size < transport + 4) return std::nullopt;
    tuple.sourcePort = readPort(packet + transport);
    tuple.destinationPort = readPort(packet + transport + 2);
  } else if (icmp && outbound && size >= transport + 8 && packet[transport] == echoRequest) {
    // An echo request, as ICMP sockets send them: the identifier stands for the socket's port.
    tuple.sourcePort = readPort(packet + transport + 4);
  } else {
    flow.socket = false;
    return std::make_pair(std::move(flow), tuple);
  }
  const auto* local = outbound ? tuple.source.data() : tuple.destination.data();
  const auto* remote = outbound ? tuple.destination.data() : tuple.source.data();
  flow.endpoints = Endpoints{addressText(tuple.family, local), addressText(tuple.family, remote),
                             outbound ? tuple.destinationPort : tuple.sourcePort};
  flow.localPort = outbound ? tuple.sourcePort : tuple.destinationPort;
  return std::make_pair(std::move(flow), tuple);
}

NetfilterPlatform::NetfilterPlatform(uint16_t queue, std::filesystem::path configuration, OwnerLookup owners,
                                     NameLookup names)
    : queue_(queue), configuration_(std::move(configuration)), owners_(std::move(owners)), names_(std::move(names)) {}

NetfilterPlatform::~NetfilterPlatform() {
  if (socket_ != nullptr) mnl_socket_close(socket_);
}

bool NetfilterPlatform::open(std::string* error) {
  auto fail = [&](const char* what) {
    if (error != nullptr) *error = std::string(what) + ": " + std::strerror(errno);
    return false;
  };
  socket_ = mnl_socket_open(NETLINK_NETFILTER);
  if (socket_ == nullptr) return fail("netlink socket");
  if (mnl_socket_bind(socket_, 0, MNL_SOCKET_AUTOPID) < 0) return fail("netlink bind");
  portId_ = mnl_socket_get_portid(socket_);
  int size = 8 << 20;
  ::setsockopt(mnl_socket_get_fd(socket_), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);

  char buffer[8192];
  nlmsghdr* message = nfq_nlmsg_put(buffer, NFQNL_MSG_CONFIG, queue_);
  nfq_nlmsg_cfg_put_cmd(message, AF_INET, NFQNL_CFG_CMD_BIND);
  if (mnl_socket_sendto(socket_, message, message->nlmsg_len) < 0) return fail("bind the queue");

  message = nfq_nlmsg_put(buffer, NFQNL_MSG_CONFIG, queue_);
  // Whole packets: a chain of IPv6 extension headers may push the ports far back, and only the
  // first packets of connections are queued. With the user who owns the sending socket, which is
  // known even when no process holds the socket any more.
  nfq_nlmsg_cfg_put_params(message, NFQNL_COPY_PACKET, 0xFFFF);
  nfq_nlmsg_cfg_put_qmaxlen(message, kQueueLength);
  mnl_attr_put_u32(message, NFQA_CFG_FLAGS, htonl(NFQA_CFG_F_GSO | NFQA_CFG_F_UID_GID));
  mnl_attr_put_u32(message, NFQA_CFG_MASK, htonl(NFQA_CFG_F_GSO | NFQA_CFG_F_UID_GID));
  if (mnl_socket_sendto(socket_, message, message->nlmsg_len) < 0) return fail("configure the queue");
  return true;
}

void NetfilterPlatform::run(FilterDataProvider& provider, const std::atomic<bool>& stop) {
  std::vector<char> buffer(size_t{1} << 18);
  const int fd = mnl_socket_get_fd(socket_);
  // Sleeping reads wake up now and then to see whether the filter is to stop.
  timeval wake{0, 200000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wake, sizeof wake);
  struct Context {
    NetfilterPlatform* self;
    FilterDataProvider* provider;
  } context{this, &provider};
  auto lastPacket = std::chrono::steady_clock::now() - kSpin;
  auto lastSaid = lastPacket;
  while (!stop) {
    // What users' lines left out is said within a second or so of their minute's end.
    if (const auto now = std::chrono::steady_clock::now(); now - lastSaid >= std::chrono::seconds(1)) {
      lastSaid = now;
      UserLines::sayAllLeftOut();
    }
    // New connections come in bursts: right after a packet the thread keeps asking for a moment
    // instead of going to sleep, since waking it up would cost more than the wait.
    const bool hot = std::chrono::steady_clock::now() - lastPacket < kSpin;
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), hot ? MSG_DONTWAIT : 0);
    if (n < 0) {
      // Anyone can make new connections faster than they are read: said a few times a minute.
      if (errno == ENOBUFS) userLines_.error(UserLines::kNobody, "queue overrun: the kernel dropped packets it could not queue");
      continue;
    }
    lastPacket = std::chrono::steady_clock::now();
    mnl_cb_run(buffer.data(), static_cast<size_t>(n), 0, portId_,
               [](const nlmsghdr* message, void* data) {
                 auto* c = static_cast<Context*>(data);
                 c->self->onPacket(message, *c->provider);
                 return MNL_CB_OK;
               },
               &context);
  }
}

void NetfilterPlatform::onPacket(const nlmsghdr* message, FilterDataProvider& provider) {
  nlattr* attributes[NFQA_MAX + 1] = {};
  if (nfq_nlmsg_parse(message, attributes) < 0 || attributes[NFQA_PACKET_HDR] == nullptr) return;
  const auto* header = static_cast<const nfqnl_msg_packet_hdr*>(mnl_attr_get_payload(attributes[NFQA_PACKET_HDR]));
  Packet packetId{ntohl(header->packet_id), 0};
  if (attributes[NFQA_MARK] != nullptr) packetId.mark = ntohl(mnl_attr_get_u32(attributes[NFQA_MARK]));
  const bool outbound = header->hook != NF_INET_LOCAL_IN;
  std::optional<uint32_t> uid;
  if (attributes[NFQA_UID] != nullptr) uid = ntohl(mnl_attr_get_u32(attributes[NFQA_UID]));
  std::optional<std::pair<Flow, Tuple>> parsed;
  if (attributes[NFQA_PAYLOAD] != nullptr) {
    parsed = flowOfPacket(static_cast<const uint8_t*>(mnl_attr_get_payload(attributes[NFQA_PAYLOAD])),
                          mnl_attr_get_payload_len(attributes[NFQA_PAYLOAD]), outbound);
  }
  if (!parsed) {
    // Where it goes cannot be read: judged as a flow whose process is unknown, never held.
    Flow unread;
    unread.outbound = outbound;
    unread.uid = uid;
    {
      std::lock_guard lock(mutex_);
      unread.id = nextFlow_++;
    }
    const Verdict verdict = provider.handleNewFlow(unread);
    sendVerdict(packetId, verdict == Verdict::allow ? Verdict::allow : Verdict::drop);
    return;
  }
  auto& [flow, tuple] = *parsed;
  flow.uid = uid;
  {
    std::lock_guard lock(mutex_);
    auto known = connections_.find(tuple);
    if (known != connections_.end()) {
      auto& connection = known->second;
      if (!connection.verdict) {
        holdLocked(connection, packetId);  // joins the held flow
        return;
      }
      if (std::chrono::steady_clock::now() - connection.decidedAt < kDecidedLifetime) {
        sendVerdict(packetId, *connection.verdict);
        return;
      }
      flows_.erase(connection.flow);
      connections_.erase(known);
    }
    if (connections_.size() > kDecidedLimit) {
      for (auto it = connections_.begin(); it != connections_.end();) {
        if (it->second.verdict) {
          flows_.erase(it->second.flow);
          it = connections_.erase(it);
        } else {
          ++it;
        }
      }
    }
    flow.id = nextFlow_++;
    connections_[tuple] = Connection{flow.id, {packetId}, std::nullopt, {}, uid.value_or(UserLines::kNobody), false};
    flows_[flow.id] = tuple;
  }
  const Verdict returned = provider.handleNewFlow(flow);
  log_.debug("flow " + std::to_string(flow.id) + " to " + (flow.endpoints ? flow.endpoints->remote : "?") + ": " +
             (returned == Verdict::allow ? "allow" : returned == Verdict::drop ? "drop" : "pause"));
  if (auto verdict = latch_.settle(flow.id, returned)) {
    decide(flow.id, *verdict);
    return;
  }
  // Held, unless an answer came in meanwhile (the connection is decided or gone then).
  std::lock_guard lock(mutex_);
  auto connection = connections_.find(tuple);
  if (connection != connections_.end() && connection->second.flow == flow.id && !connection->second.verdict) {
    startHoldingLocked(connection->second);
  }
}

void NetfilterPlatform::startHoldingLocked(Connection& connection) {
  std::vector<Packet> packets = std::move(connection.packets);
  connection.packets.clear();
  connection.held = true;
  for (const Packet& packet : packets) holdLocked(connection, packet);
}

void NetfilterPlatform::holdLocked(Connection& connection, const Packet& packet) {
  // Packets of a connection still being judged wait with it; once it is held they count.
  if (!connection.held) {
    connection.packets.push_back(packet);
    return;
  }
  size_t& held = heldByUser_[connection.user];
  if (held >= kHeldPerUser) {
    sendVerdict(packet, Verdict::drop);
    userLines_.error(connection.user, "dropped a packet of user " + std::to_string(connection.user) + ": " +
                                          std::to_string(held) + " of its packets wait for answers, the most one user may have held");
    return;
  }
  ++held;
  connection.packets.push_back(packet);
}

void NetfilterPlatform::releaseLocked(Connection& connection) {
  if (!connection.held) return;
  connection.held = false;
  auto held = heldByUser_.find(connection.user);
  if (held == heldByUser_.end()) return;
  held->second -= std::min(held->second, connection.packets.size());
  if (held->second == 0) heldByUser_.erase(held);
}

void NetfilterPlatform::resumeFlow(const Flow& flow, Verdict verdict) {
  if (auto final = latch_.resume(flow.id, verdict)) decide(flow.id, *final);
}

void NetfilterPlatform::decide(uint64_t flow, Verdict verdict) {
  std::lock_guard lock(mutex_);
  auto tuple = flows_.find(flow);
  if (tuple == flows_.end()) return;
  auto connection = connections_.find(tuple->second);
  if (connection == connections_.end() || connection->second.verdict) return;
  for (const Packet& packet : connection->second.packets) sendVerdict(packet, verdict);
  releaseLocked(connection->second);
  if (verdict == Verdict::drop) {
    // Not remembered: the connection's next packet is judged again (a dropped one never gets an
    // entry of its own in connection tracking, so it comes back to the queue). By then the socket
    // may have an owner that could not be found before.
    connections_.erase(connection);
    flows_.erase(tuple);
    return;
  }
  connection->second.verdict = verdict;
  connection->second.decidedAt = std::chrono::steady_clock::now();
  connection->second.packets.clear();
}

void NetfilterPlatform::dropHeld() {
  for (uint64_t flow : latch_.takeHeld()) decide(flow, Verdict::drop);
}

void NetfilterPlatform::sendVerdict(const Packet& packet, Verdict verdict) {
  char buffer[8192];
  nlmsghdr* message = nfq_nlmsg_put(buffer, NFQNL_MSG_VERDICT, queue_);
  if (verdict == Verdict::allow) {
    // Back through the rules with the filter's mark, which they copy onto the connection (so that
    // its later packets pass without asking) and then take off the packet again.
    nfq_nlmsg_verdict_put(message, static_cast<int>(packet.id), NF_REPEAT);
    nfq_nlmsg_verdict_put_mark(message, (packet.mark & ~kMarkMask) | kMarkAllowed);
  } else {
    nfq_nlmsg_verdict_put(message, static_cast<int>(packet.id), NF_DROP);
  }
  if (mnl_socket_sendto(socket_, message, message->nlmsg_len) < 0) {
    log_.error(std::string("cannot give a verdict: ") + std::strerror(errno));
  }
}

double NetfilterPlatform::uptime() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::optional<nlohmann::json> NetfilterPlatform::vendorConfiguration() {
  // Trusted only as the system service trusts it: a FIFO, a planted or a huge file is no
  // configuration (and never stalls the queue).
  std::string ignored;
  auto file = json::readTrustedJson(configuration_, &ignored);
  if (!file || !file->is_object()) return std::nullopt;
  auto vendor = file->find("vendorConfiguration");
  if (vendor == file->end() || !vendor->is_object()) return std::nullopt;
  return *vendor;
}

}  // namespace oq::filter::linux_nf
