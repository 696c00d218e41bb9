#pragma once
// Which process holds a socket: one pass over /proc/<pid>/fd, matching the links "socket:[inode]".

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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

// One process holding a socket, and the descriptor it holds it by.
struct Holding {
  int pid = 0;
  int fd = -1;
  bool operator==(const Holding&) const = default;
};

// The lowest of the given processes that holds the socket, looking only at them: much cheaper than
// a pass over all of /proc when the holder is probably one of a few known processes. A process may
// be named more than once, each time with another descriptor to read first (-1 for none), as where
// it held its last sockets: a process that opens connection after connection often gets the same
// few descriptors again. Its other descriptors are read after those.
std::optional<Holding> lowestHolderAmong(uint64_t inode, std::vector<Holding> candidates,
                                         const std::string& procRoot = "/proc");

// Parses a descriptor link "socket:[12345]"; 0 when the text is anything else.
uint64_t socketInodeOfLink(std::string_view link);

// The socket that descriptor `fd` holds, read through an open /proc/PID/fd folder; 0 when it holds
// something else or cannot be read (the process is gone, or the descriptor closed).
uint64_t socketOfDescriptor(int fdFolder, int fd);

// Reads every descriptor of an open /proc/PID/fd folder once and calls `visit(fd, inode)` for
// each that holds a socket. Descriptors for which `skip(fd)` is true are not read. The folder is
// listed from where its descriptor stands: once per opening.
// `visit` returns false to stop there.
void forEachSocketDescriptor(int fdFolder, const std::function<bool(int fd)>& skip,
                             const std::function<bool(int fd, uint64_t inode)>& visit);

// The ids of the processes listed in `procRoot`, in its order.
std::vector<int> processIds(const std::string& procRoot = "/proc");

}  // namespace oq::proc
