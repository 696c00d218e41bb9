#pragma once
// The system service's counts of datagram (UDP and UDP-Lite) flows, which the kernel's socket
// table cannot give: connection tracking counts each flow's bytes and packets, the flow ledger
// keeps them from one reading to the next, and each flow's owner is looked for once, when it is
// first seen, from this machine's side of the flow as its first packet's record says (flow_senders.h).
// A flow sent from here is owned only through a socket of the user that sent it: by the time it
// is looked for, its own socket may be closed and its port bound by someone else. Flows without an
// owner (forwarded, without a record, or whose socket is gone) are remembered as nobody's while
// connection tracking keeps them, and not looked for again. The first reading also takes flows
// older than the records, looked for from either side.

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ledger/flow_ledger.h"
#include "udp/flow_senders.h"

namespace oq::system {

class UdpFlows {
 public:
  static constexpr size_t kCapacity = 65536;
  // The flow's owner, through a socket of `socketUser` when one is named.
  using Identify = std::function<std::optional<ledger::FlowOwner>(
      const ledger::FlowTuple&, const ledger::FlowOpening&, std::optional<uid_t> socketUser)>;

  explicit UdpFlows(Identify identify, size_t capacity = kCapacity)
      : identify_(std::move(identify)), ledger_(capacity, ledger::FlowLedger::Reading::totals) {}

  // One reading of connection tracking (of any protocols; only datagram flows are kept), with the
  // records of the new flows' first packets.
  void update(const std::vector<ledger::FlowTotals>& totals, FlowSenders& senders);
  // Each user's flows as the text of the user's file (flows/user_flows.h): payload bytes so far.
  std::unordered_map<uid_t, std::string> userTexts() const;

  size_t size() const { return ledger_.size(); }

 private:
  bool open(const ledger::FlowTuple& tuple, std::optional<FlowSender> sender);
  bool open(const ledger::FlowTuple& tuple, bool outbound, std::optional<uid_t> socketUser);

  Identify identify_;
  ledger::FlowLedger ledger_;
  std::unordered_set<ledger::FlowTuple, ledger::FlowTupleHash> nobodys_;
  std::vector<ledger::FlowTotals> datagrams_;  // reused from reading to reading
  bool read_ = false;  // a first reading was made
};

}  // namespace oq::system
