#include "conntrack_feed.h"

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
  // As the system service's datagram flows: one sent from here is owned only through a socket of
  // the user that sent it (the kernel's own packets, sent without one, are nobody's), never
  // through whichever socket holds its port by now.
  if (opening.outbound && !opening.process && !opening.sender) return std::nullopt;
  return owners_.identify(tuple, opening, opening.outbound ? opening.sender : std::nullopt);
}

}  // namespace oq::filter::linux_nf
