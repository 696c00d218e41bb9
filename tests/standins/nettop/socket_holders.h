#pragma once
// Child processes that hold sockets for the owner tests: each is forked from the test (so it
// holds every socket the test held then, at the same descriptors) and then obeys orders over a
// pipe. Plain POSIX after the fork: the child runs no test code.

#include <fcntl.h>
#include <signal.h>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"
#include "proc/socket_owners.h"

namespace oq::test {

// Makes this process another user's, as a process that user started would be: its groups and ids,
// and inspectable (dumpable) as such processes are.
inline bool becomeUser(uid_t user) {
  const gid_t group = static_cast<gid_t>(user);
  return ::setgroups(0, nullptr) == 0 && ::setresgid(group, group, group) == 0 &&
         ::setresuid(user, user, user) == 0 && ::prctl(PR_SET_DUMPABLE, 1) == 0;
}

class SocketHolder {
 public:
  SocketHolder() {
    int orders[2], answers[2];
    if (::pipe2(orders, O_CLOEXEC) != 0 || ::pipe2(answers, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(orders[1]);
      ::close(answers[0]);
      serve(orders[0], answers[1]);
    }
    ::close(orders[0]);
    ::close(answers[1]);
    orders_ = orders[1];
    answers_ = answers[0];
  }
  ~SocketHolder() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (orders_ >= 0) ::close(orders_);
    if (answers_ >= 0) ::close(answers_);
  }
  SocketHolder(const SocketHolder&) = delete;
  SocketHolder& operator=(const SocketHolder&) = delete;

  pid_t pid() const { return pid_; }

  // Closes one of its sockets, picked by `which` among them in descriptor order.
  bool closeSocket(int which) { return order('c', which); }
  // Opens connections of its own, both ends.
  bool openConnections(int count) { return order('o', count); }
  // Becomes another user (and stays inspectable, as a process started by that user is).
  bool becomeUser(uid_t user) { return order('u', static_cast<int>(user)); }
  // Runs /bin/sleep in its place, keeping every other socket open across the exec. Returns once
  // sleep sleeps: the exec has closed what it closes by then.
  bool execSleep() {
    if (!order('x', 0)) return false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const std::string syscall = "/proc/" + std::to_string(pid_) + "/syscall";
    while (std::chrono::steady_clock::now() < until) {
      std::ifstream in(syscall);
      int number = -1;
      in >> number;
      if (number == SYS_clock_nanosleep || number == SYS_nanosleep) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

 private:
  bool order(char command, int value) {
    char message[1 + sizeof value];
    message[0] = command;
    std::memcpy(message + 1, &value, sizeof value);
    char answer = 0;
    return ::write(orders_, message, sizeof message) == static_cast<ssize_t>(sizeof message) &&
           ::read(answers_, &answer, 1) == 1 && answer == 'k';
  }

  static std::vector<int> ownSockets() {
    std::vector<int> fds;
    const int folder = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    proc::forEachSocketDescriptor(folder, nullptr, [&](int fd, uint64_t) {
      if (fd != folder) fds.push_back(fd);
      return true;
    });
    ::close(folder);
    std::sort(fds.begin(), fds.end());
    return fds;
  }

  [[noreturn]] static void serve(int orders, int answers) {
    static std::vector<LoopbackPair> own;
    char message[1 + sizeof(int)];
    while (::read(orders, message, sizeof message) == static_cast<ssize_t>(sizeof message)) {
      int value = 0;
      std::memcpy(&value, message + 1, sizeof value);
      bool ok = true;
      switch (message[0]) {
        case 'c': {
          const std::vector<int> fds = ownSockets();
          if (!fds.empty()) ::close(fds[static_cast<size_t>(value) % fds.size()]);
          break;
        }
        case 'o':
          try {
            for (auto& pair : openLoopbackPairs(static_cast<size_t>(value))) own.push_back(std::move(pair));
          } catch (...) {
            ok = false;
          }
          break;
        case 'u':
          ok = test::becomeUser(static_cast<uid_t>(value));
          break;
        case 'x': {
          const std::vector<int> fds = ownSockets();
          for (size_t i = 0; i < fds.size(); i += 2) ::dup(fds[i]);  // a duplicate survives the exec
          (void)!::write(answers, "k", 1);
          ::execl("/bin/sleep", "sleep", "1000", static_cast<char*>(nullptr));
          ::_exit(127);
        }
        default:
          ok = false;
      }
      if (::write(answers, ok ? "k" : "n", 1) != 1) break;
    }
    ::_exit(0);
  }

  pid_t pid_ = -1;
  int orders_ = -1;
  int answers_ = -1;
};

}  // namespace oq::test
