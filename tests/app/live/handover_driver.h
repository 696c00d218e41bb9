#pragma once
// Drivers of the end-to-end tests of the counts: a server on the test address that reads everything
// sent to it, one that answers many clients at a steady pace, and the hand-over client on two pipes.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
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
  // The client closed its end (or it was closed for it): `received` is final.
  bool ended() const { return ended_; }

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
    ended_ = true;
  }

  uint16_t port_ = 0;  // before the listener, which sets it
  int listener_ = -1;
  std::atomic<bool> stop_ = false;
  std::atomic<size_t> received_ = 0;
  std::atomic<bool> ended_ = false;
  std::thread thread_;
};

// Answers every client on the test address with `bytes`, spread evenly over the connection's life,
// and reads whatever the client sends. The k-th connection accepted lives lifeMs(k): its last bytes
// go out at the end of it, and the client closes once it has them all. With `bothFamilies`, on the
// IPv6 test address as well.
class PacedServer {
 public:
  PacedServer(size_t bytes, std::function<int(size_t)> lifeMs, bool bothFamilies = false)
      : bytes_(bytes), lifeMs_(std::move(lifeMs)),
        listener_(bothFamilies ? listenOnBothFamilies(port_, 128) : listenOnTestAddress(port_, 128)),
        thread_([this] { serve(); }) {}
  ~PacedServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  uint16_t port() const { return port_; }
  // Connections whose answer went out whole, and the bytes their clients sent.
  size_t answered() const { return answered_; }
  size_t received() const { return received_; }

 private:
  struct Client {
    int fd;
    std::chrono::steady_clock::time_point start;
    int lifeMs;
    size_t sent = 0;
  };
  void serve() {
    std::vector<Client> clients;
    std::vector<char> buffer(64 * 1024, 'a');
    size_t accepted = 0;
    while (!stop_) {
      std::vector<pollfd> ready{{listener_, POLLIN, 0}};
      for (const Client& c : clients) ready.push_back({c.fd, POLLIN, 0});
      ::poll(ready.data(), ready.size(), 5);
      if (ready[0].revents & POLLIN) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) clients.push_back({fd, std::chrono::steady_clock::now(), lifeMs_(accepted++)});
      }
      const auto now = std::chrono::steady_clock::now();
      for (auto c = clients.begin(); c != clients.end();) {
        ssize_t n;
        while ((n = ::recv(c->fd, buffer.data(), buffer.size(), 0)) > 0) received_ += static_cast<size_t>(n);
        const auto lived = std::chrono::duration_cast<std::chrono::milliseconds>(now - c->start).count();
        const size_t due = std::min(bytes_, bytes_ * static_cast<size_t>(std::max<int64_t>(lived, 0)) /
                                                static_cast<size_t>(c->lifeMs));
        while (c->sent < due) {
          const ssize_t w = ::send(c->fd, buffer.data(), std::min(buffer.size(), due - c->sent), MSG_NOSIGNAL);
          if (w <= 0) break;
          c->sent += static_cast<size_t>(w);
          if (c->sent == bytes_) ++answered_;
        }
        if (n == 0) {  // the client closed
          ::close(c->fd);
          c = clients.erase(c);
        } else {
          ++c;
        }
      }
    }
    for (const Client& c : clients) ::close(c.fd);
  }

  size_t bytes_;
  std::function<int(size_t)> lifeMs_;
  uint16_t port_ = 0;  // before the listener, which sets it
  int listener_ = -1;
  std::atomic<bool> stop_ = false;
  std::atomic<size_t> answered_ = 0;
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
