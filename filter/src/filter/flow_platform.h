#pragma once
// Where the provider's flows come from and where its verdicts go: the netfilter queue on a real
// machine, a fake in tests.

#include <sys/types.h>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "filter/flow.h"

namespace oq::filter {

class FlowPlatform {
 public:
  virtual ~FlowPlatform() = default;
  // The process that owns the flow's socket.
  virtual std::optional<ProcessRef> owner(const Flow& flow) = 0;
  // The process name (executable base name, else the kernel's command name).
  virtual std::optional<std::string> processName(const ProcessRef& process) = 0;
  // The user who runs the process (its real user, as for signals: a set-user-id program stays its
  // starter's); absent once it is gone. Read from /proc unless overridden.
  virtual std::optional<uid_t> processUser(const ProcessRef& process);
  // Ends the pause of a flow; callable from any thread.
  virtual void resumeFlow(const Flow& flow, Verdict verdict) = 0;
  // Seconds on a clock that does not jump (system uptime).
  virtual double uptime() = 0;
  // The vendor dictionary of the filter configuration, when there is one.
  virtual std::optional<nlohmann::json> vendorConfiguration() = 0;
};

// The user who runs the process (its real user); absent once it is gone or its id names another.
std::optional<uid_t> userOf(const ProcessRef& process);

}  // namespace oq::filter
