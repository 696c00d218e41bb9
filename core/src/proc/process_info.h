#pragma once
// What is read about another process before it is signalled: its executable and its owner, from
// /proc. No tool runs; every reader gives an empty or absent answer when the process is gone.

#include <optional>
#include <string>
#include <string_view>

namespace oq::proc {

// The target of /proc/PID/exe, without the " (deleted)" the kernel appends once the file has been
// replaced or removed (a program upgraded while it runs). Empty when the link cannot be read: the
// process is gone, is a kernel thread, or belongs to someone this program may not inspect.
std::string executableLink(int pid, const std::string& procRoot = "/proc");

// The executable's path: the exe link; where that cannot be read, the first word of the command
// line when it is an absolute path. That word is only a guess (a process may write anything
// there), so whoever signals on it must check the exe link again with the rights to read it.
// Absent when neither gives a path.
std::optional<std::string> executablePath(int pid, const std::string& procRoot = "/proc");

// The real user id, from the "Uid:" line of /proc/PID/status; -1 when it cannot be read. The
// real id is the one the kernel's permission check for signals looks at on the receiving side
// (with the saved one): a set-user-id program started by a user stays that user's to end.
long realUid(int pid, const std::string& procRoot = "/proc");

// The effective user id, read through an open /proc/PID folder; -1 when it cannot be read. Once
// the process has ended the kernel names root, so a caller that needs the answer to be the
// process's reads it first and then something that fails for an ended process.
long effectiveUidAt(int processFolder);

// One user id from the text of a status file: `which` 0 for the real id, 1 for the effective,
// 2 the saved, 3 the file-system one; -1 when the "Uid:" line is missing or malformed.
long statusUid(std::string_view status, int which);

}  // namespace oq::proc
