#include "ledger/conntrack_table.h"

#include <arpa/inet.h>
#include <libmnl/libmnl.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_conntrack.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>
#include <memory>

extern "C" {
#include <libnetfilter_conntrack/libnetfilter_conntrack.h>
}

namespace oq::ledger {

namespace {

using Conntrack = std::unique_ptr<nf_conntrack, decltype(&nfct_destroy)>;
using DumpFilter = std::unique_ptr<nfct_filter_dump, decltype(&nfct_filter_dump_destroy)>;

std::string systemError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The tuple and counters of one entry; absent when it has no counters or is of another family.
std::optional<FlowTotals> totalsOf(const nf_conntrack* ct) {
  if (!nfct_attr_is_set(ct, ATTR_ORIG_COUNTER_BYTES) || !nfct_attr_is_set(ct, ATTR_REPL_COUNTER_BYTES)) {
    return std::nullopt;
  }
  FlowTotals totals;
  FlowTuple& tuple = totals.tuple;
  tuple.family = nfct_get_attr_u8(ct, ATTR_ORIG_L3PROTO);
  tuple.protocol = nfct_get_attr_u8(ct, ATTR_ORIG_L4PROTO);
  if (tuple.family == AF_INET) {
    const uint32_t source = nfct_get_attr_u32(ct, ATTR_ORIG_IPV4_SRC);
    const uint32_t destination = nfct_get_attr_u32(ct, ATTR_ORIG_IPV4_DST);
    std::memcpy(tuple.source.data(), &source, 4);
    std::memcpy(tuple.destination.data(), &destination, 4);
  } else if (tuple.family == AF_INET6) {
    std::memcpy(tuple.source.data(), nfct_get_attr(ct, ATTR_ORIG_IPV6_SRC), 16);
    std::memcpy(tuple.destination.data(), nfct_get_attr(ct, ATTR_ORIG_IPV6_DST), 16);
  } else {
    return std::nullopt;
  }
  if (tuple.protocol == IPPROTO_ICMP || tuple.protocol == IPPROTO_ICMPV6) {
    if (nfct_attr_is_set(ct, ATTR_ICMP_ID)) tuple.sourcePort = ntohs(nfct_get_attr_u16(ct, ATTR_ICMP_ID));
  } else if (nfct_attr_is_set(ct, ATTR_ORIG_PORT_SRC) && nfct_attr_is_set(ct, ATTR_ORIG_PORT_DST)) {
    tuple.sourcePort = ntohs(nfct_get_attr_u16(ct, ATTR_ORIG_PORT_SRC));
    tuple.destinationPort = ntohs(nfct_get_attr_u16(ct, ATTR_ORIG_PORT_DST));
  }
  totals.originalBytes = nfct_get_attr_u64(ct, ATTR_ORIG_COUNTER_BYTES);
  totals.replyBytes = nfct_get_attr_u64(ct, ATTR_REPL_COUNTER_BYTES);
  totals.originalPackets = nfct_get_attr_u64(ct, ATTR_ORIG_COUNTER_PACKETS);
  totals.replyPackets = nfct_get_attr_u64(ct, ATTR_REPL_COUNTER_PACKETS);
  return totals;
}

int collect(const nlmsghdr* message, void* data) {
  Conntrack ct(nfct_new(), &nfct_destroy);
  if (!ct || nfct_nlmsg_parse(message, ct.get()) < 0) return MNL_CB_OK;
  if (auto totals = totalsOf(ct.get())) static_cast<std::vector<FlowTotals>*>(data)->push_back(*totals);
  return MNL_CB_OK;
}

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
  return true;
}

std::optional<std::vector<FlowTotals>> ConntrackTable::read(uint32_t mark, uint32_t mask, std::string* error) {
  auto fail = [&](const char* what) -> std::optional<std::vector<FlowTotals>> {
    if (error != nullptr) *error = systemError(what);
    // What is left of a broken dump must not be taken for the next one's answer.
    if (socket_ != nullptr) mnl_socket_close(socket_);
    socket_ = nullptr;
    return std::nullopt;
  };
  if (socket_ == nullptr && !open(error)) return std::nullopt;
  std::vector<char> buffer(size_t{1} << 16);
  nlmsghdr* request = mnl_nlmsg_put_header(buffer.data());
  request->nlmsg_type = (NFNL_SUBSYS_CTNETLINK << 8) | IPCTNL_MSG_CT_GET;
  request->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request->nlmsg_seq = ++sequence_;
  auto* header = static_cast<nfgenmsg*>(mnl_nlmsg_put_extra_header(request, sizeof(nfgenmsg)));
  header->nfgen_family = AF_UNSPEC;  // both IPv4 and IPv6
  header->version = NFNETLINK_V0;
  header->res_id = 0;
  if (mask != 0) {
    DumpFilter filter(nfct_filter_dump_create(), &nfct_filter_dump_destroy);
    if (!filter) return fail("cannot make a dump filter");
    const nfct_filter_dump_mark marked{mark, mask};
    nfct_filter_dump_set_attr(filter.get(), NFCT_FILTER_DUMP_MARK, &marked);
    nfct_nlmsg_build_filter(request, filter.get());
  }
  if (mnl_socket_sendto(socket_, request, request->nlmsg_len) < 0) return fail("cannot ask connection tracking");

  std::vector<FlowTotals> found;
  const uint32_t port = mnl_socket_get_portid(socket_);
  for (;;) {
    const ssize_t n = mnl_socket_recvfrom(socket_, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("cannot read connection tracking");
    const int result = mnl_cb_run(buffer.data(), static_cast<size_t>(n), sequence_, port, collect, &found);
    if (result == MNL_CB_ERROR) return fail("cannot read connection tracking");
    if (result == MNL_CB_STOP) break;
  }
  return found;
}

}  // namespace oq::ledger
