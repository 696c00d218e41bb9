#pragma once
// A handle on one process (a pidfd): a signal sent through it reaches that very process or
// nobody, never a later process that was given the same id after it ended.

#include <optional>

namespace oq::proc {

class ProcessHandle {
 public:
  // Absent when the process is gone (or the kernel has no pidfds).
  static std::optional<ProcessHandle> open(int pid);
  // Takes over a pidfd of `pid` that came from elsewhere (the kernel's SO_PEERPIDFD of a socket).
  static ProcessHandle adopt(int pid, int fd) { return ProcessHandle(pid, fd); }

  ProcessHandle(ProcessHandle&& other) noexcept;
  ProcessHandle& operator=(ProcessHandle&& other) noexcept;
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;
  ~ProcessHandle();

  int pid() const { return pid_; }
  // False once the process has ended (also while it waits, a zombie, for its parent).
  bool isRunning() const;
  // True when the kernel delivered the signal.
  bool signal(int number) const;

 private:
  ProcessHandle(int pid, int fd) : pid_(pid), fd_(fd) {}
  int pid_ = 0;
  int fd_ = -1;
};

}  // namespace oq::proc
