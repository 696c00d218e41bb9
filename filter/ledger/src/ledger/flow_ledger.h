#pragma once
// The flow ledger: byte counts of allowed flows, per owning process and connection, kept between
// one feed tick and the next. Flows are opened as the filter allows them and reported on with
// their running totals (from the kernel's connection tracking); the growth since the previous
// report of each flow collects under its owner and endpoints until it is drained. No locks: one
// thread owns a ledger.
//
// At most `capacity` flows are kept; opening one more removes the one opened longest ago, found
// through the opening order (never a scan of all flows).

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace oq::ledger {

// A connection as connection tracking names it: the addresses and ports of its first packet (the
// original direction). An ICMP echo's identifier stands in the source port.
struct FlowTuple {
  uint8_t family = 0;  // AF_INET or AF_INET6
  uint8_t protocol = 0;
  uint16_t sourcePort = 0;
  uint16_t destinationPort = 0;
  std::array<uint8_t, 16> source{};
  std::array<uint8_t, 16> destination{};
  bool operator==(const FlowTuple&) const = default;
};

struct FlowTupleHash {
  size_t operator()(const FlowTuple& tuple) const;
};

// A process as the platform found it behind a flow when the flow opened: what it needs to name
// the flow's owner later, when the socket may be gone.
struct FlowProcess {
  pid_t pid = 0;
  uint64_t startTime = 0;   // told apart from a later process with the same id
  std::string executable;  // the program it ran
};

// What the ledger keeps of a flow from its opening.
struct FlowOpening {
  std::string localIp;
  std::string remoteIp;
  int remotePort = 0;
  bool isUdp = false;
  bool outbound = true;  // the first packet left this machine (the local end is the tuple's source)
  std::optional<FlowProcess> process;  // absent when it was not found
  // For a flow sent from here, the user of the socket that sent its first packet, as the kernel
  // told it with the packet: only a socket of that user's may own the flow.
  std::optional<uid_t> sender = std::nullopt;
};

// The process behind a flow, and the user it runs as.
struct FlowOwner {
  pid_t pid = 0;
  std::string processName;
  uid_t uid = 0;
  bool operator==(const FlowOwner&) const = default;
};

// One connection's bytes since the last drain. `uid` is the owner's user; the feed shows an entry
// only to that user (and to root) and does not send it.
struct LedgerEntry {
  std::string processName;
  pid_t pid = 0;
  std::string localIp;
  std::string remoteIp;
  int remotePort = 0;
  bool isUdp = false;
  uint64_t bytesOut = 0;
  uint64_t bytesIn = 0;
  uid_t uid = 0;
  bool operator==(const LedgerEntry&) const = default;
};

// A flow's totals as connection tracking counts them: in the direction of its first packet and in
// the other, headers included.
struct FlowTotals {
  FlowTuple tuple;
  uint64_t originalBytes = 0;
  uint64_t replyBytes = 0;
  uint64_t originalPackets = 0;
  uint64_t replyPackets = 0;
};

// The totals less the headers the kernel counts with each packet of a UDP or UDP-Lite flow (its
// IPv4 header without options, or its IPv6 header without extension headers, and the 8 bytes of
// UDP header), so that what is left is the datagrams' payload. Other protocols come back as they
// are: their headers vary from packet to packet.
FlowTotals withoutDatagramHeaders(FlowTotals totals);

class FlowLedger {
 public:
  static constexpr size_t kCapacity = 8192;
  // Finds the owner of a flow that has none yet; absent when it cannot be found.
  using Identify = std::function<std::optional<FlowOwner>(const FlowTuple&, const FlowOpening&)>;

  // What the keeper reads: the bytes grown since each drain (a feed), or only each flow's totals
  // at its last report (forEachFlow), for which no growth is gathered.
  enum class Reading { growth, totals };

  explicit FlowLedger(size_t capacity = kCapacity, Reading reading = Reading::growth)
      : capacity_(capacity), reading_(reading) {}

  // Starts keeping a flow (replacing one kept under the same tuple), with its owner when it is
  // known already. Counting starts from zero.
  void open(const FlowTuple& tuple, FlowOpening opening, std::optional<FlowOwner> owner = std::nullopt);
  // One flow's totals (see FlowTotals); `closed` ends it after its last growth is counted. A flow
  // whose owner cannot be found is dropped. Reports of flows the ledger does not keep are ignored:
  // false for those.
  bool report(const FlowTuple& tuple, uint64_t originalBytes, uint64_t replyBytes, bool closed,
              const Identify& identify);
  // The totals of every flow the kernel still tracks: each is reported, and each flow kept since
  // before the previous snapshot that this one lacks has ended (connection tracking keeps a flow a
  // while after its last packet, so its final totals were in an earlier snapshot).
  void snapshot(const std::vector<FlowTotals>& totals, const Identify& identify);
  // Forgets a flow that connection tracking no longer has (its final totals were reported).
  void end(const FlowTuple& tuple);
  // Forgets the bytes counted so far of the flows `visible` accepts (by their owner; absent while
  // unknown), and takes their next report as a new starting point: a new subscriber sees only
  // bytes moved after it subscribed.
  void reseed(const std::function<bool(const std::optional<FlowOwner>&)>& visible);
  // The bytes counted since the previous drain, one entry per owner and connection, ordered by pid,
  // remote address, remote port and local address.
  std::vector<LedgerEntry> drain();

  // Every kept flow whose owner is known, with its totals at the last report (bytes out and in,
  // from this machine's side), in no particular order.
  void forEachFlow(const std::function<void(const FlowTuple&, const FlowOpening&, const FlowOwner&, uint64_t out,
                                            uint64_t in)>& visit) const;

  // A kept flow as forEachFlow visits it, its owner absent while unknown.
  struct KeptFlow {
    FlowOpening opening;
    std::optional<FlowOwner> owner;
    uint64_t out = 0;
    uint64_t in = 0;
  };
  std::optional<KeptFlow> find(const FlowTuple& tuple) const;

  size_t size() const { return records_.size(); }
  bool contains(const FlowTuple& tuple) const { return records_.count(tuple) > 0; }

 private:
  struct Record;
  // A kept flow, where the table keeps it (its place does not move as the table grows).
  using Kept = std::pair<const FlowTuple, Record>;
  struct Record {
    FlowOpening opening;
    uint64_t opened = 0;  // the ledger's count of openings when it was opened
    std::list<Kept*>::iterator age;  // its place in the opening order
    std::optional<FlowOwner> owner;
    bool seeded = true;  // whether reports count from lastOut/lastIn
    uint64_t lastOut = 0;
    uint64_t lastIn = 0;
    uint64_t snapshot = 0;  // the last snapshot that listed it
  };
  struct Key {
    FlowOwner owner;
    std::string localIp;
    std::string remoteIp;
    int remotePort = 0;
    bool isUdp = false;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& key) const;
  };
  struct Bytes {
    uint64_t out = 0;
    uint64_t in = 0;
  };

  using Records = std::unordered_map<FlowTuple, Record, FlowTupleHash>;
  void remove(Records::iterator record);
  void report(Records::iterator record, uint64_t originalBytes, uint64_t replyBytes, bool closed,
              const Identify& identify);

  size_t capacity_;
  Reading reading_;
  Records records_;
  std::list<Kept*> order_;  // opening order, oldest first
  std::unordered_map<Key, Bytes, KeyHash> pending_;
  uint64_t openings_ = 0;
  uint64_t snapshots_ = 0;
  uint64_t openingsAtSnapshot_ = 0;  // openings_ when the previous snapshot was taken
};

// The feed's payload: a compact JSON array of the entries, each with exactly the keys
// processName, pid, localIp, remoteIp, remotePort, isUdp, bytesOut, bytesIn, in that order.
std::string feedPayload(const std::vector<LedgerEntry>& entries);

}  // namespace oq::ledger
