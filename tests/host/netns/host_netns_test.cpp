// The host's filter ends on a real network: the system service and the filter daemon it runs in a
// network namespace of the test's own, and this test program as the installed host the two trust.
// The host's filter control and question link run here as they run in the program; the test
// stands for App on the two channels and answers the ask panel with the keyboard.
#include <QKeyEvent>
#include <QPushButton>
#include <QTest>

#include "ask/ask_panel.h"
#include "filter/filter_control.h"
#include "host_fixture.h"
#include "service_network.h"
#include "platform/channel_names.h"
#include "qt_test_app.h"
#include "questions/filter_questions.h"
#include "widget_test_app.h"

namespace oq::host {
namespace {

namespace fs = std::filesystem;
using filter::testing::kServer4;

class HostNetwork : public test::ServiceNetwork {
 protected:
  void SetUp() override {
    Network::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    oq::test::ensureWidgetApp();
    // The service trusts this test program as its host.
    startService(fs::read_symlink("/proc/self/exe"), systemSocket(), folder_ / "manifest.json");
    if (HasFatalFailure()) return;

    MethodChannel(std::string(kFilterChannel), ChannelSide::app, hub)
        .setMethodCallHandler([this](const MethodCall& call, MethodResult result) {
          if (call.method == "state") states.push_back(call.arguments["state"].get<std::string>());
          result.success();
        });
    MethodChannel(std::string(kQuestionsChannel), ChannelSide::app, hub)
        .setMethodCallHandler([this](const MethodCall& call, MethodResult result) {
          if (call.method == "ask") asked.push_back(call.arguments);
          result.success();
        });
    FilterControl::Options control;
    control.open = SocketServiceLink::opener(systemSocket(), 0);
    filterControl = std::make_unique<FilterControl>(hub, std::move(control));
    startQuestions();
  }

  void TearDown() override {
    questions.reset();
    filterControl.reset();
    ServiceNetwork::TearDown();
  }

  fs::path systemSocket() const { return folder_ / "run" / "system.sock"; }

  void startQuestions() {
    FilterQuestions::Options options;
    options.manifest = folder_ / "manifest.json";
    options.serverUser = 0;
    questions = std::make_unique<FilterQuestions>(hub, std::move(options));
  }

  // App's calls, as its window makes them.
  ChannelReply app(std::string_view channel, const std::string& method, ChannelValue arguments = nullptr) {
    std::optional<ChannelReply> reply;
    MethodChannel(std::string(channel), ChannelSide::app, hub)
        .invokeMethod(method, std::move(arguments), [&](const ChannelReply& r) { reply = r; });
    EXPECT_TRUE(waitFor([&] { return reply.has_value(); })) << method;
    return reply.value_or(ChannelReply::failure("timeout"));
  }
  void setRules(const std::vector<std::string>& blocked, const std::vector<std::string>& allowed, bool askNew) {
    app(kFilterChannel, "setBlocked", {{"rows", blocked}, {"allowed", allowed}, {"askNew", askNew}});
  }
  // Installs and switches on the filter as the window's button does, and starts the question link.
  void filterOn() {
    app(kFilterChannel, "install");
    ASSERT_TRUE(waitFor([&] { return !states.empty() && states.back() == "filtering"; }, 10000))
        << ::testing::PrintToString(states) << systemLog();
    // The daemon's own line, once its rules are in place (the service says "filter started" sooner).
    ASSERT_TRUE(waitFor([&] { return systemLog().find("filter started, ") != std::string::npos; }, 10000))
        << systemLog();
    app(kQuestionsChannel, "start");
    ASSERT_TRUE(waitFor([&] { return questions->connected(); }, 10000)) << systemLog();
  }
  static bool waitFor(const std::function<bool()>& condition, int millis = 5000) {
    return oq::test::processEventsUntil(condition, std::chrono::milliseconds(millis));
  }
  // The peer's exit status once it ended, the event loop running meanwhile.
  int ended(pid_t pid) {
    int status = -1;
    waitFor(
        [&] {
          int raw = 0;
          if (::waitpid(pid, &raw, WNOHANG) != pid) return false;
          status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
          return true;
        },
        10000);
    if (status == -1) status = filter::testing::finish(pid, 0);
    return status;
  }
  // App's window asks the user in the host's panel, then answers the filter with the choice.
  void askInPanel(const std::string& row) {
    std::optional<ChannelReply> choice;
    MethodChannel(std::string(kQuestionsChannel), ChannelSide::app, hub)
        .invokeMethod("alert", {{"row", row}, {"title", "“" + row + "” wants to connect"}, {"body", "A new app."}},
                      [&](const ChannelReply& reply) { choice = reply; });
    ASSERT_TRUE(waitFor([&] { return questions->alerts().panel() != nullptr; }));
    AskPanel* panel = questions->alerts().panel();
    EXPECT_TRUE(panel->isVisible());
    QTest::keyClick(panel, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return choice.has_value(); }));
    ASSERT_TRUE(choice->isValue());
    EXPECT_EQ(choice->value, "allow");
    app(kQuestionsChannel, "answer", {{"row", row}, {"allow", true}});
  }

