#include "udp/first_packet_holders.h"

#include <arpa/inet.h>
#include <libmnl/libmnl.h>
#include <linux/netfilter.h>
#include <linux/netfilter/nfnetlink_queue.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <vector>

#include <libnetfilter_queue/libnetfilter_queue.h>

#include "flow_owners.h"
#include "udp/flow_senders.h"
#include "udp/udp_flows.h"

namespace oq::system {

namespace {

// Enough of a packet for its addresses and ports behind an IPv6 header's usual extensions.
constexpr uint32_t kCopied = 256;
// Packets waiting at once; beyond it they pass without waiting.
constexpr uint32_t kWaiting = 128;
// The packets of one batch taken from the queue that are looked up: at most this many, within about
// this long (one look-up may run over it). The batch's others pass at once, and their flows are
// looked for at the reading: a burst of new flows, or look-ups made slow on purpose, hold up no
// user's packets for long.
constexpr int kLookupsPerBatch = 16;
constexpr std::chrono::milliseconds kLookupBudget{250};
// How often a sleeping thread wakes to see whether it is to stop.
constexpr int kWakeMs = 200;
// A holder is taken by the reading that follows its packet; one left over (a flow gone before it
// was read) is forgotten after this many readings.
constexpr uint32_t kKeptReadings = 3;

}  // namespace

FirstPacketHolders::FirstPacketHolders(uint16_t queue) : queue_(queue) {}

FirstPacketHolders::~FirstPacketHolders() { stop(); }

bool FirstPacketHolders::start(std::string* error) {
  stop();
  auto fail = [&](const std::string& what) {
    if (error != nullptr) *error = what + ": " + std::strerror(errno);
    if (socket_ != nullptr) mnl_socket_close(socket_);
    socket_ = nullptr;
    return false;
  };
  socket_ = mnl_socket_open2(NETLINK_NETFILTER, SOCK_CLOEXEC);
  if (socket_ == nullptr || mnl_socket_bind(socket_, 0, MNL_SOCKET_AUTOPID) < 0) {
    return fail("cannot open the first packets' queue");
  }
  portId_ = mnl_socket_get_portid(socket_);
  // The queue's verdicts are sent without waiting for an answer: a refused configuration shows as
  // an error message on the socket, read here before the thread starts.
  std::vector<char> buffer(MNL_SOCKET_BUFFER_SIZE);
  nlmsghdr* message = nfq_nlmsg_put(buffer.data(), NFQNL_MSG_CONFIG, queue_);
  nfq_nlmsg_cfg_put_cmd(message, AF_UNSPEC, NFQNL_CFG_CMD_BIND);
  message->nlmsg_flags |= NLM_F_ACK;
  if (mnl_socket_sendto(socket_, message, message->nlmsg_len) < 0) return fail("cannot bind the first packets' queue");
  const timeval wait{2, 0};
  ::setsockopt(mnl_socket_get_fd(socket_), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  const ssize_t n = mnl_socket_recvfrom(socket_, buffer.data(), buffer.size());
  if (n < 0 || mnl_cb_run(buffer.data(), static_cast<size_t>(n), 0, portId_, nullptr, nullptr) < 0) {
    return fail("cannot bind queue " + std::to_string(queue_));
  }
  message = nfq_nlmsg_put(buffer.data(), NFQNL_MSG_CONFIG, queue_);
  nfq_nlmsg_cfg_put_params(message, NFQNL_COPY_PACKET, kCopied);
  nfq_nlmsg_cfg_put_qmaxlen(message, kWaiting);
  // With the sending socket's user; a full queue lets packets pass.
  mnl_attr_put_u32(message, NFQA_CFG_FLAGS, htonl(NFQA_CFG_F_UID_GID | NFQA_CFG_F_FAIL_OPEN));
  mnl_attr_put_u32(message, NFQA_CFG_MASK, htonl(NFQA_CFG_F_UID_GID | NFQA_CFG_F_FAIL_OPEN));
  message->nlmsg_flags |= NLM_F_ACK;
  if (mnl_socket_sendto(socket_, message, message->nlmsg_len) < 0) {
    return fail("cannot configure the first packets' queue");
  }
  const ssize_t m = mnl_socket_recvfrom(socket_, buffer.data(), buffer.size());
  if (m < 0 || mnl_cb_run(buffer.data(), static_cast<size_t>(m), 0, portId_, nullptr, nullptr) < 0) {
    return fail("cannot configure queue " + std::to_string(queue_));
  }
  owners_ = std::make_unique<filter::linux_nf::FlowOwners>();
  stopping_ = false;
  thread_ = std::thread([this] { run(); });
  return true;
}

void FirstPacketHolders::stop() {
  if (thread_.joinable()) {
    stopping_ = true;
    thread_.join();
  }
  // The rule that feeds the queue is gone by now (it goes first); a packet still waiting when the
  // queue closes is dropped by the kernel, as any lost datagram.
  if (socket_ != nullptr) mnl_socket_close(socket_);
  socket_ = nullptr;
  owners_.reset();
  std::lock_guard lock(mutex_);
  found_.clear();
}

void FirstPacketHolders::run() {
  std::vector<char> buffer(size_t{1} << 16);
  const int fd = mnl_socket_get_fd(socket_);
  while (!stopping_) {
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, kWakeMs) != 1) continue;
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    // ENOBUFS: the kernel could not hand some over; the queue fails open, so they passed.
    if (n <= 0) continue;
    batchStarted_ = std::chrono::steady_clock::now();
    batchLookups_ = 0;
    mnl_cb_run(buffer.data(), static_cast<size_t>(n), 0, portId_,
               [](const nlmsghdr* message, void* self) {
                 static_cast<FirstPacketHolders*>(self)->onPacket(message);
                 return MNL_CB_OK;
               },
               this);
  }
}

