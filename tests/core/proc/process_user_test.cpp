/*
 * Reads a process's user from its status file under a given proc root, and from the real /proc
 * when no root is given.
 */
#include "proc/process_user.h"

#include "fake_proc.h"

namespace oq::proc {
namespace {

using ProcessUser = FakeProc;

TEST_F(ProcessUser, IsTheEffectiveUserOfTheStatusFile) {
  write(process(40) / "status", "Name:\tx\nUmask:\t0022\nUid:\t1000\t1001\t1001\t1001\nGid:\t5\t5\t5\t5\n");
  // The Uid line lists real, effective, saved and file-system ids. The second, 1001, is the one
  // expected.
  EXPECT_EQ(processUser(40, root.string()), 1001u);
  write(process(41) / "status", "Name:\tx\nUid:\tmangled\n");
  EXPECT_FALSE(processUser(41, root.string()));
  // Process 42 has no status file at all.
  EXPECT_FALSE(processUser(42, root.string()));
  EXPECT_EQ(processUser(::getpid()), ::geteuid());
}

}  // namespace
}  // namespace oq::proc
