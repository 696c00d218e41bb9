#pragma once
// Reading nettop-style snapshots: CSV lines whose first column is a process row ("name.pid") or a
// connection row ("tcp4 local:port<->remote:port"), followed by the cumulative bytes in and out.
// Plain C++: the line matchers are hand-written, linear and without recursion, so no line, however
// long, can exhaust the stack.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "model/traffic.h"
#include "proc/sock_diag.h"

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
//
// A connection's counters are kept under the connection itself (its protocol and both endpoints),
// whichever process it is listed under: a socket handed to another process (a fork whose parent
// ends, an exec, a descriptor passed over a Unix socket) goes on from its last totals, and what it
// moves after the hand-over goes to the new owner. A connection that leaves the snapshots for a
// while (a partial snapshot, a tool that printed nothing useful) is remembered, and counts from
// its last totals when it shows up again; one that shows up again with a counter below them is
// another socket on the same addresses and counts from zero.
//
// A TCP connection's end, as the kernel announces it (`end`), counts it up to its final totals
// under the process that last held it, also when it ended between two snapshots, while the tool did
// not answer, or after its process had exited. Only connections that a snapshot listed are known
// here; one that a run under way may still list (read before its end) is counted from its final
// totals instead when that run is read. An ended connection is kept with its final totals: a later
// row with the same totals (the system service's report of an ended connection) adds nothing, and
// a row with other counters, from a snapshot that began after the end, is another connection on
// the same addresses and counts from zero.
//
// Readings no connection can give are refused, each snapshot's refusals in one log line: a counter
// that is not a whole number from 0 to kMaxCounter, a counter below the one read the snapshot
// before, and a row whose bytes would take the snapshot's sum beyond kMaxSampleBytes. A refused
// row changes nothing, so the next good reading counts from the last good one.
class SnapshotParser {
 public:
  // A connection missing from this many snapshots in a row is forgotten (an hour, at one snapshot
  // a second), and so are the longest missing beyond kMaxMissing: memory stays bounded however
  // many connections come and go.
  static constexpr uint64_t kForgetAfter = 3600;
  static constexpr size_t kMaxMissing = 16384;
  // No connection carries a pebibyte.
  static constexpr int64_t kMaxCounter = int64_t{1} << 50;
  // The most one snapshot may add in all (a tebibyte, more than any machine moves between two
  // snapshots). At one snapshot a second, sums of these stay within 64 bits for over 90 days.
  static constexpr int64_t kMaxSampleBytes = int64_t{1} << 40;

  Sample parse(std::string_view text);
  // The same for a tool's whole output, which must be a snapshot: absent, with nothing changed,
  // for text that is not UTF-8 or whose lines hold something but no header, process or connection
  // row (a tool that printed something else).
  std::optional<Sample> read(std::string_view text);

  // A connection ended with these totals (`key` as a connection row's first column). `runUnderWay`:
  // a snapshot was being taken meanwhile, whose text may list the connection as it was before.
  // What this adds waits for `takeEnded`.
  void end(std::string_view key, std::string_view remote, ByteCounts totals, bool runUnderWay);
  // The same for a socket the kernel announced as freed (proc::TcpEndings).
  void end(const proc::InetSocket& socket, bool runUnderWay);
  // A snapshot under way gave nothing to read: the ends announced during it apply to no text.
  void runFailed() { endedUnlisted_.clear(); }
  // What ended connections moved since the last call, each under its last holder.
  Sample takeEnded() { return std::exchange(ended_, {}); }

  bool primed() const { return primed_; }
  size_t counterCount() const { return counters_.size(); }

 private:
  struct Counter {
    int64_t out = 0;
    int64_t in = 0;
    uint64_t seen = 0;  // the last snapshot that listed the connection
    // Ended (0: not): its totals are final, and snapshots up to this one may still list it as it was.
    uint64_t endedThrough = 0;
    // The process that last held it: its name (one of `names_`) and pid.
    const std::string* process = nullptr;
    int pid = 0;
  };
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
  };
  std::optional<Sample> parse(std::string_view text, bool whole);
  // Forgets what kForgetAfter and kMaxMissing say; `present` is how many connections this snapshot listed.
  void forgetMissing(size_t present);
  void forgetNames();

  std::unordered_map<std::string, Counter, KeyHash, std::equal_to<>> counters_;
  // The names of processes that held connections (few, and kept for the parser's life).
  std::unordered_set<std::string, KeyHash, std::equal_to<>> names_;
  // Connections no snapshot listed that ended while a run was under way: their final totals, for
  // that run's text only.
  std::unordered_map<std::string, ByteCounts, KeyHash, std::equal_to<>> endedUnlisted_;
  Sample ended_;
  std::string endedKey_;  // reused from end to end
  bool primed_ = false;
  uint64_t generation_ = 0;
};

}  // namespace oq
