/*
 * Checks how a process's executable path, user ids, stat and handle are read. The first tests use
 * FakeProc folders passed in as the root; the others use the live /proc and real child processes.
 * The part that changes a child's users runs only as root and is skipped otherwise.
 */
#include "proc/process_info.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fake_proc.h"
#include "proc/process_handle.h"
#include "proc/process_stat.h"

// Passed to posix_spawn so the child gets this process's environment.
extern char** environ;

namespace oq::proc {
namespace {

using ProcessInfo = FakeProc;

// The exe link wins even when cmdline says otherwise (15), and a " (deleted)" suffix is dropped
// (11). Without a link, the first NUL-separated word of cmdline is used only when it is absolute
// (12 but not 13). An empty cmdline or a missing folder gives nullopt.
TEST_F(ProcessInfo, PathIsTheExeLinkElseAnAbsoluteFirstWord) {
  fs::create_symlink("/usr/lib/firefox-esr/firefox-esr", process(10) / "exe");
  fs::create_symlink("/opt/tool v2/run (deleted)", process(11) / "exe");
  // The explicit lengths keep the embedded NULs, which would otherwise end the string.
  write(process(12) / "cmdline", std::string("/opt/daemon\0--serve\0", 20));  // exe hidden from us
  write(process(13) / "cmdline", std::string("nginx: master process\0", 22));
  write(process(14) / "cmdline", "");  // a kernel thread
  fs::create_symlink("/usr/bin/real", process(15) / "exe");
  write(process(15) / "cmdline", std::string("/opt/claimed\0", 13));

  EXPECT_EQ(executablePath(10, root), "/usr/lib/firefox-esr/firefox-esr");
  EXPECT_EQ(executablePath(11, root), "/opt/tool v2/run");
  EXPECT_EQ(executablePath(12, root), "/opt/daemon");
  EXPECT_EQ(executablePath(13, root), std::nullopt);
  EXPECT_EQ(executablePath(14, root), std::nullopt);
  EXPECT_EQ(executablePath(15, root), "/usr/bin/real");
  EXPECT_EQ(executablePath(99, root), std::nullopt);
  // Process 12 has no exe link, so the link reads as empty.
  EXPECT_EQ(executableLink(12, root), "");
}

TEST_F(ProcessInfo, UidIsTheRealOne) {
  // The Uid line lists real, effective, saved and file system ids, and realUid takes the first.
  write(process(20) / "status", "Name:\tpasswd\nUmask:\t0022\nUid:\t1000\t0\t0\t0\nGid:\t1000\t1000\t1000\t1000\n");
  write(process(21) / "status", "Name:\tx\nUid:\tnobody\t0\t0\t0\n");
  write(process(22) / "status", "Name:\tx\n");
  EXPECT_EQ(realUid(20, root), 1000);
  // A non-numeric field, a missing Uid line or a missing folder all give -1.
  EXPECT_EQ(realUid(21, root), -1);
  EXPECT_EQ(realUid(22, root), -1);
  EXPECT_EQ(realUid(99, root), -1);
  // The other ids of the same line: effective, saved, file system.
  const std::string status = "Name:\tpasswd\nUid:\t1000\t0\t2\t3\n";
  EXPECT_EQ(statusUid(status, 1), 0);
  EXPECT_EQ(statusUid(status, 3), 3);
  // An index past the last field, or a non-numeric field, gives -1.
  EXPECT_EQ(statusUid("Uid:\t1000\n", 1), -1);
  EXPECT_EQ(statusUid("Uid:\t1000\tx\t0\t0\n", 1), -1);
  EXPECT_EQ(realUid(::getpid()), static_cast<long>(::getuid()));
  EXPECT_EQ(executablePath(::getpid()), fs::read_symlink("/proc/self/exe").string());
}

// The effective user of a process with three different ids that may not be dumped (the files in
// its folder then belong to root); once it has ended, its stat can no longer be read.
TEST(EffectiveUid, IsTheProcesssOwnEvenWhenItMayNotBeDumped) {
  // effectiveUidAt reads through an open /proc folder descriptor, not a pid.
  const int self = ::open("/proc/self", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(self, 0);
  EXPECT_EQ(effectiveUidAt(self), static_cast<long>(::geteuid()));
  ::close(self);
  if (::geteuid() != 0) GTEST_SKIP() << "changing a process's users needs root";

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child sets distinct real, effective and saved ids, so taking the wrong field fails the
    // check. It also turns off dumping, reports through the pipe, then waits until it is killed.
    const bool changed = ::setresuid(1000, 2000, 3000) == 0 && ::prctl(PR_SET_DUMPABLE, 0) == 0;
    (void)!::write(ready[1], changed ? "y" : "n", 1);
    ::pause();
    ::_exit(0);
  }
  char changed = 0;
  // Blocks until the child has changed its ids, so the folder is never read before the change.
  ASSERT_EQ(::read(ready[0], &changed, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  // The folder is opened while the child lives; after the kill and reap, reading stat through the
  // same descriptor fails.
  const int folder = ::open(("/proc/" + std::to_string(child)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_EQ(changed, 'y');
  EXPECT_EQ(effectiveUidAt(folder), 2000);
  EXPECT_TRUE(readProcessStatAt(folder));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_FALSE(readProcessStatAt(folder));
  ::close(folder);
}

TEST(ProcessHandle, SignalsReachTheProcessAndNothingAfterItEnded) {
  std::string program = "/bin/sleep";
  std::string seconds = "30";
  char* argv[] = {program.data(), seconds.data(), nullptr};
  pid_t child = -1;
  // The 30-second sleep keeps the child alive through the checks until SIGTERM ends it.
  ASSERT_EQ(::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ), 0);

  auto handle = ProcessHandle::open(child);
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->pid(), child);
  EXPECT_TRUE(handle->isRunning());
  EXPECT_TRUE(handle->signal(SIGTERM));
  int status = 0;
  // Once the child is reaped, the handle reports it as not running and refuses to signal.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_FALSE(handle->isRunning());
  EXPECT_FALSE(handle->signal(SIGTERM)) << "the id may belong to another process by now";

  // Opening a reaped pid fails, as do 0 and -1.
  EXPECT_FALSE(ProcessHandle::open(child)) << "reaped";
  EXPECT_FALSE(ProcessHandle::open(0));
  EXPECT_FALSE(ProcessHandle::open(-1));
}

}  // namespace
}  // namespace oq::proc
