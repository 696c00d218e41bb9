// The system's time-zone name, from a link into the zone database or from Debian's text file.
#include "dimensions/time_zone.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "dimensions/country_names.h"

namespace oq::dimensions {
namespace {

namespace fs = std::filesystem;

class TimeZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "oq-zone-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    fs::create_directories(root / "zoneinfo/America");
    fs::create_directories(root / "zoneinfo/US");
    std::ofstream(root / "zoneinfo/America/New_York") << "TZif";
    fs::create_symlink("../America/New_York", root / "zoneinfo/US/Eastern");
    files = {(root / "localtime").string(), (root / "timezone").string()};
  }
  void TearDown() override { fs::remove_all(root); }

  fs::path root;
  TimeZoneFiles files;
};

TEST_F(TimeZoneTest, ALinkIntoTheDatabaseNamesTheZoneItLeadsTo) {
  fs::create_symlink(root / "zoneinfo/US/Eastern", files.localtime);
  std::ofstream(files.timezone) << "Europe/Oslo\n";
  EXPECT_EQ(systemTimeZone(files), "America/New_York");
  EXPECT_EQ(homeCountryFromTimeZone(systemTimeZone(files)), "US");
}

TEST_F(TimeZoneTest, ADanglingLinkStillNamesItsZone) {
  fs::create_symlink("/nowhere/zoneinfo/Europe/Lisbon", files.localtime);
  EXPECT_EQ(systemTimeZone(files), "Europe/Lisbon");
}

TEST_F(TimeZoneTest, APlainFileFallsBackToTheTextFile) {
  std::ofstream(files.localtime) << "TZif";
  std::ofstream(files.timezone) << "  Europe/Oslo \r\nignored\n";
  EXPECT_EQ(systemTimeZone(files), "Europe/Oslo");
  EXPECT_EQ(homeCountryFromTimeZone(systemTimeZone(files)), "NO");
}

TEST_F(TimeZoneTest, NothingToTellIsAbsentAndTheHomeFallsBack) {
  EXPECT_EQ(systemTimeZone(files), std::nullopt);
  std::ofstream(files.timezone) << "\n";
  fs::create_symlink(root / "elsewhere", files.localtime);
  EXPECT_EQ(systemTimeZone(files), std::nullopt);
  EXPECT_EQ(homeCountryFromTimeZone(systemTimeZone(files)), "DE");
}

TEST_F(TimeZoneTest, AChangeTakesEffectOnTheNextRead) {
  fs::create_symlink(root / "zoneinfo/America/New_York", files.localtime);
  EXPECT_EQ(systemTimeZone(files), "America/New_York");
  fs::remove(files.localtime);
  fs::create_directories(root / "zoneinfo/Asia");
  std::ofstream(root / "zoneinfo/Asia/Tokyo") << "TZif";
  fs::create_symlink(root / "zoneinfo/Asia/Tokyo", files.localtime);
  EXPECT_EQ(systemTimeZone(files), "Asia/Tokyo");
}

}  // namespace
}  // namespace oq::dimensions
