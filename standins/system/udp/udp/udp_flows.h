#pragma once
// The system service's counts of datagram (UDP and UDP-Lite) flows, which the kernel's socket
// table cannot give: connection tracking counts each flow's bytes and packets, the flow ledger
// keeps them from one reading to the next, and each flow's owner is looked for once, when it is
// first seen (from this machine's side of the flow: its source, else its destination). Flows
// without an owner (forwarded, or whose socket is gone) are remembered as nobody's while
// connection tracking keeps them, and not looked for again.

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ledger/flow_ledger.h"

namespace oq::system {

class UdpFlows {
 public:
  static constexpr size_t kCapacity = 65536;
  using Identify = ledger::FlowLedger::Identify;

  explicit UdpFlows(Identify identify, size_t capacity = kCapacity)
      : identify_(std::move(identify)), ledger_(capacity) {}

  // One reading of connection tracking (every protocol; only datagram flows are kept).
  void update(const std::vector<ledger::FlowTotals>& totals);
  // Each user's flows as the text of the user's file (flows/user_flows.h): payload bytes so far.
  std::unordered_map<uid_t, std::string> userTexts() const;

  size_t size() const { return ledger_.size(); }

 private:
  bool open(const ledger::FlowTuple& tuple);

  Identify identify_;
  ledger::FlowLedger ledger_;
  std::unordered_set<ledger::FlowTuple, ledger::FlowTupleHash> nobodys_;
  std::vector<ledger::FlowTotals> datagrams_;  // reused from reading to reading
};

}  // namespace oq::system