  ChannelHub hub;
  std::unique_ptr<FilterControl> filterControl;
  std::unique_ptr<FilterQuestions> questions;
  std::vector<std::string> states;
  std::vector<ChannelValue> asked;
};

TEST_F(HostNetwork, RulesFromAppBlockOneAppAndLetAnotherThrough) {
  setRules({"oqblocked"}, {}, false);
  filterOn();
  EXPECT_TRUE(blocked("oqblocked"));
  EXPECT_TRUE(reaches("oqother"));
  EXPECT_TRUE(arrivedEventually(1));

  // Unblocked from App: its next connection goes through.
  setRules({}, {}, false);
  // The daemon reads its configuration again within a second of a change.
  EXPECT_TRUE(waitFor([&] { return reaches("oqblocked"); }, 10000)) << systemLog();
  EXPECT_TRUE(asked.empty());
}

TEST_F(HostNetwork, ANewAppWaitsForThePanelAndTheAnswerIsKept) {
  setRules({}, {}, true);
  filterOn();

  const pid_t held = startTcp("oqasked", 10000);
  ASSERT_TRUE(waitFor([&] { return !asked.empty(); })) << systemLog();
  EXPECT_EQ(asked[0]["row"], "oqasked");
  EXPECT_EQ(asked[0]["remoteIp"], kServer4);
  waitFor([] { return false; }, 300);
  EXPECT_EQ(arrived(), 0u) << "the connection is held while the question is open";

  askInPanel("oqasked");
  EXPECT_EQ(ended(held), 0);
  EXPECT_TRUE(arrivedEventually(1));
  // App keeps the answer: the row goes into the allowed rows, and no question follows.
  setRules({}, {"oqasked"}, true);
  EXPECT_TRUE(reaches("oqasked"));
  waitFor([] { return false; }, 300);
  EXPECT_EQ(asked.size(), 1u);
}

TEST_F(HostNetwork, AHostThatGoesAwayLetsTheHeldConnectionThrough) {
  setRules({}, {}, true);
  filterOn();
  const pid_t held = startTcp("oqother", 10000);
  ASSERT_TRUE(waitFor([&] { return !asked.empty(); })) << systemLog();
  // The panel is open when the host ends.
  std::optional<ChannelReply> never;
  MethodChannel(std::string(kQuestionsChannel), ChannelSide::app, hub)
      .invokeMethod("alert", {{"row", "oqother"}, {"title", "t"}, {"body", "b"}},
                    [&](const ChannelReply& reply) { never = reply; });
  ASSERT_TRUE(waitFor([&] { return questions->alerts().panel() != nullptr; }));
  EXPECT_EQ(arrived(), 0u);
  questions.reset();
  EXPECT_EQ(ended(held), 0);
  EXPECT_TRUE(arrivedEventually(1));
}

}  // namespace
}  // namespace oq::host
