// The host end of "ostrelquillan/filter": the states App is told for each outcome of the system
// service, the rules, the alert and the approval it leads to; and the same against the real
// service over its socket.
#include <sys/utsname.h>
#include <unistd.h>

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "filter/filter_control.h"
#include "host_fixture.h"
#include "link/server.h"
#include "log/log.h"
#include "platform/channel_names.h"
#include "system/configuration_store.h"
#include "system/filter_runner.h"
#include "system/system_service.h"
#include "widget_test_app.h"

namespace oq::host {
namespace {

namespace fs = std::filesystem;
using system::ActivationOutcome;
using system::FilterRules;
using system::SystemStatus;

// What the fake service does, shared by every link the control opens.
struct FakeService {
  // When false, the opener in make() returns null with a file-not-found error, as a missing socket
  // would.
  bool reachable = true;
  // When set, the first call on a link is recorded, and then the link reports this path through
  // onRefused and ends.
  std::optional<std::string> refuseFor;
  // The third field is the approval flag. A fresh service is not installed and the user is
  // approved.
  SystemStatus status{"notInstalled", "", true};
  std::optional<std::string> enableError;
  std::optional<std::string> rulesError;
  // Each call a link took, named as in take() (for example "activate update"). The tests count
  // these names.
  std::vector<std::string> calls;
  // This is set only when setEnabled succeeds while the state is still notInstalled.
  std::optional<FilterRules> madeWith;  // the rules of a configuration made by setEnabled
  // Only pushes made while a configuration exists are kept. Earlier pushes are answered but not
  // stored.
  std::vector<FilterRules> rulesSet;
  // This holds the callback from the last activate. Nothing answers an activation until the test
  // calls it through activationEnds.
  std::function<void(ActivationOutcome, const std::string&)> activation;
  // This is the newest link, so tests can fire onChanged or end() on it.
  ServiceLink* link = nullptr;
};

// Answers on the event loop, as the socket would.
class FakeLink : public ServiceLink {
 public:
  explicit FakeLink(FakeService& service) : service_(service) { service_.link = this; }
  ~FakeLink() override {
    // The check matters because a newer link may already have replaced this one, and clearing the
    // pointer would lose it.
    if (service_.link == this) service_.link = nullptr;
  }

  // The reply is posted to the event loop, so the caller returns before it arrives, as it would
  // over the socket.
  bool status(std::function<void(const SystemStatus&)> reply) override {
    if (!take("status")) return false;
    later([this, reply] { reply(service_.status); });
    return true;
  }
  bool activate(bool update, std::function<void(ActivationOutcome, const std::string&)> outcome) override {
    if (!take(update ? "activate update" : "activate")) return false;
    service_.activation = std::move(outcome);
    return true;
  }
  // On success the reply (done) comes before onChanged, matching a service that answers and then
  // announces the change. An enableError answers with the error and leaves the state alone.
  bool setEnabled(bool enabled, const FilterRules& rulesIfMade, Done done) override {
    if (!take(enabled ? "enable" : "disable")) return false;
    later([this, enabled, rulesIfMade, done] {
      if (service_.enableError) return done(false, *service_.enableError);
      if (service_.status.state == "notInstalled") service_.madeWith = rulesIfMade;
      service_.status.state = enabled ? "filtering" : "disabled";
      done(true, "");
      if (onChanged) onChanged();
    });
    return true;
  }
  // The second argument to done says whether the rules were stored. They are stored only once the
  // state is no longer notInstalled.
  bool setRules(const FilterRules& rules, std::function<void(bool, bool, const std::string&)> done) override {
    if (!take("rules")) return false;
    later([this, rules, done] {
      if (service_.rulesError) return done(false, false, *service_.rulesError);
      const bool stored = service_.status.state != "notInstalled";
      if (stored) service_.rulesSet.push_back(rules);
      done(true, stored, "");
    });
    return true;
  }
  // This plays a dropped connection: the control hears onEnded while the link object still exists.
  void end() {
    if (onEnded) onEnded();
  }

