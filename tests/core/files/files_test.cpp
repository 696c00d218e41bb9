/*
 * Checks the guarded reader and the atomic writer inside a fresh temporary folder. readTrustedFile
 * returns the contents only for a regular file no larger than the cap, owned by the right user,
 * not writable by its group or by others, and kept in a folder others cannot write. A missing file
 * gives no value and an empty error; a refused file gives a reason. readTrustedJson also refuses
 * text that nests too deep. writeFileAtomically writes through a temporary name with a given
 * suffix and replaces anything left at that name rather than following it.
 */
#include "files/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "child_processes.h"
#include "json/bounded_json.h"

namespace oq::files {
namespace {

struct StateFolder : ::testing::Test {
  void SetUp() override {
    char name[] = "/tmp/oq-files-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    folder = name;
    file = folder / "filter.json";
  }
  void TearDown() override { std::filesystem::remove_all(folder); }
  // chmod runs after the write so the mode does not depend on the umask.
  void write(const std::string& text, mode_t mode = 0644) {
    std::ofstream(file) << text;
    ::chmod(file.c_str(), mode);
  }

  std::filesystem::path folder;
  std::filesystem::path file;
};

TEST_F(StateFolder, ReadsAGuardedRegularFileAndTellsMissingFromRefused) {
  // The error starts as "unset" so the test can see that a missing file clears it.
  std::string error = "unset";
  EXPECT_FALSE(readTrustedFile(file, 100, &error));
  EXPECT_EQ(error, "") << "a missing file is no refusal";
  EXPECT_FALSE(readTrustedFile(folder / "absent" / "filter.json", 100, &error));
  EXPECT_EQ(error, "");

  write(R"({"enabled":true})");
  EXPECT_EQ(readTrustedFile(file, 100, &error), R"({"enabled":true})");
  // Sixteen bytes pass at a cap of 16 and fail at 15, so the cap itself is allowed.
  EXPECT_EQ(readTrustedFile(file, 16, &error), R"({"enabled":true})") << "exactly the cap";
  EXPECT_FALSE(readTrustedFile(file, 15, &error));
  EXPECT_NE(error.find("larger than 15 bytes"), std::string::npos) << error;
  auto value = json::readTrustedJson(file, &error);
  ASSERT_TRUE(value) << error;
  EXPECT_EQ((*value)["enabled"], true);

  // This text is well-formed JSON but 10000 levels deep, and it is refused for its depth.
  write(std::string(10000, '[') + std::string(10000, ']'));
  EXPECT_FALSE(json::readTrustedJson(file, &error));
  EXPECT_NE(error.find("nests deeper"), std::string::npos) << error;
}

TEST_F(StateFolder, RefusesWhatSomeoneElseCouldHavePlanted) {
  struct Case {
    const char* name;
    std::function<void(StateFolder&)> plant;
    const char* why;
  };
  const Case cases[] = {
      {"a FIFO (it must not hang the reader)", [](StateFolder& t) { ::mkfifo(t.file.c_str(), 0644); },
       "not a regular file"},
      {"a symbolic link", [](StateFolder& t) {
         std::ofstream(t.folder / "elsewhere") << "{}";
         std::filesystem::create_symlink(t.folder / "elsewhere", t.file);
       }, "symbolic link"},
      {"a folder", [](StateFolder& t) { std::filesystem::create_directory(t.file); }, "not a regular file"},
      {"a file others may write", [](StateFolder& t) { t.write("{}", 0666); }, "writable by others"},
      {"a file its group may write", [](StateFolder& t) { t.write("{}", 0664); }, "writable by others"},
      {"a folder others may write", [](StateFolder& t) {
         t.write("{}");
         ::chmod(t.folder.c_str(), 01777);
       }, "is writable by others"},
  };
  // Each round removes the previous plant and resets the folder to 0700, because the last case
  // leaves it at 01777.
  for (const auto& [name, plant, why] : cases) {
    std::filesystem::remove_all(file);
    ::chmod(folder.c_str(), 0700);
    plant(*this);
    std::string error;
    // The read first runs in a child, so that a reader blocking on the FIFO blocks only the child;
    // the child exits 1 if it read anything. The same call is then made here to get the error
    // text.
    EXPECT_EQ(test::runInChild([&] { return readTrustedFile(file, 100, &error) ? 1 : 0; }), 0) << name;
    EXPECT_FALSE(readTrustedFile(file, 100, &error)) << name;
    EXPECT_NE(error.find(why), std::string::npos) << name << ": " << error;
  }
  ::chmod(folder.c_str(), 01777);
  std::string error;
  // A world-writable folder is refused even with the sticky bit set, while 0755 is accepted.
  EXPECT_FALSE(isTrustedFolder(folder, &error));
  ::chmod(folder.c_str(), 0755);
  EXPECT_TRUE(isTrustedFolder(folder, &error)) << error;
}

TEST_F(StateFolder, RefusesAFileOfAnotherUser) {
  // Giving files to uid 65534 needs root. A file owned by another user is refused, and so is a
  // file in a folder owned by another user.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  write("{}");
  ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  std::string error;
  EXPECT_FALSE(readTrustedFile(file, 100, &error));
  EXPECT_NE(error.find("belongs to user 65534"), std::string::npos) << error;
  ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(readTrustedFile(file, 100, &error));
  EXPECT_NE(error.find("belongs to user 65534"), std::string::npos) << error;
}

TEST_F(StateFolder, TheAtomicWriterReplacesWhateverWasLeftAtItsTemporaryName) {
  const std::filesystem::path temporary = file.string() + ".new";
  // A FIFO would block the open for ever; a link would send the bytes elsewhere.
  ASSERT_EQ(::mkfifo(temporary.c_str(), 0644), 0);
  // The write runs in a child so that an open blocking on the FIFO cannot hang the test.
  EXPECT_EQ(test::runInChild([&] { return writeFileAtomically(file, "one", 0644, nullptr, ".new") ? 0 : 1; }), 0);
  std::string error;
  EXPECT_EQ(readTrustedFile(file, 100, &error), "one");
  std::filesystem::create_symlink(folder / "elsewhere", temporary);
  ASSERT_TRUE(writeFileAtomically(file, "two", 0644, &error, ".new")) << error;
  // The link at the temporary name is not followed, so its target is never created.
  EXPECT_FALSE(std::filesystem::exists(folder / "elsewhere"));
  EXPECT_EQ(readTrustedFile(file, 100, &error), "two");
  // After a successful write, nothing is left at the temporary name.
  EXPECT_FALSE(std::filesystem::exists(temporary));
}

}  // namespace
}  // namespace oq::files
