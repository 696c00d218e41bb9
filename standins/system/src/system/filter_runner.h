#pragma once
// Runs the filter daemon while the filter is enabled: starts it, stops it (terminate, then kill
// after a grace period) and starts it again when it ends on its own. A daemon that ended on its
// own counts as failing until a later start has stayed up for a few seconds.

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "log/log.h"

namespace oq::system {

class FilterRunner {
 public:
  // How long a start must stay up before an earlier failure is forgotten.
  static constexpr std::chrono::seconds kSettled{3};

  explicit FilterRunner(std::vector<std::string> command,
                        std::chrono::milliseconds grace = std::chrono::milliseconds(5000));
  ~FilterRunner();

  // Starts or stops the daemon to match `enabled`.
  void apply(bool enabled);
  // Notices a daemon that ended and, while enabled, starts it again (at most once a second).
  void check();
  // Restarts a running daemon whose program was replaced since it started (its executable, or a
  // library of the program it loaded). True when it did.
  bool restartIfReplaced();
  bool running();
  pid_t pid();
  // The exit status of the last run that ended on its own (128 + the signal for a killed one),
  // while no run since has stayed up for kSettled; absent otherwise.
  std::optional<int> failure();
  // The program the daemon runs.
  const std::string& program() const { return command_.front(); }

 private:
  void startLocked();
  void stopLocked();
  // Whether the running daemon's program or one of the program's own libraries is no longer the
  // file installed under its name.
  bool replacedLocked();

  Log log_{"com.corvane.ostrelquillan", "system"};
  std::vector<std::string> command_;
  std::chrono::milliseconds grace_;
  std::mutex mutex_;
  bool enabled_ = false;
  pid_t pid_ = -1;
  std::chrono::steady_clock::time_point startedAt_{};
  std::optional<int> failure_;
};

}  // namespace oq::system