 private:
  // Once a link has ended, every later call returns false and is not recorded. With refuseFor set,
  // the first call still returns true, but its reply never comes. Instead, onRefused and onEnded
  // follow on the event loop. That is why the refusal case sees only "status" in calls.
  bool take(const std::string& call) {
    if (ended_) return false;
    service_.calls.push_back(call);
    if (service_.refuseFor) {
      // The service closes a program it does not take, after saying which one it trusts.
      ended_ = true;
      later([this] {
        if (onRefused) onRefused(*service_.refuseFor);
        if (onEnded) onEnded();
      });
      return true;
    }
    return true;
  }
  // context_ is the timer's context object. If this link is destroyed first, Qt drops the task, so
  // no reply reaches a control that has let go of the link.
  void later(std::function<void()> task) { QTimer::singleShot(0, &context_, std::move(task)); }

  FakeService& service_;
  QObject context_;
  bool ended_ = false;
};

struct AppState {
  std::string state;
  std::string detail;
  // The defaulted equality serves both EXPECT_EQ and collapsed().
  bool operator==(const AppState&) const = default;
};
// The states as App keeps them: a repeat of the one before changes nothing there.
std::vector<AppState> collapsed(const std::vector<AppState>& told) {
  std::vector<AppState> kept;
  for (const AppState& each : told) {
    if (kept.empty() || !(kept.back() == each)) kept.push_back(each);
  }
  return kept;
}
// This lets gtest print a state in failure messages as state (detail).
std::ostream& operator<<(std::ostream& out, const AppState& s) { return out << s.state << " (" << s.detail << ")"; }

class FilterControlTest : public test::HostTest {
 protected:
  // The handler plays App's side of the filter channel. It records each "state" the host tells App
  // and answers every call with success.
  void SetUp() override {
    MethodChannel(std::string(kFilterChannel), ChannelSide::app, hub)
        .setMethodCallHandler([this](const MethodCall& call, MethodResult result) {
          if (call.method == "state") {
            told.push_back({call.arguments["state"].get<std::string>(), call.arguments["detail"].get<std::string>()});
          }
          result.success();
        });
  }
  void make(FilterControl::Options options = {}) {
    // The channel has one handler by name: the old control lets go of it first.
    control.reset();
    // A caller's own opener is kept. The service test passes a socket opener here.
    if (!options.open) {
      options.open = [this](std::string* error) -> std::unique_ptr<ServiceLink> {
        if (!service.reachable) {
          *error = "no such file or directory";
          return nullptr;
        }
        return std::make_unique<FakeLink>(service);
      };
    }
    // No tool is actually run. The command line is recorded and reported as started with exit code
    // 0.
    options.run = [this](const Tool& tool, std::function<void(const ToolResult&)> done) {
      ran.push_back(tool.program + " " + tool.arguments.join(' '));
      ToolResult result;
      result.started = true;
      result.exitCode = 0;
      done(result);
    };
    // A fixed path makes the expected pkexec line in the alert test predictable.
    options.approveCommand = "/prefix/libexec/ostrelquillan/ostrelquillan-system";
    // Retries are recorded in whole seconds and held, not scheduled. A retry happens only when the
    // test runs the task, so 1000 ms shows as 1.
    options.after = [this](int milliseconds, std::function<void()> task) {
      delays.push_back(milliseconds / 1000);
      pending.push_back(std::move(task));
    };
    control = std::make_unique<FilterControl>(hub, std::move(options));
  }
  // App's call and the state its reply carries (empty for a reply without one).
  AppState call(const std::string& method, ChannelValue arguments = nullptr) {
    const ChannelReply reply = appCalls(kFilterChannel, method, std::move(arguments));
    settle();
    // Calls whose reply carries no object, such as alert, give an empty AppState.
    if (!reply.isValue() || !reply.value.is_object()) return {};
    return {reply.value["state"].get<std::string>(), reply.value["detail"].get<std::string>()};
  }
  // The predicate never holds, so this always runs events for the full 30 ms, long enough for
  // posted replies to arrive.
  void settle() { oq::test::processEventsUntil([] { return false; }, std::chrono::milliseconds(30)); }
  void activationEnds(ActivationOutcome outcome, const std::string& error = {}) {
    // This fails the test if no activate call has been taken yet.
    ASSERT_TRUE(service.activation);
    service.activation(outcome, error);
    settle();
  }

