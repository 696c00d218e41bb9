#pragma once
// Runs the filter daemon while the filter is enabled: starts it, stops it (terminate, then kill
// after a grace period) and starts it again when it ends on its own.

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "log/log.h"

namespace oq::system {

class FilterRunner {
 public:
  explicit FilterRunner(std::vector<std::string> command,
                        std::chrono::milliseconds grace = std::chrono::milliseconds(5000));
  ~FilterRunner();

  // Starts or stops the daemon to match `enabled`.
  void apply(bool enabled);
  // Notices a daemon that ended and, while enabled, starts it again (at most once a second).
  void check();
  bool running();
  pid_t pid();

 private:
  void startLocked();
  void stopLocked();

  Log log_{"com.corvane.ostrelquillan", "system"};
  std::vector<std::string> command_;
  std::chrono::milliseconds grace_;
  std::mutex mutex_;
  bool enabled_ = false;
  pid_t pid_ = -1;
  std::chrono::steady_clock::time_point startedAt_{};
};

}  // namespace oq::system
