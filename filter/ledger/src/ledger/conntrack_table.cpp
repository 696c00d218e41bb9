#include "ledger/conntrack_table.h"

#include <arpa/inet.h>
#include <endian.h>
#include <libmnl/libmnl.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_conntrack.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <array>
#include <fstream>
#include <memory>
#include <ranges>

extern "C" {
#include <libnetfilter_conntrack/libnetfilter_conntrack.h>
}

namespace oq::ledger {

namespace {

using DumpFilter = std::unique_ptr<nfct_filter_dump, decltype(&nfct_filter_dump_destroy)>;

std::string systemError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Calls `each` for every whole attribute in the `length` bytes from `start`.
template <class Each>
void forEach(const void* start, size_t length, Each each) {
  const auto* attribute = static_cast<const nlattr*>(start);
  const auto* end = static_cast<const char*>(start) + length;
  while (mnl_attr_ok(attribute, static_cast<int>(end - reinterpret_cast<const char*>(attribute)))) {
    each(attribute, mnl_attr_get_type(attribute));
    attribute = mnl_attr_next(attribute);
  }
}

template <class Each>
void forNested(const nlattr* nest, Each each) {
  forEach(mnl_attr_get_payload(nest), mnl_attr_get_payload_len(nest), each);
}

uint64_t be64(const nlattr* attribute) { return be64toh(mnl_attr_get_u64(attribute)); }
uint16_t be16(const nlattr* attribute) { return ntohs(mnl_attr_get_u16(attribute)); }

// The addresses, protocol and ports of a tuple (an ICMP echo's identifier in the source port).
void readTuple(const nlattr* nest, FlowTuple& tuple) {
  forNested(nest, [&](const nlattr* part, uint16_t type) {
    if (type == CTA_TUPLE_IP) {
      forNested(part, [&](const nlattr* ip, uint16_t kind) {
        const size_t length = mnl_attr_get_payload_len(ip);
        const bool v4 = kind == CTA_IP_V4_SRC || kind == CTA_IP_V4_DST;
        const bool v6 = kind == CTA_IP_V6_SRC || kind == CTA_IP_V6_DST;
        if ((!v4 && !v6) || length != (v4 ? 4u : 16u)) return;
        auto& address = kind == CTA_IP_V4_SRC || kind == CTA_IP_V6_SRC ? tuple.source : tuple.destination;
        std::memcpy(address.data(), mnl_attr_get_payload(ip), length);
      });
    } else if (type == CTA_TUPLE_PROTO) {
      forNested(part, [&](const nlattr* proto, uint16_t kind) {
        const size_t length = mnl_attr_get_payload_len(proto);
        if (kind == CTA_PROTO_NUM && length >= 1) tuple.protocol = mnl_attr_get_u8(proto);
        if (length < 2) return;
        if (kind == CTA_PROTO_SRC_PORT || kind == CTA_PROTO_ICMP_ID || kind == CTA_PROTO_ICMPV6_ID) {
          tuple.sourcePort = be16(proto);
        }
        if (kind == CTA_PROTO_DST_PORT) tuple.destinationPort = be16(proto);
      });
    }
  });
}

// Bytes and packets of one direction; false when the kernel kept none.
bool readCounters(const nlattr* nest, uint64_t& bytes, uint64_t& packets) {
  bool found = false;
  forNested(nest, [&](const nlattr* counter, uint16_t type) {
    if (mnl_attr_get_payload_len(counter) < sizeof(uint64_t)) return;
    if (type == CTA_COUNTERS_BYTES) {
      bytes = be64(counter);
      found = true;
    } else if (type == CTA_COUNTERS_PACKETS) {
      packets = be64(counter);
    }
  });
  return found;
}

// One entry's original tuple and counters (without counters when `counted` is absent), and with
// `reply` its reply tuple; absent for another family.
std::optional<FlowTotals> entryOf(const nlmsghdr* message, bool* counted, FlowTuple* reply = nullptr) {
  if (mnl_nlmsg_get_payload_len(message) < MNL_ALIGN(sizeof(nfgenmsg))) return std::nullopt;
  FlowTotals totals;
  totals.tuple.family = static_cast<const nfgenmsg*>(mnl_nlmsg_get_payload(message))->nfgen_family;
  if (totals.tuple.family != AF_INET && totals.tuple.family != AF_INET6) return std::nullopt;
  if (reply != nullptr) *reply = FlowTuple{totals.tuple.family};
  bool original = false, replied = false;
  const size_t header = MNL_ALIGN(sizeof(nfgenmsg));
  forEach(static_cast<const char*>(mnl_nlmsg_get_payload(message)) + header,
          mnl_nlmsg_get_payload_len(message) - header, [&](const nlattr* attribute, uint16_t type) {
            if (type == CTA_TUPLE_ORIG) readTuple(attribute, totals.tuple);
            if (type == CTA_TUPLE_REPLY && reply != nullptr) readTuple(attribute, *reply);
            if (type == CTA_COUNTERS_ORIG) original = readCounters(attribute, totals.originalBytes, totals.originalPackets);
            if (type == CTA_COUNTERS_REPLY) replied = readCounters(attribute, totals.replyBytes, totals.replyPackets);
          });
  *counted = original && replied;
  return totals;
}

// Entries without counters (made while accounting was off) are left out.
int collect(const nlmsghdr* message, void* data) {
  auto* found = static_cast<ConntrackTable::Found*>(data);
  bool counted = false;
  FlowTuple reply;
  if (auto totals = entryOf(message, &counted, found->replies != nullptr ? &reply : nullptr); totals && counted) {
    found->totals->push_back(*totals);
    if (found->replies != nullptr) found->replies->push_back(reply);
  }
  return MNL_CB_OK;
}

nlmsghdr* putRequest(char* buffer, uint32_t sequence, uint16_t flags, uint8_t family) {
  nlmsghdr* request = mnl_nlmsg_put_header(buffer);
  request->nlmsg_type = (NFNL_SUBSYS_CTNETLINK << 8) | IPCTNL_MSG_CT_GET;
  request->nlmsg_flags = flags;
  request->nlmsg_seq = sequence;
  auto* header = static_cast<nfgenmsg*>(mnl_nlmsg_put_extra_header(request, sizeof(nfgenmsg)));
  header->nfgen_family = family;  // AF_UNSPEC: both IPv4 and IPv6
  header->version = NFNETLINK_V0;
  header->res_id = 0;
  return request;
}

void putTuple(nlmsghdr* request, const FlowTuple& tuple) {
  nlattr* orig = mnl_attr_nest_start(request, CTA_TUPLE_ORIG);
  nlattr* ip = mnl_attr_nest_start(request, CTA_TUPLE_IP);
  const bool v4 = tuple.family == AF_INET;
  mnl_attr_put(request, v4 ? CTA_IP_V4_SRC : CTA_IP_V6_SRC, v4 ? 4 : 16, tuple.source.data());
  mnl_attr_put(request, v4 ? CTA_IP_V4_DST : CTA_IP_V6_DST, v4 ? 4 : 16, tuple.destination.data());
  mnl_attr_nest_end(request, ip);
  nlattr* proto = mnl_attr_nest_start(request, CTA_TUPLE_PROTO);
  mnl_attr_put_u8(request, CTA_PROTO_NUM, tuple.protocol);
  mnl_attr_put_u16(request, CTA_PROTO_SRC_PORT, htons(tuple.sourcePort));
  mnl_attr_put_u16(request, CTA_PROTO_DST_PORT, htons(tuple.destinationPort));
  mnl_attr_nest_end(request, proto);
  mnl_attr_nest_end(request, orig);
}

// Requests sent at once: their answers must fit the socket's queue (a few hundred bytes each).
constexpr size_t kBatch = 128;
constexpr size_t kRequestRoom = 128;
constexpr int kQueueBytes = 4 << 20;

}  // namespace

ConntrackTable::~ConntrackTable() {
  if (socket_ != nullptr) mnl_socket_close(socket_);
}

bool ConntrackTable::open(std::string* error) {
  socket_ = mnl_socket_open(NETLINK_NETFILTER);
  if (socket_ == nullptr || mnl_socket_bind(socket_, 0, MNL_SOCKET_AUTOPID) < 0) {
    if (error != nullptr) *error = systemError("cannot open connection tracking");
    if (socket_ != nullptr) mnl_socket_close(socket_);
    socket_ = nullptr;
    return false;
  }
  // Root may grow the queue past the machine's default limit: a batch's answers wait in it.
  const int bytes = kQueueBytes;
  if (::setsockopt(mnl_socket_get_fd(socket_), SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0) {
    ::setsockopt(mnl_socket_get_fd(socket_), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  }
  return true;
}

bool ConntrackTable::fail(const char* what, std::string* error) {
  if (error != nullptr) *error = systemError(what);
  // What is left of a broken exchange must not be taken for the next one's answer.
  if (socket_ != nullptr) mnl_socket_close(socket_);
  socket_ = nullptr;
  return false;
}

std::optional<std::vector<FlowTotals>> ConntrackTable::read(uint32_t mark, uint32_t mask, std::string* error,
                                                            std::vector<FlowTuple>* replies) {
  if (socket_ == nullptr && !open(error)) return std::nullopt;
  buffer_.resize(size_t{1} << 16);
  nlmsghdr* request = putRequest(buffer_.data(), ++sequence_, NLM_F_REQUEST | NLM_F_DUMP, AF_UNSPEC);
  if (mask != 0) {
    DumpFilter filter(nfct_filter_dump_create(), &nfct_filter_dump_destroy);
    if (!filter) {
      fail("cannot make a dump filter", error);
      return std::nullopt;
    }
    const nfct_filter_dump_mark marked{mark, mask};
    nfct_filter_dump_set_attr(filter.get(), NFCT_FILTER_DUMP_MARK, &marked);
    nfct_nlmsg_build_filter(request, filter.get());
  }
  if (mnl_socket_sendto(socket_, request, request->nlmsg_len) < 0) {
    fail("cannot ask connection tracking", error);
    return std::nullopt;
  }
  std::vector<FlowTotals> found;
  Found into{&found, replies};
  const uint32_t port = mnl_socket_get_portid(socket_);
  for (;;) {
    const ssize_t n = mnl_socket_recvfrom(socket_, buffer_.data(), buffer_.size());
    if (n < 0 && errno == EINTR) continue;
    const int result =
        n < 0 ? MNL_CB_ERROR : mnl_cb_run(buffer_.data(), static_cast<size_t>(n), sequence_, port, collect, &into);
    if (result == MNL_CB_ERROR) {
      fail("cannot read connection tracking", error);
      return std::nullopt;
    }
    if (result == MNL_CB_STOP) break;
  }
  return found;
}

ConntrackTable::Batch::Batch(ConntrackTable& table, Found found)
    : table_(table), found_(found), requests_(kBatch * kRequestRoom) {}

bool ConntrackTable::Batch::add(const FlowTuple& tuple, std::string* error) {
  nlmsghdr* request = putRequest(requests_.data() + used_, ++table_.sequence_, NLM_F_REQUEST, tuple.family);
  putTuple(request, tuple);
  used_ += MNL_ALIGN(request->nlmsg_len);
  return ++count_ < kBatch || finish(error);
}

bool ConntrackTable::Batch::finish(std::string* error) {
  if (count_ == 0) return true;
  if (table_.socket_ == nullptr && !table_.open(error)) return false;
  if (mnl_socket_sendto(table_.socket_, requests_.data(), used_) < 0) return table_.fail("cannot ask connection tracking", error);
  // One answer per request, each in a datagram of its own (the connection, or an error for one
  // that is gone): taken many at a time.
  constexpr size_t kAnswers = 64, kAnswerRoom = 4096;
  table_.buffer_.resize(kAnswers * kAnswerRoom);
  std::array<iovec, kAnswers> parts;
  std::array<mmsghdr, kAnswers> answers{};
  for (size_t i = 0; i < kAnswers; ++i) {
    parts[i] = {table_.buffer_.data() + i * kAnswerRoom, kAnswerRoom};
    answers[i].msg_hdr.msg_iov = &parts[i];
    answers[i].msg_hdr.msg_iovlen = 1;
  }
  const int fd = mnl_socket_get_fd(table_.socket_);
  for (size_t answered = 0; answered < count_;) {
    const int n = ::recvmmsg(fd, answers.data(), static_cast<unsigned>(std::min(kAnswers, count_ - answered)), 0, nullptr);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return table_.fail("cannot read connection tracking", error);
    for (int i = 0; i < n; ++i) {
      const auto* message = static_cast<const nlmsghdr*>(parts[static_cast<size_t>(i)].iov_base);
      int left = static_cast<int>(answers[static_cast<size_t>(i)].msg_len);
      for (; mnl_nlmsg_ok(message, left); message = mnl_nlmsg_next(message, &left)) {
        ++answered;
        if (message->nlmsg_type != NLMSG_ERROR) collect(message, &found_);
      }
    }
  }
  used_ = 0;
  count_ = 0;
  return true;
}

ConntrackWatch::~ConntrackWatch() {
  if (events_ != nullptr) mnl_socket_close(events_);
}

bool ConntrackWatch::followed(uint8_t protocol) const {
  return std::find(protocols_.begin(), protocols_.end(), protocol) != protocols_.end();
}

bool ConntrackWatch::follow() {
  // A kernel that sends no events (net.netfilter.nf_conntrack_events = 0) leaves the table to be
  // read whole every time.
  std::ifstream setting("/proc/sys/net/netfilter/nf_conntrack_events");
  int events = 1;
  if (setting >> events && events == 0) return false;
  events_ = mnl_socket_open2(NETLINK_NETFILTER, SOCK_CLOEXEC | SOCK_NONBLOCK);
  const unsigned groups = (1u << (NFNLGRP_CONNTRACK_NEW - 1)) | (1u << (NFNLGRP_CONNTRACK_DESTROY - 1));
  if (events_ == nullptr || mnl_socket_bind(events_, groups, MNL_SOCKET_AUTOPID) < 0) {
    if (events_ != nullptr) mnl_socket_close(events_);
    events_ = nullptr;
    return false;
  }
  const int bytes = kQueueBytes;
  if (::setsockopt(mnl_socket_get_fd(events_), SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0) {
    ::setsockopt(mnl_socket_get_fd(events_), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  }
  return true;
}

bool ConntrackWatch::drain() {
  std::vector<char> buffer(size_t{1} << 16);
  bool complete = true;
  for (;;) {
    const ssize_t n = mnl_socket_recvfrom(events_, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == ENOBUFS) {
      complete = false;
      continue;
    }
    if (n <= 0) return complete;
    const auto* message = reinterpret_cast<const nlmsghdr*>(buffer.data());
    int left = static_cast<int>(n);
    for (; mnl_nlmsg_ok(message, left); message = mnl_nlmsg_next(message, &left)) {
      bool counted = false;
      FlowTuple reply;
      const auto entry = entryOf(message, &counted, &reply);
      if (!entry || !followed(entry->tuple.protocol)) continue;
      const auto type = message->nlmsg_type & 0xFF;
      if (type == IPCTNL_MSG_CT_NEW) add(FlowTotals{entry->tuple}, reply, false);
      if (type == IPCTNL_MSG_CT_DELETE) {
        if (const auto at = live_.find(entry->tuple); at != live_.end()) remove(at);
      }
    }
  }
}

namespace {

FlowTuple reversed(const FlowTuple& tuple) {
  FlowTuple other = tuple;
  std::swap(other.source, other.destination);
  std::swap(other.sourcePort, other.destinationPort);
  return other;
}

}  // namespace

void ConntrackWatch::add(const FlowTotals& totals, const FlowTuple& reply, bool read) {
  auto [at, added] = live_.try_emplace(totals.tuple);
  if (!added) {
    // The connection kept under this tuple ended, and a new one began.
    forgetReply(at);
    if (at->second.read) changes_.ended.push_back(at->first);
  }
  at->second = Followed{totals, {}, Clock::time_point{}, read};
  setReply(at, reply);
  mark(at);
}

void ConntrackWatch::mark(Live::iterator at) {
  if (at->second.recent) return;
  at->second.recent = true;
  recent_.push_back(at->first);
}

void ConntrackWatch::setReply(Live::iterator at, const FlowTuple& reply) {
  forgetReply(at);
  at->second.reply = reply;
  // Most replies come back as the reverse of the original: only the others (behind address
  // translation) need an index of their own.
  if (reply != reversed(at->first)) byReply_.insert_or_assign(reply, at->first);
}

void ConntrackWatch::forgetReply(Live::iterator at) {
  if (const auto reply = byReply_.find(at->second.reply); reply != byReply_.end() && reply->second == at->first) {
    byReply_.erase(reply);
  }
}

void ConntrackWatch::remove(Live::iterator at) {
  forgetReply(at);
  if (at->second.read) changes_.ended.push_back(at->first);
  live_.erase(at);
}

ConntrackWatch::Live::iterator ConntrackWatch::ofPacket(const FlowTuple& packet) {
  // A packet goes either way, and is seen before or after address translation depending on the
  // hook: its tuple is its connection's original or reply tuple, or the reverse of one of them.
  for (const FlowTuple& tuple : {packet, reversed(packet)}) {
    if (const auto at = live_.find(tuple); at != live_.end()) return at;
    if (byReply_.empty()) continue;  // no address translation: nothing more to look up
    if (const auto reply = byReply_.find(tuple); reply != byReply_.end()) {
      if (const auto at = live_.find(reply->second); at != live_.end()) return at;
    }
  }
  return live_.end();
}

const ConntrackWatch::Changes* ConntrackWatch::read(std::string* error, const Moves* moves) {
  // Taken after the caller took the moves, and before anything is asked: a packet counted after
  // this is one the next reading is due to find.
  const Clock::time_point now = Clock::now();
  changes_.clear();
  // Events first: a connection made while the table is read whole is then not missed.
  if (events_ == nullptr && !follow()) whole_ = true;
  if (events_ != nullptr && !drain()) whole_ = true;
  if (whole_) {
    std::vector<FlowTuple> replies;
    auto found = table_.read(0, 0, error, &replies);
    if (!found) return nullptr;
    live_.clear();
    byReply_.clear();
    recent_.clear();
    changes_.clear();  // the connections that events told of are in the table, or gone
    changes_.whole = true;
    for (size_t i = 0; i < found->size(); ++i) {
      if (!followed((*found)[i].tuple.protocol)) continue;
      add((*found)[i], replies[i], true);
      changes_.totals.push_back((*found)[i]);
    }
    // Each counts as moved now: the moves taken before this reading may be theirs.
    for (auto& [tuple, each] : live_) each.moved = now;
    whole_ = events_ == nullptr;
  } else if (!ask(now, moves, error)) {
    // What was learnt on the way (connections that ended) would be lost with this reading.
    whole_ = true;
    return nullptr;
  }
  lastRead_ = now;
  return &changes_;
}

bool ConntrackWatch::ask(Clock::time_point now, const Moves* moves, std::string* error) {
  if (moves != nullptr && moves->lost) {
    // Any of them may have had the packet whose record was lost, and unlogged ones after it.
    for (auto at = live_.begin(); at != live_.end(); ++at) {
      at->second.moved = now;
      mark(at);
    }
  } else if (moves != nullptr) {
    for (const FlowTuple& packet : moves->packets) {
      if (const auto at = ofPacket(packet); at != live_.end()) {
        at->second.moved = now;
        mark(at);
      }
    }
  }
  // A connection whose last logged packet came within `spacing` before the last reading may have
  // carried unlogged ones since; one not read yet is asked for in any case. Only those marked
  // lately can be either: the others are passed over without a look.
  const bool every = moves == nullptr;
  const Clock::time_point since = lastRead_ - (moves != nullptr ? moves->spacing : Clock::duration{});
  std::vector<Live::iterator> asked;
  if (every) {
    for (auto at = live_.begin(); at != live_.end(); ++at) asked.push_back(at);
  }
  ++scans_;
  std::vector<FlowTuple> still;
  for (const FlowTuple& tuple : recent_) {
    const auto at = live_.find(tuple);
    // Gone, or met already (a connection that ended and came back under the same tuple).
    if (at == live_.end() || at->second.scan == scans_) continue;
    at->second.scan = scans_;
    at->second.recent = !at->second.read || at->second.moved > since;
    if (!at->second.recent) continue;
    still.push_back(tuple);
    if (!every) asked.push_back(at);
  }
  recent_ = std::move(still);

  std::vector<FlowTuple> replies;
  auto found = table_.readTuples(
      asked | std::views::transform([](const auto& at) -> const FlowTuple& { return at->first; }), error, &replies);
  if (!found) return false;
  // One answer at most for each request, in the order asked: none for a connection that is gone
  // (or has no counters). The kernel finds a tuple in either direction: an answer under another
  // original tuple, whose reply tuple is the one asked for, is another connection's, and the one
  // asked for is gone.
  size_t next = 0;
  for (const auto& at : asked) {
    const bool answered = next < found->size() && (*found)[next].tuple == at->first;
    if (!answered) {
      if (next < found->size() && replies[next] == at->first) ++next;
      remove(at);
      continue;
    }
    Followed& each = at->second;
    const FlowTotals& totals = (*found)[next];
    if (!each.read || totals.originalBytes != each.totals.originalBytes || totals.replyBytes != each.totals.replyBytes ||
        totals.originalPackets != each.totals.originalPackets || totals.replyPackets != each.totals.replyPackets) {
      changes_.totals.push_back(totals);
    }
    each.totals = totals;
    if (!each.read) {
      // Its first packets came before anything was asked, and may have gone unlogged.
      each.moved = now;
      each.read = true;
    }
    if (replies[next] != each.reply) setReply(at, replies[next]);
    ++next;
  }
  return true;
}

}  // namespace oq::ledger
