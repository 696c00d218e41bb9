/*
 * Gives a daemon its executable's folder and a stop flag that termination signals set.
 */
#include "link/daemon.h"

#include <signal.h>

namespace oq::link {

namespace {

std::atomic<bool> stopRequested{false};

// The handler only stores to an atomic flag.
void onSignal(int) { stopRequested = true; }

}  // namespace

std::filesystem::path executableFolder() {
  std::error_code error;
  // /proc/self/exe is the Linux link to the running binary.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path(".") : exe.parent_path();
}

const std::atomic<bool>& stopOnSignals() {
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return stopRequested;
}

}  // namespace oq::link
