#include "link/peer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace oq::link {
namespace {

TEST(PeerCheck, AcceptsOnlyTheConfiguredExecutableOfAProcessOlderThanTheConnection) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  std::string why;
  EXPECT_TRUE(peerRunsExecutable(pair[0], self, ticksSinceBoot(), &why)) << why;
  EXPECT_FALSE(peerRunsExecutable(pair[0], "/usr/bin/true", ticksSinceBoot(), &why));
  EXPECT_NE(why.find("not the host"), std::string::npos) << why;
  // A process that started after the connection was accepted cannot have made it.
  auto started = processStartTime(::getpid());
  ASSERT_TRUE(started);
  EXPECT_FALSE(processRunsExecutable(::getpid(), self, *started - 1, &why));
  EXPECT_NE(why.find("reused"), std::string::npos) << why;

  EXPECT_TRUE(serverRunsAs(pair[1], ::getuid(), &why));
  EXPECT_FALSE(serverRunsAs(pair[1], ::getuid() + 1, &why));
  ::close(pair[0]);
  ::close(pair[1]);
}

}  // namespace
}  // namespace oq::link
