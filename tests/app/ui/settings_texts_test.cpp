// The settings panel's texts that depend on the filter, the folders and the data in use.
#include <gtest/gtest.h>

#include "ui/settings_texts.h"

namespace oq {
namespace {

// Zero blocked gives no note. While filtering, the note counts what is marked blocked, with
// singular and plural forms. Any other state shown here says the blocks wait for the filter and
// that nothing is dropped.
TEST(SettingsTexts, BlockedCountByFilterState) {
  struct Case {
    int count;
    FilterState state;
    const char* note;
  };
  for (const Case& c : std::vector<Case>{
           {0, FilterState::filtering, ""},
           {1, FilterState::filtering, "1 process is marked blocked."},
           {4, FilterState::filtering, "4 processes are marked blocked."},
           {1, FilterState::disabled, "1 process will be blocked once the filter is on. Nothing is being dropped."},
           {3, FilterState::disabled, "3 processes will be blocked once the filter is on. Nothing is being dropped."},
           {2, FilterState::unknown, "2 processes will be blocked once the filter is on. Nothing is being dropped."},
       }) {
    EXPECT_EQ(blockedCountNote(c.count, c.state), c.note) << c.count << " " << nameOf(c.state);
  }
}

// The table must cover every FilterState, and the size check against kFilterStates enforces that.
// A new state fails here until it is given an action.
TEST(SettingsTexts, OneFilterButtonForEachState) {
  const std::vector<std::pair<FilterState, FilterAction>> cases = {
      {FilterState::unknown, FilterAction::none},           {FilterState::notInApplications, FilterAction::none},
      {FilterState::notInstalled, FilterAction::install},   {FilterState::installing, FilterAction::none},
      {FilterState::awaitingApproval, FilterAction::none},  {FilterState::needsReboot, FilterAction::none},
      {FilterState::disabled, FilterAction::enable},        {FilterState::filtering, FilterAction::disable},
      {FilterState::error, FilterAction::install},
  };
  ASSERT_EQ(cases.size(), kFilterStates.size());
  for (const auto& [state, action] : cases) EXPECT_EQ(filterActionFor(state), action) << nameOf(state);
}

// The home prefix becomes "~" only at a path boundary. A trailing slash on the home path is
// accepted, while "/home/adam" is not inside "/home/ada". An empty home or "/" leaves the path as
// it is.
TEST(SettingsTexts, FoldersUnderHomeReadFromTilde) {
  EXPECT_EQ(folderForPeople("/home/ada/.local/share/OstrelQuillan", "/home/ada"), "~/.local/share/OstrelQuillan");
  EXPECT_EQ(folderForPeople("/home/ada/.local/share/OstrelQuillan", "/home/ada/"), "~/.local/share/OstrelQuillan");
  EXPECT_EQ(folderForPeople("/home/adam/data", "/home/ada"), "/home/adam/data") << "not inside the home folder";
  EXPECT_EQ(folderForPeople("/srv/data/OstrelQuillan", ""), "/srv/data/OstrelQuillan");
  EXPECT_EQ(folderForPeople("/data/OstrelQuillan", "/"), "/data/OstrelQuillan");
  EXPECT_EQ(historyNote("~/.local/share/OstrelQuillan"),
            "History is kept on this computer, in ~/.local/share/OstrelQuillan, and survives quitting. Export asks "
            "where to save.");
}

// Without own data there are two lines: shipped IP data first, then the country outlines. With own
// data there are three, its own IP data first and the shipped data moved to the second line.
TEST(SettingsTexts, CreditsNameTheDataInUse) {
  const std::vector<std::string> shipped = dataCredits(false);
  ASSERT_EQ(shipped.size(), 2u);
  EXPECT_EQ(shipped[0].rfind("IP data: ip-location-db", 0), 0u) << shipped[0];
  EXPECT_NE(shipped[0].find("CC BY 4.0"), std::string::npos);
  EXPECT_NE(shipped[0].find("IP Geolocation by DB-IP"), std::string::npos);
  EXPECT_EQ(shipped[1], "Country outlines: Natural Earth, public domain.");
  const std::vector<std::string> own = dataCredits(true);
  ASSERT_EQ(own.size(), 3u);
  EXPECT_NE(own[0].find("IPinfo Lite"), std::string::npos);
  EXPECT_NE(own[0].find("CC BY-SA 4.0"), std::string::npos);
  EXPECT_EQ(own[1].rfind("Shipped IP data: ip-location-db", 0), 0u) << own[1];
}

// The second half of the question depends on blockNewApps. With blocking on, a forgotten process
// is held until its alert is answered; with it off, it alerts again the next time it sends.
TEST(SettingsTexts, ForgettingTheKnownSaysWhatHappensNext) {
  EXPECT_EQ(forgetKnownQuestion(true),
            "Forget which processes have sent data off this computer? Each one is held until you answer its alert.");
  EXPECT_EQ(forgetKnownQuestion(false),
            "Forget which processes have sent data off this computer? Each one alerts again the next time it sends.");
}

}  // namespace
}  // namespace oq
