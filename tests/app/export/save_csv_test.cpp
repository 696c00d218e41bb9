/*
 * Tests the stamped file name and the save flow. saveCsv offers that name to a fake file saver,
 * writes the text to the path it replies with, and reports through one of two callbacks: a path
 * (none when cancelled) or an error. The fixture runs the Qt event loop until a callback has run,
 * then inspects the temporary folder so a stray or temporary file fails the test.
 */
#include "export/save_csv.h"

#include <sys/stat.h>

#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fake_platform.h"
#include "qt_test_app.h"
#include "zone_guard.h"

namespace oq {
namespace {

namespace fs = std::filesystem;

using test::ZoneGuard;

// The name is the stem and the local time to the second, with dashes in place of colons.
// Milliseconds are dropped, not rounded (.999 still gives :09), and -1 ms falls in the second
// before the epoch. Each case sets its own zone through ZoneGuard.
TEST(CsvFileName, StemAndLocalTimeToTheSecond) {
  struct Case {
    const char* zone;
    int64_t nowMs;
    const char* name;
  };
  const Case cases[] = {
      // 2026-03-03T13:05:09.999Z is 14:05:09 in Berlin (UTC+1 in winter).
      {"Europe/Berlin", 1'772'543'109'999, "ostrel-quillan-2026-03-03T14-05-09.csv"},
      {"UTC", 1'772'543'109'000, "ostrel-quillan-2026-03-03T13-05-09.csv"},
      {"America/New_York", 1'772'543'109'000, "ostrel-quillan-2026-03-03T08-05-09.csv"},
      {"UTC", -1, "ostrel-quillan-1969-12-31T23-59-59.csv"},
  };
  for (const Case& c : cases) {
    ZoneGuard zone(c.zone);
    EXPECT_EQ(csvFileName("ostrel-quillan", c.nowMs), c.name) << c.zone;
  }
}

class SaveCsvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ensureQtApp();
    ASSERT_TRUE(dir.isValid());
  }

  struct Outcome {
    bool finished = false;
    std::optional<std::string> written;
    std::optional<std::string> error;
  };

  // kNow fixes the stamped name; the wait's result is checked, so a save that never reports fails
  // here instead of returning an empty outcome.
  Outcome save(const std::string& text) {
    Outcome outcome;
    saveCsv(
        saver, text, "ostrel-quillan",
        [&](std::optional<std::string> path) {
          outcome.finished = true;
          outcome.written = std::move(path);
        },
        [&](const std::string& error) {
          outcome.finished = true;
          outcome.error = error;
        },
        nullptr, kNow);
    EXPECT_TRUE(test::processEventsUntil([&] { return outcome.finished; }));
    return outcome;
  }

  std::string path(const std::string& name) const { return dir.filePath(QString::fromStdString(name)).toStdString(); }

  // Sorting makes ElementsAre independent of the order in which the directory lists its entries.
  std::vector<std::string> filesInFolder() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path().toStdString())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  static std::string contents(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  static constexpr int64_t kNow = 1'772'543'109'000;
  QTemporaryDir dir;
  test::FakeFileSaver saver;
};

TEST_F(SaveCsvTest, OffersTheStampedNameAndWritesWhereTheUserChose) {
  // UTC makes the offered name match the stamp checked below.
  ZoneGuard zone("UTC");
  saver.reply = path("export.csv");
  const Outcome outcome = save("a,b\n1,2\n");
  EXPECT_THAT(saver.asked, ::testing::ElementsAre("ostrel-quillan-2026-03-03T13-05-09.csv"));
  EXPECT_EQ(outcome.written, path("export.csv"));
  EXPECT_FALSE(outcome.error);
  EXPECT_EQ(contents(path("export.csv")), "a,b\n1,2\n");
  EXPECT_THAT(filesInFolder(), ::testing::ElementsAre("export.csv"));  // no temporary file left
}

// With no reply set, the saver's answer is read as a cancel: no path, no error and no file.
TEST_F(SaveCsvTest, CancellingWritesNothing) {
  const Outcome outcome = save("a\n");
  EXPECT_EQ(saver.asked.size(), 1u);
  EXPECT_FALSE(outcome.written);
  EXPECT_FALSE(outcome.error);
  EXPECT_TRUE(filesInFolder().empty());
}

// The old text is longer than the new one, so leftover bytes would show if the file were not
// truncated; its 0640 mode must survive the replacement.
TEST_F(SaveCsvTest, ReplacesAFileKeepingItsPermissions) {
  std::ofstream(path("old.csv")) << "old text that is longer than the new one\n";
  ASSERT_EQ(::chmod(path("old.csv").c_str(), 0640), 0);
  saver.reply = path("old.csv");
  EXPECT_EQ(save("new\n").written, path("old.csv"));
  EXPECT_EQ(contents(path("old.csv")), "new\n");
  struct stat info {};
  ASSERT_EQ(::stat(path("old.csv").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  EXPECT_THAT(filesInFolder(), ::testing::ElementsAre("old.csv"));
}

TEST_F(SaveCsvTest, ANewFileGetsTheUsualPermissions) {
  // With umask 027, a file created with the usual 0666 ends up 0640. The umask is restored before
  // the assertions, so a failure does not change it for later tests.
  const mode_t previous = ::umask(027);
  saver.reply = path("new.csv");
  save("x\n");
  ::umask(previous);
  struct stat info {};
  ASSERT_EQ(::stat(path("new.csv").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

// The targets are a path with a missing parent, a directory, a path under a regular file and an
// empty path. Each must report a non-empty error, create nothing and leave the existing entries
// untouched.
TEST_F(SaveCsvTest, AFailedWriteIsReportedAndLeavesNothingBehind) {
  fs::create_directory(path("folder"));
  std::ofstream(path("folder/keep")) << "kept";
  std::ofstream(path("plain-file")) << "plain";
  for (const std::string& target : {path("missing/export.csv"), path("folder"), path("plain-file/export.csv"),
                                    std::string()}) {
    saver.reply = target;
    const Outcome outcome = save("a\n");
    EXPECT_FALSE(outcome.written) << target;
    ASSERT_TRUE(outcome.error) << target;
    EXPECT_FALSE(outcome.error->empty());
    EXPECT_THAT(filesInFolder(), ::testing::ElementsAre("folder", "plain-file")) << target;
  }
  EXPECT_EQ(contents(path("folder/keep")), "kept");
  EXPECT_EQ(contents(path("plain-file")), "plain");
}

// The saver's own error text reaches the caller unchanged, and no file is written.
TEST_F(SaveCsvTest, AFailedSavePanelReachesTheCaller) {
  saver.error = "no window";
  const Outcome outcome = save("a\n");
  EXPECT_EQ(outcome.error, "no window");
  EXPECT_FALSE(outcome.written);
  EXPECT_TRUE(filesInFolder().empty());
}

}  // namespace
}  // namespace oq
