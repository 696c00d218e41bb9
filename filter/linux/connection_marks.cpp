/*
 * Strips the filter's marks from connection tracking entries. For IPv4 and then IPv6, it dumps the
 * connections carrying the allowed mark, keeping each one's original tuple as raw attribute bytes.
 * It then sends one update per tuple that zeroes the bits under kMarkMask. One netlink socket
 * serves it all, and each request gets the next sequence number so that mnl_cb_run can match its
 * replies. Failures are silent: it returns when the socket cannot be opened, and failed sends are
 * ignored.
 */
#include <arpa/inet.h>
#include <libmnl/libmnl.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_conntrack.h>
#include <sys/socket.h>
#include <time.h>

#include <cstring>
#include <string>
#include <vector>

#include "netfilter_rules.h"

namespace oq::filter::linux_nf {

namespace {

nlmsghdr* conntrackMessage(char* buffer, uint16_t type, uint16_t flags, uint8_t family, uint32_t sequence) {
  nlmsghdr* message = mnl_nlmsg_put_header(buffer);
  // ctnetlink's subsystem goes in the high byte of the type and the message kind in the low byte.
  message->nlmsg_type = static_cast<uint16_t>((NFNL_SUBSYS_CTNETLINK << 8) | type);
  message->nlmsg_flags = flags;
  message->nlmsg_seq = sequence;
  auto* header = static_cast<nfgenmsg*>(mnl_nlmsg_put_extra_header(message, sizeof(nfgenmsg)));
  header->nfgen_family = family;
  header->version = NFNETLINK_V0;
  header->res_id = 0;
  return message;
}

// The original-direction tuples (raw nested attributes) of the connections that carry any of
// the filter's marks.
std::vector<std::string> markedTuples(mnl_socket* socket, uint8_t family, uint32_t sequence) {
  std::vector<char> buffer(size_t{1} << 16);
  nlmsghdr* request = conntrackMessage(buffer.data(), IPCTNL_MSG_CT_GET, NLM_F_REQUEST | NLM_F_DUMP, family, sequence);
  // The kernel lists only connections whose mark, masked with kMarkAllowed, equals kMarkAllowed.
  mnl_attr_put_u32(request, CTA_MARK, htonl(kMarkAllowed));
  mnl_attr_put_u32(request, CTA_MARK_MASK, htonl(kMarkAllowed));
  std::vector<std::string> tuples;
  // A failed send yields no tuples, so that family is left unchanged.
  if (mnl_socket_sendto(socket, request, request->nlmsg_len) < 0) return tuples;
  const uint32_t port = mnl_socket_get_portid(socket);
  auto collect = [](const nlmsghdr* message, void* data) {
    auto* found = static_cast<std::vector<std::string>*>(data);
    // The attributes are walked by hand so CTA_TUPLE_ORIG is kept whole, header included, ready to
    // copy into an update.
    const char* at = static_cast<const char*>(mnl_nlmsg_get_payload_offset(message, sizeof(nfgenmsg)));
    const char* end = static_cast<const char*>(mnl_nlmsg_get_payload_tail(message));
    while (at + sizeof(nlattr) <= end) {
      const auto* attribute = reinterpret_cast<const nlattr*>(at);
      // A truncated attribute ends the walk over this message.
      if (!mnl_attr_ok(attribute, static_cast<int>(end - at))) break;
      if (mnl_attr_get_type(attribute) == CTA_TUPLE_ORIG) found->emplace_back(at, mnl_attr_get_len(attribute));
      at += MNL_ALIGN(mnl_attr_get_len(attribute));
    }
    return MNL_CB_OK;
  };
  for (;;) {
    ssize_t n = mnl_socket_recvfrom(socket, buffer.data(), buffer.size());
    if (n <= 0) break;
    int result = mnl_cb_run(buffer.data(), static_cast<size_t>(n), sequence, port, collect, &tuples);
    // mnl_cb_run returns MNL_CB_STOP at the dump's done message and an error on a failure or a
    // sequence mismatch, either of which ends the loop.
    if (result <= MNL_CB_STOP) break;
  }
  return tuples;
}

}  // namespace

void clearConnectionMarks() {
  mnl_socket* socket = mnl_socket_open(NETLINK_NETFILTER);
  if (socket == nullptr) return;
  if (mnl_socket_bind(socket, 0, MNL_SOCKET_AUTOPID) == 0) {
    uint32_t sequence = static_cast<uint32_t>(::time(nullptr));
    for (uint8_t family : {uint8_t{AF_INET}, uint8_t{AF_INET6}}) {
      // Dropped connections never get past their first packet, so only the allowed mark lingers.
      for (const auto& tuple : markedTuples(socket, family, ++sequence)) {
        std::vector<char> buffer(8192);
        nlmsghdr* update = conntrackMessage(buffer.data(), IPCTNL_MSG_CT_NEW, NLM_F_REQUEST, family, ++sequence);
        // The tuple goes right after the nfgenmsg header, and the length grows by its aligned
        // size.
        std::memcpy(mnl_nlmsg_get_payload_tail(update), tuple.data(), tuple.size());
        update->nlmsg_len += MNL_ALIGN(static_cast<uint32_t>(tuple.size()));
        // The kernel keeps the mark's bits outside the mask, so only the bits under kMarkMask are
        // cleared.
        mnl_attr_put_u32(update, CTA_MARK, htonl(0));
        mnl_attr_put_u32(update, CTA_MARK_MASK, htonl(kMarkMask));
        // Without NLM_F_CREATE this only changes an existing entry; one that ended meanwhile just
        // fails, unnoticed.
        mnl_socket_sendto(socket, update, update->nlmsg_len);
      }
    }
  }
  mnl_socket_close(socket);
}

}  // namespace oq::filter::linux_nf
