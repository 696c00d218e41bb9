#include "proc/process_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <string_view>

#include "proc/process_stat.h"

namespace oq::proc {
namespace {

std::string processFolder(int pid, const std::string& procRoot) { return procRoot + "/" + std::to_string(pid); }

// A status file is a few kilobytes.
constexpr size_t kMaxStatusSize = 64 * 1024;

}  // namespace

std::string executableLink(int pid, const std::string& procRoot) {
  char buffer[4096];
  const std::string link = processFolder(pid, procRoot) + "/exe";
  const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) return {};
  std::string target(buffer, static_cast<size_t>(length));
  constexpr std::string_view deleted = " (deleted)";
  if (target.ends_with(deleted)) target.resize(target.size() - deleted.size());
  return target;
}

std::optional<std::string> executablePath(int pid, const std::string& procRoot) {
  std::string path = executableLink(pid, procRoot);
  if (!path.empty()) return path;
  std::ifstream in(processFolder(pid, procRoot) + "/cmdline", std::ios::binary);
  std::string first;
  std::getline(in, first, '\0');
  if (first.size() > 1 && first.front() == '/') return first;
  return std::nullopt;
}

long statusUid(std::string_view status, int which) {
  // "Uid:" then the real, effective, saved and file-system ids, separated by tabs.
  size_t at = status.starts_with("Uid:") ? 0 : status.find("\nUid:");
  if (at == std::string_view::npos) return -1;
  std::string_view rest = status.substr(at + (status[at] == '\n' ? 5 : 4));
  rest = rest.substr(0, rest.find('\n'));
  long uid = -1;
  for (int field = 0; field <= which; ++field) {
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), uid);
    const bool complete = end == rest.data() + rest.size() || *end == '\t' || *end == ' ';
    if (error != std::errc() || !complete || uid < 0) return -1;
    rest.remove_prefix(static_cast<size_t>(end - rest.data()));
  }
  return uid;
}

long realUid(int pid, const std::string& procRoot) {
  std::string status;
  const std::string path = processFolder(pid, procRoot) + "/status";
  if (!readProcFile(AT_FDCWD, path.c_str(), status, kMaxStatusSize)) return -1;
  return statusUid(status, 0);
}

long effectiveUidAt(int processFolder) {
  // The kernel makes the effective user the owner of the folder, whether or not the process may
  // be dumped (which decides who owns the files in it): a stat spares formatting the status file.
  struct stat folder {};
  if (::fstat(processFolder, &folder) != 0) return -1;
  return static_cast<long>(folder.st_uid);
}

}  // namespace oq::proc
