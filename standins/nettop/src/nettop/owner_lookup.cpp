#include "nettop/owner_lookup.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "proc/process_info.h"
#include "proc/process_stat.h"
#include "proc/socket_owners.h"

namespace oq::nettop {

namespace {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

std::string decimal(int value) {
  char text[16];
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

class Lookup {
 public:
  Lookup(const std::vector<SocketRef>& sockets, const OwnerCache* cache, const CacheScope& scope, int skipPid,
         const std::string& procRoot)
      : cache_(cache), scope_(scope), skipPid_(skipPid), procRoot_(procRoot) {
    for (const SocketRef& s : sockets) {
      if (s.inode != 0) sockets_.push_back(s);
    }
    std::sort(sockets_.begin(), sockets_.end(), [](const SocketRef& a, const SocketRef& b) { return a.inode < b.inode; });
    sockets_.erase(std::unique(sockets_.begin(), sockets_.end(),
                               [](const SocketRef& a, const SocketRef& b) { return a.inode == b.inode; }),
                   sockets_.end());
    best_.assign(sockets_.size(), Holder{});
    if (cache_ != nullptr) {
      for (const OwnerCache::Process& p : cache_->processes) {
        if (p.pid > 0 && p.pid != skipPid_) knownStart_.emplace(p.pid, p.startTime);
      }
    }
  }

  OwnerLookup run() {
    procFd_ = Fd(::open(procRoot_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (procFd_.get() >= 0 && !sockets_.empty()) {
      confirmRemembered();
      if (anyUnsettled()) readKnownProcesses();
      if (anyUnsettled()) readEveryProcess();
    }
    return result();
  }

 private:
  struct Holder {
    int pid = 0;  // 0: none found
    int fd = -1;
  };
  struct Process {
    Fd fds;                             // /proc/PID/fd
    std::optional<uint64_t> startTime;  // absent until read (and when it cannot be)
    uint32_t user = 0;                  // its effective user
    std::vector<int> read;              // descriptors read this run
    bool listed = false;
    std::pair<int, uint64_t> holding{-1, 0};  // one descriptor found holding a wanted socket
  };

  // The position of a socket among the wanted ones, or -1.
  ptrdiff_t indexOf(uint64_t inode) const {
    const auto found = std::lower_bound(sockets_.begin(), sockets_.end(), inode,
                                        [](const SocketRef& s, uint64_t value) { return s.inode < value; });
    return found != sockets_.end() && found->inode == inode ? found - sockets_.begin() : -1;
  }

  // Reads the start time and effective user through /proc/PID, and opens its descriptor folder there unless
  // it is open already: then the process listed through it must still be running afterwards, so
  // that the folder read was its own. True when the identity is known.
  bool identify(int pid, Process& p) {
    const Fd folder(::openat(procFd_.get(), decimal(pid).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return false;
    // The user first: the stat read fails once the process has ended, the user's does not.
    const long user = proc::effectiveUidAt(folder.get());
    const auto stat = proc::readProcessStatAt(folder.get());
    if (!stat || user < 0) return false;
    p.user = static_cast<uint32_t>(user);
    p.startTime = stat->startTime;
    if (p.fds.get() < 0) {
      p.fds = Fd(::openat(folder.get(), "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    } else if (proc::socketOfDescriptor(p.fds.get(), p.holding.first) != p.holding.second) {
      // The process that was listed ended before its folder was opened: another may have its id.
      p.startTime.reset();
    }
    return p.startTime.has_value();
  }

  // The process the cache knew by that id, opened once per run; null when it is gone, hides its
  // descriptors or is another process now.
  Process* openKnown(int pid) {
    const auto known = knownStart_.find(pid);
    if (known == knownStart_.end()) return nullptr;
    auto [it, added] = processes_.try_emplace(pid);
    Process& p = it->second;
    if (added) identify(pid, p);
    return p.fds.get() >= 0 && p.startTime == known->second ? &p : nullptr;
  }

  void offer(uint64_t inode, int pid, Process& p, int fd) {
    const ptrdiff_t index = indexOf(inode);
    if (index < 0) return;
    holders_.insert(pid);
    if (p.holding.first < 0) p.holding = {fd, inode};
    Holder& best = best_[static_cast<size_t>(index)];
    if (best.pid == 0 || pid < best.pid) best = Holder{pid, fd};
  }

  void list(int pid, Process& p) {
    p.listed = true;
    ++processesRead_;
    std::sort(p.read.begin(), p.read.end());
    proc::forEachSocketDescriptor(
        p.fds.get(), [&](int fd) { return std::binary_search(p.read.begin(), p.read.end(), fd); },
        [&](int fd, uint64_t inode) {
          offer(inode, pid, p, fd);
          return true;
        });
  }

  void confirmRemembered() {
    if (cache_ == nullptr) return;
    // Both lists are in inode order: the remembered owners of wanted sockets, by process.
    std::unordered_map<int, std::vector<const OwnerCache::Owner*>> byPid;
    auto socket = sockets_.begin();
    for (const OwnerCache::Owner& o : cache_->owners) {
      while (socket != sockets_.end() && socket->inode < o.inode) ++socket;
      if (socket == sockets_.end()) break;
      if (socket->inode == o.inode && o.fd >= 0) byPid[o.pid].push_back(&o);
    }
    for (const auto& [pid, claims] : byPid) {
      Process* p = openKnown(pid);
      if (p == nullptr) continue;
      p->read.reserve(claims.size());
      for (const OwnerCache::Owner* claim : claims) {
        const uint64_t inode = proc::socketOfDescriptor(p->fds.get(), claim->fd);
        p->read.push_back(claim->fd);
        if (inode == claim->inode) ++confirmed_;
        if (inode != 0) offer(inode, pid, *p, claim->fd);
      }
    }
  }

  // Whether what was found for a socket so far may stand without the full pass.
  bool settled(size_t index) const {
    const Holder& best = best_[index];
    if (best.pid == 0) return false;
    const auto p = processes_.find(best.pid);
    return p != processes_.end() && p->second.user == sockets_[index].uid;
  }

  bool believedUnowned(const SocketRef& socket) {
    if (cache_ == nullptr || scope_.user == 0 || socket.uid == scope_.user) return false;
    if (!unownedSorted_) {
      unowned_ = cache_->unowned;
      std::sort(unowned_.begin(), unowned_.end(), [](const auto& a, const auto& b) { return a.inode < b.inode; });
      unownedSorted_ = true;
    }
    const auto found = std::lower_bound(unowned_.begin(), unowned_.end(), socket.inode,
                                        [](const OwnerCache::Unowned& u, uint64_t value) { return u.inode < value; });
    return found != unowned_.end() && found->inode == socket.inode && found->cookie == socket.cookie;
  }

  bool anyUnsettled() {
    for (size_t i = 0; i < sockets_.size(); ++i) {
      if (!settled(i) && !believedUnowned(sockets_[i])) return true;
    }
    return false;
  }

  void readKnownProcesses() {
    for (const auto& [pid, start] : knownStart_) {
      Process* p = openKnown(pid);
      if (p != nullptr && !p->listed) list(pid, *p);
    }
  }

  void readEveryProcess() {
    fullPass_ = true;
    for (const int pid : proc::processIds(procRoot_)) {
      if (pid == skipPid_) continue;
      auto [it, added] = processes_.try_emplace(pid);
      Process& p = it->second;
      if (added) {
        p.fds = Fd(::openat(procFd_.get(), (decimal(pid) + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      }
      if (p.fds.get() >= 0 && !p.listed) list(pid, p);
    }
    // Only processes that hold sockets are remembered, and only by an identity read for certain.
    for (const int pid : holders_) {
      Process& p = processes_.at(pid);
      if (!p.startTime) identify(pid, p);
    }
  }

  OwnerLookup result() {
    OwnerLookup out;
    out.confirmed = confirmed_;
    out.processesRead = processesRead_;
    out.fullPass = fullPass_;
    OwnerCache& next = out.remembered;
    next.scope = scope_;
    for (size_t i = 0; i < sockets_.size(); ++i) {
      const SocketRef& socket = sockets_[i];
      const Holder& best = best_[i];
      if (best.pid != 0) {
        out.owners.emplace_back(socket.inode, best.pid);
        if (processes_.at(best.pid).startTime) next.owners.push_back({socket.inode, best.pid, best.fd});
      } else if (fullPass_ || believedUnowned(socket)) {
        next.unowned.push_back({socket.inode, socket.cookie});
      }
    }
    for (const int pid : holders_) {
      if (const auto start = processes_.at(pid).startTime) next.processes.push_back({pid, *start});
    }
    if (cache_ != nullptr) {
      // Processes the cache knew and this run did not look at stay known.
      for (const OwnerCache::Process& p : cache_->processes) {
        if (p.pid != skipPid_ && !processes_.contains(p.pid)) next.processes.push_back(p);
      }
    }
    std::sort(next.processes.begin(), next.processes.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    return out;
  }

  const OwnerCache* cache_;
  const CacheScope& scope_;
  const int skipPid_;
  const std::string& procRoot_;
  Fd procFd_;
  std::vector<SocketRef> sockets_;  // the wanted sockets, in inode order
  std::vector<Holder> best_;        // the lowest holder found of each
  std::unordered_map<int, uint64_t> knownStart_;
  std::unordered_map<int, Process> processes_;
  std::unordered_set<int> holders_;
  std::vector<OwnerCache::Unowned> unowned_;
  bool unownedSorted_ = false;
  size_t confirmed_ = 0;
  size_t processesRead_ = 0;
  bool fullPass_ = false;
};

}  // namespace

int OwnerLookup::ownerOf(uint64_t inode) const {
  const auto found = std::lower_bound(owners.begin(), owners.end(), std::make_pair(inode, 0));
  return found != owners.end() && found->first == inode ? found->second : 0;
}

OwnerLookup lookUpOwners(const std::vector<SocketRef>& sockets, const OwnerCache* cache, const CacheScope& scope,
                         int skipPid, const std::string& procRoot) {
  return Lookup(sockets, cache, scope, skipPid, procRoot).run();
}

}  // namespace oq::nettop
