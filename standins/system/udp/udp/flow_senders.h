#pragma once
// Who sent the first packet of each new datagram flow, as the kernel saw it then: the system
// service's rules hand the first packet of every new UDP and UDP-Lite flow, leaving or arriving,
// to a netfilter log group (NFLOG), and the kernel tells with it the user of the socket that sent
// a leaving packet. A flow's owner is looked up later, when its socket may be gone and its port
// taken by someone else's; the sender's user, recorded at the first packet, is what the socket
// then found must match.
//
// The kernel hands each first packet over at once, before its flow enters the connection-tracking
// table: a flow seen in a reading of the table has its record in the queue once the reading is
// done. Records the queue had no room for are lost (their flows go unowned).

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ledger/conntrack_table.h"
#include "ledger/flow_ledger.h"

struct mnl_socket;

namespace oq::system {

inline constexpr uint16_t kSendersLogGroup = 20305;
// The prefix of the records that only tell that a flow moved (any packet, not its first).
inline constexpr const char* kMovedPrefix = "moved";
// The prefix of the records of packets sent on a flow answered already that the kernel hands over
// at once, with their sockets' users (so that a flow that changes hands is seen before the next
// reading); they tell that the flow moved too.
inline constexpr const char* kSentPrefix = "sent";
// The kernel gathers up to this many records before it hands them over, unless a rule asks for
// its records at once: the first packets' rules do, and their records take the gathered ones
// along. A record of a move may so wait up to a second, which only delays when its flow is next
// asked for.
inline constexpr uint32_t kBatchedMoves = 128;

// A packet sent from a socket here, with that socket's user.
struct SentPacket {
  ledger::FlowTuple tuple;  // as the packet names it (a reply names its flow's tuple the other way round)
  uid_t user = 0;
};

// How a flow's first packet passed this machine.
struct FlowSender {
  bool outbound = false;      // sent from here (else it arrived)
  std::optional<uid_t> user;  // the sending socket's user (sent packets only; absent without one)
};

class FlowSenders {
 public:
  explicit FlowSenders(uint16_t group = kSendersLogGroup) : group_(group) {}
  ~FlowSenders();
  FlowSenders(const FlowSenders&) = delete;
  FlowSenders& operator=(const FlowSenders&) = delete;

  // Joins the log group. False with `error` set when the kernel refuses (another listener holds
  // the group, or netfilter logging is missing).
  bool open(std::string* error);
  void close();

  // Reads every record queued so far. Records not taken within a few drains are forgotten.
  void drain();
  // The packets recorded since the last call, read from the queue now: those that only moved a
  // flow (kMovedPrefix) and the first packets, which drain() keeps as well.
  ledger::ConntrackWatch::Moves takeMoves();
  // Keeps a record as drain() does: a tuple used again, once its earlier flow ended, names the
  // flow of the latest record, but a packet recorded leaving is not then taken for one that
  // arrived (this machine's packets to itself pass both ways).
  void record(const ledger::FlowTuple& tuple, const FlowSender& sender);
  void recordMoved(const ledger::FlowTuple& tuple) { moves_.packets.push_back(tuple); }
  // Keeps a recorded packet sent from a socket here (a first one, or one logged at once).
  void recordSent(const ledger::FlowTuple& tuple, uid_t user);
  // The packets sent from sockets here that were recorded since the last call, read from the
  // queue now; at most kMaxSent of them.
  std::vector<SentPacket> takeSent();
  static constexpr size_t kMaxSent = 65536;
  // The record of the flow with this tuple, taken out; absent when there is none.
  std::optional<FlowSender> take(const ledger::FlowTuple& tuple);

  // The tuple of a first packet as the log group or the first packets' queue hands it over (from
  // its network header on); absent when it is not a UDP, UDP-Lite or TCP packet whose ports it
  // holds.
  static std::optional<ledger::FlowTuple> tupleOfPacket(std::string_view packet);

  size_t size() const { return records_.size(); }

 private:
  struct Record {
    FlowSender sender;
    uint32_t drain = 0;
  };
  bool configure(const void* attributes, size_t size, uint8_t command, std::string* error);
  void readQueue();

  uint16_t group_;
  mnl_socket* socket_ = nullptr;
  uint32_t sequence_ = 0;
  uint32_t drains_ = 0;
  std::unordered_map<ledger::FlowTuple, Record, ledger::FlowTupleHash> records_;
  ledger::ConntrackWatch::Moves moves_;
  std::vector<SentPacket> sent_;
  std::vector<char> buffer_;  // for reading the queue
};

}  // namespace oq::system
