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

// The fixture builds a small zone database in a fresh temporary folder. America/New_York is a
// plain file, and US/Eastern is a relative link to it. The localtime and timezone paths start out
// absent, and each test creates what it needs.
class TimeZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "oq-zone-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place and creates the folder.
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

// The link passes through US/Eastern and ends at America/New_York, and the final target is the one
// named. Once the link gives a name, the Oslo in the text file is not used.
TEST_F(TimeZoneTest, ALinkIntoTheDatabaseNamesTheZoneItLeadsTo) {
  fs::create_symlink(root / "zoneinfo/US/Eastern", files.localtime);
  std::ofstream(files.timezone) << "Europe/Oslo\n";
  EXPECT_EQ(systemTimeZone(files), "America/New_York");
  EXPECT_EQ(homeCountryFromTimeZone(systemTimeZone(files)), "US");
}

// tzdata keeps these zones as links to another country's zone: the link's own target counts.
TEST_F(TimeZoneTest, AZoneTheTableKnowsIsTakenFromTheLinkItselfNotFromWhereItLeads) {
  struct Case {
    const char* zone;
    const char* leadsTo;
    const char* country;
  };
  // Each zone here is a link into another country's zone. The expected name is the link's own
  // path, and the expected country follows from that name.
  const Case cases[] = {
      {"Europe/Bratislava", "Europe/Prague", "SK"},  {"Europe/Busingen", "Europe/Zurich", "DE"},
      {"Europe/Mariehamn", "Europe/Helsinki", "AX"}, {"Europe/Vatican", "Europe/Rome", "VA"},
      {"Europe/San_Marino", "Europe/Rome", "SM"},    {"Arctic/Longyearbyen", "Europe/Berlin", "SJ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    const fs::path zone = root / "zoneinfo" / c.zone;
    fs::create_directories(zone.parent_path());
    fs::create_directories((root / "zoneinfo" / c.leadsTo).parent_path());
    std::ofstream(root / "zoneinfo" / c.leadsTo) << "TZif";
    // create_symlink fails on an existing path, so a zone that is already present is left as it
    // is.
    if (!fs::exists(zone)) fs::create_symlink(fs::relative(root / "zoneinfo" / c.leadsTo, zone.parent_path()), zone);
    // localtime is removed before each round because a new link cannot be made over an old one.
    fs::remove(files.localtime);
    fs::create_symlink(zone, files.localtime);
    EXPECT_EQ(systemTimeZone(files), c.zone);
    EXPECT_EQ(homeCountryFromTimeZone(systemTimeZone(files)), c.country);
  }
  // A chain of links, relative ones among them: the first zone on the way that the table knows.
  fs::create_directories(root / "zoneinfo/posix/Europe");
  // The chain runs localtime to current, to posix/Europe/Bratislava, by a relative step to
  // Europe/Bratislava, and on to Europe/Prague. Bratislava is the expected answer.
  fs::create_symlink("../../Europe/Bratislava", root / "zoneinfo/posix/Europe/Bratislava");
  fs::create_symlink(root / "zoneinfo/posix/Europe/Bratislava", root / "current");
  fs::remove(files.localtime);
  fs::create_symlink(root / "current", files.localtime);
  EXPECT_EQ(systemTimeZone(files), "Europe/Bratislava");
}

TEST_F(TimeZoneTest, ADanglingLinkStillNamesItsZone) {
  // The target does not exist, yet the zone is still taken from the part of the link's path after
  // zoneinfo.
  fs::create_symlink("/nowhere/zoneinfo/Europe/Lisbon", files.localtime);
  EXPECT_EQ(systemTimeZone(files), "Europe/Lisbon");
}

TEST_F(TimeZoneTest, APlainFileFallsBackToTheTextFile) {
  std::ofstream(files.localtime) << "TZif";
  // Only the first line of the text file counts, trimmed of spaces and the carriage return.
  std::ofstream(files.timezone) << "  Europe/Oslo \r\nignored\n";
  EXPECT_EQ(systemTimeZone(files), "Europe/Oslo");
  EXPECT_EQ(homeCountryFromTimeZone(systemTimeZone(files)), "NO");
}

TEST_F(TimeZoneTest, NothingToTellIsAbsentAndTheHomeFallsBack) {
  // With neither file present there is no zone. A blank text file together with a link to a path
  // outside any zoneinfo also gives none, and the home country falls back to DE.
  EXPECT_EQ(systemTimeZone(files), std::nullopt);
  std::ofstream(files.timezone) << "\n";
  fs::create_symlink(root / "elsewhere", files.localtime);
  EXPECT_EQ(systemTimeZone(files), std::nullopt);
  EXPECT_EQ(homeCountryFromTimeZone(systemTimeZone(files)), "DE");
}

// The link is read again on each call, so replacing it changes the next answer.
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
