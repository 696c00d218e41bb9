/*
 * Finds which processes hold given sockets by reading the links in /proc/PID/fd, each of which
 * names a socket as "socket:[inode]". socketOwners lists every process and lets scanProcess walk
 * its descriptor folder through forEachSocketDescriptor, keeping the lowest pid for each wanted
 * inode. lowestHolderAmong looks only at the named candidates, in rising pid order, reading each
 * one's hinted descriptors before the rest of its folder, and stops at the first match.
 */
#include "proc/socket_owners.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string_view>

namespace oq::proc {

namespace {

// A number from a /proc entry name, 0 when the name is not all digits.
int numberOf(const char* name) {
  int number = 0;
  const std::string_view text(name);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // Names like "self", "12a" or "-5", and numbers too big for an int, all give 0.
  if (error != std::errc() || end != text.data() + text.size() || number < 0) return 0;
  return number;
}

// Owns a DIR handle and closes it when the scope ends; a null handle from a failed opendir is
// allowed.
class Directory {
 public:
  explicit Directory(DIR* dir) : dir_(dir) {}
  ~Directory() {
    if (dir_ != nullptr) closedir(dir_);
  }
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

uint64_t socketOfLink(int fdFolder, const char* name) {
  char link[64];
  const ssize_t length = readlinkat(fdFolder, name, link, sizeof link);
  // readlinkat neither terminates nor flags truncation, so a link filling all 64 bytes counts as
  // no socket.
  if (length <= 0 || static_cast<size_t>(length) >= sizeof link) return 0;
  return socketInodeOfLink(std::string_view(link, static_cast<size_t>(length)));
}

// Adds the wanted sockets that one process holds (`name` is its entry under /proc).
void scanProcess(int procFd, const char* name, int pid, const std::unordered_set<uint64_t>& wanted,
                 std::unordered_map<uint64_t, int>& owners) {
  std::string path(name);
  path.append("/fd");
  const int fdFolder = openat(procFd, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fdFolder < 0) return;  // gone, or not ours to inspect
  forEachSocketDescriptor(fdFolder, nullptr, [&](int, uint64_t inode) {
    if (!wanted.contains(inode)) return true;
    auto [it, added] = owners.try_emplace(inode, pid);
    // A lower pid replaces the entry, so the lowest holder wins whatever order /proc lists.
    if (!added && pid < it->second) it->second = pid;
    return true;
  });
  close(fdFolder);
}

}  // namespace

uint64_t socketInodeOfLink(std::string_view link) {
  constexpr std::string_view prefix = "socket:[";
  if (!link.starts_with(prefix) || !link.ends_with(']')) return 0;
  // "socket:[12345]" leaves "12345", giving 12345; "socket:[]" or "socket:[12x]" fails the
  // full-length check and gives 0.
  const std::string_view digits = link.substr(prefix.size(), link.size() - prefix.size() - 1);
  uint64_t inode = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), inode);
  return error == std::errc() && end == digits.data() + digits.size() ? inode : 0;
}

uint64_t socketOfDescriptor(int fdFolder, int fd) {
  char name[16];
  // One byte stays free for the terminator; a negative fd is still formatted but never read.
  const auto result = std::to_chars(name, name + sizeof name - 1, fd);
  *result.ptr = '\0';
  return fd >= 0 ? socketOfLink(fdFolder, name) : 0;
}

void forEachSocketDescriptor(int fdFolder, const std::function<bool(int fd)>& skip,
                             const std::function<bool(int fd, uint64_t inode)>& visit) {
  // Listed straight from the caller's descriptor, which stays open for reading the links.
  alignas(dirent64) char buffer[16384];
  for (;;) {
    // getdents64 continues from the descriptor's current position, so a second walk over the same
    // opening sees nothing.
    const ssize_t got = getdents64(fdFolder, buffer, sizeof buffer);
    if (got <= 0) return;  // the end, or the process is gone
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      if (entry->d_name[0] == '.') continue;
      const int fd = numberOf(entry->d_name);
      if (skip && skip(fd)) continue;
      const uint64_t inode = socketOfLink(fdFolder, entry->d_name);
      // Non-socket links give 0 and are passed by; a false from visit ends the whole walk.
      if (inode != 0 && !visit(fd, inode)) return;
    }
  }
}

std::vector<int> processIds(const std::string& procRoot) {
  std::vector<int> pids;
  const Directory proc(opendir(procRoot.c_str()));
  if (proc.get() == nullptr) return pids;
  while (const dirent* entry = readdir(proc.get())) {
    const int pid = numberOf(entry->d_name);
    if (pid > 0) pids.push_back(pid);
  }
  return pids;
}

std::unordered_map<uint64_t, int> socketOwners(const std::unordered_set<uint64_t>& wanted, int skipPid,
                                               const std::string& procRoot) {
  std::unordered_map<uint64_t, int> owners;
  if (wanted.empty()) return owners;
  owners.reserve(wanted.size());

  const Directory proc(opendir(procRoot.c_str()));
  if (proc.get() == nullptr) return owners;
  const int procFd = dirfd(proc.get());
  while (const dirent* entry = readdir(proc.get())) {
    const int pid = numberOf(entry->d_name);
    if (pid == 0 || pid == skipPid) continue;
    scanProcess(procFd, entry->d_name, pid, wanted, owners);
  }
  return owners;
}

std::optional<Holding> lowestHolderAmong(uint64_t inode, std::vector<Holding> candidates, const std::string& procRoot) {
  if (inode == 0 || candidates.empty()) return std::nullopt;
  // The stable sort puts each pid's entries together and keeps their hint order:
  // (30,5),(12,7),(30,9) becomes (12,7),(30,5),(30,9), so pid 12 is read first and pid 30 tries
  // descriptor 5 before 9.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Holding& a, const Holding& b) { return a.pid < b.pid; });
  const int procFd = open(procRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (procFd < 0) return std::nullopt;
  std::optional<Holding> found;
  // Groups are tried in rising pid order and the loop ends at the first match, which is therefore
  // the lowest holder.
  for (auto first = candidates.begin(); first != candidates.end() && !found;) {
    const int pid = first->pid;
    const auto last = std::find_if(first, candidates.end(), [&](const Holding& h) { return h.pid != pid; });
    const std::string path = std::to_string(pid) + "/fd";
    const int fdFolder = pid > 0 ? openat(procFd, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (fdFolder >= 0) {  // else gone, or not ours to inspect
      std::vector<int> tried;
      for (auto hint = first; hint != last && !found; ++hint) {
        // Each descriptor is read once; the list of tried ones also keeps the full walk below from
        // reading them again.
        if (hint->fd < 0 || std::find(tried.begin(), tried.end(), hint->fd) != tried.end()) continue;
        tried.push_back(hint->fd);
        if (socketOfDescriptor(fdFolder, hint->fd) == inode) found = Holding{pid, hint->fd};
      }
      if (!found) {
        forEachSocketDescriptor(
            fdFolder, [&](int fd) { return std::find(tried.begin(), tried.end(), fd) != tried.end(); },
            [&](int fd, uint64_t held) {
              if (held == inode) found = Holding{pid, fd};
              return !found;
            });
      }
      close(fdFolder);
    }
    first = last;
  }
  close(procFd);
  return found;
}

}  // namespace oq::proc
