#pragma once
// The kernel's connection tracking table as the ledger needs it: every tracked connection with its
// original-direction tuple and its byte and packet counters (kept only while the kernel's
// accounting is on, see ConntrackAccounting). Read through ctnetlink; needs CAP_NET_ADMIN in the
// network namespace it reads.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "ledger/flow_ledger.h"

struct mnl_socket;

namespace oq::ledger {

class ConntrackTable {
 public:
  ConntrackTable() = default;
  ~ConntrackTable();
  ConntrackTable(const ConntrackTable&) = delete;
  ConntrackTable& operator=(const ConntrackTable&) = delete;

  // Opens the netlink socket; false with `error` set when the kernel refuses. A read opens it
  // when it is not open (again, after a failed read).
  bool open(std::string* error);
  // The connections whose mark, masked with `mask`, equals `mark` (a mask of 0 takes all), with
  // their totals. Connections without counters (made while accounting was off) are left out.
  // Absent, with `error` set, when the table cannot be read.
  std::optional<std::vector<FlowTotals>> read(uint32_t mark, uint32_t mask, std::string* error);
  // The connections with these original tuples, each asked for by itself (no walk of the whole
  // table), with their totals; those that are gone, or have no counters, are left out.
  template <class Tuples>
  std::optional<std::vector<FlowTotals>> readTuples(const Tuples& tuples, std::string* error) {
    std::vector<FlowTotals> found;
    Batch batch(*this, found);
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
    Batch(ConntrackTable& table, std::vector<FlowTotals>& found);
    bool add(const FlowTuple& tuple, std::string* error);
    bool finish(std::string* error);

   private:
    ConntrackTable& table_;
    std::vector<FlowTotals>& found_;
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
class ConntrackWatch {
 public:
  explicit ConntrackWatch(std::vector<uint8_t> protocols) : protocols_(std::move(protocols)) {}
  ~ConntrackWatch();
  ConntrackWatch(const ConntrackWatch&) = delete;
  ConntrackWatch& operator=(const ConntrackWatch&) = delete;

  // The followed connections with their totals, as ConntrackTable::read gives them.
  std::optional<std::vector<FlowTotals>> read(std::string* error);

  size_t size() const { return live_.size(); }

 private:
  bool follow();
  // Takes in the events queued so far; false when some were lost.
  bool drain();
  bool followed(uint8_t protocol) const;

  std::vector<uint8_t> protocols_;
  ConntrackTable table_;
  mnl_socket* events_ = nullptr;
  std::unordered_set<FlowTuple, FlowTupleHash> live_;
  bool whole_ = true;  // the next reading reads the whole table
};

}  // namespace oq::ledger
