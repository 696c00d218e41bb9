#include "link/daemon.h"

#include <signal.h>

namespace oq::link {

namespace {

std::atomic<bool> stopRequested{false};

void onSignal(int) { stopRequested = true; }

}  // namespace

std::filesystem::path executableFolder() {
  std::error_code error;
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

bool readOptions(int argc, char** argv, const std::map<std::string, std::string*>& values) {
  for (int i = 1; i < argc; i += 2) {
    auto it = values.find(argv[i]);
    if (it == values.end() || i + 1 >= argc) return false;
    *it->second = argv[i + 1];
  }
  return true;
}

}  // namespace oq::link
