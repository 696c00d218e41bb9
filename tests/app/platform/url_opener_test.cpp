// The link opener runs its program directly: one argument, no shell, exit code 0 means opened.
#include <fstream>
#include <optional>
#include <sstream>

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "platform/linux/linux_services.h"
#include "qt_test_app.h"

namespace oq {
namespace {

class UrlOpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ensureQtApp();
    ASSERT_TRUE(dir.isValid());
  }

  // An opener program that writes its argument count and arguments next to itself, then exits.
  std::string opener(int exitCode) {
    const std::string path = dir.filePath("opener").toStdString();
    // $# is printed before the arguments, so a shell that split the link would show a count above
    // 1.
    std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$(dirname \"$0\")/args\"\nexit " << exitCode
                        << "\n";
    QFile::setPermissions(QString::fromStdString(path), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
  }

  // On timeout the result stays nullopt, which equals neither true nor false.
  std::optional<bool> open(const std::string& program, const std::string& url) {
    std::optional<bool> result;
    LinuxUrlOpener(program).open(url, [&](bool opened) { result = opened; });
    EXPECT_TRUE(test::processEventsUntil([&] { return result.has_value(); }));
    return result;
  }

  std::string recordedArguments() {
    std::ifstream in(dir.filePath("args").toStdString());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  QTemporaryDir dir;
};

TEST_F(UrlOpenerTest, ExitCodeDecidesAndTheLinkIsOneUntouchedArgument) {
  // The link holds '&', ';', quotes and a command substitution, and it must arrive unchanged as
  // one argument that no shell has evaluated.
  const std::string url = "https://example.org/release?a=1&b=$(touch pwned);c 'd'";
  EXPECT_EQ(open(opener(0), url), true);
  EXPECT_EQ(recordedArguments(), "1\n" + url + "\n");
  EXPECT_FALSE(QFile::exists(dir.filePath("pwned")));

  EXPECT_EQ(open(opener(1), "https://example.org/"), false);
  // Any non-zero exit code gives false, not just 1.
  EXPECT_EQ(open(opener(3), "https://example.org/"), false);
}

TEST_F(UrlOpenerTest, MissingProgramAndOptionLikeTextGiveFalse) {
  EXPECT_EQ(open(dir.filePath("no-such-opener").toStdString(), "https://example.org/"), false);

  const std::string program = opener(0);
  // Text starting with '-' and empty text are both refused without running the program.
  EXPECT_EQ(open(program, "--version"), false);
  EXPECT_EQ(open(program, ""), false);
  // No args file means the program never ran for either input.
  EXPECT_FALSE(QFile::exists(dir.filePath("args"))) << "the program must not run for these";
}

}  // namespace
}  // namespace oq
