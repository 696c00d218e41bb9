// The filter's states as App reads them from the host, and the rules App applies to them.
#include <gtest/gtest.h>

#include "filter/filter_status.h"

namespace oq {
namespace {

using State = FilterState;
using Json = nlohmann::ordered_json;

// fromChannel reads each field on its own: a field of the wrong JSON type, or a map that is not an
// object, leaves that field at its default (unknown, empty, false) and does not spoil the others.
// A state must match a name exactly, so a different case, a leading space or a number all read as
// unknown.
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
  // The dumped map is printed with any failure so the failing case can be told apart.
  for (const Case& c : cases) EXPECT_EQ(FilterStatus::fromChannel(c.map), c.expected) << c.map.dump();

  // Round trip: each state in kFilterStates, written with nameOf, must read back as itself, so a
  // new state fails here until the name and the reader agree.
  for (State state : kFilterStates) {
    EXPECT_EQ(FilterStatus::fromChannel({{"state", nameOf(state)}}).state, state) << nameOf(state);
  }
}

// Only notInstalled, awaitingApproval and error lead to an install, and only disabled leads to an
// enable; every other state waits.
TEST(FilterStatusTest, NudgeInstallsEnablesOrWaits) {
  const std::vector<std::pair<State, FilterNudge>> cases = {
      {State::unknown, FilterNudge::nothing},       {State::notInApplications, FilterNudge::nothing},
      {State::notInstalled, FilterNudge::install},  {State::installing, FilterNudge::nothing},
      {State::awaitingApproval, FilterNudge::install}, {State::needsReboot, FilterNudge::nothing},
      {State::disabled, FilterNudge::enable},       {State::filtering, FilterNudge::nothing},
      {State::error, FilterNudge::install},
  };
  // A state added to kFilterStates changes its size, so this assertion fails until the table gives
  // the new state a row.
  ASSERT_EQ(cases.size(), kFilterStates.size());
  for (const auto& [state, nudge] : cases) EXPECT_EQ(filterNudge(state), nudge) << nameOf(state);
}

TEST(FilterStatusTest, AlertsOnlyWhereTheUserHasToActAndSentencesForEveryState) {
  const std::string title = "Blocking needs Ostrel Quillan's filter";
  // These four states raise no alert even with a detail and inApplications set, because the user
  // has nothing to do in them.
  for (State state : {State::unknown, State::installing, State::disabled, State::filtering}) {
    EXPECT_FALSE(filterAlert({state, "detail", true}).has_value()) << nameOf(state);
  }
  // With an empty detail a missing filter raises no alert; the later test shows a detail turning
  // it into one.
  EXPECT_FALSE(filterAlert({State::notInstalled, "", true}).has_value()) << "on its way in";
  const auto approval = filterAlert({State::awaitingApproval, "", false});
  ASSERT_TRUE(approval);
  EXPECT_EQ(approval->title, title);
  EXPECT_TRUE(approval->opensSettings);
  // The dump is compared as text, so toChannel must write title, message and opensSettings in that
  // order.
  EXPECT_EQ(approval->toChannel().dump(),
            R"({"title":"Blocking needs Ostrel Quillan's filter","message":"It is waiting for an administrator's )"
            R"(approval. Approve it with an administrator's password, then block again.","opensSettings":true})");
  // The copy-mismatch alert exists, since it is dereferenced, but it does not open settings.
  EXPECT_FALSE(filterAlert({State::notInApplications, "", false})->opensSettings);
  EXPECT_EQ(filterAlert({State::needsReboot, "", false})->message,
            "It is installed and starts after you restart this computer. Block again after the restart.");

  // Each state needs some sentence for the window, even with an empty detail.
  for (State state : kFilterStates) {
    EXPECT_FALSE((FilterStatus{state, "", false}.sentence().empty())) << nameOf(state);
  }
  // A default-constructed status reads as the checking sentence.
  EXPECT_EQ(FilterStatus{}.sentence(), "Checking the filter.");
  EXPECT_EQ((FilterStatus{State::filtering, "", false}.sentence()), "The filter is on. Blocked apps are blocked.");
}

