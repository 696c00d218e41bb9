#pragma once
// Work that may crash or hang when a fault is back, run in a forked child so that the test program
// itself survives to report it (plain C++, header only). Fork only while the test runs no threads.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

namespace oq::test {

// The child's exit status, 128 + the signal that ended it, or -1 when it had not finished after
// `millis` (it is killed then).
inline int waitForChild(pid_t pid, int millis) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs `work` in a child process and gives what waitForChild gives; `work`'s result is the exit
// status.
inline int runInChild(const std::function<int()>& work, int millis = 5000) {
  const pid_t pid = ::fork();
  if (pid < 0) return -2;
  if (pid == 0) ::_exit(work());
  return waitForChild(pid, millis);
}

}  // namespace oq::test