  FakeService service;
  std::unique_ptr<FilterControl> control;
  std::vector<AppState> told;
  std::vector<QString> ran;
  std::vector<std::function<void()>> pending;
  std::vector<int> delays;  // seconds
};

TEST_F(FilterControlTest, EachStatusOfTheServiceIsAState) {
  struct Case {
    SystemStatus status;
    AppState expected;
  };
  // An unapproved user is shown awaitingApproval whatever the state, unless the state is error:
  // {"error", ..., false} stays an error. An unknown state such as "sideways" becomes an error
  // that quotes its name.
  const std::vector<Case> cases = {
      {{"notInstalled", "", true}, {"notInstalled", ""}},
      {{"disabled", "", true}, {"disabled", ""}},
      // A user the service has not approved has nothing of the filter yet.
      {{"filtering", "", false}, {"awaitingApproval", FilterControl::kApprovalDetail}},
      {{"disabled", "", false}, {"awaitingApproval", FilterControl::kApprovalDetail}},
      {{"notInstalled", "", false}, {"awaitingApproval", FilterControl::kApprovalDetail}},
      {{"error", "the filter keeps stopping (status 3)", false}, {"error", "the filter keeps stopping (status 3)"}},
      {{"needsReboot", "The filter is installed and starts after a restart.", true},
       {"needsReboot", "The filter is installed and starts after a restart."}},
      {{"error", "the filter keeps stopping (status 3)", true}, {"error", "the filter keeps stopping (status 3)"}},
      {{"sideways", "", true}, {"error", "the filter's system service reported \"sideways\""}},
  };
  make();
  for (const Case& each : cases) {
    SCOPED_TRACE(each.status.state + (each.status.approved ? "" : ", not approved"));
    service.status = each.status;
    // Clearing told means each case sees only the states its own call produced.
    told.clear();
    // "state" tells App first, then replies with the same.
    EXPECT_EQ(call("state"), each.expected);
    EXPECT_EQ(told, std::vector<AppState>{each.expected});
    // inApplications stays true because this service never refuses the program.
    EXPECT_EQ(control->payload()["inApplications"], true);
  }
}

TEST_F(FilterControlTest, ActivationOutcomesAsStates) {
  using Steps = std::function<void()>;
  struct Case {
    const char* what;
    Steps steps;
    std::vector<AppState> told;
  };
  const AppState installing{"installing", FilterControl::kApprovalDetail};
  const AppState awaiting{"awaitingApproval", FilterControl::kApprovalDetail};
  const std::vector<Case> cases = {
      {"an approved user: the filter is activated and switched on",
       [&] {
         EXPECT_EQ(call("install"), installing);
         activationEnds(ActivationOutcome::completed);
       },
       {installing, {"filtering", ""}}},
      {"the request waits for an administrator, then completes",
       [&] {
         call("install");
         activationEnds(ActivationOutcome::awaitingApproval);
         // No configuration yet: a refresh meanwhile keeps the waiting state.
         EXPECT_EQ(call("state"), awaiting);
         // A second install only says so.
         EXPECT_EQ(call("install"), awaiting);
         // The count matches the exact text "activate", so "activate update" calls are not counted
         // here.
         EXPECT_EQ(std::count(service.calls.begin(), service.calls.end(), "activate"), 1);
         activationEnds(ActivationOutcome::completed);
       },
       {installing, awaiting, {"filtering", ""}}},
      {"the filter starts only after a restart",
       [&] {
         call("install");
         activationEnds(ActivationOutcome::needsReboot);
         // needsReboot does not lead to a switch-on request.
         EXPECT_EQ(std::count(service.calls.begin(), service.calls.end(), "enable"), 0);
       },
       {installing, {"needsReboot", "The filter is installed and starts after a restart."}}},
      {"the request fails",
       [&] {
         call("install");
         activationEnds(ActivationOutcome::failed, "the filter program /usr/local/bin/ostrelquillan-filter is missing");
         EXPECT_FALSE(control->activationWaiting());
       },
       {installing, {"error", "the filter program /usr/local/bin/ostrelquillan-filter is missing"}}},
      {"no service answers: only an administrator can help, and the detail says how",
       [&] {
         // With no service to reach, every call answers with notInstalled and the how-to detail.
         // Collapsed, App hears it only once.
         service.reachable = false;
         const AppState missing{"notInstalled", FilterControl::kNotInstalledDetail};
         EXPECT_EQ(call("state"), missing);
         EXPECT_EQ(call("install"), missing);
         call("enable");
         call("update");
       },
       {{"notInstalled", FilterControl::kNotInstalledDetail}}},
      {"the same for an installed copy: the service's commands, quoted, and one full stop at the end",
       [&] {
         // This case checks only the detail text, so it tells App nothing.
         const std::string& detail = FilterControl::kNotInstalledDetail;
         EXPECT_NE(detail.find("\u201Csudo scripts/install-system.sh\u201D"), std::string::npos);
         EXPECT_NE(detail.find("\u201Csudo systemctl start ostrelquillan-system\u201D"), std::string::npos);
         EXPECT_TRUE(detail.ends_with("\u201D.")) << detail;
         EXPECT_EQ(detail.find(".."), std::string::npos);
       },
       {}},
      {"the service does not take this program",
       [&] {
         service.refuseFor = "/usr/local/bin/ostrelquillan";
         // The detail is the installed program, for App to name.
         const AppState refused{"notInApplications", "/usr/local/bin/ostrelquillan"};
         EXPECT_EQ(call("state"), refused);
         EXPECT_EQ(control->payload()["inApplications"], false);
         EXPECT_EQ(call("install"), refused);
         call("update");
         call("enable");
         // After the refusal the link has ended, and no later call reaches the service.
         EXPECT_EQ(service.calls, std::vector<std::string>{"status"}) << "nothing more is asked of it";
       },
       {{"notInApplications", ""}}},
      {"switching on is refused",
       [&] {
         service.status.state = "disabled";
         call("state");
         service.enableError = "user 1000 has not approved the filter";
         call("enable");
       },
       {{"disabled", ""}, {"error", "user 1000 has not approved the filter"}}},
      {"an update is silent and one at a time",
       [&] {
         service.status.state = "filtering";
         // Before any status has arrived, update sends nothing, so calls holds no activation from
         // this line.
         call("update");  // before the service took this program: nothing
         call("state");
         call("update");
         call("update");
         EXPECT_EQ(std::count(service.calls.begin(), service.calls.end(), "activate update"), 1);
         activationEnds(ActivationOutcome::completed);
       },
       {{"filtering", ""}}},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.what);
    // The old control's link still refers to this same object. Its destructor finds link already
    // null, so link stays null until the new control opens one.
    service = FakeService{};
    told.clear();
    make();
    each.steps();
    const std::vector<AppState> kept = collapsed(told);
    // Details are compared only where the case gives one. For example, the refused case expects ""
    // and so accepts the path the control reports.
    ASSERT_EQ(kept.size(), each.told.size()) << ::testing::PrintToString(kept);
    for (size_t i = 0; i < kept.size(); ++i) {
      EXPECT_EQ(kept[i].state, each.told[i].state) << i;
      if (!each.told[i].detail.empty()) {
        EXPECT_EQ(kept[i].detail, each.told[i].detail) << i;
      }
    }
  }
}

TEST_F(FilterControlTest, RulesWaitInMemoryUntilAConfigurationIsMade) {
  make();
  call("state");
  // No "allowed": an empty list. Before a configuration exists nothing is stored and nothing said.
  call("setBlocked", {{"rows", {"Atlas", "Beacon"}}, {"askNew", true}});
  EXPECT_TRUE(service.rulesSet.empty());
  EXPECT_EQ(told.size(), 1u);
  // Switching on makes the configuration with the rules held so far, and the change is then
  // announced through onChanged.
  call("enable");
  ASSERT_TRUE(service.madeWith);
  EXPECT_EQ(service.madeWith->blocked, (std::vector<std::string>{"Atlas", "Beacon"}));
  EXPECT_TRUE(service.madeWith->allowed.empty());
  EXPECT_TRUE(service.madeWith->askNew);
  // The configuration's change reaches App without a question, and the rules not stored before
  // are pushed once more; after that only a change of App's pushes them.
  EXPECT_EQ(told.back(), (AppState{"filtering", ""}));
  ASSERT_EQ(service.rulesSet.size(), 1u);
  EXPECT_EQ(service.rulesSet[0].blocked, (std::vector<std::string>{"Atlas", "Beacon"}));
  // A second change notice alone does not push the rules again.
  service.link->onChanged();
  settle();
  EXPECT_EQ(service.rulesSet.size(), 1u);

  LogCapture log;
  // "allowed" holds a number, so the whole list reads as empty. "askNew" is a string, not a bool,
  // so it reads as false.
  call("setBlocked", {{"rows", {"Atlas"}}, {"allowed", {"Mail", 7}}, {"askNew", "yes"}});
  ASSERT_EQ(service.rulesSet.size(), 2u);
  EXPECT_EQ(service.rulesSet[1].blocked, std::vector<std::string>{"Atlas"});
  EXPECT_TRUE(service.rulesSet[1].allowed.empty()) << "a list holding anything but texts counts as empty";
  EXPECT_FALSE(service.rulesSet[1].askNew);
  EXPECT_TRUE(log.contains("pushed 1 blocked rows, 0 allowed, ask new 0"));

  // A refused push says why.
  service.rulesError = "user 1000 has not approved the filter";
  call("setBlocked", {{"rows", {"Atlas"}}});
  // The error from the refused push reaches App as a state.
  EXPECT_EQ(told.back(), (AppState{"error", "user 1000 has not approved the filter"}));
}

TEST_F(FilterControlTest, AnUnapprovedUserIsAskedNothingSilentlyAndGetsTheFilterOnceApproved) {
  make();
  std::vector<bool> approvals;
  QObject::connect(control.get(), &FilterControl::approvalChanged,
                   [&](bool approved) { approvals.push_back(approved); });
  // The service is filtering, but the user is not approved, so the control must neither push rules
  // nor ask for an update.
  service.status = {"filtering", "", false};
  const AppState awaiting{"awaitingApproval", FilterControl::kApprovalDetail};
  EXPECT_EQ(call("state"), awaiting);
  // The rules and the update App sends at its start reach nothing: no refusal, no waiting request.
  call("setBlocked", {{"rows", {"Atlas"}}});
  call("update");
  EXPECT_EQ(service.calls, std::vector<std::string>{"status"});
  // approvalChanged fired once, with false, after the first status.
  EXPECT_EQ(approvals, std::vector<bool>{false});

  // The user blocks: a request that waits for an administrator; blocking again says the same.
  EXPECT_EQ(call("install").state, "installing");
  activationEnds(ActivationOutcome::awaitingApproval);
  EXPECT_EQ(told.back(), awaiting);
  EXPECT_EQ(call("install"), awaiting);

  // An administrator approves: the service finishes the request, and the rules go in.
  service.status.approved = true;
  // This status says the user is approved, so finishing the activation switches the filter on and
  // emits true.
  activationEnds(ActivationOutcome::completed);
  EXPECT_EQ(told.back(), (AppState{"filtering", ""}));
  EXPECT_EQ(approvals, (std::vector<bool>{false, true}));
  ASSERT_FALSE(service.rulesSet.empty());
  // The rules held since before approval are pushed once a configuration exists.
  EXPECT_EQ(service.rulesSet.back().blocked, std::vector<std::string>{"Atlas"});
}

TEST_F(FilterControlTest, AChangeMadeElsewhereReachesAppAndALostServiceIsAskedAgain) {
  make();
  service.status.state = "filtering";
  call("state");
  // Switched off elsewhere.
  service.status.state = "disabled";
  // A change notice makes the control fetch the status again and tell App the new state.
  service.link->onChanged();
  settle();
  EXPECT_EQ(told.back(), (AppState{"disabled", ""}));

  // The service restarts and stays away a while: it is asked again after 1, 2 and 4 seconds, then
  // every 10 seconds. App hears once that none answers.
  auto nextAttempt = [&] {
    ASSERT_EQ(pending.size(), 1u);
    auto task = std::move(pending.front());
    pending.clear();
    task();
    settle();
  };
  // Ending the link schedules the first retry after 1 s.
  static_cast<FakeLink*>(service.link)->end();
  service.reachable = false;
  told.clear();
  for (int i = 0; i < 5; ++i) nextAttempt();
  // Six delays: 1 from the loss, then 2, 4, 10, 10 and 10 from the five failed attempts. The delay
  // stops growing at 10.
  EXPECT_EQ(delays, (std::vector<int>{1, 2, 4, 10, 10, 10}));
  // The detail arrives once, although five attempts failed.
  EXPECT_EQ(told, (std::vector<AppState>{{"notInstalled", FilterControl::kNotInstalledDetail}}));
  // Rules changed meanwhile wait for the service.
  call("setBlocked", {{"rows", {"Atlas"}}});

  // It is back: its state, whatever it is, and the rules.
  service.reachable = true;
  service.status.state = "filtering";
  // This attempt reaches the service, so the control tells App the current state and pushes the
  // held rules.
  nextAttempt();
  EXPECT_EQ(told.back(), (AppState{"filtering", ""}));
  ASSERT_EQ(service.rulesSet.size(), 1u);
  EXPECT_EQ(service.rulesSet[0].blocked, std::vector<std::string>{"Atlas"});
  EXPECT_TRUE(pending.empty()) << "no more attempts";
  // The count starts again at the next loss.
  static_cast<FakeLink*>(service.link)->end();
  // The next loss starts the delays over at 1 s.
  EXPECT_EQ(delays.back(), 1);
  // The channel answers methods it does not know as not implemented.
  EXPECT_TRUE(appCalls(kFilterChannel, "format").isNotImplemented());
}

TEST_F(FilterControlTest, TheAlertAndTheApprovalItOffers) {
  make();
  call("state");
  ChannelValue approval = {{"title", "Blocking needs Ostrel Quillan's filter"},
                           {"message", "It is waiting for an administrator's approval. <b>not bold</b>"},
                           {"opensSettings", true}};
  // The alert reply carries no state, so the AppState is empty.
  EXPECT_TRUE(call("alert", approval).state.empty());
  ASSERT_TRUE(oq::test::processEventsUntil([&] { return control->alert() != nullptr; }));
  QMessageBox* box = control->alert();
  EXPECT_EQ(box->text(), "Blocking needs Ostrel Quillan's filter");
  // Both texts are plain, so "<b>not bold</b>" shows as written.
  EXPECT_EQ(box->textFormat(), Qt::PlainText);
  EXPECT_EQ(box->findChild<QLabel*>("qt_msgbox_informativelabel")->textFormat(), Qt::PlainText);
  // A second alert while one shows is dropped.
  call("alert", {{"title", "another"}, {"message", ""}});
  EXPECT_EQ(control->alert(), box);
  QTest::mouseClick(box->findChild<QPushButton*>("filterAlertNotNow"), Qt::LeftButton);
  settle();
  // "Not now" runs nothing.
  EXPECT_TRUE(ran.empty());

  call("alert", approval);
  ASSERT_TRUE(oq::test::processEventsUntil([&] { return control->alert() != nullptr && control->alert() != box; }));
  QTest::mouseClick(control->alert()->findChild<QPushButton*>("filterAlertApprove"), Qt::LeftButton);
  settle();
  // Approving runs pkexec with its internal agent disabled, on the approve command from the
  // options.
  EXPECT_EQ(ran, std::vector<QString>{"/usr/bin/pkexec --disable-internal-agent "
                                      "/prefix/libexec/ostrelquillan/ostrelquillan-system approve"});

  call("alert", {{"title", "Blocking needs Ostrel Quillan's filter"}, {"message", "Restart first."}});
  ASSERT_TRUE(oq::test::processEventsUntil([&] { return control->alert() != nullptr; }));
  QMessageBox* plain = control->alert();
  // Without opensSettings the alert offers only OK, and clicking it runs nothing more.
  EXPECT_EQ(plain->buttons().size(), 1);
  EXPECT_NE(plain->findChild<QPushButton*>("filterAlertOk"), nullptr);
  QTest::mouseClick(plain->findChild<QPushButton*>("filterAlertOk"), Qt::LeftButton);
  settle();
  EXPECT_EQ(ran.size(), 1u);
}

// Pictures of the alerts App sends for an unapproved user and a missing service, in a light and a
// dark palette, for a person to look at: the message wraps whole, the buttons fit.
TEST_F(FilterControlTest, AlertPictures) {
  make();
  const std::vector<std::pair<const char*, ChannelValue>> alerts = {
      {"approval",
       {{"title", "Blocking needs Ostrel Quillan's filter"},
        {"message", "It is waiting for an administrator's approval. Approve it with an administrator's password, then "
                    "block again."},
        {"opensSettings", true}}},
      {"no-service",
       {{"title", "Blocking needs Ostrel Quillan's filter"},
        {"message", "Its system service is not running on this computer. " + FilterControl::kNotInstalledDetail},
        {"opensSettings", false}}},
  };
  for (const bool dark : {false, true}) {
    for (const auto& [name, arguments] : alerts) {
      call("alert", arguments);
      ASSERT_TRUE(oq::test::processEventsUntil([&] { return control->alert() != nullptr; }));
      QMessageBox* box = control->alert();
      if (dark) {
        QPalette palette = box->palette();
        palette.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
        palette.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
        palette.setColor(QPalette::Button, QColor(0x3c, 0x3c, 0x3c));
        palette.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
        box->setPalette(palette);
      }
      const QImage picture = oq::test::renderWidget(*box);
      // Both alerts must stay at most 700 px wide, so the message has to wrap rather than widen
      // the box.
      EXPECT_LE(picture.width(), 700) << name;
      oq::test::saveScreenshot(picture, QStringLiteral("filter-alert-%1-%2").arg(name, dark ? "dark" : "light"));
      box->close();
      // The alert's pointer clears only once its deferred deletion runs. Waiting for that keeps
      // the next alert from being dropped as a second one.
      ASSERT_TRUE(oq::test::processEventsUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return control->alert() == nullptr;
      }));
    }
  }
}

