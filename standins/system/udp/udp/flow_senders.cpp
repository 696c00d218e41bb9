#include "udp/flow_senders.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libmnl/libmnl.h>
#include <linux/netfilter.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_log.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace oq::system {

namespace {

// Enough of a packet for its addresses and ports behind an IPv6 header's usual extensions.
constexpr uint32_t kCopied = 256;
// The most the kernel gathers of the records of moves (see kBatchedMoves): some forty of them. With
// the kernel's own bookkeeping, a buffer this size takes four pages, which the packet path can
// have at once (a larger one would need a larger block of memory for every batch).
constexpr uint32_t kBatchBytes = (16 << 10) - 512;
// Room for a busy second's new flows (each record is a few hundred bytes in the queue).
constexpr int kQueueBytes = 8 << 20;
// Records are taken by the reading that follows them; an unclaimed one (a flow whose entry had no
// counters, or was gone) is forgotten after this many drains.
constexpr uint32_t kKeptDrains = 3;

uint16_t readPort(const unsigned char* at) { return static_cast<uint16_t>((at[0] << 8) | at[1]); }

nlmsghdr* putConfig(char* buffer, uint32_t sequence, uint16_t group) {
  nlmsghdr* message = mnl_nlmsg_put_header(buffer);
  message->nlmsg_type = (NFNL_SUBSYS_ULOG << 8) | NFULNL_MSG_CONFIG;
  message->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
  message->nlmsg_seq = sequence;
  auto* header = static_cast<nfgenmsg*>(mnl_nlmsg_put_extra_header(message, sizeof(nfgenmsg)));
  header->nfgen_family = AF_UNSPEC;
  header->version = NFNETLINK_V0;
  header->res_id = htons(group);
  return message;
}

struct Parsed {
  std::optional<ledger::FlowTuple> tuple;
  uint8_t hook = 0;
  std::optional<uid_t> user;
  bool moved = false;
  bool sent = false;  // a packet sent on an answered flow, logged at once (kSentPrefix)
};

int onAttribute(const nlattr* attribute, void* data) {
  auto* parsed = static_cast<Parsed*>(data);
  switch (mnl_attr_get_type(attribute)) {
    case NFULA_PACKET_HDR:
      if (mnl_attr_get_payload_len(attribute) >= sizeof(nfulnl_msg_packet_hdr)) {
        parsed->hook = static_cast<const nfulnl_msg_packet_hdr*>(mnl_attr_get_payload(attribute))->hook;
      }
      break;
    case NFULA_PAYLOAD:
      parsed->tuple = FlowSenders::tupleOfPacket(std::string_view(
          static_cast<const char*>(mnl_attr_get_payload(attribute)), mnl_attr_get_payload_len(attribute)));
      break;
    case NFULA_PREFIX: {
      const auto* prefix = static_cast<const char*>(mnl_attr_get_payload(attribute));
      const size_t length = mnl_attr_get_payload_len(attribute);
      parsed->sent = std::strncmp(prefix, kSentPrefix, length) == 0;
      parsed->moved = parsed->sent || std::strncmp(prefix, kMovedPrefix, length) == 0;
      break;
    }
    case NFULA_UID:
      if (mnl_attr_get_payload_len(attribute) >= sizeof(uint32_t)) parsed->user = ntohl(mnl_attr_get_u32(attribute));
      break;
    default:
      break;
  }
  return MNL_CB_OK;
}

int onMessage(const nlmsghdr* message, void* data) {
  if (message->nlmsg_type != ((NFNL_SUBSYS_ULOG << 8) | NFULNL_MSG_PACKET)) return MNL_CB_OK;
  Parsed parsed;
  if (mnl_attr_parse(message, sizeof(nfgenmsg), onAttribute, &parsed) < 0 || !parsed.tuple) return MNL_CB_OK;
  auto* senders = static_cast<FlowSenders*>(data);
  // A packet recorded as a flow's first moved it too.
  senders->recordMoved(*parsed.tuple);
  // Who sends on a flow is told by its first packets and those logged at once, not by the records
  // of moves: they are many, and come later.
  const bool sent = parsed.hook == NF_INET_LOCAL_OUT && parsed.user && (parsed.sent || !parsed.moved);
  if (sent) senders->recordSent(*parsed.tuple, *parsed.user);
  if (parsed.moved) return MNL_CB_OK;
  FlowSender sender;
  sender.outbound = parsed.hook == NF_INET_LOCAL_OUT;
  if (sender.outbound) sender.user = parsed.user;
  senders->record(*parsed.tuple, sender);
  return MNL_CB_OK;
}

}  // namespace

