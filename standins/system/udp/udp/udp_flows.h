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
//
// A flow keeps its holder until connection tracking forgets it, whether or not that process still
// runs. But a flow sent on through a socket of another user than the one whose socket sent it
// before (the first socket closed, and another user's took its port) has changed hands: it ends
// for its first holder, and goes on as a new flow of the new one, counted from the totals its
// first holder was last shown.

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "flows/user_flows.h"
#include "ledger/flow_ledger.h"
#include "udp/flow_senders.h"

namespace oq::system {

// A datagram flow seen from this machine: with `outbound`, its first packet left from the source.
ledger::FlowOpening datagramOpening(const ledger::FlowTuple& tuple, bool outbound);

class UdpFlows {
 public:
  static constexpr size_t kCapacity = 65536;
  // The flow's owner, through a socket of `socketUser` when one is named.
  using Identify = std::function<std::optional<ledger::FlowOwner>(
      const ledger::FlowTuple&, const ledger::FlowOpening&, std::optional<uid_t> socketUser)>;

  explicit UdpFlows(Identify identify, size_t capacity = kCapacity)
      : identify_(std::move(identify)), ledger_(capacity, ledger::FlowLedger::Reading::totals) {}

  // One reading of connection tracking (of any protocols; only datagram flows are kept), with the
  // records of the new flows' first packets: every flow it still tracks.
  void update(const std::vector<ledger::FlowTotals>& totals, FlowSenders& senders);
  // The same from what changed since the last reading: the flows new or with other totals, and
  // those that ended (before any of them that began again).
  void change(const std::vector<ledger::FlowTotals>& totals, const std::vector<ledger::FlowTuple>& ended,
              FlowSenders& senders);
  // Each user's flows as the text of the user's file (flows/user_flows.h): payload bytes so far.
  std::unordered_map<uid_t, std::string> userTexts();

  size_t size() const { return ledger_.size(); }

 private:
  bool open(const ledger::FlowTuple& tuple, std::optional<FlowSender> sender);
  // Whether the flow is kept, opening it when it is new and its owner is found.
  bool keep(const ledger::FlowTuple& tuple, FlowSenders& senders,
            std::unordered_set<ledger::FlowTuple, ledger::FlowTupleHash>& nobodys);
  // The same for a flow the ledger does not keep yet: whether it is opened now.
  bool adopt(const ledger::FlowTuple& tuple, FlowSenders& senders,
             std::unordered_set<ledger::FlowTuple, ledger::FlowTupleHash>& nobodys);
  bool open(const ledger::FlowTuple& tuple, bool outbound, std::optional<uid_t> socketUser);
  // Ends the flows that changed hands since the last reading (see above), and opens them again for
  // their new holders.
  void handOver(const std::vector<SentPacket>& sent);
  // A kept flow's forgetting, with what is kept beside it.
  void end(const ledger::FlowTuple& tuple);
  // A flow's totals less what its earlier holders moved.
  std::pair<uint64_t, uint64_t> ownBytes(const ledger::FlowTuple& tuple, uint64_t out, uint64_t in) const;

  // A kept flow as its user's file shows it.
  struct Shown {
    ledger::FlowTuple tuple;
    bool outbound = false;
    flows::UserFlow flow;
  };
  using Showing = std::unordered_map<uid_t, std::vector<Shown>>;

  void show(const ledger::FlowTuple& tuple, const ledger::FlowOpening& opening, const ledger::FlowOwner& owner,
            uint64_t out, uint64_t in);
  void hide(const ledger::FlowTuple& tuple);

  Identify identify_;
  ledger::FlowLedger ledger_;
  // The kept flows by user, side by side as the files list them (a walk through the ledger's
  // records touches far more memory), and where each one is. Made again from the ledger after a
  // whole reading.
  Showing shown_;
  std::unordered_map<ledger::FlowTuple, std::pair<uid_t, size_t>, ledger::FlowTupleHash> shownAt_;
  bool reshow_ = true;
  std::unordered_set<ledger::FlowTuple, ledger::FlowTupleHash> nobodys_;
  // The user of the socket that sends each kept flow, as its packets were recorded.
  std::unordered_map<ledger::FlowTuple, uid_t, ledger::FlowTupleHash> socketUsers_;
  // What the earlier holders of flows that changed hands moved (out, in), counted by them.
  std::unordered_map<ledger::FlowTuple, std::pair<uint64_t, uint64_t>, ledger::FlowTupleHash> before_;
  std::vector<ledger::FlowTotals> datagrams_;  // reused from reading to reading
  bool read_ = false;  // a first reading was made
};

}  // namespace oq::system