// The control against the real system service over its socket, this test program standing for
// the installed host.
class FilterControlServiceTest : public FilterControlTest {
 protected:
  void SetUp() override {
    FilterControlTest::SetUp();
    char name[] = "/tmp/oq-control-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    folder = name;
    utsname kernel{};
    ::uname(&kernel);
    // The service is given a modules folder for the running kernel's release.
    fs::create_directories(folder / "modules" / kernel.release);
    store = std::make_unique<system::ConfigurationStore>(folder / "state" / "filter.json");
    // When the test runs as root, no approval is stored. Otherwise the current user is approved
    // first.
    if (::geteuid() != 0) {
      ASSERT_TRUE(store->approve(::getuid(), nullptr));
    }
    runner = std::make_unique<system::FilterRunner>(std::vector<std::string>{"/bin/sleep", "30"},
                                                    std::chrono::milliseconds(2000));
    // The service's own loop, in the test's.
    QObject::connect(&loop, &QTimer::timeout, [this] {
      runner->check();
      if (systemService) systemService->poll();
    });
    loop.start(20);
  }
  // The control goes before the server stops. The runner is switched off before the folder holding
  // its state is removed.
  void TearDown() override {
    control.reset();
    if (server) server->stop();
    runner->apply(false);
    fs::remove_all(folder);
  }
  void serve(const fs::path& trusted) {
    // The trusted path is both the service's host executable and the only program the server
    // accepts.
    systemService = std::make_unique<system::SystemService>(
        *store, *runner, system::SystemServiceOptions{.hostExecutable = trusted, .modulesFolder = folder / "modules"});
    server = std::make_unique<link::LinkServer>(folder / "run" / "system.sock", *systemService,
                                                link::LinkServer::hostOnly(trusted));
    std::string error;
    ASSERT_TRUE(server->start(&error)) << error;
    FilterControl::Options options;
    // The real socket opener replaces the fake, and make() keeps it.
    options.open = SocketServiceLink::opener(folder / "run" / "system.sock", ::geteuid());
    make(std::move(options));
  }
  bool toldEventually(const AppState& state) {
    return oq::test::processEventsUntil([&] { return !told.empty() && told.back() == state; });
  }

