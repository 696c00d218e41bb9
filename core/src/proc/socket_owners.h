#pragma once
// Which process holds a socket: one pass over /proc/<pid>/fd, matching the links "socket:[inode]".

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace oq::proc {

// Maps each socket inode of `wanted` to the process that holds it open. A socket held by several
// processes (inherited across fork) goes to the lowest pid, so the answer does not depend on the
// order /proc lists processes in. Inodes held by processes this program may not inspect are
// absent. `skipPid` leaves one process out: the caller itself, which may hold sockets it only
// inherited from its parent. `procRoot` is for tests.
std::unordered_map<uint64_t, int> socketOwners(const std::unordered_set<uint64_t>& wanted, int skipPid = 0,
                                               const std::string& procRoot = "/proc");

// The same, looking only at the given processes: much cheaper than a pass over all of /proc when
// the owner is probably one of a few known processes.
std::unordered_map<uint64_t, int> socketOwnersAmong(const std::unordered_set<uint64_t>& wanted,
                                                    const std::vector<int>& pids,
                                                    const std::string& procRoot = "/proc");

// Parses a descriptor link "socket:[12345]"; 0 when the text is anything else.
uint64_t socketInodeOfLink(std::string_view link);

}  // namespace oq::proc
