/*
 * Keeps one child process of the filter program running while enabled, with every call serialized
 * by mutex_. apply switches the child on or off. check reaps a child that exited on its own,
 * records its status in failure_ and spawns it again. restartIfReplaced swaps a running child
 * whose executable or libraries changed on disk. The *Locked helpers expect mutex_ to be held
 * already.
 */
#include "system/filter_runner.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

extern char** environ;

namespace oq::system {

FilterRunner::FilterRunner(std::vector<std::string> command, std::chrono::milliseconds grace)
    : command_(std::move(command)), grace_(grace) {}

// Stopping on destruction means no child outlives the runner.
FilterRunner::~FilterRunner() { apply(false); }

void FilterRunner::apply(bool enabled) {
  std::lock_guard lock(mutex_);
  enabled_ = enabled;
  if (enabled && pid_ < 0) startLocked();
  if (!enabled && pid_ > 0) stopLocked();
  // Disabling forgets the failure, so a switched-off filter reports no error.
  if (!enabled) failure_.reset();
}

void FilterRunner::check() {
  std::lock_guard lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  if (pid_ > 0) {
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs; only the child's own pid means
    // it has ended and has been reaped.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      failure_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      log_.error("the filter ended on its own (status " + std::to_string(*failure_) + ")");
      pid_ = -1;
    } else if (failure_ && now - startedAt_ >= kSettled) {
      failure_.reset();
    }
  }
  // startedAt_ is set on every attempt, failed spawns included, so a new start is tried at most
  // once a second.
  if (enabled_ && pid_ < 0 && now - startedAt_ >= std::chrono::seconds(1)) startLocked();
}

bool FilterRunner::restartIfReplaced() {
  std::lock_guard lock(mutex_);
  if (pid_ <= 0 || !replacedLocked()) return false;
  log_.info("the filter's program was replaced; starting the new one");
  stopLocked();
  startLocked();
  return true;
}

std::optional<int> FilterRunner::failure() {
  std::lock_guard lock(mutex_);
  return failure_;
}

bool FilterRunner::replacedLocked() {
  const std::string proc = "/proc/" + std::to_string(pid_);
  struct stat running {}, installed {};
  // A program removed (not replaced) leaves nothing newer to start.
  if (::stat((proc + "/exe").c_str(), &running) != 0 || ::stat(program().c_str(), &installed) != 0) return false;
  // A different device or inode means the path now names another file put in place of the one the
  // child runs.
  if (running.st_dev != installed.st_dev || running.st_ino != installed.st_ino) return true;
  // A library of the program replaced on disk shows as a mapping of a deleted file.
  std::ifstream maps(proc + "/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find("/libostrelquillan-") != std::string::npos && line.ends_with(" (deleted)")) return true;
  }
  return false;
}

bool FilterRunner::running() {
  std::lock_guard lock(mutex_);
  return pid_ > 0;
}

pid_t FilterRunner::pid() {
  std::lock_guard lock(mutex_);
  return pid_;
}

void FilterRunner::startLocked() {
  std::vector<char*> args;
  for (const auto& arg : command_) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  startedAt_ = std::chrono::steady_clock::now();
  pid_t pid = -1;
  // posix_spawn, unlike posix_spawnp, does no PATH search, so the first command word must be a
  // path. The child inherits this process's environment.
  const int error = ::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (error != 0) {
    log_.error("cannot start the filter: " + std::string(std::strerror(error)));
    return;
  }
  pid_ = pid;
  log_.info("filter started");
}

void FilterRunner::stopLocked() {
  ::kill(pid_, SIGTERM);
  const auto until = std::chrono::steady_clock::now() + grace_;
  int status = 0;
  // Polls every 20 ms until the child is reaped or grace_ runs out. It then kills the child and
  // waits without WNOHANG.
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= until) {
      log_.error("the filter did not stop in time; killed");
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pid_ = -1;
  log_.info("filter stopped");
}

}  // namespace oq::system
