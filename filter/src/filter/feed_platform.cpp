#include "filter/feed_platform.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace oq::filter {

std::optional<std::pair<ledger::FlowTuple, ledger::FlowOpening>> ledgerFlow(const Flow& flow) {
  // A flow without a socket or endpoints has no key.
  if (!flow.socket || !flow.endpoints) return std::nullopt;
  ledger::FlowTuple tuple;
  tuple.family = flow.ipv6 ? AF_INET6 : AF_INET;
  tuple.protocol = static_cast<uint8_t>(flow.protocol);
  std::array<uint8_t, 16> local{};
  std::array<uint8_t, 16> remote{};
  // Both addresses are parsed with the family taken from flow.ipv6; an address of the other family
  // fails and yields no key.
  if (::inet_pton(tuple.family, flow.endpoints->local.c_str(), local.data()) != 1 ||
      ::inet_pton(tuple.family, flow.endpoints->remote.c_str(), remote.data()) != 1) {
    return std::nullopt;
  }
  const auto localPort = static_cast<uint16_t>(flow.localPort);
  const auto remotePort = static_cast<uint16_t>(flow.endpoints->port);
  const bool icmp = flow.protocol == IPPROTO_ICMP || flow.protocol == IPPROTO_ICMPV6;
  tuple.source = flow.outbound ? local : remote;
  tuple.destination = flow.outbound ? remote : local;
  // An ICMP echo is named by its identifier alone, which stands in the local port.
  tuple.sourcePort = icmp ? localPort : flow.outbound ? localPort : remotePort;
  // ICMP keys carry destination port 0.
  tuple.destinationPort = icmp ? 0 : flow.outbound ? remotePort : localPort;
  ledger::FlowOpening opening{flow.endpoints->local, flow.endpoints->remote, flow.endpoints->port,
                              flow.protocol == IPPROTO_UDP, flow.outbound, std::nullopt,
                              flow.outbound ? flow.uid : std::nullopt};
  if (flow.process) opening.process = {flow.process->pid, flow.process->startTime, flow.process->executable};
  return std::make_pair(tuple, std::move(opening));
}

}  // namespace oq::filter