// Where only an administrator can help, or only the installed copy works, the host's detail says
// how or where; the texts fit an installed copy and a source checkout alike.
TEST(FilterStatusTest, TheHostsDetailCompletesTheTextsOfAMissingServiceAndAnotherCopy) {
  // The detail carries curly quotes, which the texts must pass through unchanged.
  const std::string how = "An administrator installs it with \u201Csudo scripts/install-system.sh\u201D.";
  struct Case {
    FilterStatus status;
    std::string sentence;
    std::optional<std::string> alert;
    bool needsAdministrator;
  };
  // For notInstalled, a non-empty detail is trimmed, gets a full stop if it lacks one, and is
  // appended to both texts. It also makes the alert appear and marks the status as needing an
  // administrator. For notInApplications, an absolute path is spliced into both texts, while
  // "somewhere else" gives the same generic text as an empty detail.
  const std::vector<Case> cases = {
      {{State::notInstalled, "", false},
       "Blocking needs Ostrel Quillan's filter, which is not installed yet.",
       std::nullopt,
       false},
      {{State::notInstalled, how, false},
       "Blocking needs Ostrel Quillan's filter, which is not installed yet. " + how,
       "Its system service is not running on this computer. " + how,
       true},
      {{State::notInstalled, " no stop ", false},
       "Blocking needs Ostrel Quillan's filter, which is not installed yet. no stop.",
       "Its system service is not running on this computer. no stop.",
       true},
      {{State::notInApplications, "/usr/local/bin/ostrelquillan", false},
       "Open the installed copy of Ostrel Quillan, /usr/local/bin/ostrelquillan, to block anything. The filter does "
       "not work for any other copy.",
       "It only works with the installed copy of Ostrel Quillan, /usr/local/bin/ostrelquillan, not with this one. "
       "Open that copy, then block again.",
       false},
      {{State::notInApplications, "", false},
       "Open the installed copy of Ostrel Quillan to block anything. The filter does not work for any other copy.",
       "It only works with the installed copy of Ostrel Quillan. Open Ostrel Quillan from where it is installed, "
       "then block again.",
       false},
      {{State::notInApplications, "somewhere else", false},
       "Open the installed copy of Ostrel Quillan to block anything. The filter does not work for any other copy.",
       "It only works with the installed copy of Ostrel Quillan. Open Ostrel Quillan from where it is installed, "
       "then block again.",
       false},
      {{State::awaitingApproval, "", false},
       "Waiting for an administrator to approve the filter.",
       "It is waiting for an administrator's approval. Approve it with an administrator's password, then block again.",
       true},
  };
  for (const Case& c : cases) {
    // The quoted detail in the trace makes leading and trailing spaces visible when a case fails.
    SCOPED_TRACE(std::string(nameOf(c.status.state)) + " \"" + c.status.detail + "\"");
    EXPECT_EQ(c.status.sentence(), c.sentence);
    const auto alert = filterAlert(c.status);
    // Only the message is compared; a missing alert must match nullopt.
    EXPECT_EQ(alert ? std::optional(alert->message) : std::nullopt, c.alert);
    EXPECT_EQ(needsAdministrator(c.status), c.needsAdministrator);
  }
  // Outside notInstalled with a detail and awaitingApproval, needsAdministrator stays false, even
  // when a detail is present.
  for (State state : {State::unknown, State::installing, State::needsReboot, State::disabled, State::filtering,
                      State::error}) {
    EXPECT_FALSE(needsAdministrator({state, "detail", true})) << nameOf(state);
  }
}

// An error detail is trimmed and a trailing newline dropped. A full stop is added only when the
// text does not already end in ".", "!" or "?", so "Done." is not doubled. An empty detail gives
// fixed texts instead.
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
    // Error alerts never open settings, whatever the detail.
    EXPECT_FALSE(alert->opensSettings);
    EXPECT_EQ(status.sentence(), c.sentence) << c.detail;
  }
}

TEST(FilterStatusTest, BlockedRowsShowOnlyWhileFiltering) {
  const std::set<std::string> rows = {"Mail", "Zoom"};
  for (State state : kFilterStates) {
    // While filtering the rows come back unchanged; in every other state the screen shows no
    // blocked rows at all.
    EXPECT_EQ(blockedOnScreen(rows, state), state == State::filtering ? rows : std::set<std::string>{})
        << nameOf(state);
  }
}

}  // namespace
}  // namespace oq
