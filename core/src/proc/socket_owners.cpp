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

std::unordered_map<uint64_t, int> socketOwners(const std::unordered_set<uint64_t>& wanted, int skipPid,
                                               const std::string& procRoot) {
  std::unordered_map<uint64_t, int> owners;
  if (wanted.empty()) return owners;
  owners.reserve(wanted.size());

  const Directory proc(opendir(procRoot.c_str()));
  if (proc.get() == nullptr) return owners;
  const int procFd = dirfd(proc.get());
  std::string path;
  char link[64];
  while (const dirent* entry = readdir(proc.get())) {
    const int pid = pidOf(entry->d_name);
    if (pid == 0 || pid == skipPid) continue;
    path.assign(entry->d_name).append("/fd");
    const int fdDirFd = openat(procFd, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdDirFd < 0) continue;  // gone, or not ours to inspect
    const Directory fds(fdopendir(fdDirFd));
    if (fds.get() == nullptr) {
      close(fdDirFd);
      continue;
    }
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
  return owners;
}

}  // namespace oq::proc
