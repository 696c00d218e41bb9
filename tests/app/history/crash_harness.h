#pragma once
// Runs the crash child, kills it with SIGKILL at a random moment, and hands back the save numbers
// it reported before it died.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace oq::testing {

struct CrashRound {
  bool becameReady = false;
  std::vector<long long> confirmed;  // complete lines only
};

inline CrashRound runAndKill(const std::string& child, const std::string& mode, const std::string& path,
                             std::mt19937& random) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::execl(child.c_str(), child.c_str(), mode.c_str(), path.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);

  std::string output;
  auto readSome = [&](int timeoutMs) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) return false;
    output.append(buffer, static_cast<size_t>(n));
    return true;
  };
  // Mostly kill while it saves; now and then while it opens its file.
  if (std::uniform_int_distribution<int>(0, 9)(random) != 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (output.find("ready\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      if (!readSome(100) && ::waitpid(pid, nullptr, WNOHANG) != 0) break;
    }
  }
  std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 15'000)(random)));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  while (readSome(0)) {
  }
  ::close(fds[0]);

  CrashRound round;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    if (lines.eof()) break;  // the last piece had no newline: not a complete report
    if (line == "ready") round.becameReady = true;
    else round.confirmed.push_back(std::stoll(line));
  }
  return round;
}

inline int crashRounds() {
  const char* text = std::getenv("OQ_CRASH_ROUNDS");
  return text ? std::atoi(text) : 100;
}

}  // namespace oq::testing
