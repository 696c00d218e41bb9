#include "proc/process_info.h"

#include <unistd.h>

#include <charconv>
#include <fstream>
#include <string_view>

namespace oq::proc {
namespace {

std::string processFolder(int pid, const std::string& procRoot) { return procRoot + "/" + std::to_string(pid); }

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

long realUid(int pid, const std::string& procRoot) {
  std::ifstream in(processFolder(pid, procRoot) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("Uid:")) continue;
    std::string_view rest = std::string_view(line).substr(4);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    long uid = -1;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), uid);
    const bool complete = end == rest.data() + rest.size() || *end == '\t' || *end == ' ';
    return error == std::errc() && complete && uid >= 0 ? uid : -1;
  }
  return -1;
}

}  // namespace oq::proc
