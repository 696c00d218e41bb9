#pragma once
// Reading nettop-style snapshots: CSV lines whose first column is a process row ("name.pid") or a
// connection row ("tcp4 local:port<->remote:port"), followed by the cumulative bytes in and out.
// Plain C++: the line matchers are hand-written, linear and without recursion, so no line, however
// long, can exhaust the stack.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "model/traffic.h"

namespace oq {

// The parts of a connection row's first column: protocol ("tcp" or "udp", then 4 or 6), white
// space, local host, ":" or ".", local port, "<->", remote host, ":" or ".", remote port. Hosts
// are the shortest texts without white space that let the rest match.
struct ConnectionRow {
  std::string_view protocol;
  std::string_view localHost;
  std::string_view localPort;
  std::string_view remoteHost;
  std::string_view remotePort;
};
std::optional<ConnectionRow> matchConnectionRow(std::string_view column);

// A process row: a name, a dot, the pid (digits up to the end). The name may itself hold dots;
// it holds no line terminator.
struct ProcessRow {
  std::string_view name;
  std::string_view pid;
};
std::optional<ProcessRow> matchProcessRow(std::string_view column);

// Turns successive snapshots into per-connection deltas. The first snapshot only primes the
// counters; later ones yield the connections whose counters grew.
class SnapshotParser {
 public:
  // A connection is forgotten after it was missing from this many snapshots in a row. One missing
  // snapshot is not enough: a partial snapshot would otherwise make a connection count its whole
  // total again when it shows up next time.
  static constexpr uint64_t kForgetAfter = 30;

  Sample parse(std::string_view text);

  bool primed() const { return primed_; }
  size_t counterCount() const { return counters_.size(); }

 private:
  struct Counter {
    int64_t out = 0;
    int64_t in = 0;
    uint64_t seen = 0;
  };
  void forgetStale();

  std::unordered_map<std::string, Counter> counters_;
  bool primed_ = false;
  uint64_t generation_ = 0;
};

}  // namespace oq
