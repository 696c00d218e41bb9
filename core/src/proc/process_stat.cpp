/*
 * Reads small /proc files and parses a process's stat line into its command name, state letter and
 * start time. readProcFile loads a file whole into a string under a size limit; parseProcessStat
 * takes that text; the path-based and folder-based readers join the two steps, and
 * processStartTime keeps only the start time.
 */
#include "proc/process_stat.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace oq::proc {

namespace {

// A stat line is a few hundred bytes; anything far longer is not one.
constexpr size_t kMaxStatSize = 64 * 1024;

}  // namespace

// Reads in 1 KiB chunks and appends to whatever text already holds; a read error or passing
// maxSize gives false.
bool readProcFile(int folder, const char* name, std::string& text, size_t maxSize) {
  const int fd = ::openat(folder, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[1024];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || text.size() + static_cast<size_t>(n) > maxSize) {
      ok = false;
      break;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  // An empty file also counts as a failure.
  return ok && !text.empty();
}

std::optional<ProcessStat> parseProcessStat(std::string_view text) {
  const size_t open = text.find('(');
  // The last ")" is used because the command name may itself contain parentheses.
  const size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  ProcessStat stat;
  stat.command = std::string(text.substr(open + 1, close - open - 1));
  // Fields 3 onwards, separated by single spaces; the start time is field 22.
  std::string_view rest = text.substr(close + 1);
  for (int field = 3; field <= 22; ++field) {
    // Each field must follow exactly one space; doubled spaces or a line that ends early give
    // nullopt.
    if (rest.empty() || rest.front() != ' ') return std::nullopt;
    rest.remove_prefix(1);
    // For the last field on the line, end is npos and the value runs to the end of the text.
    const size_t end = rest.find_first_of(" \n");
    const std::string_view value = rest.substr(0, end);
    if (value.empty()) return std::nullopt;
    // The state is the first character of field 3.
    if (field == 3) stat.state = value.front();
    if (field == 22) {
      // The start time must parse as a whole number with nothing after it.
      const auto [last, error] = std::from_chars(value.data(), value.data() + value.size(), stat.startTime);
      if (error != std::errc() || last != value.data() + value.size()) return std::nullopt;
      return stat;
    }
    rest.remove_prefix(value.size());
  }
  // Reached only if the loop ends without reaching field 22.
  return std::nullopt;
}

std::optional<ProcessStat> readProcessStat(int pid, const std::string& procRoot) {
  if (pid <= 0) return std::nullopt;
  std::string text;
  const std::string path = procRoot + "/" + std::to_string(pid) + "/stat";
  if (!readProcFile(AT_FDCWD, path.c_str(), text, kMaxStatSize)) return std::nullopt;
  return parseProcessStat(text);
}

// Opens "stat" relative to an already open process folder descriptor instead of building a path
// from the pid.
std::optional<ProcessStat> readProcessStatAt(int processFolder) {
  std::string text;
  if (!readProcFile(processFolder, "stat", text, kMaxStatSize)) return std::nullopt;
  return parseProcessStat(text);
}

std::optional<uint64_t> processStartTime(int pid, const std::string& procRoot) {
  auto stat = readProcessStat(pid, procRoot);
  if (!stat) return std::nullopt;
  return stat->startTime;
}

}  // namespace oq::proc
