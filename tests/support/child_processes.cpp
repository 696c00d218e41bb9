#include "child_processes.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

extern char** environ;

namespace oq::test {

pid_t spawnProgram(const Spawn& spawn) {
  std::vector<std::string> argv = spawn.argv;
  if (argv.empty()) return -1;
  std::vector<char*> pointers;
  for (std::string& argument : argv) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!spawn.folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, spawn.folder.c_str());
  if (spawn.quiet) posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int result = ::posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return result == 0 ? pid : -1;
}

int runProgram(const Spawn& spawn) {
  const pid_t pid = spawnProgram(spawn);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int waitForChild(pid_t child, int millis) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int runInChild(const std::function<int()>& work, int millis) {
  const pid_t child = ::fork();
  if (child < 0) return -2;
  if (child == 0) ::_exit(work());
  return waitForChild(child, millis);
}

Children::~Children() {
  for (pid_t child : running_) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
}

pid_t Children::start(const Spawn& spawn) {
  const pid_t pid = spawnProgram(spawn);
  if (pid > 0) running_.push_back(pid);
  return pid;
}

int Children::endingSignal(pid_t child, int millis) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::erase(running_, child);
  return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
}

}  // namespace oq::test
