#pragma once
// The kernel's connection tracking table as the ledger needs it: every tracked connection with its
// original-direction tuple and its byte and packet counters (kept only while the kernel's
// accounting is on, see ConntrackAccounting). Read through ctnetlink with libnetfilter_conntrack;
// needs CAP_NET_ADMIN in the network namespace it reads.

#include <cstdint>
#include <optional>
#include <string>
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

 private:
  mnl_socket* socket_ = nullptr;
  uint32_t sequence_ = 0;
};

}  // namespace oq::ledger
