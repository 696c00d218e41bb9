#include "proc/socket_owners.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <string_view>

namespace oq::proc {

namespace {

// A pid from a /proc entry name, 0 when the name is not all digits.
int pidOf(const char* name) {
  int pid = 0;
  const std::string_view text(name);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (error != std::errc() || end != text.data() + text.size() || pid <= 0) return 0;
  return pid;
}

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

}  // namespace

uint64_t socketInodeOfLink(std::string_view link) {
  constexpr std::string_view prefix = "socket:[";
  if (!link.starts_with(prefix) || !link.ends_with(']')) return 0;
  const std::string_view digits = link.substr(prefix.size(), link.size() - prefix.size() - 1);
  uint64_t inode = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), inode);
  return error == std::errc() && end == digits.data() + digits.size() ? inode : 0;
}

namespace {

// Adds the wanted sockets that one process holds (`name` is its entry under /proc).
void scanProcess(int procFd, const char* name, int pid, const std::unordered_set<uint64_t>& wanted,
                 std::unordered_map<uint64_t, int>& owners) {
  std::string path(name);
  path.append("/fd");
  const int fdDirFd = openat(procFd, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fdDirFd < 0) return;  // gone, or not ours to inspect
  const Directory fds(fdopendir(fdDirFd));
  if (fds.get() == nullptr) {
    close(fdDirFd);
    return;
  }
  char link[64];
  while (const dirent* fd = readdir(fds.get())) {
    if (fd->d_name[0] == '.') continue;
    const ssize_t length = readlinkat(fdDirFd, fd->d_name, link, sizeof link);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof link) continue;
    const uint64_t inode = socketInodeOfLink(std::string_view(link, static_cast<size_t>(length)));
    if (inode == 0 || !wanted.contains(inode)) continue;
    auto [it, added] = owners.try_emplace(inode, pid);
    if (!added && pid < it->second) it->second = pid;
  }
}

}  // namespace

std::unordered_map<uint64_t, int> socketOwners(const std::unordered_set<uint64_t>& wanted, int skipPid,
                                               const std::string& procRoot) {
  std::unordered_map<uint64_t, int> owners;
  if (wanted.empty()) return owners;
  owners.reserve(wanted.size());

  const Directory proc(opendir(procRoot.c_str()));
  if (proc.get() == nullptr) return owners;
  const int procFd = dirfd(proc.get());
  while (const dirent* entry = readdir(proc.get())) {
    const int pid = pidOf(entry->d_name);
    if (pid == 0 || pid == skipPid) continue;
    scanProcess(procFd, entry->d_name, pid, wanted, owners);
  }
  return owners;
}

std::unordered_map<uint64_t, int> socketOwnersAmong(const std::unordered_set<uint64_t>& wanted,
                                                    const std::vector<int>& pids, const std::string& procRoot) {
  std::unordered_map<uint64_t, int> owners;
  if (wanted.empty() || pids.empty()) return owners;
  const int procFd = open(procRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (procFd < 0) return owners;
  for (int pid : pids) {
    if (pid > 0) scanProcess(procFd, std::to_string(pid).c_str(), pid, wanted, owners);
  }
  close(procFd);
  return owners;
}

}  // namespace oq::proc
