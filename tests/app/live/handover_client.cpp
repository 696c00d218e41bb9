// A client whose connection changes hands, for the end-to-end test of the live counts. Built twice,
// as oq_handover_client and as oq_handover_next, so that an exec shows as another name.
//
//   oq_handover_client ADDRESS PORT MODE
//
// connects to ADDRESS PORT and obeys its standard input, one command a line:
//   send N     sends N bytes; answers "sent" once the server has acknowledged them all
//   handover   gives the connection to another holder, which answers "ready PID" once the old one
//              has let go of it
// MODE says how the connection changes hands: "fork" (a child keeps it and the parent ends),
// "exec" (the process becomes oq_handover_next), "pass" (it goes over a Unix socket, as
// SCM_RIGHTS, to an oq_handover_next started before the connection was made; the first process
// ends), "none" (never). Whoever holds the connection ends when standard input closes; every
// process gives up after 60 seconds whatever happens.

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void say(const std::string& line) {
  const std::string text = line + "\n";
  if (::write(STDOUT_FILENO, text.data(), text.size()) < 0) std::_Exit(1);
}

// One line of standard input, read a byte at a time so that nothing is left in a buffer when the
// connection changes hands. Empty at the end of the input.
std::string readLine() {
  std::string line;
  char c;
  while (::read(STDIN_FILENO, &c, 1) == 1) {
    if (c == '\n') return line.empty() ? " " : line;
    line += c;
  }
  return line;
}

std::string nextProgram() {
  std::vector<char> self(4096);
  const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (n <= 0) std::_Exit(1);
  std::string path(self.data(), static_cast<size_t>(n));
  return path.substr(0, path.rfind('/') + 1) + "oq_handover_next";
}

bool sendAll(int fd, size_t count) {
  std::vector<char> buffer(64 * 1024, 'q');
  for (size_t sent = 0; sent < count;) {
    const ssize_t n = ::send(fd, buffer.data(), std::min(buffer.size(), count - sent), MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  // Acknowledged: nothing left in the send queue.
  for (int unacked = 1; unacked > 0;) {
    if (::ioctl(fd, SIOCOUTQ, &unacked) != 0) return false;
    if (unacked > 0) ::usleep(1000);
  }
  return true;
}

void waitForParentToEnd(pid_t parent) {
  while (::getppid() == parent) ::usleep(1000);
}

// One byte with room for one descriptor passed along (SCM_RIGHTS).
struct RightsMessage {
  RightsMessage() {
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
  }
  RightsMessage(const RightsMessage&) = delete;
  RightsMessage& operator=(const RightsMessage&) = delete;

  void setDescriptor(int fd) {
    cmsghdr* rights = CMSG_FIRSTHDR(&header);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(rights), &fd, sizeof fd);
  }
  // The descriptor received, or -1.
  int descriptor() {
    const cmsghdr* rights = CMSG_FIRSTHDR(&header);
    if (rights == nullptr || rights->cmsg_type != SCM_RIGHTS) return -1;
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(rights), sizeof fd);
    return fd;
  }

  char byte = 'f';
  iovec part{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr header{};
};

// The command loop of whoever holds the connection.
int serve(int fd, const std::string& mode, int passTo) {
  say("ready " + std::to_string(::getpid()));
  for (std::string line = readLine(); !line.empty(); line = readLine()) {
    if (line.rfind("send ", 0) == 0) {
      if (!sendAll(fd, std::strtoul(line.c_str() + 5, nullptr, 10))) return 1;
      say("sent");
    } else if (line == "handover" && mode == "fork") {
      const pid_t parent = ::getpid();
      const pid_t child = ::fork();
      if (child < 0) return 1;
      if (child > 0) std::_Exit(0);
      waitForParentToEnd(parent);
      return serve(fd, "none", -1);
    } else if (line == "handover" && mode == "exec") {
      const std::string program = nextProgram();
      const std::string fdText = std::to_string(fd);
      ::execl(program.c_str(), "oq_handover_next", "--continue", fdText.c_str(), static_cast<char*>(nullptr));
      return 1;
    } else if (line == "handover" && mode == "pass") {
      RightsMessage message;
      message.setDescriptor(fd);
      if (::sendmsg(passTo, &message.header, 0) != 1) return 1;
      std::_Exit(0);  // closes this process's copy of the connection
    } else {
      return 2;
    }
  }
  return 0;
}

// The receiving end of "pass": waits for the connection, then for its sender to end.
int receive(int from, pid_t sender) {
  RightsMessage message;
  if (::recvmsg(from, &message.header, 0) != 1) return 0;  // the sender ended without passing anything
  const int fd = message.descriptor();
  if (fd < 0) return 1;
  ::close(from);
  waitForParentToEnd(sender);
  return serve(fd, "none", -1);
}

}  // namespace

int main(int argc, char** argv) {
  ::alarm(60);
  if (argc == 3 && std::strcmp(argv[1], "--continue") == 0) return serve(std::atoi(argv[2]), "none", -1);
  if (argc == 4 && std::strcmp(argv[1], "--receive") == 0) {
    return receive(std::atoi(argv[2]), static_cast<pid_t>(std::atoi(argv[3])));
  }
  if (argc != 4) {
    std::fprintf(stderr, "usage: oq_handover_client ADDRESS PORT fork|exec|pass|none\n");
    return 2;
  }
  const std::string mode = argv[3];
  int passTo = -1;
  if (mode == "pass") {
    // The receiver starts before the connection exists, so that it never holds a copy of its own.
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 1;
    const pid_t me = ::getpid();
    const pid_t receiver = ::fork();
    if (receiver < 0) return 1;
    if (receiver == 0) {
      ::close(pair[0]);
      const std::string program = nextProgram();
      const std::string fdText = std::to_string(pair[1]);
      const std::string senderText = std::to_string(me);
      ::execl(program.c_str(), "oq_handover_next", "--receive", fdText.c_str(), senderText.c_str(),
              static_cast<char*>(nullptr));
      std::_Exit(1);
    }
    ::close(pair[1]);
    passTo = pair[0];
  }

  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[2])));
  if (::inet_pton(AF_INET, argv[1], &server.sin_addr) != 1) return 2;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);  // inherited across exec on purpose
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
    std::perror("connect");
    return 1;
  }
  return serve(fd, mode, passTo);
}
