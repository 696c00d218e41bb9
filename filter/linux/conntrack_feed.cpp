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
  return owners_.identify(tuple, opening);
}

}  // namespace oq::filter::linux_nf
