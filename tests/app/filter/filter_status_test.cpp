// The filter's states as App reads them from the host, and the rules App applies to them.
#include <gtest/gtest.h>

#include "filter/filter_status.h"

namespace oq {
namespace {

using State = FilterState;
using Json = nlohmann::ordered_json;

TEST(FilterStatusTest, ReadsTheHostsMapFieldByField) {
  struct Case {
    Json map;
    FilterStatus expected;
  };
  const std::vector<Case> cases = {
      {{{"state", "filtering"}, {"detail", ""}, {"inApplications", true}}, {State::filtering, "", true}},
      {{{"state", "error"}, {"detail", "no permission"}, {"inApplications", false}}, {State::error, "no permission", false}},
      {{{"state", "Filtering"}}, {State::unknown, "", false}},  // names are case-sensitive
      {{{"state", " disabled"}}, {State::unknown, "", false}},
      {{{"state", 7}}, {State::unknown, "", false}},             // the index is no name
      {{{"detail", "x"}}, {State::unknown, "x", false}},         // no state at all
      {{{"state", "disabled"}, {"detail", 3}, {"inApplications", 1}}, {State::disabled, "", false}},
      {{{"state", "disabled"}, {"inApplications", "true"}}, {State::disabled, "", false}},
      {Json::array({"filtering"}), {State::unknown, "", false}},
      {Json(), {State::unknown, "", false}},
  };
  for (const Case& c : cases) EXPECT_EQ(FilterStatus::fromChannel(c.map), c.expected) << c.map.dump();

  for (State state : kFilterStates) {
    EXPECT_EQ(FilterStatus::fromChannel({{"state", nameOf(state)}}).state, state) << nameOf(state);
  }
}

TEST(FilterStatusTest, NudgeInstallsEnablesOrWaits) {
  const std::vector<std::pair<State, FilterNudge>> cases = {
      {State::unknown, FilterNudge::nothing},       {State::notInApplications, FilterNudge::nothing},
      {State::notInstalled, FilterNudge::install},  {State::installing, FilterNudge::nothing},
      {State::awaitingApproval, FilterNudge::install}, {State::needsReboot, FilterNudge::nothing},
      {State::disabled, FilterNudge::enable},       {State::filtering, FilterNudge::nothing},
      {State::error, FilterNudge::install},
  };
  ASSERT_EQ(cases.size(), kFilterStates.size());
  for (const auto& [state, nudge] : cases) EXPECT_EQ(filterNudge(state), nudge) << nameOf(state);
}

TEST(FilterStatusTest, AlertsOnlyWhereTheUserHasToActAndSentencesForEveryState) {
  const std::string title = "Blocking needs Ostrel Quillan's filter";
  for (State state : {State::unknown, State::notInstalled, State::installing, State::disabled, State::filtering}) {
    EXPECT_FALSE(filterAlert({state, "detail", true}).has_value()) << nameOf(state);
  }
  const auto approval = filterAlert({State::awaitingApproval, "", false});
  ASSERT_TRUE(approval);
  EXPECT_EQ(approval->title, title);
  EXPECT_TRUE(approval->opensSettings);
  EXPECT_EQ(approval->toChannel().dump(),
            R"({"title":"Blocking needs Ostrel Quillan's filter","message":"It is waiting for an administrator's )"
            R"(approval. Approve it with an administrator's password, then block again.","opensSettings":true})");
  EXPECT_FALSE(filterAlert({State::notInApplications, "", false})->opensSettings);
  EXPECT_EQ(filterAlert({State::needsReboot, "", false})->message,
            "It is installed and starts after you restart this computer. Block again after the restart.");

  for (State state : kFilterStates) {
    EXPECT_FALSE((FilterStatus{state, "", false}.sentence().empty())) << nameOf(state);
  }
  EXPECT_EQ(FilterStatus{}.sentence(), "Checking the filter.");
  EXPECT_EQ((FilterStatus{State::filtering, "", false}.sentence()), "The filter is on. Blocked apps are blocked.");
}

TEST(FilterStatusTest, ErrorDetailBecomesOneSentence) {
  struct Case {
    std::string detail;
    std::string alert;
    std::string sentence;
  };
  const std::vector<Case> cases = {
      {"", "The system reported an error while setting it up.", "The filter reported an error."},
      {"   ", "The system reported an error while setting it up.", "The filter reported: "},
      {"  the service is not running ", "The system reported: the service is not running.",
       "The filter reported: the service is not running."},
      {"No permission!", "The system reported: No permission!", "The filter reported: No permission!"},
      {"Really?\n", "The system reported: Really?", "The filter reported: Really?"},
      {"Done.", "The system reported: Done.", "The filter reported: Done."},
  };
  for (const Case& c : cases) {
    const FilterStatus status{State::error, c.detail, false};
    const auto alert = filterAlert(status);
    ASSERT_TRUE(alert) << c.detail;
    EXPECT_EQ(alert->message, c.alert) << c.detail;
    EXPECT_FALSE(alert->opensSettings);
    EXPECT_EQ(status.sentence(), c.sentence) << c.detail;
  }
}

TEST(FilterStatusTest, BlockedRowsShowOnlyWhileFiltering) {
  const std::set<std::string> rows = {"Mail", "Zoom"};
  for (State state : kFilterStates) {
    EXPECT_EQ(blockedOnScreen(rows, state), state == State::filtering ? rows : std::set<std::string>{})
        << nameOf(state);
  }
}

}  // namespace
}  // namespace oq
