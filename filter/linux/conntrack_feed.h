#pragma once
// The flow feed's platform on a real machine: the counts of the connections the filter allowed
// (those that carry its mark) come from connection tracking; their owners are the processes the
// provider found, else found as the provider finds them, with a look-up of the feed's own.

#include "filter/feed_platform.h"
#include "flow_owners.h"
#include "ledger/conntrack_table.h"
#include "log/log.h"

namespace oq::filter::linux_nf {

class ConntrackFeed : public FeedPlatform {
 public:
  std::optional<std::vector<ledger::FlowTotals>> totals() override;
  std::optional<ledger::FlowOwner> identify(const ledger::FlowTuple& tuple,
                                            const ledger::FlowOpening& opening) override;

 private:
  Log log_{"com.corvane.ostrelquillan.networkextension", "feed"};
  ledger::ConntrackTable table_;
  FlowOwners owners_;  // for one thread only, as the feed's queue is
};

}  // namespace oq::filter::linux_nf
