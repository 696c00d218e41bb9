#pragma once
// What the system service runs to count datagram flows (udp_flows.h) on this machine: rules that
// make connection tracking follow the machine's flows and hand the first packet of each new
// datagram flow, sent or received here, to the service's log group (flow_senders.h), in a chain of
// its own that the mangle table's INPUT and OUTPUT pass through (its rules decide no packet's
// verdict); the kernel's byte accounting switched on; and once a second the reading of the table
// and the publication of each user's flows (flow_files.h). Everything is put back when it stops.
//
// More rules, in a chain of the security table's OUTPUT (the last table a sent packet passes,
// which holds no other rules here), hand the first packet of each datagram flow sent from a socket
// to the service's queue (first_packet_holders.h), which lets it go on once the socket's holder is
// found; and log a packet sent on a flow answered already at once, with its socket's user, at most
// once a minute for each direction of each flow, so that a flow another user's socket sends on
// changes hands (udp_flows.h) before the next reading counts its bytes (the moves' records, which
// tell the user too, come later). Without that table, or that queue, flows are looked for at the
// readings only.
//
// The SYN of each TCP connection sent from a socket goes to that queue as well, and the service
// hears the kernel's announcements of connections' ends: a connection that ended before the
// nettop tool's next run could list it is given, with its final counters, to its holder's user in
// that user's file (ended_connections.h).
//
// Further rules hand over a packet of each answered flow that moves, at most once a second for each
// of its directions (every packet of a flow not answered yet is handed over as its first already),
// so that a reading asks the kernel only for the flows that moved lately: the many that lie quiet
// (a name lookup's flow stays tracked half a minute after its answer) cost nothing.
// A reading that found nothing new leaves the users' files as they are, only touched.

#include <netinet/in.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "ledger/conntrack_accounting.h"
#include "ledger/conntrack_table.h"
#include "udp/ended_connections.h"
#include "udp/first_packet_holders.h"
#include "udp/flow_files.h"
#include "udp/flow_senders.h"
#include "udp/udp_flows.h"

namespace oq::filter::linux_nf {
class FlowOwners;
}

namespace oq::system {

inline constexpr const char* kTrackingChain = "OQTRACK";
inline constexpr const char* kHoldersChain = "OQFIRST";
// The longest a moving flow goes without a packet logged as moved: twice the rules' once a second,
// for the kernel's rounding and the time a reading takes.
inline constexpr std::chrono::seconds kMoveSpacing{2};

class UdpCounting {
 public:
  // `folder` holds the users' files; `accountingState` keeps the kernel's accounting setting as
  // found while it is switched on (in a folder that outlives /run, so that the machine's own value
  // survives a crash followed by a lost /run).
  UdpCounting(const std::filesystem::path& folder, const std::filesystem::path& accountingState);
  ~UdpCounting();
  UdpCounting(const UdpCounting&) = delete;
  UdpCounting& operator=(const UdpCounting&) = delete;

  // Joins the log group, installs the rules, switches accounting on and prepares the folder. False with `error` set
  // when any of it fails (what was done is undone).
  bool start(std::string* error);
  // Reads connection tracking and publishes. False with `error` set when either fails.
  bool tick(std::string* error);
  // Removes the files and the rules and puts the accounting back. The service stops the filter
  // daemon first: the accounting is this service's alone, and goes back last.
  void stop();

  // Whether the tracking rule is in place (for tests and checks).
  static bool rulePresent();
  // Why the first packets' holders are not looked up while they wait (empty when they are).
  const std::string& holdersMissing() const { return holdersMissing_; }
  // Why TCP connections that end before the nettop tool lists them are not handed over (empty
  // when they are).
  const std::string& endingsMissing() const { return endingsMissing_; }

 private:
  // `moved` tells whether the rules that log each flow's moves are in too (they need the kernel's
  // hashlimit match): without them every flow is asked for at each reading.
  static bool installRule(bool* moved, std::string* error);
  static void removeRule();
  // The rules of the security table's chain; false when they cannot be added.
  static bool installQueueRule();
  static void removeQueueRule();

  std::unique_ptr<filter::linux_nf::FlowOwners> owners_;
  ledger::ConntrackAccounting accounting_;
  ledger::ConntrackWatch table_{{IPPROTO_UDP, IPPROTO_UDPLITE}};
  FlowSenders senders_;
  FirstPacketHolders holders_;
  EndedConnections ended_;
  UdpFlows flows_;
  FlowFiles files_;
  bool movesLogged_ = false;
  std::string holdersMissing_;
  std::string endingsMissing_;
  bool published_ = false;  // the last publication wrote every file
  bool started_ = false;
};

}  // namespace oq::system