void FirstPacketHolders::onPacket(const void* data) {
  const auto* message = static_cast<const nlmsghdr*>(data);
  nlattr* attributes[NFQA_MAX + 1] = {};
  if (nfq_nlmsg_parse(message, attributes) < 0 || attributes[NFQA_PACKET_HDR] == nullptr) return;
  const auto* header = static_cast<const nfqnl_msg_packet_hdr*>(mnl_attr_get_payload(attributes[NFQA_PACKET_HDR]));
  const uint32_t id = ntohl(header->packet_id);
  std::optional<ledger::FlowTuple> tuple;
  if (attributes[NFQA_PAYLOAD] != nullptr) {
    const nlattr* payload = attributes[NFQA_PAYLOAD];
    tuple = FlowSenders::tupleOfPacket(
        std::string_view(static_cast<const char*>(mnl_attr_get_payload(payload)), mnl_attr_get_payload_len(payload)));
  }
  if (tuple && tuple->protocol == IPPROTO_TCP && found(*tuple)) {
    // A SYN sent again: its socket's holder is known already.
    accept(id);
    return;
  }
  if (tuple && attributes[NFQA_UID] != nullptr && batchLookups_ < kLookupsPerBatch &&
      std::chrono::steady_clock::now() - batchStarted_ < kLookupBudget) {
    ++batchLookups_;
    const uid_t user = ntohl(mnl_attr_get_u32(attributes[NFQA_UID]));
    // The packet waits for this look-up: its socket is there until it goes on.
    ledger::FlowOpening opening = datagramOpening(*tuple, true);
    opening.isUdp = tuple->protocol != IPPROTO_TCP;
    auto owner = owners_->identify(*tuple, opening, user);
    if (owner) {
      std::lock_guard lock(mutex_);
      if (found_.size() < kCapacity || found_.count(*tuple) > 0) {
        found_.insert_or_assign(*tuple, Found{std::move(*owner), user, age_});
      }
    }
  }
  accept(id);
}

void FirstPacketHolders::accept(uint32_t id) {
  // A header and the verdict.
  alignas(nlmsghdr) char buffer[256];
  nlmsghdr* message = nfq_nlmsg_put(buffer, NFQNL_MSG_VERDICT, queue_);
  nfq_nlmsg_verdict_put(message, static_cast<int>(id), NF_ACCEPT);
  // A verdict that cannot be sent leaves the packet waiting until the queue is unbound.
  mnl_socket_sendto(socket_, message, message->nlmsg_len);
}

std::optional<ledger::FlowOwner> FirstPacketHolders::take(const ledger::FlowTuple& tuple, uid_t user) {
  std::lock_guard lock(mutex_);
  const auto found = found_.find(tuple);
  if (found == found_.end()) return std::nullopt;
  std::optional<ledger::FlowOwner> owner;
  if (found->second.user == user) owner = std::move(found->second.owner);
  found_.erase(found);
  return owner;
}

bool FirstPacketHolders::found(const ledger::FlowTuple& tuple) {
  std::lock_guard lock(mutex_);
  return found_.count(tuple) > 0;
}

std::optional<ledger::FlowOwner> FirstPacketHolders::takeConnection(const ledger::FlowTuple& tuple) {
  std::lock_guard lock(mutex_);
  const auto found = found_.find(tuple);
  if (found == found_.end()) return std::nullopt;
  ledger::FlowOwner owner = std::move(found->second.owner);
  found_.erase(found);
  return owner;
}

void FirstPacketHolders::age() {
  std::lock_guard lock(mutex_);
  ++age_;
  std::erase_if(found_, [&](const auto& each) { return age_ - each.second.age > kKeptReadings; });
}

}  // namespace oq::system
