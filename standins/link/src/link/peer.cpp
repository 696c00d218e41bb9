#include "link/peer.h"

#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace oq::link {

namespace {

void say(std::string* why, std::string text) {
  if (why != nullptr) *why = std::move(text);
}

std::optional<std::string> readLink(const std::string& path) {
  std::string buffer(4096, '\0');
  ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
  if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return std::nullopt;
  buffer.resize(static_cast<size_t>(n));
  return buffer;
}

// The pid a pidfd refers to, from /proc/self/fdinfo: -1 once the process has ended.
std::optional<long> pidOfPidfd(int pidfd) {
  std::ifstream in("/proc/self/fdinfo/" + std::to_string(pidfd));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Pid:", 0) == 0) return std::strtol(line.c_str() + 4, nullptr, 10);
  }
  return std::nullopt;
}

bool sameExecutable(pid_t pid, const std::filesystem::path& hostExecutable, std::string* why) {
  auto exe = readLink("/proc/" + std::to_string(pid) + "/exe");
  if (!exe) {
    say(why, "cannot read the executable of process " + std::to_string(pid));
    return false;
  }
  std::error_code error;
  auto expected = std::filesystem::weakly_canonical(hostExecutable, error);
  if (error || *exe != expected.string()) {
    say(why, "process " + std::to_string(pid) + " runs " + *exe + ", not the host");
    return false;
  }
  return true;
}

}  // namespace

std::optional<PeerCredentials> peerCredentials(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials) {
    return std::nullopt;
  }
  return PeerCredentials{credentials.pid, credentials.uid, credentials.gid};
}

std::optional<uint64_t> processStartTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return std::nullopt;
  // The command name (field 2) may hold spaces and parentheses: fields after it follow the last ')'.
  auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  for (int index = 3; index <= 22; ++index) {
    if (!(fields >> field)) return std::nullopt;
  }
  char* end = nullptr;
  errno = 0;
  unsigned long long value = std::strtoull(field.c_str(), &end, 10);
  if (errno != 0 || end == field.c_str() || *end != '\0') return std::nullopt;
  return value;
}

uint64_t ticksSinceBoot() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  const auto hz = static_cast<uint64_t>(::sysconf(_SC_CLK_TCK));
  return static_cast<uint64_t>(now.tv_sec) * hz + static_cast<uint64_t>(now.tv_nsec) * hz / 1000000000u;
}

bool processRunsExecutable(pid_t pid, const std::filesystem::path& hostExecutable, uint64_t startTimeLimit,
                           std::string* why) {
  auto before = processStartTime(pid);
  if (!before) {
    say(why, "process " + std::to_string(pid) + " is gone");
    return false;
  }
  if (*before > startTimeLimit) {
    say(why, "process " + std::to_string(pid) + " started after the connection: its id was reused");
    return false;
  }
  if (!sameExecutable(pid, hostExecutable, why)) return false;
  auto after = processStartTime(pid);
  if (!after || *after != *before) {
    say(why, "process " + std::to_string(pid) + " changed while it was checked");
    return false;
  }
  return true;
}

bool peerRunsExecutable(int fd, const std::filesystem::path& hostExecutable, uint64_t acceptedAtTicks,
                        std::string* why) {
  auto credentials = peerCredentials(fd);
  if (!credentials || credentials->pid <= 0) {
    say(why, "no peer credentials");
    return false;
  }
  const pid_t pid = credentials->pid;
  int pidfd = -1;
  socklen_t size = sizeof pidfd;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &size) != 0) pidfd = -1;
  bool ok = processRunsExecutable(pid, hostExecutable, acceptedAtTicks, why);
  if (ok && pidfd >= 0) {
    // The pidfd names the connecting process itself; while it still shows the same id, that id has
    // not been handed to another process, so the executable read above was the peer's.
    auto current = pidOfPidfd(pidfd);
    if (!current || *current != pid) {
      say(why, "process " + std::to_string(pid) + " ended while it was checked");
      ok = false;
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  return ok;
}

bool serverRunsAs(int fd, uid_t uid, std::string* why) {
  auto credentials = peerCredentials(fd);
  if (!credentials) {
    say(why, "no peer credentials");
    return false;
  }
  if (credentials->uid != uid) {
    say(why, "the server runs as user " + std::to_string(credentials->uid) + ", not " + std::to_string(uid));
    return false;
  }
  return true;
}

}  // namespace oq::link
