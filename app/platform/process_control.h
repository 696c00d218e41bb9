#pragma once
// Ending an application's processes (quit or kill) and showing its program in the file manager.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/process_ending.h"
#include "platform/services.h"

class QObject;

namespace oq {

class ProcessControl {
 public:
  virtual ~ProcessControl() = default;

  // Which of the processes last seen for `row` run its program and how each is to be ended. Reads
  // the system before it returns.
  virtual EndPlan planEnd(const std::vector<int>& pids, const std::string& row) = 0;

  struct Ended {
    int signalled = 0;  // direct processes the signal was delivered to
    // How the administrator's part went; absent when the plan needed none, or when its script
    // could not be written safely (then nothing ran as root).
    std::optional<AdminOutcome> outcome;
  };
  // Sends SIGKILL when `hard`, else SIGTERM, to the plan's direct processes, then ends its
  // administrator processes through the system's authorisation prompt.
  virtual void end(const EndPlan& plan, const std::string& row, bool hard, std::function<void(Ended)> done,
                   QObject* context = nullptr) = 0;

  // Shows the file, selected, in the file manager; onError when no file manager could be asked.
  virtual void reveal(const std::string& path, std::function<void()> done, ErrorCallback onError,
                      QObject* context = nullptr) = 0;

  // A process's executable, absent when it cannot be known.
  virtual std::optional<std::string> pathOf(int pid) = 0;
};

}  // namespace oq
