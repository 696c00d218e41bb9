/*
 * Checks that a /proc stat line is split at the last closing parenthesis, so any command name
 * survives, and that the start time is read as field 22. It does this first on built lines, then
 * on real children renamed to hostile names. Renamed forks a child that pauses until the
 * destructor kills it; a pipe pair lets rename() wait until the child has really taken its new
 * name before the test reads its stat file.
 */
#include "proc/process_stat.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "proc/process_name.h"

namespace oq::proc {
namespace {

// A stat line with this command name and start time, as the kernel writes it.
std::string statLine(std::string_view command, std::string_view startTime = "4242") {
  // Nineteen fields follow the command, from the state S to the 0 of field 21, so the start time
  // appended next lands in field 22 as in proc(5).
  std::string line = "77 (" + std::string(command) + ") S 1 77 77 0 -1 4194560 1 0 0 0 0 0 0 0 20 0 1 0 ";
  return line.append(startTime).append(" 4 5 6\n");
}

TEST(ParseProcessStat, TheNameRunsFromTheFirstOpeningToTheLastClosingParenthesis) {
  struct Case {
    std::string text;
    std::optional<std::string> command;  // absent: not a stat line
    // Matches the default start time that statLine writes, so only cases with another time need to
    // give one.
    uint64_t startTime = 4242;
  };
  // The name holds ") Z", but only the last ')' ends it, so the state is the S after it, not the Z
  // inside the name.
  EXPECT_EQ(parseProcessStat(statLine("x) Z 1"))->state, 'S');
  EXPECT_FALSE(parseProcessStat(statLine("x) Z 1"))->ended());
  std::string zombie = statLine("bash");
  // The ')' found is the one before the state, so +2 is the state letter itself; the line then
  // reads as a zombie and ended() must be true.
  zombie[zombie.find(") S") + 2] = 'Z';
  EXPECT_TRUE(parseProcessStat(zombie)->ended());
  const Case cases[] = {
      {statLine("bash"), "bash"},
      {statLine("Web Content"), "Web Content"},
      {statLine("a\nb"), "a\nb"},
      {statLine("x) S 1 2 3 4 5"), "x) S 1 2 3 4 5"},
      {statLine("(sd-pam)"), "(sd-pam)"},
      {statLine(")"), ")"},
      {statLine("(("), "(("},
      {statLine(""), ""},
      {statLine("\n) 9 9 9\n"), "\n) 9 9 9\n"},
      {statLine("bash", "18446744073709551615"), "bash", 18446744073709551615u},
      {statLine("bash", "18446744073709551616"), std::nullopt},
      {statLine("bash", "12x"), std::nullopt},
      {"77 (bash) S 1 77", std::nullopt},
      {"77 bash S 1 77 77 0 -1 4194560 1 0 0 0 0 0 0 0 20 0 1 0 4242", std::nullopt},
      {"", std::nullopt},
  };
  // Each case must either parse to exactly its name and time or be rejected. Rejected cases
  // include 2^64 (one past the largest uint64), a time with a letter, too few fields and a line
  // with no parentheses.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    auto stat = parseProcessStat(c.text);
    ASSERT_EQ(stat.has_value(), c.command.has_value());
    if (!stat) continue;
    EXPECT_EQ(stat->command, *c.command);
    EXPECT_EQ(stat->startTime, c.startTime);
  }
}

// A child that renames itself (prctl PR_SET_NAME) when told to, then waits to be killed.
class Renamed {
 public:
  // Only the parent returns. The child reads at most 15 bytes into a zeroed 16-byte buffer, so the
  // name passed to prctl always ends in NUL. It acknowledges with one byte only after prctl
  // succeeds, then pauses for good.
  Renamed() {
    if (::pipe(toChild_) != 0 || ::pipe(fromChild_) != 0) return;
    pid_ = ::fork();
    if (pid_ != 0) return;
    char name[16] = {};
    if (::read(toChild_[0], name, sizeof name - 1) >= 0 && ::prctl(PR_SET_NAME, name) == 0) {
      (void)!::write(fromChild_[1], "k", 1);
    }
    for (;;) ::pause();
  }
  // SIGKILL ends the pausing child and waitpid reaps it, so no zombie is left behind for the next
  // loop turn.
  ~Renamed() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {toChild_[0], toChild_[1], fromChild_[0], fromChild_[1]}) ::close(fd);
  }
  // The name goes in a single write, and the read blocks until the child's one-byte
  // acknowledgement arrives. True therefore means the kernel already shows the new name.
  bool rename(const std::string& name) {
    char done = 0;
    return ::write(toChild_[1], name.data(), name.size()) == static_cast<ssize_t>(name.size()) &&
           ::read(fromChild_[0], &done, 1) == 1;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int toChild_[2] = {-1, -1};
  int fromChild_[2] = {-1, -1};
};

TEST(ReadProcessStat, HostileNamesOfRealProcesses) {
  // Any byte but NUL may be in a command name (at most 15 of them).
  for (const std::string name : {"a\nb", "x) S 1 2 3 4 5", ") (", "two  spaces ", "(", "\n\n\n", "e\xC3"}) {
    SCOPED_TRACE(::testing::PrintToString(name));
    Renamed child;
    ASSERT_GT(child.pid(), 0);
    // The stat file is read once before renaming, to check that a rename leaves the start time
    // unchanged.
    const auto before = readProcessStat(child.pid());
    ASSERT_TRUE(before);
    ASSERT_TRUE(child.rename(name));
    const auto after = readProcessStat(child.pid());
    ASSERT_TRUE(after);
    EXPECT_EQ(after->command, name);
    EXPECT_EQ(after->startTime, before->startTime);
    // The start time from processStartTime must agree with the full parse.
    EXPECT_EQ(processStartTime(child.pid()), before->startTime);
  }
  // Pid 0 and a negative pid name no process, so both reads must fail.
  EXPECT_FALSE(readProcessStat(0));
  EXPECT_FALSE(processStartTime(-1));
}

}  // namespace
}  // namespace oq::proc
