#include "filter/flow_platform.h"

#include "link/peer.h"
#include "proc/process_user.h"

namespace oq::filter {

std::optional<uid_t> FlowPlatform::processUser(const ProcessRef& process) {
  auto user = proc::processUser(process.pid);
  // Read after the user: the same start time means the user read was this process's.
  auto started = link::processStartTime(process.pid);
  if (!user || !started || *started != process.startTime) return std::nullopt;
  return user;
}

}  // namespace oq::filter
