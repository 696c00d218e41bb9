// The accounting switch on a stand-in for the kernel's setting: a file in a folder of the test's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "ledger/conntrack_accounting.h"

namespace oq::ledger {
namespace {

namespace fs = std::filesystem;

struct Accounting : ::testing::Test {
  void SetUp() override {
    // mkdtemp fills in the X's, giving each test its own folder; TearDown removes it with
    // everything in it.
    char name[] = "/tmp/oq-acct-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    folder = name;
  }
  void TearDown() override { fs::remove_all(folder); }
  // Writes a trailing newline, which is why every expected value() ends in a newline.
  void set(const std::string& value) { std::ofstream(setting()) << value << "\n"; }
  std::string value() const {
    std::stringstream text;
    text << std::ifstream(setting()).rdbuf();
    return text.str();
  }
  fs::path setting() const { return folder / "nf_conntrack_acct"; }
  // Each test that wants the state kept creates the run folder. Without it switchOn fails, as the
  // last test shows.
  fs::path state() const { return folder / "run" / "conntrack-acct"; }

  fs::path folder;
};

TEST_F(Accounting, IsOnWhileSwitchedOnAndAsItWasAfterwards) {
  fs::create_directories(folder / "run");
  for (const std::string before : {"0", "1"}) {
    set(before);
    {
      ConntrackAccounting accounting(state(), setting());
      std::string error;
      ASSERT_TRUE(accounting.switchOn(&error)) << error;
      EXPECT_EQ(value(), "1\n");
      // kept() reports the value found before switching on, whether that was 0 or already 1.
      EXPECT_EQ(accounting.kept(), before);
      accounting.restore();
      EXPECT_EQ(value(), before + "\n") << "put back as it was";
      EXPECT_FALSE(fs::exists(state()));
      // Switched on a second time and left on, so the destructor at the end of the scope has to
      // put the value back.
      ASSERT_TRUE(accounting.switchOn(&error)) << error;
    }
    EXPECT_EQ(value(), before + "\n") << "an accounting that goes puts the value back";
  }
}

TEST_F(Accounting, ARunThatEndedWithoutPuttingItBackLeavesTheOriginalToTheNext) {
  fs::create_directories(folder / "run");
  set("0");
  // A run that ends at once after switching it on, as a crash would, never putting it back.
  const pid_t crashed = ::fork();
  ASSERT_GE(crashed, 0);
  // _exit skips every destructor, so the child leaves the setting at 1 and its state file behind.
  // Exit status 0 confirms that switchOn succeeded.
  if (crashed == 0) {
    ConntrackAccounting accounting(state(), setting());
    std::string ignored;
    ::_exit(accounting.switchOn(&ignored) ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(crashed, &status, 0), crashed);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(value(), "1\n");

  std::string error;

  // Reads the state file the crashed run left and keeps its 0, not the 1 now in the setting.
  ConntrackAccounting next(state(), setting());
  ASSERT_TRUE(next.switchOn(&error)) << error;
  next.restore();
  EXPECT_EQ(value(), "0\n") << "the value before the crashed run, not the 1 it left";
}

TEST_F(Accounting, ChangesNothingWhenTheSettingOrTheStateFileCannotBeUsed) {
  std::string error;
  {
    ConntrackAccounting accounting(state(), setting());
    EXPECT_FALSE(accounting.switchOn(&error)) << "connection tracking is not loaded: no setting";
    EXPECT_FALSE(fs::exists(state()));
  }
  set("0");
  {
    ConntrackAccounting accounting(folder / "missing" / "conntrack-acct", setting());
    // The state file has no parent folder, so switchOn fails and the setting is not touched.
    EXPECT_FALSE(accounting.switchOn(&error)) << "the state file cannot be kept";
    EXPECT_EQ(value(), "0\n");
  }
  // A state file anyone may write to is not believed.
  fs::create_directories(folder / "run");
  std::ofstream(state()) << "1\n";
  ::chmod(state().c_str(), 0666);
  {
    ConntrackAccounting accounting(state(), setting());
    EXPECT_FALSE(accounting.kept().has_value());
  }
}

}  // namespace
}  // namespace oq::ledger
