#pragma once
// Drivers of a connection that changes hands, for the end-to-end tests of the counts: a server on
// the test address that reads everything sent to it, and the hand-over client on two pipes.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "test_network.h"

namespace oq::test {

// Accepts one connection on the test address and reads it to its end on a thread of its own,
// counting what arrives.
class DrainingServer {
 public:
  DrainingServer() : listener_(listenOnTestAddress(port_)), thread_([this] { drain(); }) {}
  ~DrainingServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  uint16_t port() const { return port_; }
  size_t received() const { return received_; }

 private:
  void drain() {
    int connection = -1;
    std::vector<char> buffer(64 * 1024);
    while (!stop_) {
      pollfd ready{connection < 0 ? listener_ : connection, POLLIN, 0};
      if (::poll(&ready, 1, 50) != 1) continue;
      if (connection < 0) {
        connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        continue;
      }
      const ssize_t n = ::recv(connection, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      received_ += static_cast<size_t>(n);
    }
    if (connection >= 0) ::close(connection);
  }

  uint16_t port_ = 0;  // before the listener, which sets it
  int listener_ = -1;
  std::atomic<bool> stop_ = false;
  std::atomic<size_t> received_ = 0;
  std::thread thread_;
};

// The client program on two pipes; whoever holds its connection reads the one and writes the other.
class HandoverClient {
 public:
  HandoverClient(uint16_t port, const char* mode) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const std::string program = std::string(OQ_BUILD_DIR) + "/tests/oq_handover_client";
    const std::string portText = std::to_string(port);
    first_ = ::fork();
    if (first_ == 0) {
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::execl(program.c_str(), "oq_handover_client", kServerAddress, portText.c_str(), mode,
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    commands_ = in[1];
    answers_ = out[0];
  }
  ~HandoverClient() {
    ::close(commands_);  // the holder ends at the end of its input
    for (pid_t pid : holders_) {
      for (int i = 0; i < 200 && ::kill(pid, 0) == 0; ++i) {
        ::waitpid(pid, nullptr, WNOHANG);
        ::usleep(10'000);
      }
      if (::kill(pid, 0) == 0) ::kill(pid, SIGKILL);
    }
    ::waitpid(first_, nullptr, 0);
    ::close(answers_);
  }

  // The pid of the holder that says it is ready.
  pid_t ready() {
    const std::string line = answer();
    if (line.rfind("ready ", 0) != 0) return 0;
    holders_.push_back(static_cast<pid_t>(std::stoi(line.substr(6))));
    return holders_.back();
  }
  bool send(size_t bytes) {
    command("send " + std::to_string(bytes));
    return answer() == "sent";
  }
  pid_t handOver() {
    command("handover");
    return ready();
  }

 private:
  void command(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(commands_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ADD_FAILURE() << "write";
  }
  std::string answer() {
    std::string line;
    char c;
    pollfd ready{answers_, POLLIN, 0};
    while (::poll(&ready, 1, 20'000) == 1 && ::read(answers_, &c, 1) == 1) {
      if (c == '\n') return line;
      line += c;
    }
    ADD_FAILURE() << "the client did not answer";
    return {};
  }

  pid_t first_ = -1;
  int commands_ = -1;
  int answers_ = -1;
  std::vector<pid_t> holders_;
};

}  // namespace oq::test
