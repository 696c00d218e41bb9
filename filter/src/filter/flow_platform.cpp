#include "filter/flow_platform.h"

#include "proc/process_info.h"
#include "proc/process_stat.h"

namespace oq::filter {

std::optional<uid_t> FlowPlatform::processUser(const ProcessRef& process) { return userOf(process); }

std::optional<uid_t> userOf(const ProcessRef& process) {
  const long user = proc::realUid(process.pid);
  // Read after the user: the same start time means the user read was this process's.
  auto started = proc::processStartTime(process.pid);
  if (user < 0 || !started || *started != process.startTime) return std::nullopt;
  return static_cast<uid_t>(user);
}

}  // namespace oq::filter
