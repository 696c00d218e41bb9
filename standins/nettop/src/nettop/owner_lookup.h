#pragma once
// Who holds each socket, as one pass over every process's descriptors would find it: the lowest
// pid of the processes that hold it and may be inspected (this tool's own process left out). The
// previous run's cache spares most of that pass:
//
// 1. A remembered owner counts only after its descriptor is read again through /proc and names the
//    same socket, in the same process (its start time unchanged).
// 2. Sockets still without an owner are looked for among the processes that held sockets before.
// 3. Every process is looked through only when some socket is still without an owner then. That
//    pass reads every socket's holders, so its answer is a fresh scan's.
//
// An owner found through the cache settles a socket only when the process's effective user is the
// socket's (the kernel's socket uid); others go to the full pass, so a cache can never make a socket
// show up under another user's process. A socket remembered as held by no process that may be inspected is
// believed only for another user's socket when not running as root: a process of ours holds such
// a socket only when it was handed over. What the cache cannot see without that full pass: a
// socket handed to an already running process with a lower pid than its holder's, which keeps its
// first holder until the next full pass.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "nettop/owner_cache.h"

namespace oq::nettop {

struct SocketRef {
  uint64_t inode = 0;
  uint64_t cookie = 0;
  uint32_t uid = 0;  // the socket's user, as the kernel reports it
};

struct OwnerLookup {
  std::vector<std::pair<uint64_t, int>> owners;  // (socket inode, pid), in inode order
  // The owner of a socket, 0 when none was found.
  int ownerOf(uint64_t inode) const;
  OwnerCache remembered;                     // for the next run, in the same scope
  // How the answer was found: for tests and benchmarks.
  size_t confirmed = 0;         // remembered owners read again and found right
  size_t processesRead = 0;     // processes whose descriptors were listed
  bool fullPass = false;
};

// `cache` may be null (a first run, or no usable cache). `procRoot` is for tests.
OwnerLookup lookUpOwners(const std::vector<SocketRef>& sockets, const OwnerCache* cache, const CacheScope& scope,
                         int skipPid, const std::string& procRoot = "/proc");

}  // namespace oq::nettop
