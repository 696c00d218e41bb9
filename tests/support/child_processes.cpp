/*
 * Starts test programs with posix_spawnp and collects how they end. runProgram and runForOutput
 * wait for the end, while Children keeps the pids it started so its destructor can kill and reap
 * whatever is left. waitForChild and runInChild bound a wait by polling waitpid every 5 ms. Every
 * spawn goes through spawnWith; runForOutput hands it pipe write ends and drains both read ends
 * with poll. ensureRuntimeFolder sets XDG_RUNTIME_DIR once per process, to a temporary folder that
 * only the creating process removes.
 */
#include "child_processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

extern char** environ;

namespace oq::test {

namespace {

// Starts the program; with `out` and `err` given, its input is /dev/null and its output streams go
// to those descriptors.
pid_t spawnWith(const Spawn& spawn, int out = -1, int err = -1) {
  // argv is copied because posix_spawnp takes non-const char pointers. The pointers point into
  // this copy, so the copy must live until the spawn call returns.
  std::vector<std::string> argv = spawn.argv;
  if (argv.empty()) return -1;
  std::vector<char*> pointers;
  for (std::string& argument : argv) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!spawn.folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, spawn.folder.c_str());
  if (spawn.quiet) posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // Only runForOutput passes both descriptors. File actions run in order, so when quiet is also
  // set, this dup2 replaces the /dev/null opened on standard output. dup2 copies do not inherit
  // close-on-exec, so the program keeps only its standard streams.
  if (out >= 0 && err >= 0) {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
  }
  pid_t pid = -1;
  const int result = ::posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return result == 0 ? pid : -1;
}

}  // namespace

pid_t spawnProgram(const Spawn& spawn) { return spawnWith(spawn); }

ProgramOutput runForOutput(const Spawn& spawn) {
  ProgramOutput run;
  int out[2], err[2];
  // On failure, run keeps status -1 and empty texts.
  if (::pipe2(out, O_CLOEXEC) != 0) return run;
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return run;
  }
  // The parent closes its write ends at once, or read would never see end of file. If the spawn
  // failed, both reads then return 0 and the loop ends straight away, leaving status at -1.
  const pid_t pid = spawnWith(spawn, out[1], err[1]);
  ::close(out[1]);
  ::close(err[1]);
  // Both streams at once, so that a program filling one pipe never waits on the other.
  pollfd streams[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* texts[2] = {&run.out, &run.err};
  // Runs until both streams have reached end of file or failed, or poll itself fails.
  for (int open = 2; open > 0 && ::poll(streams, 2, -1) >= 0;) {
    for (int i = 0; i < 2; ++i) {
      // Closed streams have fd -1, which poll ignores. After the writer closes, revents is
      // non-zero, the read returns 0, and the stream is closed.
      if (streams[i].fd < 0 || streams[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(streams[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        texts[i]->append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(streams[i].fd);
        streams[i].fd = -1;
        --open;
      }
    }
  }
  // Only streams left open because poll failed remain here.
  for (const pollfd& stream : streams) {
    if (stream.fd >= 0) ::close(stream.fd);
  }
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid) {
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return run;
}

int runProgram(const Spawn& spawn) {
  const pid_t pid = spawnProgram(spawn);
  int status = 0;
  // Unlike runForOutput, a death by signal gives -1 here, the same as a failed start.
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int waitForChild(pid_t child, int millis) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    // After SIGKILL, the blocking waitpid reaps the child so no zombie is left.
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
  // _exit skips static destructors and stdio flushing in the child's copy of the parent. Only the
  // low 8 bits of work's result survive as the exit status.
  if (child == 0) ::_exit(work());
  return waitForChild(child, millis);
}

Children::~Children() {
  // Pids already reaped by endingSignal were erased, so only unreaped children are killed here.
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
    // On timeout the child is neither killed nor erased, so the destructor still kills and reaps
    // it.
    if (std::chrono::steady_clock::now() > until) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Reaped, so it is dropped from running_; otherwise the destructor could signal a pid that has
  // since been reused.
  std::erase(running_, child);
  return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
}

namespace {

// A folder of this test program's own, removed at its end by the process that made it (a forked
// child that exits normally leaves it alone).
struct OwnRuntimeFolder {
  OwnRuntimeFolder() {
    // mkdtemp replaces the X's in place and creates the folder with mode 0700. On failure, path
    // stays empty.
    std::string pattern = (std::filesystem::temp_directory_path() / "oq-runtime-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~OwnRuntimeFolder() {
    std::error_code ignored;
    // maker is recorded at construction, so a forked child that runs static destructors sees a
    // different pid and leaves the folder alone.
    if (!path.empty() && ::getpid() == maker) std::filesystem::remove_all(path, ignored);
  }
  OwnRuntimeFolder(const OwnRuntimeFolder&) = delete;
  OwnRuntimeFolder& operator=(const OwnRuntimeFolder&) = delete;
  std::string path;
  pid_t maker = ::getpid();
};

}  // namespace

std::string ensureRuntimeFolder() {
  // A non-empty value already set wins, and no folder is made.
  if (const char* set = std::getenv("XDG_RUNTIME_DIR"); set != nullptr && *set != '\0') return set;
  // Built on the first call that finds the variable unset. After setenv, later calls return at the
  // check above.
  static const OwnRuntimeFolder folder;
  if (!folder.path.empty()) ::setenv("XDG_RUNTIME_DIR", folder.path.c_str(), 1);
  return folder.path;
}

std::optional<int64_t> peakResidentBytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    long long kib = 0;
    // VmHWM is given in KiB; for example, "VmHWM: 2048 kB" gives 2097152 bytes. Lines with other
    // keys fail the literal match and are skipped.
    if (std::sscanf(line.c_str(), "VmHWM: %lld kB", &kib) == 1) return int64_t{kib} * 1024;
  }
  return std::nullopt;
}

}  // namespace oq::test
