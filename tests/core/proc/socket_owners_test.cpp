/*
 * Tests how socket inodes are mapped to the processes holding them, by reading fd symlinks under a
 * fake proc root. It covers the whole scan, which keeps the lowest pid and can leave one pid out,
 * a lookup limited to named processes, single-descriptor reads and the symlink parser. A last
 * check runs against the real /proc.
 */
#include "proc/socket_owners.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "fake_proc.h"

namespace oq::proc {
namespace {

using SocketOwners = FakeProc;

TEST_F(SocketOwners, LowestPidHoldingEachWantedSocket) {
  // Each fd entry is a symlink whose target text names what the descriptor refers to, as /proc
  // shows it.
  fs::create_symlink("socket:[100]", process(40) / "fd" / "3");
  fs::create_symlink("socket:[100]", process(7) / "fd" / "9");   // inherited: 7 wins over 40
  fs::create_symlink("socket:[200]", process(40) / "fd" / "4");
  fs::create_symlink("socket:[300]", process(40) / "fd" / "5");  // not wanted
  fs::create_symlink("pipe:[200]", process(8) / "fd" / "0");     // same number, not a socket
  fs::create_symlink("/dev/null", process(8) / "fd" / "1");
  fs::create_directories(root / "self" / "fd");
  fs::create_symlink("socket:[200]", root / "self" / "fd" / "3");  // not a pid folder
  fs::create_directories(root / "55");                            // no fd folder

  // Inode 100 is held by 7 and 40, so 7 wins. Inode 400 is held by no one and is left out of the
  // map.
  EXPECT_EQ(socketOwners({100, 200, 400}, 0, root), (std::unordered_map<uint64_t, int>{{100, 7}, {200, 40}}));
  // The caller leaves itself out: its inherited copy does not count.
  EXPECT_EQ(socketOwners({100}, 7, root), (std::unordered_map<uint64_t, int>{{100, 40}}));
  EXPECT_TRUE(socketOwners({}, 0, root).empty());
  // A proc root that does not exist gives an empty map, not an error.
  EXPECT_TRUE(socketOwners({100}, 0, (root / "missing").string()).empty());

  // Only the named processes are read, the lowest holder first; a gone one is passed over; the
  // descriptor named first is read first, and another found when it holds something else.
  EXPECT_EQ(lowestHolderAmong(100, {{40, 3}, {99, -1}, {7, 4}}, root), (Holding{7, 9}));
  // The hint fd 5 holds inode 300, so pid 40's folder is scanned and fd 3 is found.
  EXPECT_EQ(lowestHolderAmong(100, {{40, 5}, {99, -1}}, root), (Holding{40, 3}));
  // A hint of -1 names no descriptor, so the folder is scanned at once.
  EXPECT_EQ(lowestHolderAmong(200, {{40, -1}}, root), (Holding{40, 4}));
  EXPECT_EQ(lowestHolderAmong(200, {{40, 3}, {40, 4}, {40, 5}}, root), (Holding{40, 4}));
  // Fd 0 of pid 8 is a pipe, so it never counts as holding inode 100.
  EXPECT_FALSE(lowestHolderAmong(100, {{8, 0}}, root));
  EXPECT_FALSE(lowestHolderAmong(100, {}, root));
}

TEST_F(SocketOwners, DescriptorsReadOnceAndSkippedOnRequest) {
  const fs::path fds = process(40) / "fd";
  fs::create_symlink("socket:[100]", fds / "3");
  fs::create_symlink("socket:[200]", fds / "4");
  fs::create_symlink("/dev/null", fds / "5");
  fs::create_symlink("socket:[300]", fds / "12");
  process(7);
  fs::create_directories(root / "self");

  const int folder = ::open(fds.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  // The descriptor is read through the open fd folder. Inode 0 means a non-socket or a missing
  // entry.
  EXPECT_EQ(socketOfDescriptor(folder, 4), 200u);
  EXPECT_EQ(socketOfDescriptor(folder, 5), 0u);
  EXPECT_EQ(socketOfDescriptor(folder, 6), 0u);
  std::map<int, uint64_t> seen;
  // The first predicate skips fd 4, and /dev/null gives no inode, so only fds 3 and 12 reach the
  // callback.
  forEachSocketDescriptor(folder, [](int fd) { return fd == 4; }, [&](int fd, uint64_t inode) {
    seen[fd] = inode;
    return true;
  });
  ::close(folder);
  EXPECT_EQ(seen, (std::map<int, uint64_t>{{3, 100}, {12, 300}}));

  std::vector<int> pids = processIds(root);
  std::sort(pids.begin(), pids.end());
  // Only numeric folders are process ids, so "self" is left out.
  EXPECT_EQ(pids, (std::vector<int>{7, 40}));
}

TEST(SocketInodeOfLink, ParsesOnlySocketLinks) {
  // Inode 0 stands for "not a socket link": an empty number, a non-digit, another link kind and an
  // overflowing number all give it.
  EXPECT_EQ(socketInodeOfLink("socket:[123456]"), 123456u);
  EXPECT_EQ(socketInodeOfLink("socket:[]"), 0u);
  EXPECT_EQ(socketInodeOfLink("socket:[12x]"), 0u);
  EXPECT_EQ(socketInodeOfLink("anon_inode:[eventfd]"), 0u);
  EXPECT_EQ(socketInodeOfLink("socket:[99999999999999999999999]"), 0u);
}

TEST(SocketOwnersOfThisProcess, FindsOurOwnSocket) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  struct stat st {};
  ASSERT_EQ(::fstat(fd, &st), 0);
  // Without a root the real /proc is read, so the socket just opened must be found as held by this
  // process.
  const auto owners = socketOwners({st.st_ino});
  ::close(fd);
  ASSERT_TRUE(owners.contains(st.st_ino));
  EXPECT_EQ(owners.at(st.st_ino), ::getpid());
}

}  // namespace
}  // namespace oq::proc
