#pragma once
// What the flow feed needs of the platform, and what the provider tells it.

#include <optional>
#include <vector>

#include "filter/flow.h"
#include "ledger/flow_ledger.h"

namespace oq::filter {

// Where the counts of allowed flows come from and who owns them. Called on the feed's queue only.
class FeedPlatform {
 public:
  virtual ~FeedPlatform() = default;
  // The totals of every allowed flow that the platform still tracks; absent when they cannot be read.
  virtual std::optional<std::vector<ledger::FlowTotals>> totals() = 0;
  // The process behind a flow, with its user: the one found when it opened, else the one that
  // holds its socket now; absent when neither can be found (or the first has ended).
  virtual std::optional<ledger::FlowOwner> identify(const ledger::FlowTuple& tuple,
                                                    const ledger::FlowOpening& opening) = 0;
};

// Takes the flows the provider allowed while the configuration wanted the feed. From any thread.
class FlowFeed {
 public:
  virtual ~FlowFeed() = default;
  virtual void opened(const Flow& flow) = 0;
};

// The flow as the ledger keeps it: its tuple in the direction of its first packet, and what the
// feed shows of it. Absent for a flow without readable endpoints.
std::optional<std::pair<ledger::FlowTuple, ledger::FlowOpening>> ledgerFlow(const Flow& flow);

}  // namespace oq::filter
