/*
 * Asks the kernel over rtnetlink for a dump of its IPv4 routes and turns each main-table unicast
 * route into one KernelRoute per next hop. readMainTable opens and binds a libmnl socket, sends a
 * single RTM_GETROUTE dump request, then hands every reply batch to mnl_cb_run. mnl_cb_run calls
 * keepRoute once per message. keepRoute indexes the message's attributes through keepAttribute,
 * filters the route and passes each next hop to Dump::add. One Dump, reached through the
 * callback's data pointer, collects routes and interface names across all batches until the kernel
 * signals the end of the dump.
 */
#include "netstat/route_dump.h"

#include <arpa/inet.h>
#include <libmnl/libmnl.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <system_error>

namespace oq::netstat {
namespace {

// Reads errno when it throws, so it has to be called straight after the failing call, before
// anything else can change errno.
[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// Lets the unique_ptr close the netlink socket on every way out of readMainTable, including the
// throws from fail.
struct SocketCloser {
  void operator()(mnl_socket* socket) const { mnl_socket_close(socket); }
};

// Interface names by index, each asked for once.
class InterfaceNames {
 public:
  // A failed lookup is stored as an empty string too, so an index that has gone away is asked
  // about only once. The returned reference stays valid because std::map never moves its nodes.
  const std::string& of(unsigned index) {
    auto found = names_.find(index);
    if (found == names_.end()) {
      char name[IF_NAMESIZE] = {};
      found = names_.emplace(index, ::if_indextoname(index, name) ? std::string(name) : std::string()).first;
    }
    return found->second;
  }

 private:
  std::map<unsigned, std::string> names_;
};

std::string addressText(int family, const void* address) {
  char text[INET6_ADDRSTRLEN] = {};
  // Empty when inet_ntop cannot render the address.
  return ::inet_ntop(family, address, text, sizeof text) ? std::string(text) : std::string();
}

// The next hop's gateway from its attributes (RTA_GATEWAY, or RTA_VIA for an IPv6 next hop).
std::optional<std::string> gatewayOf(const nlattr* gateway, const nlattr* via) {
  // An IPv4 gateway counts only with a payload of exactly 4 bytes. RTA_VIA is an rtvia header
  // followed by the address, whose length must match its family: for example, sizeof(rtvia) + 16
  // bytes with AF_INET6. Any other case yields no gateway.
  if (gateway && mnl_attr_get_payload_len(gateway) == 4) return addressText(AF_INET, mnl_attr_get_payload(gateway));
  if (via && mnl_attr_get_payload_len(via) >= sizeof(rtvia)) {
    const auto* hop = static_cast<const rtvia*>(mnl_attr_get_payload(via));
    const size_t length = mnl_attr_get_payload_len(via) - sizeof(rtvia);
    if (hop->rtvia_family == AF_INET6 && length == 16) return addressText(AF_INET6, hop->rtvia_addr);
    if (hop->rtvia_family == AF_INET && length == 4) return addressText(AF_INET, hop->rtvia_addr);
  }
  return std::nullopt;
}

struct Attributes {
  // Indexed by attribute type and null where the message has none; a repeated type keeps its last
  // occurrence.
  const nlattr* byType[RTA_MAX + 1] = {};
};

int keepAttribute(const nlattr* attribute, void* data) {
  const int type = mnl_attr_get_type(attribute);
  // Types beyond RTA_MAX are skipped rather than stored out of range, and parsing always goes on.
  if (type >= 0 && type <= RTA_MAX) static_cast<Attributes*>(data)->byType[type] = attribute;
  return MNL_CB_OK;
}

struct Dump {
  std::vector<KernelRoute> routes;
  InterfaceNames names;

  // The route is taken by value so that each hop of a multipath route gets its own copy. A hop
  // without an output interface, or whose name no longer resolves, is dropped.
  void add(KernelRoute route, unsigned interfaceIndex, std::optional<std::string> gateway) {
    if (interfaceIndex == 0) return;
    route.interfaceIndex = interfaceIndex;
    route.interfaceName = names.of(interfaceIndex);
    if (route.interfaceName.empty()) return;  // the interface went away meanwhile
    route.gateway = std::move(gateway);
    routes.push_back(std::move(route));
  }
};

int keepRoute(const nlmsghdr* message, void* data) {
  auto& dump = *static_cast<Dump*>(data);
  const auto* header = static_cast<const rtmsg*>(mnl_nlmsg_get_payload(message));
  Attributes attributes;
  // The attributes start after the rtmsg header. A parse failure makes mnl_cb_run fail, and
  // readMainTable then throws.
  if (mnl_attr_parse(message, sizeof(rtmsg), keepAttribute, &attributes) < 0) return MNL_CB_ERROR;
  const auto& at = attributes.byType;
  // RTA_TABLE is preferred because rtm_table is only 8 bits wide and cannot hold larger table ids.
  const uint32_t table = at[RTA_TABLE] ? mnl_attr_get_u32(at[RTA_TABLE]) : header->rtm_table;
  // Only IPv4 unicast routes of the main table are kept; cloned cache entries are skipped.
  if (header->rtm_family != AF_INET || table != RT_TABLE_MAIN || header->rtm_type != RTN_UNICAST ||
      (header->rtm_flags & RTM_F_CLONED) != 0) {
    return MNL_CB_OK;
  }
  KernelRoute route;
  route.prefixLength = header->rtm_dst_len;
  // A default route has no RTA_DST, so destination stays 0; ntohl stores it in host order.
  if (at[RTA_DST] && mnl_attr_get_payload_len(at[RTA_DST]) == 4) route.destination = ntohl(mnl_attr_get_u32(at[RTA_DST]));
  // Routes of both the static and the boot protocol count as static.
  route.isStatic = header->rtm_protocol == RTPROT_STATIC || header->rtm_protocol == RTPROT_BOOT;

  if (!at[RTA_MULTIPATH]) {
    dump.add(route, at[RTA_OIF] ? mnl_attr_get_u32(at[RTA_OIF]) : 0, gatewayOf(at[RTA_GATEWAY], at[RTA_VIA]));
    return MNL_CB_OK;
  }
  // The multipath payload is a run of rtnexthop records, each followed by its own attributes. left
  // counts the bytes not yet consumed, and RTNH_OK stops at the first record that does not fit in
  // them.
  const auto* hop = static_cast<const rtnexthop*>(mnl_attr_get_payload(at[RTA_MULTIPATH]));
  int left = static_cast<int>(mnl_attr_get_payload_len(at[RTA_MULTIPATH]));
  while (RTNH_OK(hop, left)) {
    Attributes hopAttributes;
    const auto* first = reinterpret_cast<const char*>(RTNH_DATA(hop));
    const auto* end = reinterpret_cast<const char*>(hop) + hop->rtnh_len;
    // Each hop's attributes are bounded by that hop's rtnh_len, not by the rest of the message.
    for (const auto* attribute = reinterpret_cast<const nlattr*>(first);
         mnl_attr_ok(attribute, static_cast<int>(end - reinterpret_cast<const char*>(attribute)));
         attribute = mnl_attr_next(attribute)) {
      keepAttribute(attribute, &hopAttributes);
    }
    dump.add(route, static_cast<unsigned>(hop->rtnh_ifindex),
             gatewayOf(hopAttributes.byType[RTA_GATEWAY], hopAttributes.byType[RTA_VIA]));
    // Subtracts the same aligned length that RTNH_NEXT steps over, so left and hop stay in step.
    left -= NLMSG_ALIGN(hop->rtnh_len);
    hop = RTNH_NEXT(hop);
  }
  return MNL_CB_OK;
}

}  // namespace

std::vector<KernelRoute> readMainTable() {
  std::unique_ptr<mnl_socket, SocketCloser> socket(mnl_socket_open(NETLINK_ROUTE));
  if (!socket) fail("netlink socket");
  if (mnl_socket_bind(socket.get(), 0, MNL_SOCKET_AUTOPID) < 0) fail("netlink bind");

  // Large enough for the kernel's dump replies, which fill up to 32 KiB a message batch.
  std::vector<char> buffer(32768);
  // The request is built in the buffer that later receives the replies, which is fine because it
  // is sent before the first receive.
  nlmsghdr* request = mnl_nlmsg_put_header(buffer.data());
  request->nlmsg_type = RTM_GETROUTE;
  request->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  const uint32_t sequence = 1;
  request->nlmsg_seq = sequence;
  auto* header = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(request, sizeof(rtmsg)));
  // Asks for IPv4 routes only; keepRoute checks the family again all the same.
  header->rtm_family = AF_INET;
  if (mnl_socket_sendto(socket.get(), request, request->nlmsg_len) < 0) fail("netlink request");

  Dump dump;
  // The port id and sequence number let mnl_cb_run reject messages that do not answer this
  // request.
  const uint32_t port = mnl_socket_get_portid(socket.get());
  while (true) {
    const ssize_t received = mnl_socket_recvfrom(socket.get(), buffer.data(), buffer.size());
    if (received < 0) fail("netlink reply");
    const int result = mnl_cb_run(buffer.data(), static_cast<size_t>(received), sequence, port, keepRoute, &dump);
    if (result < 0) fail("route dump");
    // A positive result other than MNL_CB_STOP means more batches are coming; MNL_CB_STOP marks
    // the end of the dump.
    if (result == MNL_CB_STOP) break;
  }
  return std::move(dump.routes);
}

}  // namespace oq::netstat
