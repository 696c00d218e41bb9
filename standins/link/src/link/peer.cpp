/*
 * Decides whether the process at the other end of a Unix-domain socket is the installed host, and
 * pins it with a pidfd so the check can be repeated later. ofSocket takes the kernel's pidfd for
 * the connection when it can; otherwise ofProcess opens one for the peer's id and refuses a
 * process that started after the connection was accepted. Both end in stillRunsHost, which
 * compares mount namespace and executable by device and inode. serverRunsAs is the client's check
 * of whom it connected to.
 */
#include "link/peer.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "proc/process_stat.h"

#ifndef SO_PEERPIDFD
// Used only when the system headers lack the option name; where the kernel does not know it,
// getsockopt fails and ofSocket falls back to ofProcess.
#define SO_PEERPIDFD 77
#endif

namespace oq::link {

namespace {

// Always returns false, so a failing check can end with `return say(...)`; a null `why` just drops
// the text.
bool say(std::string* why, std::string text) {
  if (why != nullptr) *why = std::move(text);
  return false;
}

std::string processText(pid_t pid) { return "process " + std::to_string(pid); }

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool statOf(const std::string& path, struct stat& info, std::string* why) {
  if (::stat(path.c_str(), &info) == 0) return true;
  return say(why, "cannot inspect " + path + ": " + std::strerror(errno));
}

bool alive(const proc::ProcessHandle& process, std::string* why) {
  return process.isRunning() || say(why, processText(process.pid()) + " has ended");
}

}  // namespace

// A short result size counts as failure, so the fields returned were all filled in by the kernel.
std::optional<PeerCredentials> peerCredentials(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials) {
    return std::nullopt;
  }
  return PeerCredentials{credentials.pid, credentials.uid, credentials.gid};
}

// Scales boot time to clock ticks: with 100 ticks a second, 50 s and 500000000 ns give 50 * 100 +
// 500000000 * 100 / 1000000000 = 5050.
uint64_t ticksSinceBoot() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  const auto hz = static_cast<uint64_t>(::sysconf(_SC_CLK_TCK));
  return static_cast<uint64_t>(now.tv_sec) * hz + static_cast<uint64_t>(now.tv_nsec) * hz / 1000000000u;
}

std::optional<Peer> Peer::ofSocket(int fd, const std::filesystem::path& hostExecutable, uint64_t acceptedAtTicks,
                                   std::string* why, bool* otherProgram) {
  auto credentials = peerCredentials(fd);
  if (!credentials || credentials->pid <= 0) {
    say(why, "no peer credentials");
    return std::nullopt;
  }
  int pidfd = -1;
  socklen_t size = sizeof pidfd;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &size) != 0 || pidfd < 0) {
    return ofProcess(*credentials, hostExecutable, acceptedAtTicks, why, otherProgram);
  }
  // No start-time check here: the pidfd came from the kernel for this very connection, so it
  // cannot name a later process that reused the id.
  Peer peer(*credentials, proc::ProcessHandle::adopt(credentials->pid, pidfd), hostExecutable);
  if (!peer.stillRunsHost(why, otherProgram)) return std::nullopt;
  return peer;
}

std::optional<Peer> Peer::ofProcess(const PeerCredentials& credentials, const std::filesystem::path& hostExecutable,
                                    uint64_t startTimeLimit, std::string* why, bool* otherProgram) {
  const pid_t pid = credentials.pid;
  auto process = proc::ProcessHandle::open(pid);
  if (!process) {
    say(why, "cannot hold on to " + processText(pid) + ": " + std::strerror(errno));
    return std::nullopt;
  }
  Peer peer(credentials, std::move(*process), hostExecutable);
  // The pidfd holds whichever process has the id now; it is the peer only if it is older than the
  // connection. The check after it confirms that the start time read was that process's.
  auto started = proc::processStartTime(pid);
  if (!started) {
    say(why, "cannot read the start time of " + processText(pid));
    return std::nullopt;
  }
  // Example: with the connection accepted at tick 5050, a process that started at 5000 passes and
  // one that started at 5100 is refused.
  if (*started > startTimeLimit) {
    say(why, processText(pid) + " started after the connection: its id was reused");
    return std::nullopt;
  }
  if (!peer.stillRunsHost(why, otherProgram)) return std::nullopt;
  return peer;
}

bool Peer::stillRunsHost(std::string* why, bool* otherProgram) const {
  const pid_t pid = credentials_.pid;
  const std::string proc = "/proc/" + std::to_string(pid);
  // The namespace is compared before the executable, so a process in another mount namespace is
  // refused without `otherProgram` being set; that flag is set only on an executable mismatch.
  if (!alive(process_, why)) return false;
  struct stat theirs {}, ours {}, running {}, installed {};
  if (!statOf(proc + "/ns/mnt", theirs, why) || !statOf("/proc/self/ns/mnt", ours, why)) return false;
  if (!sameFile(theirs, ours)) return say(why, processText(pid) + " runs in another mount namespace");
  if (!statOf(proc + "/exe", running, why) || !statOf(hostExecutable_.string(), installed, why)) return false;
  if (!sameFile(running, installed)) {
    if (otherProgram != nullptr) *otherProgram = true;
    std::error_code error;
    const auto path = std::filesystem::read_symlink(proc + "/exe", error);
    return say(why, processText(pid) + " runs " + (error ? std::string("another program") : path.string()) +
                        ", not the installed host " + hostExecutable_.string());
  }
  // Still the same process after the reads: what they saw was its own.
  return alive(process_, why);
}

bool serverRunsAs(int fd, uid_t uid, std::string* why) {
  auto credentials = peerCredentials(fd);
  if (!credentials) return say(why, "no peer credentials");
  if (credentials->uid != uid) {
    return say(why, "the server runs as user " + std::to_string(credentials->uid) + ", not " + std::to_string(uid));
  }
  return true;
}

}  // namespace oq::link
