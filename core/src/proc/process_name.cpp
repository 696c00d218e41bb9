/*
 * Builds a process's display name from the base name of its exe link, or from its stat command
 * name when the link cannot be read, and cleans it for showing and for one CSV field.
 */
#include "proc/process_name.h"

#include <algorithm>

#include "proc/process_info.h"
#include "proc/process_stat.h"
#include "text/utf8.h"

namespace oq::proc {

std::string cleanProcessName(std::string_view raw) {
  std::string clean = text::withoutHiddenControls(raw);
  std::replace(clean.begin(), clean.end(), ',', '_');
  // "name.pid" must never read as a connection row, which needs one of these words and "<->".
  const std::string_view word = std::string_view(clean).substr(0, 4);
  if (word == "tcp4" || word == "tcp6" || word == "udp4" || word == "udp6") {
    // The search restarts at the replaced position, which now holds "_", so it moves on to the
    // next arrow.
    for (size_t arrow = clean.find("<->"); arrow != std::string::npos; arrow = clean.find("<->", arrow)) {
      clean[arrow] = '_';
    }
  }
  return clean;
}

std::string processNameOf(std::string_view executable, std::string_view command) {
  const size_t slash = executable.rfind('/');
  // "/usr/bin/foo" becomes "foo"; a link ending in "/" leaves nothing and falls back to the
  // command name.
  if (slash != std::string_view::npos) executable.remove_prefix(slash + 1);
  return cleanProcessName(executable.empty() ? command : executable);
}

std::string processName(int pid, const std::string& procRoot) {
  const std::string executable = executableLink(pid, procRoot);
  if (!executable.empty()) return processNameOf(executable, {});
  auto stat = readProcessStat(pid, procRoot);
  return stat ? processNameOf({}, stat->command) : std::string();
}

}  // namespace oq::proc
