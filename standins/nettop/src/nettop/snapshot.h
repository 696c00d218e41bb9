#pragma once
// One snapshot of the cumulative byte counters of every TCP connection on this machine (every
// state but listening), grouped by owning process, as CSV:
//
//   ,bytes_in,bytes_out,
//   firefox-esr.4242,1500,300,
//   tcp4 192.0.2.1:50000<->198.51.100.7:443,1500,300,
//
// Processes in pid order, each one's connections in text order. Counters come from the kernel
// through netlink sock_diag (tcp_info), owners from /proc (owner_lookup.h). A socket held by
// several processes is listed under the lowest pid; sockets of processes that may not be inspected
// are left out.
//
// UDP sockets carry no byte counters there. Where the system service counts datagram flows, the
// user's own flows come from the file it keeps for the user (flows/user_flows.h) and are listed
// as udp4 and udp6 rows (UDP-Lite ones as well) under their processes, with their payload bytes;
// without that file (or with one that is not the user's own, or is stale) there are none. A flow
// stays listed under the process that held it first, by the name the file gives, also once that
// process has ended (or its id names another program now): the service keeps it until connection
// tracking forgets it, with its bytes to the last. The file's TCP connections that ended lately
// are listed as tcp4 and tcp6 rows the same way, with their final counters, under the key their
// sockets had (one this run's socket table still lists is left to the next run).

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "nettop/owner_lookup.h"

namespace oq::nettop {

struct SnapshotOptions {
  // The owner cache to start from and to update; none: every run looks through every process.
  std::optional<std::filesystem::path> cacheFile;
  // A process left out of the owners: the tool itself, whose sockets are inherited from the
  // program that started it and so are that program's.
  int skipPid = 0;
  // The service's file of this user's datagram flows; none: TCP only.
  std::optional<std::filesystem::path> flowsFile;
  // The last read before the program ends: the datagram flows are taken from a file the service
  // wrote after this time (it writes one a second), waited for at most kFreshFlowsWait.
  std::optional<std::chrono::system_clock::time_point> flowsWrittenAfter;
};

inline constexpr std::chrono::milliseconds kFreshFlowsWait{1200};

// Whether this run is the program's last read (OQ_NETTOP_LAST_READ=1).
bool isLastRead();

// The user's file in the service's folder ($OQ_FLOWS_FOLDER when set, for tests).
std::filesystem::path defaultFlowsFile();

// Throws std::system_error when the kernel's socket table cannot be read. `lookup` (when given)
// receives how the owners were found.
std::string snapshotText(const SnapshotOptions& options, OwnerLookup* lookup = nullptr);

}  // namespace oq::nettop
