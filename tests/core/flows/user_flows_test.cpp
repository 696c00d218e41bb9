/*
 * Checks that user flows come back intact from their text form, with malformed lines skipped. It
 * also checks that readUserFlowsFile accepts only a fresh regular file owned by the given uid that
 * only its owner may read.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "flows/user_flows.h"

namespace oq::flows {
namespace {

namespace fs = std::filesystem;

TEST(UserFlows, TheTextGivesBackItsFlowsAndSkipsWhatIsMalformed) {
  // The second flow has the largest uint64 byte count and a name containing a tab and a line
  // break.
  const std::vector<UserFlow> flows = {
      {4242, "udp4", "192.0.2.1", 50000, "198.51.100.7", 443, 1500, 300, "firefox-esr"},
      {17, "udplite6", "2001:db8::1", 5004, "2001:db8::2", 5004, 0, 18446744073709551615ull, "a\tname\nwith breaks"},
      {5, "tcp6", "2001:db8::1", 40000, "2001:db8::2", 443, 20000, 50000, "curl"},
  };
  const std::string text = userFlowsText(flows);
  std::vector<UserFlow> expected = flows;
  // The tab and line break in the name come back as spaces, so the line keeps its field count.
  expected[1].processName = "a name with breaks";
  EXPECT_EQ(parseUserFlows(text), expected);

  const std::string malformed[] = {
      "0\tudp4\t192.0.2.1\t1\t192.0.2.2\t2\t3\t4\tpid zero",
      "5\tsctp4\t192.0.2.1\t1\t192.0.2.2\t2\t3\t4\tnot a protocol of the file",
      "5\tudp4\t192.0.2.1\t65536\t192.0.2.2\t2\t3\t4\tport too big",
      "5\tudp4\t192.0.2.1\t1\t192.0.2.2\t2\t-3\t4\tnegative bytes",
      "5\tudp4\t192.0.2.1\t1\t192.0.2.2\t2\t3\tfields missing",
      "5\tudp4\t\t1\t192.0.2.2\t2\t3\t4\tno local address",
  };
  for (const std::string& line : malformed) {
    // A bad first line is dropped while every flow after it still parses.
    EXPECT_EQ(parseUserFlows(line + "\n" + text), expected) << line;
  }
}

struct UserFlowsFile : ::testing::Test {
  void SetUp() override {
    char name[] = "/tmp/oq-flows-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    folder = name;
    file = userFlowsFile(folder, ::getuid());
    std::ofstream(file) << "flows";
    // The file is set to mode 0600, so only its owner can read it.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  }
  void TearDown() override { fs::remove_all(folder); }
  // `later` moves the time handed to the reader forward, so the file can be made to look old
  // without waiting.
  std::optional<std::string> read(std::chrono::seconds later = std::chrono::seconds(0)) {
    return readUserFlowsFile(file, ::getuid(), std::chrono::system_clock::now() + later);
  }
  fs::path folder;
  fs::path file;
};

TEST_F(UserFlowsFile, OnlyAFreshFileOfTheUsersOwnIsBelieved) {
  EXPECT_EQ(read(), "flows");
  EXPECT_EQ(readUserFlowsFile(file, ::getuid() + 1, std::chrono::system_clock::now()), std::nullopt)
      << "another user's file";
  // At exactly kStaleAfter past its write, the file already counts as stale.
  EXPECT_EQ(read(kStaleAfter), std::nullopt) << "a file the service stopped replacing";

  fs::permissions(file, fs::perms::group_read, fs::perm_options::add);
  EXPECT_EQ(read(), std::nullopt) << "a file others may read";
  fs::permissions(file, fs::perms::group_read, fs::perm_options::remove);

  fs::rename(file, folder / "real");
  fs::create_symlink(folder / "real", file);
  EXPECT_EQ(read(), std::nullopt) << "a link";
  fs::remove(file);
  EXPECT_EQ(read(), std::nullopt) << "no file";
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  // A FIFO is refused, and the reader returns at once instead of waiting for a writer.
  EXPECT_EQ(read(), std::nullopt) << "a FIFO, without waiting for a writer";
}

}  // namespace
}  // namespace oq::flows
