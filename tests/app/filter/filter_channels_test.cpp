// App's ends of the filter and questions channels, against a host end made in the test.
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include <gtest/gtest.h>
#include <QTimer>

#include "channel/method_channel.h"
#include "filter/filter_control.h"
#include "filter/filter_questions.h"
#include "platform/channel_names.h"
#include "fake_host_end.h"
#include "qt_test_app.h"

namespace oq {
namespace {

using Json = nlohmann::ordered_json;
using test::FakeHostEnd;

Json status(std::string_view state, std::string detail = "", bool inApplications = true) {
  return {{"state", state}, {"detail", std::move(detail)}, {"inApplications", inApplications}};
}

class FilterChannelsTest : public ::testing::Test {
 protected:
  void SetUp() override { test::ensureQtApp(); }

  // Brings the control to a state through the host's own report, then forgets the calls so far.
  void hostReports(std::string_view state, std::string detail = "") {
    EXPECT_TRUE(filterHost.call("state", status(state, std::move(detail))).isValue());
    test::drainEvents();
  }

  std::vector<Json> alerts() const {
    std::vector<Json> shown;
    for (const MethodCall& c : filterHost.calls) {
      if (c.method == "alert") shown.push_back(c.arguments);
    }
    return shown;
  }

  ChannelHub hub;
  FakeHostEnd filterHost{hub, kFilterChannel};
  FakeHostEnd questionsHost{hub, kQuestionsChannel};
  FilterControl control{hub};
  int changes = 0;
  QMetaObject::Connection counting = QObject::connect(&control, &FilterControl::changed, [this] { ++changes; });
};

TEST_F(FilterChannelsTest, StateFollowsRepliesAndHostReportsAndDropsRepeats) {
  EXPECT_EQ(control.status(), FilterStatus{});
  filterHost.answerWith("state", ChannelReply::success(status("disabled")));
  control.refresh();
  ASSERT_TRUE(test::processEventsUntil([&] { return control.status().state == FilterState::disabled; }));
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(control.status().inApplications);

  // The same state and detail with another inApplications is neither stored nor announced.
  hostReports("disabled");
  EXPECT_TRUE(filterHost.call("state", status("disabled", "", false)).isValue());
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(control.status().inApplications);

  // A new detail is a change; so is a name App does not know, which reads as unknown.
  hostReports("disabled", "switched off in the service");
  EXPECT_EQ(changes, 2);
  hostReports("Filtering");
  EXPECT_EQ(control.status().state, FilterState::unknown);
  EXPECT_EQ(changes, 3);

  // Every host call gets an empty reply; a "state" without a map changes nothing.
  for (const auto& [method, arguments] : std::vector<std::pair<std::string, Json>>{
           {"state", "filtering"}, {"state", nullptr}, {"somethingElse", status("filtering")}}) {
    const ChannelReply reply = filterHost.call(method, arguments);
    EXPECT_TRUE(reply.isValue() && reply.value.is_null()) << method;
  }
  EXPECT_EQ(changes, 3);

  // Failed and absent replies leave the state as it was.
  filterHost.answerWith("state", ChannelReply::failure("boom"));
  control.refresh();
  filterHost.answerWith("install", ChannelReply::notImplemented());
  control.install();
  filterHost.answerWith("enable", ChannelReply::success());
  control.enable();
  control.disable();
  ASSERT_TRUE(test::processEventsUntil([&] { return filterHost.calls.size() == 5; }));
  test::drainEvents();
  EXPECT_EQ(control.status().state, FilterState::unknown);
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(filterHost.methods(), (std::vector<std::string>{"state", "state", "install", "enable", "disable"}));
}

TEST_F(FilterChannelsTest, RulesGoSortedAndWhole) {
  control.setBlocked(std::vector<std::string>{"Zoom", "Mail", "Firefox"}, std::set<std::string>{"curl", "Chat"}, true);
  control.setBlocked(std::set<std::string>{}, std::vector<std::string>{}, false);
  control.update();
  ASSERT_TRUE(test::processEventsUntil([&] { return filterHost.calls.size() == 3; }));
  EXPECT_EQ(filterHost.calls[0].method, "setBlocked");
  EXPECT_EQ(filterHost.calls[0].arguments.dump(),
            R"({"rows":["Firefox","Mail","Zoom"],"allowed":["Chat","curl"],"askNew":true})");
  EXPECT_EQ(filterHost.calls[1].arguments.dump(), R"({"rows":[],"allowed":[],"askNew":false})");
  EXPECT_EQ(filterHost.calls[2].method, "update");
  EXPECT_TRUE(filterHost.calls[2].arguments.is_null());
}

TEST_F(FilterChannelsTest, AskForFilterInstallsEnablesOrExplainsAsTheStateRequires) {
  // Outside the installed copy: nothing is asked of the host, the explanation comes at once.
  hostReports("notInApplications");
  control.askForFilter();
  ASSERT_TRUE(test::processEventsUntil([&] { return alerts().size() == 1; }));
  EXPECT_EQ(filterHost.methods(), (std::vector<std::string>{"alert"}));
  EXPECT_FALSE(alerts()[0]["opensSettings"].get<bool>());

  // Filtering: nothing to explain, and nothing owed to a later change.
  filterHost.calls.clear();
  hostReports("filtering");
  control.askForFilter();
  hostReports("needsReboot");
  EXPECT_TRUE(filterHost.calls.empty());

  // Not installed: install; the installing reply shows nothing, the approval report shows the
  // alert that starts the approval, and a later change shows nothing more.
  hostReports("notInstalled");
  filterHost.answerWith("install", ChannelReply::success(status("installing")));
  control.askForFilter();
  ASSERT_TRUE(test::processEventsUntil([&] { return control.status().state == FilterState::installing; }));
  test::drainEvents();
  EXPECT_EQ(filterHost.methods(), (std::vector<std::string>{"install"}));
  hostReports("awaitingApproval");
  ASSERT_TRUE(test::processEventsUntil([&] { return alerts().size() == 1; }));
  EXPECT_TRUE(alerts()[0]["opensSettings"].get<bool>());
  hostReports("error", "activation failed");
  EXPECT_EQ(alerts().size(), 1u);

  // Disabled: enable, whose outcome the host reports later.
  filterHost.calls.clear();
  hostReports("disabled");
  control.askForFilter();
  ASSERT_TRUE(test::processEventsUntil([&] { return filterHost.calls.size() == 1; }));
  EXPECT_EQ(filterHost.calls[0].method, "enable");
  hostReports("needsReboot");
  ASSERT_TRUE(test::processEventsUntil([&] { return alerts().size() == 1; }));
  EXPECT_EQ(alerts()[0]["message"], "It is installed and starts after you restart this computer. Block again after the restart.");
}

TEST_F(FilterChannelsTest, AFailedInstallOrEnableOwesNoLaterExplanation) {
  for (const auto& [state, method] : std::vector<std::pair<std::string, std::string>>{
           {"notInstalled", "install"}, {"disabled", "enable"}}) {
    for (const ChannelReply& failure : {ChannelReply::failure("boom"), ChannelReply::notImplemented()}) {
      filterHost.calls.clear();
      hostReports("unknown");
      hostReports(state);
      filterHost.answerWith(method, failure);
      control.askForFilter();
      ASSERT_TRUE(test::processEventsUntil([&] { return !filterHost.calls.empty(); }));
      test::drainEvents();
      // A later, unrelated change that has an explanation must not bring this one up.
      hostReports("awaitingApproval");
      EXPECT_TRUE(alerts().empty()) << method << " " << failure.describe();
    }
  }
}

// Every request of the user's is answered by the state the host gives back, even one App knew
// already; what settles it is that answer or, for a request still under way, its outcome, never a
// later change.
TEST_F(FilterChannelsTest, EachRequestIsAnsweredOnceByItsOwnOutcome) {
  const std::string missing = "An administrator installs its system service.";
  struct Case {
    const char* what;
    std::string state;         // before the request
    std::string detail;
    std::string method;        // what the request asks of the host
    std::optional<Json> reply;  // its reply's status (none: an empty reply)
    std::vector<Json> reports;  // what the host reports after the reply
    std::vector<FilterStatus> alerts;  // the statuses whose alert is shown, in order
  };
  const std::vector<Case> cases = {
      {"waiting for an approval, asked again", "awaitingApproval", "", "install", status("awaitingApproval"),
       {status("awaitingApproval")}, {{FilterState::awaitingApproval, ""}}},
      {"no service: the same state, explained", "notInstalled", missing, "install",
       status("notInstalled", missing), {}, {{FilterState::notInstalled, missing}}},
      {"a request under way settles with its outcome", "awaitingApproval", "", "install", status("installing"),
       {status("installing"), status("awaitingApproval"), status("error", "later")},
       {{FilterState::awaitingApproval, ""}}},
      {"switched on: nothing to explain, and nothing owed", "disabled", "", "enable", std::nullopt,
       {status("filtering"), status("awaitingApproval")}, {}},
      {"a switch that changed nothing owes nothing to a later change", "disabled", "", "enable", std::nullopt,
       {status("disabled"), status("needsReboot")}, {}},
      {"the host's outcome of a switch", "disabled", "", "enable", std::nullopt, {status("error", "refused")},
       {{FilterState::error, "refused"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int round = 0; round < 2; ++round) {  // the second time as the first
      hostReports("unknown");
      hostReports(c.state, c.detail);
      filterHost.calls.clear();
      filterHost.answerWith(c.method, c.reply ? ChannelReply::success(*c.reply) : ChannelReply::success());
      control.askForFilter();
      ASSERT_TRUE(test::processEventsUntil([&] { return !filterHost.calls.empty(); }));
      test::drainEvents();
      EXPECT_EQ(filterHost.calls[0].method, c.method);
      for (const Json& report : c.reports) {
        EXPECT_TRUE(filterHost.call("state", report).isValue());
        test::drainEvents();
      }
      std::vector<std::string> shown;
      for (const MethodCall& call : filterHost.calls) {
        if (call.method == "alert") shown.push_back(call.arguments["message"]);
      }
      std::vector<std::string> expected;
      for (const FilterStatus& each : c.alerts) expected.push_back(filterAlert(each)->message);
      EXPECT_EQ(shown, expected) << round;
    }
  }
}

TEST_F(FilterChannelsTest, DisposeRemovesTheHandlerAndDropsLateReplies) {
  std::optional<MethodResult> held;
  filterHost.answers["state"] = [&](const MethodCall&, MethodResult result) { held = result; };
  control.refresh();
  ASSERT_TRUE(test::processEventsUntil([&] { return held.has_value(); }));
  control.dispose();
  held->success(status("filtering"));
  test::drainEvents();
  EXPECT_EQ(control.status().state, FilterState::unknown);
  EXPECT_EQ(changes, 0);
  EXPECT_TRUE(filterHost.call("state", status("filtering")).isNotImplemented());
}

TEST_F(FilterChannelsTest, QuestionsReachTheCallbackAndEveryHostCallIsAnsweredEmpty) {
  std::vector<NewAppQuestion> asked;
  FilterQuestions questions([&](const NewAppQuestion& q) { asked.push_back(q); }, hub);
  const std::vector<std::pair<std::string, Json>> calls = {
      {"ask", {{"row", ""}, {"remoteIp", "203.0.113.9"}}},
      {"ask", "Zoom"},
      {"ask", {{"row", "Zoom"}, {"process", "zoom"}, {"pid", 7}, {"remoteIp", "203.0.113.9"}, {"port", 443}}},
      {"other", {{"row", "Mail"}}},
  };
  for (const auto& [method, arguments] : calls) {
    const ChannelReply reply = questionsHost.call(method, arguments);
    EXPECT_TRUE(reply.isValue() && reply.value.is_null()) << arguments.dump();
  }
  EXPECT_EQ(asked, (std::vector<NewAppQuestion>{{"Zoom", "203.0.113.9", 443}}));

  questions.start();
  questions.answer("Zoom", false);
  ASSERT_TRUE(test::processEventsUntil([&] { return questionsHost.calls.size() == 2; }));
  EXPECT_EQ(questionsHost.calls[0].method, "start");
  EXPECT_TRUE(questionsHost.calls[0].arguments.is_null());
  EXPECT_EQ(questionsHost.calls[1].arguments.dump(), R"({"row":"Zoom","allow":false})");

  questions.dispose();
  EXPECT_TRUE(questionsHost.call("ask", {{"row", "Mail"}}).isNotImplemented());
  EXPECT_EQ(asked.size(), 1u);
}

TEST_F(FilterChannelsTest, OnlyTheExactRepliesAreChoicesAndOnlyBlockBlocks) {
  FilterQuestions questions([](const NewAppQuestion&) {}, hub);
  using Answer = FilterQuestions::Answer;
  const std::vector<std::pair<ChannelReply, Answer>> cases = {
      {ChannelReply::success("block"), Answer::block},      {ChannelReply::success("allow"), Answer::allow},
      {ChannelReply::success("Block"), Answer::unanswered}, {ChannelReply::success(nullptr), Answer::unanswered},
      {ChannelReply::success(false), Answer::unanswered},   {ChannelReply::failure("boom"), Answer::unanswered},
      {ChannelReply::notImplemented(), Answer::unanswered},
  };
  for (const auto& [reply, expected] : cases) {
    questionsHost.calls.clear();
    questionsHost.answerWith("alert", reply);
    std::optional<Answer> answered;
    questions.alert("Zoom", "title", "body", {MarkKind::external, "US"}, [&](Answer a) { answered = a; });
    ASSERT_TRUE(test::processEventsUntil([&] { return answered.has_value(); }));
    EXPECT_EQ(*answered, expected) << reply.value.dump() << reply.describe();
    EXPECT_EQ(FilterQuestions::allows(*answered), expected != Answer::block);
    ASSERT_EQ(questionsHost.calls.size(), 1u);
    const Json& arguments = questionsHost.calls[0].arguments;
    std::vector<std::string> keys;
    for (const auto& item : arguments.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"row", "title", "body", "mark"}));
    EXPECT_EQ(arguments["mark"], markArgs({MarkKind::external, "US"}));
  }
}

// The window's way with questions, reduced to its rules: one at a time, settled by the rules or by
// the host's panel, each answered once. The host end pushes statuses and questions in between.
TEST_F(FilterChannelsTest, EveryQuestionOfAHostSequenceIsAnsweredExactlyOnce) {
  const std::set<std::string> blocked = {"Torrent"};
  const std::set<std::string> known = {"Mail"};
  std::deque<NewAppQuestion> queue;
  bool asking = false;
  std::unique_ptr<FilterQuestions> questions;
  std::function<void()> askNext = [&] {
    if (asking || queue.empty()) return;
    asking = true;
    const NewAppQuestion question = queue.front();
    queue.pop_front();
    auto finish = [&, row = question.row](bool allow) {
      questions->answer(row, allow);
      asking = false;
      askNext();
    };
    switch (settle(question, true, blocked, known.contains(question.row))) {
      case Settled::allow: finish(true); break;
      case Settled::block: finish(false); break;
      case Settled::ask: {
        const AskText text = askText(question, std::nullopt);
        questions->alert(question.row, text.title, text.body, askMark(std::nullopt),
                         [finish](FilterQuestions::Answer answer) { finish(FilterQuestions::allows(answer)); });
        break;
      }
    }
  };
  questions = std::make_unique<FilterQuestions>(
      [&](const NewAppQuestion& question) {
        queue.push_back(question);
        askNext();
      },
      hub);

  // The panel answers a while later: Chat is blocked by the user, everything else allowed.
  int open = 0, mostOpen = 0;
  questionsHost.answers["alert"] = [&](const MethodCall& call, MethodResult result) {
    const std::string row = call.arguments["row"];
    mostOpen = std::max(mostOpen, ++open);
    QTimer::singleShot(20, [&open, result, row]() mutable {
      --open;
      result.success(row == "Chat" ? "block" : "allow");
    });
  };

  const std::vector<std::pair<std::string, Json>> sequence = {
      {"filter", status("installing")}, {"ask", {{"row", "Zoom"}, {"port", 443}}},
      {"ask", {{"row", "Mail"}}},       {"filter", status("filtering")},
      {"ask", {{"row", "Torrent"}}},    {"ask", {{"row", ""}}},
      {"ask", {{"row", "Chat"}}},       {"filter", status("filtering")},
      {"filter", status("disabled")},   {"ask", {{"row", "Notes"}}},
  };
  for (const auto& [channel, arguments] : sequence) {
    FakeHostEnd& host = channel == "filter" ? filterHost : questionsHost;
    EXPECT_TRUE(host.call(channel == "filter" ? "state" : "ask", arguments).isValue());
  }
  std::map<std::string, std::vector<bool>> answers;
  auto collect = [&] {
    answers.clear();
    for (const MethodCall& c : questionsHost.calls) {
      if (c.method == "answer") answers[c.arguments["row"]].push_back(c.arguments["allow"]);
    }
    return answers.size() == 5;
  };
  ASSERT_TRUE(test::processEventsUntil(collect));
  test::drainEvents();
  collect();
  EXPECT_EQ(answers, (std::map<std::string, std::vector<bool>>{
                         {"Chat", {false}}, {"Mail", {true}}, {"Notes", {true}}, {"Torrent", {false}}, {"Zoom", {true}}}));
  // Panels one at a time, in arrival order, only for the questions the rules leave open.
  std::vector<std::string> panels;
  for (const MethodCall& c : questionsHost.calls) {
    if (c.method == "alert") panels.push_back(c.arguments["row"]);
  }
  EXPECT_EQ(panels, (std::vector<std::string>{"Zoom", "Chat", "Notes"}));
  EXPECT_EQ(mostOpen, 1);
  EXPECT_EQ(control.status().state, FilterState::disabled);
  EXPECT_EQ(changes, 3);  // installing, filtering, disabled: the repeat was dropped
}

}  // namespace
}  // namespace oq