FlowSenders::~FlowSenders() { close(); }

void FlowSenders::close() {
  if (socket_ != nullptr) mnl_socket_close(socket_);
  socket_ = nullptr;
  records_.clear();
  moves_ = {};
  sent_.clear();
}

bool FlowSenders::configure(const void* attributes, size_t size, uint8_t command, std::string* error) {
  std::vector<char> buffer(MNL_SOCKET_BUFFER_SIZE);
  nlmsghdr* message = putConfig(buffer.data(), ++sequence_, group_);
  if (command != NFULNL_CFG_CMD_NONE) {
    const nfulnl_msg_config_cmd cmd{command};
    mnl_attr_put(message, NFULA_CFG_CMD, sizeof cmd, &cmd);
  }
  if (size > 0) {
    std::memcpy(mnl_nlmsg_get_payload_tail(message), attributes, size);
    message->nlmsg_len += static_cast<uint32_t>(MNL_ALIGN(size));
  }
  if (mnl_socket_sendto(socket_, message, message->nlmsg_len) < 0) {
    if (error != nullptr) *error = std::string("cannot configure the flow log: ") + std::strerror(errno);
    return false;
  }
  const ssize_t n = mnl_socket_recvfrom(socket_, buffer.data(), buffer.size());
  if (n < 0 || mnl_cb_run(buffer.data(), static_cast<size_t>(n), sequence_, mnl_socket_get_portid(socket_), nullptr,
                          nullptr) < 0) {
    if (error != nullptr) *error = "cannot join log group " + std::to_string(group_) + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool FlowSenders::open(std::string* error) {
  close();
  socket_ = mnl_socket_open2(NETLINK_NETFILTER, SOCK_CLOEXEC);
  if (socket_ == nullptr || mnl_socket_bind(socket_, 0, MNL_SOCKET_AUTOPID) < 0) {
    if (error != nullptr) *error = std::string("cannot open the flow log: ") + std::strerror(errno);
    close();
    return false;
  }
  const int fd = mnl_socket_get_fd(socket_);
  // Root may grow the queue past the machine's default limit.
  const int bytes = kQueueBytes;
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  }
  const timeval wait{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);

  // The packets' headers, gathered kBatchedMoves at a time in room of kBatchBytes (the rules of
  // the first packets ask for theirs at once).
  char attributes[64];
  size_t size = 0;
  auto put = [&](uint16_t type, const void* value, size_t length) {
    const nlattr attribute{static_cast<uint16_t>(MNL_ATTR_HDRLEN + length), type};
    std::memcpy(attributes + size, &attribute, sizeof attribute);
    std::memcpy(attributes + size + MNL_ATTR_HDRLEN, value, length);
    size += MNL_ALIGN(MNL_ATTR_HDRLEN + length);
  };
  nfulnl_msg_config_mode mode{};
  mode.copy_range = htonl(kCopied);
  mode.copy_mode = NFULNL_COPY_PACKET;
  put(NFULA_CFG_MODE, &mode, sizeof mode);
  const uint32_t room = htonl(kBatchBytes);
  put(NFULA_CFG_NLBUFSIZ, &room, sizeof room);
  const uint32_t batched = htonl(kBatchedMoves);
  put(NFULA_CFG_QTHRESH, &batched, sizeof batched);

  // The kernel's answers are awaited (for at most the time-out above); the records are then read
  // without waiting.
  const bool ok = configure(nullptr, 0, NFULNL_CFG_CMD_BIND, error) &&
                  configure(attributes, size, NFULNL_CFG_CMD_NONE, error);
  if (!ok) {
    close();
    return false;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return true;
}

std::optional<ledger::FlowTuple> FlowSenders::tupleOfPacket(std::string_view packet) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(packet.data());
  const size_t length = packet.size();
  if (length < 1) return std::nullopt;
  ledger::FlowTuple tuple;
  size_t offset = 0;
  uint8_t next = 0;
  if (bytes[0] >> 4 == 4) {
    const size_t header = size_t{bytes[0] & 0x0Fu} * 4;
    if (header < 20 || length < header) return std::nullopt;
    // A later fragment carries no ports.
    if ((readPort(bytes + 6) & 0x1FFFu) != 0) return std::nullopt;
    tuple.family = AF_INET;
    next = bytes[9];
    std::memcpy(tuple.source.data(), bytes + 12, 4);
    std::memcpy(tuple.destination.data(), bytes + 16, 4);
    offset = header;
  } else if (bytes[0] >> 4 == 6) {
    if (length < 40) return std::nullopt;
    tuple.family = AF_INET6;
    next = bytes[6];
    std::memcpy(tuple.source.data(), bytes + 8, 16);
    std::memcpy(tuple.destination.data(), bytes + 24, 16);
    offset = 40;
    // Hop-by-hop, routing and destination options, and a first fragment, before the datagram.
    for (int hops = 0; next == IPPROTO_HOPOPTS || next == IPPROTO_ROUTING || next == IPPROTO_DSTOPTS ||
                       next == IPPROTO_FRAGMENT;
         ++hops) {
      if (hops > 8 || length < offset + 8) return std::nullopt;
      if (next == IPPROTO_FRAGMENT && (readPort(bytes + offset + 2) & 0xFFF8u) != 0) return std::nullopt;
      const size_t extension = next == IPPROTO_FRAGMENT ? 8 : (size_t{bytes[offset + 1]} + 1) * 8;
      next = bytes[offset];
      offset += extension;
    }
  } else {
    return std::nullopt;
  }
  if ((next != IPPROTO_UDP && next != IPPROTO_UDPLITE && next != IPPROTO_TCP) || length < offset + 4) {
    return std::nullopt;
  }
  tuple.protocol = next;
  tuple.sourcePort = readPort(bytes + offset);
  tuple.destinationPort = readPort(bytes + offset + 2);
  return tuple;
}

void FlowSenders::record(const ledger::FlowTuple& tuple, const FlowSender& sender) {
  // A packet from this machine to itself is recorded leaving, then arriving: it was sent here.
  const auto found = records_.find(tuple);
  if (found != records_.end() && found->second.sender.outbound && !sender.outbound) return;
  records_.insert_or_assign(tuple, Record{sender, drains_});
}

void FlowSenders::drain() {
  if (socket_ == nullptr) return;
  ++drains_;
  std::erase_if(records_, [&](const auto& each) { return drains_ - each.second.drain > kKeptDrains; });
  readQueue();
}

void FlowSenders::recordSent(const ledger::FlowTuple& tuple, uid_t user) {
  if (sent_.size() < kMaxSent) sent_.push_back({tuple, user});
}

std::vector<SentPacket> FlowSenders::takeSent() {
  readQueue();
  return std::exchange(sent_, {});
}

ledger::ConntrackWatch::Moves FlowSenders::takeMoves() {
  readQueue();
  return std::exchange(moves_, {});
}

void FlowSenders::readQueue() {
  if (socket_ == nullptr) return;
  // Read twice a second (the moves before a reading, the first packets after it): the room is kept.
  // A whole batch comes in one datagram, and fits twice over.
  buffer_.resize(2 * kBatchBytes);
  for (;;) {
    const ssize_t n = mnl_socket_recvfrom(socket_, buffer_.data(), buffer_.size());
    if (n < 0 && errno == EINTR) continue;
    // Records were lost: their flows go unowned, and any flow may have moved unseen. The queue
    // goes on with the next ones.
    if (n < 0 && errno == ENOBUFS) {
      moves_.lost = true;
      continue;
    }
    if (n <= 0) return;
    mnl_cb_run(buffer_.data(), static_cast<size_t>(n), 0, 0, onMessage, this);
  }
}

std::optional<FlowSender> FlowSenders::take(const ledger::FlowTuple& tuple) {
  const auto found = records_.find(tuple);
  if (found == records_.end()) return std::nullopt;
  FlowSender sender = found->second.sender;
  records_.erase(found);
  return sender;
}

}  // namespace oq::system
