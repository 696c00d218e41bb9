/*
 * Checks how Peer decides that the process behind a Unix socket is the installed host. The file it
 * runs must be the given executable itself, not a copy; it must have started before the connection
 * was accepted; and it must still be running when asked later. It also checks serverRunsAs, which
 * the host side uses to require that the server runs as a given user. The test runs as both ends,
 * using socket pairs and a forked child.
 */
#include "link/peer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "proc/process_stat.h"

namespace oq::link {
namespace {

namespace fs = std::filesystem;

// The running test binary's path, read once from /proc, serves as the "installed host" in these
// tests.
const fs::path& self() {
  static const fs::path path = fs::read_symlink("/proc/self/exe");
  return path;
}

// A socket pair made by this process: the peer of either end is this process.
struct Pair {
  Pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
  ~Pair() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  // Both descriptors start at -1.
  int fds[2] = {-1, -1};
};

TEST(Peer, IsTheInstalledHostByItsFileNotByItsPath) {
  Pair pair;
  std::string why;
  // The third argument is the time the connection was accepted, in ticks since boot. Now is always
  // after this process started.
  auto peer = Peer::ofSocket(pair.fds[0], self(), ticksSinceBoot(), &why);
  ASSERT_TRUE(peer) << why;
  EXPECT_EQ(peer->pid(), ::getpid());
  EXPECT_EQ(peer->uid(), ::getuid());
  EXPECT_TRUE(peer->stillRunsHost(&why)) << why;

  // Another name for the same file is the same host; the same bytes in another file are not.
  const fs::path link = self().string() + ".link-" + std::to_string(::getpid());
  const fs::path copy = self().string() + ".copy-" + std::to_string(::getpid());
  fs::create_hard_link(self(), link);
  fs::copy_file(self(), copy);
  // A hard link is the same file, so it passes. The copy has the same bytes in a different file,
  // so it fails.
  EXPECT_TRUE(Peer::ofSocket(pair.fds[0], link, ticksSinceBoot(), &why)) << why;
  EXPECT_FALSE(Peer::ofSocket(pair.fds[0], copy, ticksSinceBoot(), &why));
  EXPECT_NE(why.find("not the installed host"), std::string::npos) << why;
  EXPECT_FALSE(Peer::ofSocket(pair.fds[0], "/usr/bin/true", ticksSinceBoot(), &why));
  fs::remove(link);
  fs::remove(copy);

  // A process that started after the connection was accepted cannot have made it.
  auto started = proc::processStartTime(::getpid());
  ASSERT_TRUE(started);
  const PeerCredentials me{::getpid(), ::getuid(), ::getgid()};
  // An accept time one tick before the process started means the pid now belongs to a process that
  // cannot have connected.
  EXPECT_FALSE(Peer::ofProcess(me, self(), *started - 1, &why));
  EXPECT_NE(why.find("reused"), std::string::npos) << why;
  // An accept time equal to the start is accepted.
  EXPECT_TRUE(Peer::ofProcess(me, self(), *started, &why)) << why;
}

TEST(Peer, IsNoLongerTheHostOnceItHasEnded) {
  const std::string path = "/tmp/oq-peer-" + std::to_string(::getpid()) + ".sock";
  ::unlink(path.c_str());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  const pid_t child = ::fork();
  // The child connects and then blocks in pause() until it is killed, so it stays the live peer.
  if (child == 0) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  const int fd = ::accept(listener, nullptr, nullptr);
  std::string why;
  auto peer = Peer::ofSocket(fd, self(), ticksSinceBoot(), &why);
  ASSERT_TRUE(peer) << why;
  EXPECT_EQ(peer->pid(), child);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // After the child is killed and reaped, the peer found earlier no longer counts as the host.
  EXPECT_FALSE(peer->stillRunsHost(&why));
  EXPECT_NE(why.find("has ended"), std::string::npos) << why;
  ::close(fd);
  ::close(listener);
  ::unlink(path.c_str());
}

TEST(Peer, TheHostTalksOnlyToAServerOfTheGivenUser) {
  Pair pair;
  std::string why;
  // Both ends of the pair belong to this process, so only the test's own uid matches.
  EXPECT_TRUE(serverRunsAs(pair.fds[1], ::getuid(), &why));
  EXPECT_FALSE(serverRunsAs(pair.fds[1], ::getuid() + 1, &why));
}

}  // namespace
}  // namespace oq::link
