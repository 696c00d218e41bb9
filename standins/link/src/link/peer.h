#pragma once
// Peer checks on the link, in place of a code-signing requirement: the filter accepts only the
// installed host executable, and the host talks only to a server that runs as root.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace oq::link {

struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

// The kernel's record of who connected (SO_PEERCRED).
std::optional<PeerCredentials> peerCredentials(int fd);

// Start time of a process in clock ticks after boot (field 22 of /proc/PID/stat).
std::optional<uint64_t> processStartTime(pid_t pid);

// Whether the process on the other end of a connected socket runs `hostExecutable`. The executable
// is read from /proc/PID/exe and compared with the canonical host path; the check is tied to the
// very process that connected (through a pidfd of the peer when the kernel offers one, else
// through its start time, which must predate `acceptedAtTicks` and not change meanwhile), so a
// reused process id cannot pass for the peer. On refusal, `why` says what failed.
bool peerRunsExecutable(int fd, const std::filesystem::path& hostExecutable, uint64_t acceptedAtTicks,
                        std::string* why);

// The part of the check that works on a known process id, for tests: `startTimeLimit` is the latest
// start time the peer may have.
bool processRunsExecutable(pid_t pid, const std::filesystem::path& hostExecutable, uint64_t startTimeLimit,
                           std::string* why);

// Clock ticks since boot now, on the clock of processStartTime.
uint64_t ticksSinceBoot();

// Whether the server on the other end runs as `uid` (root for the real filter).
bool serverRunsAs(int fd, uid_t uid, std::string* why);

}  // namespace oq::link
