#include "conntrack_feed.h"

#include <sys/socket.h>

#include "filter/flow_platform.h"
#include "netfilter_rules.h"

namespace oq::filter::linux_nf {

std::optional<std::vector<ledger::FlowTotals>> ConntrackFeed::totals() {
  std::string error;
  auto totals = table_.read(kMarkAllowed, kMarkMask, &error);
  if (!totals) log_.debug(error);
  return totals;
}

std::optional<ledger::FlowOwner> ConntrackFeed::identify(const ledger::FlowTuple& tuple,
                                                         const ledger::FlowOpening& opening) {
  std::optional<ProcessRef> process;
  if (opening.process) {
    process = ProcessRef{opening.process->pid, opening.process->startTime, opening.process->executable};
  } else {
    Flow flow;
    flow.outbound = opening.outbound;
    flow.protocol = tuple.protocol;
    flow.ipv6 = tuple.family == AF_INET6;
    flow.endpoints = Endpoints{opening.localIp, opening.remoteIp, opening.remotePort};
    flow.localPort = opening.outbound ? tuple.sourcePort : tuple.destinationPort;
    process = owners_.owner(flow);
  }
  if (!process || process->pid <= 0) return std::nullopt;
  // The user is read anew, with the start time: a process that has ended, or whose id now names
  // another, is nobody's.
  auto name = FlowOwners::name(*process);
  auto user = userOf(*process);
  if (!name || !user) return std::nullopt;
  return ledger::FlowOwner{process->pid, *name, *user};
}

}  // namespace oq::filter::linux_nf