  fs::path folder;
  QTimer loop;
  std::unique_ptr<system::ConfigurationStore> store;
  std::unique_ptr<system::FilterRunner> runner;
  std::unique_ptr<system::SystemService> systemService;
  std::unique_ptr<link::LinkServer> server;
};

TEST_F(FilterControlServiceTest, InstallSwitchRulesAndAChangeMadeElsewhere) {
  // The running test program is named as trusted, so the server accepts it.
  serve(fs::read_symlink("/proc/self/exe"));
  EXPECT_EQ(call("state"), (AppState{"notInstalled", ""}));
  call("setBlocked", {{"rows", {"Atlas"}}, {"allowed", {"Mail"}}, {"askNew", true}});
  // A push before installing only holds the rules, so the store has no configuration.
  EXPECT_FALSE(store->read().configuration) << "nothing is made by a push";

  EXPECT_EQ(call("install").state, "installing");
  ASSERT_TRUE(toldEventually({"filtering", ""}));
  // The rules sent before installing are in the configuration made on install.
  const nlohmann::json vendor = store->load(::getuid())["vendorConfiguration"];
  EXPECT_EQ(vendor["blockedRows"], nlohmann::json({"Atlas"}));
  EXPECT_EQ(vendor["allowedRows"], nlohmann::json({"Mail"}));
  EXPECT_EQ(vendor["askNew"], true);
  EXPECT_TRUE(runner->running());

  call("setBlocked", {{"rows", {"Atlas", "Beacon"}}, {"allowed", {}}, {"askNew", false}});
  ASSERT_TRUE(oq::test::processEventsUntil(
      [&] { return store->load(::getuid())["vendorConfiguration"]["blockedRows"] == nlohmann::json({"Atlas", "Beacon"}); }));
  call("disable");
  ASSERT_TRUE(toldEventually({"disabled", ""}));

  // Switched on by someone else: App hears of it.
  ASSERT_TRUE(store->setEnabled(true, 0, nullptr, nullptr));
  ASSERT_TRUE(toldEventually({"filtering", ""}));
  // Switching on from outside keeps the rules last pushed.
  EXPECT_EQ(store->load(::getuid())["vendorConfiguration"]["blockedRows"], nlohmann::json({"Atlas", "Beacon"}));
}

TEST_F(FilterControlServiceTest, AnotherProgramThanTheInstalledOneIsNotInApplications) {
  // Only /usr/bin/true is trusted, so this test program is refused, and the detail names the
  // trusted path.
  serve("/usr/bin/true");
  const AppState state = call("state");
  EXPECT_EQ(state.state, "notInApplications");
  EXPECT_NE(state.detail.find("/usr/bin/true"), std::string::npos);
  EXPECT_EQ(call("install").state, "notInApplications");
}

}  // namespace
}  // namespace oq::host
