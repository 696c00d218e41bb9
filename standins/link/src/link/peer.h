#pragma once
// Peer checks on the link, in place of a code-signing requirement: a server accepts only a process
// that runs the installed host executable in the server's own mount namespace, and holds on to that
// very process, so that it can check it again before every request that changes something. What an
// accepted peer may do is decided by its user (see the servers). The host talks only to a server
// that runs as root.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "proc/process_handle.h"

namespace oq::link {

struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

// The kernel's record of who connected (SO_PEERCRED).
std::optional<PeerCredentials> peerCredentials(int fd);

// Clock ticks since boot now, on the clock of proc::processStartTime.
uint64_t ticksSinceBoot();

// The process on the other end of a connection, pinned by a pidfd: a reused process id never
// passes for it.
class Peer {
 public:
  // Checks the process that connected `fd`, which was accepted at `acceptedAtTicks`. The process is
  // the one the kernel names for the connection (SO_PEERPIDFD) where the kernel can, else the one
  // that holds the connector's id now, which must have started before the connection was accepted.
  // On refusal, `why` says what failed, and `otherProgram` (when given) is set when the process runs
  // a program other than the installed host.
  static std::optional<Peer> ofSocket(int fd, const std::filesystem::path& hostExecutable, uint64_t acceptedAtTicks,
                                      std::string* why, bool* otherProgram = nullptr);
  // The same check for a process known by its credentials; it must have started by `startTimeLimit`.
  static std::optional<Peer> ofProcess(const PeerCredentials& credentials, const std::filesystem::path& hostExecutable,
                                       uint64_t startTimeLimit, std::string* why, bool* otherProgram = nullptr);

  // Whether the process still lives, still runs in this process's mount namespace, and still runs
  // the installed host: its executable (/proc/PID/exe) is the same file, by device and inode, as
  // the host executable's path names now. A path alone would not do: a user may mount another
  // program over it in a mount namespace of their own.
  bool stillRunsHost(std::string* why, bool* otherProgram = nullptr) const;

  pid_t pid() const { return credentials_.pid; }
  uid_t uid() const { return credentials_.uid; }

 private:
  Peer(const PeerCredentials& credentials, proc::ProcessHandle process, std::filesystem::path hostExecutable)
      : credentials_(credentials), process_(std::move(process)), hostExecutable_(std::move(hostExecutable)) {}

  PeerCredentials credentials_;
  proc::ProcessHandle process_;
  std::filesystem::path hostExecutable_;
};

// Whether the server on the other end runs as `uid` (root for the real filter).
bool serverRunsAs(int fd, uid_t uid, std::string* why);

}  // namespace oq::link
