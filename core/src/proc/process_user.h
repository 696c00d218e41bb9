#pragma once
// Whose a process is.

#include <sys/types.h>

#include <optional>
#include <string>

namespace oq::proc {

// The effective user of a process (the second number of the "Uid:" line of /proc/PID/status);
// absent when the process is gone or the line cannot be read. `procRoot` is for tests.
std::optional<uid_t> processUser(pid_t pid, const std::string& procRoot = "/proc");

}  // namespace oq::proc
