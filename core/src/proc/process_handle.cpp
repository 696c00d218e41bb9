#include "proc/process_handle.h"

#include <poll.h>
#include <unistd.h>
// This version of the C library declares the pidfd calls without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

#include <utility>

namespace oq::proc {

std::optional<ProcessHandle> ProcessHandle::open(int pid) {
  if (pid <= 0) return std::nullopt;
  const int fd = ::pidfd_open(pid, 0);
  if (fd < 0) return std::nullopt;
  return ProcessHandle(pid, fd);
}

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : pid_(other.pid_), fd_(std::exchange(other.fd_, -1)) {}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    pid_ = other.pid_;
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ProcessHandle::~ProcessHandle() {
  if (fd_ >= 0) ::close(fd_);
}

bool ProcessHandle::isRunning() const {
  if (fd_ < 0) return false;
  // A pidfd becomes readable when its process ends.
  pollfd ended{fd_, POLLIN, 0};
  return ::poll(&ended, 1, 0) == 0;
}

bool ProcessHandle::signal(int number) const {
  return fd_ >= 0 && ::pidfd_send_signal(fd_, number, nullptr, 0) == 0;
}

}  // namespace oq::proc
