#pragma once
// A process's line in /proc/PID/stat, read as the kernel writes it: the command name sits between
// the first "(" and the last ")" and may hold any byte but NUL (spaces, parentheses, line breaks),
// so the fields after it are counted from that last ")".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace oq::proc {

struct ProcessStat {
  std::string command;     // the kernel's command name (comm), raw bytes
  char state = '?';        // R, S, D, … ; Z for a process that ended and was not yet reaped
  uint64_t startTime = 0;  // clock ticks after boot (field 22)

  // Whether the process has ended (it holds no files any more).
  bool ended() const { return state == 'Z' || state == 'X' || state == 'x'; }
};

// Parses the whole text of a stat file; absent when it is not one.
std::optional<ProcessStat> parseProcessStat(std::string_view text);

// Reads and parses /proc/PID/stat; absent when the process is gone or the file cannot be read.
// `procRoot` is for tests.
std::optional<ProcessStat> readProcessStat(int pid, const std::string& procRoot = "/proc");

// The same through an open /proc/PID folder: the stat line of the very process the folder's other
// files were read from, even if its id has been given to another since.
std::optional<ProcessStat> readProcessStatAt(int processFolder);

// Reads a whole /proc file of at most `maxSize` bytes through an open folder (AT_FDCWD: `name`
// is a path) and appends it to `text`; false when it cannot be read, is empty or is larger.
bool readProcFile(int folder, const char* name, std::string& text, size_t maxSize);

// The process's start time in clock ticks after boot; tells a process apart from a later one that
// reuses its id.
std::optional<uint64_t> processStartTime(int pid, const std::string& procRoot = "/proc");

}  // namespace oq::proc
