#pragma once
// The kernel's connection tracking table as the ledger needs it: every tracked connection with its
// original-direction tuple and its byte and packet counters (kept only while the kernel's
// accounting is on, see ConntrackAccounting). Read through ctnetlink; needs CAP_NET_ADMIN in the
// network namespace it reads.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ledger/flow_ledger.h"

struct mnl_socket;

namespace oq::ledger {

class ConntrackTable {
 public:
  // Where the connections read go (for the reading's parts).
  struct Found {
    std::vector<FlowTotals>* totals;
    std::vector<FlowTuple>* replies;  // may be null
  };
  ConntrackTable() = default;
  ~ConntrackTable();
  ConntrackTable(const ConntrackTable&) = delete;
  ConntrackTable& operator=(const ConntrackTable&) = delete;

  // Opens the netlink socket; false with `error` set when the kernel refuses. A read opens it
  // when it is not open (again, after a failed read).
  bool open(std::string* error);
  // The connections whose mark, masked with `mask`, equals `mark` (a mask of 0 takes all), with
  // their totals. Connections without counters (made while accounting was off) are left out.
  // Absent, with `error` set, when the table cannot be read. With `replies`, each connection's
  // reply tuple goes there too, in the same order.
  std::optional<std::vector<FlowTotals>> read(uint32_t mark, uint32_t mask, std::string* error,
                                              std::vector<FlowTuple>* replies = nullptr);
  // The connections with these original tuples, each asked for by itself (no walk of the whole
  // table), with their totals, in the order asked; those that are gone, or have no counters, are
  // left out.
  template <class Tuples>
  std::optional<std::vector<FlowTotals>> readTuples(const Tuples& tuples, std::string* error,
                                                    std::vector<FlowTuple>* replies = nullptr) {
    std::vector<FlowTotals> found;
    Batch batch(*this, {&found, replies});
    for (const FlowTuple& tuple : tuples) {
      if (!batch.add(tuple, error)) return std::nullopt;
    }
    if (!batch.finish(error)) return std::nullopt;
    return found;
  }

 private:
  // Requests for single connections, sent many at a time.
  class Batch {
   public:
    Batch(ConntrackTable& table, Found found);
    bool add(const FlowTuple& tuple, std::string* error);
    bool finish(std::string* error);

   private:
    ConntrackTable& table_;
    Found found_;
    std::vector<char> requests_;
    size_t used_ = 0;
    size_t count_ = 0;
  };
  bool fail(const char* what, std::string* error);

  mnl_socket* socket_ = nullptr;
  uint32_t sequence_ = 0;
  std::vector<char> buffer_;  // kept from dump to dump
};

// The connections of some layer-4 protocols, followed through connection tracking's events: the
// table is read whole once (and again whenever events were lost), and from then on each reading
// asks for the followed connections one by one. Every dump walks the kernel's whole hash table
// (of every network namespace, however few connections it holds): for a few thousand connections
// among a table of a quarter of a million buckets, this costs about half as much.
//
// A caller that logs the connections' packets may name the ones that moved; a reading then asks
// only for those, and a connection that carried nothing for a while costs nothing.
class ConntrackWatch {
 public:
  using Clock = std::chrono::steady_clock;

  // The packets logged since the last reading, each by its tuple as it passed (either direction).
  // Each connection's packets are logged at least once every `spacing` while it moves: a packet
  // that went unlogged came at most `spacing` after a logged one of its connection.
  struct Moves {
    std::vector<FlowTuple> packets;
    bool lost = false;  // some records were lost: every connection counts as moved
    Clock::duration spacing{};
  };

  explicit ConntrackWatch(std::vector<uint8_t> protocols) : protocols_(std::move(protocols)) {}
  ~ConntrackWatch();
  ConntrackWatch(const ConntrackWatch&) = delete;
  ConntrackWatch& operator=(const ConntrackWatch&) = delete;

  // What a reading found, against the reading before.
  struct Changes {
    // The whole table was read: `totals` holds every followed connection, and any connection not
    // in it has ended.
    bool whole = false;
    std::vector<FlowTotals> totals;  // otherwise the connections new or with other totals
    std::vector<FlowTuple> ended;    // and those gone (a tuple may end and begin again)
    bool empty() const { return !whole && totals.empty() && ended.empty(); }
    void clear() {  // keeping the room taken
      whole = false;
      totals.clear();
      ended.clear();
    }
  };

  // Reads the followed connections' totals, as ConntrackTable::read gives them (kept until the
  // next reading). Without `moves` every one is asked for; with them, the new ones and those that
  // moved lately (the moves must be taken before the call). Null, with `error` set, when the
  // kernel could not be asked.
  const Changes* read(std::string* error, const Moves* moves = nullptr);

  size_t size() const { return live_.size(); }

 private:
  struct Followed {
    FlowTotals totals;
    FlowTuple reply;
    Clock::time_point moved{};
    bool read = false;
    bool recent = false;  // in recent_
    uint64_t scan = 0;    // the last look through recent_ that met it
  };

  using Live = std::unordered_map<FlowTuple, Followed, FlowTupleHash>;

  bool follow();
  // Takes in the events queued so far; false when some were lost.
  bool drain();
  bool followed(uint8_t protocol) const;
  void add(const FlowTotals& totals, const FlowTuple& reply, bool read);
  void mark(Live::iterator at);
  void setReply(Live::iterator at, const FlowTuple& reply);
  void forgetReply(Live::iterator at);
  void remove(Live::iterator at);
  // The followed connection a logged packet belongs to; the end when none.
  Live::iterator ofPacket(const FlowTuple& packet);
  // Asks the kernel for the connections due (see read).
  bool ask(Clock::time_point now, const Moves* moves, std::string* error);

  std::vector<uint8_t> protocols_;
  ConntrackTable table_;
  mnl_socket* events_ = nullptr;
  Live live_;  // by original tuple
  std::unordered_map<FlowTuple, FlowTuple, FlowTupleHash> byReply_;  // reply tuple to original
  std::vector<FlowTuple> recent_;  // the connections not read yet, or moved lately
  Changes changes_;                // what the last reading found
  Clock::time_point lastRead_{};
  uint64_t scans_ = 0;
  bool whole_ = true;  // the next reading reads the whole table
};

}  // namespace oq::ledger
