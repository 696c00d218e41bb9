/*
 * Finds the first "Uid:" line of a process's /proc status file and returns its second number as
 * the user.
 */
#include "proc/process_user.h"

#include <fstream>
#include <sstream>

namespace oq::proc {

std::optional<uid_t> processUser(pid_t pid, const std::string& procRoot) {
  std::ifstream in(procRoot + "/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Uid:", 0) != 0) continue;
    std::istringstream fields(line.substr(4));
    uint64_t real = 0;
    uint64_t effective = 0;
    // Values above UINT32_MAX are refused rather than truncated by the cast.
    if (!(fields >> real >> effective) || effective > UINT32_MAX) return std::nullopt;
    return static_cast<uid_t>(effective);
  }
  return std::nullopt;
}

}  // namespace oq::proc
