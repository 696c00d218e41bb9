#pragma once
// The host end of "ostrelquillan/filter": it activates the filter and switches it on and off
// through the system service, writes the blocking rules into the filter configuration, follows the
// configuration when it changes (also when changed elsewhere), tells App the filter's state, and
// shows the explanatory alert App asks for. Nothing reaches the service until App calls.
//
// The nine states and their meaning here:
//   unknown            nothing read yet
//   notInApplications  the service does not take this program: only the installed copy it trusts,
//                      whose path is the detail
//   notInstalled       no configuration exists and no activation waits; or no service answers, and
//                      the detail says how an administrator installs it (it is asked again after 1,
//                      2 and 4 seconds, then every 10 seconds, while the program runs)
//   installing         an activation request has just been made
//   awaitingApproval   the user is not approved: a request waits for an administrator, or the
//                      service has not approved this user yet (nothing of the filter is theirs then)
//   needsReboot        the filter starts after a restart
//   disabled, filtering  the configuration exists and is off, or on
//   error              the service reported a failure; the detail says which
// The rules App pushes wait in memory until the service has approved the user, and are pushed
// again after every change the service reports until it has stored them.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>

#include "channel/method_channel.h"
#include "filter/service_link.h"
#include "platform/linux/tool_run.h"

class QMessageBox;

namespace oq::host {

struct FilterControlOptions {
  // How to reach the system service; by default its installed socket.
  ServiceOpener open;
  // Runs a program (the administrator's approval through pkexec); by default on the event loop.
  std::function<void(const Tool& tool, std::function<void(const ToolResult&)> done)> run;
  // The service's approval command, PREFIX/libexec/ostrelquillan/ostrelquillan-system beside the
  // installed program; by default the one beside this program.
  QString approveCommand;
  // Runs a task once after a delay on the event loop; by default a single-shot timer. Only the
  // attempts to reach a service that went away wait.
  std::function<void(int milliseconds, std::function<void()>)> after;
};

class FilterControl : public QObject {
  Q_OBJECT

 public:
  using Options = FilterControlOptions;

  // The texts that go with states the host sets itself.
  static const std::string kApprovalDetail;
  static const std::string kNotInstalledDetail;

  explicit FilterControl(ChannelHub& hub = ChannelHub::instance(), Options options = {}, QObject* parent = nullptr);
  ~FilterControl() override;

  const std::string& state() const { return state_; }
  // Whether the service approved this user; absent until it has answered.
  std::optional<bool> approved() const { return approved_; }
  const std::string& detail() const { return detail_; }
  bool activationWaiting() const { return activation_; }
  // The explanatory alert on screen, if any.
  QMessageBox* alert() const;

  // The status payload: {"state", "detail", "inApplications"}.
  ChannelValue payload() const;

 Q_SIGNALS:
  // The service said anew whether it approved this user (the question link waits for it).
  void approvalChanged(bool approved);

 private:
  void handle(const MethodCall& call, MethodResult result);
  ServiceLink* link();
  void linkEnded(uint64_t generation);
  // Asks the service for the status (a missing service is notInstalled); with `onlyChanges` App
  // hears only of a state that differs.
  void refresh(std::function<void()> completion = {}, bool onlyChanges = false);
  void reconnectLater();
  void applyStatus(const system::SystemStatus& status);
  void install();
  void update();
  void submit(bool update);
  void activated(system::ActivationOutcome outcome, const std::string& error);
  void setEnabled(bool on);
  void push();
  system::FilterRules rules() const;
  // True when the state or the detail changed.
  bool set(std::string state, std::string detail);
  void report();
  void fail(const std::string& error);
  void notInApplications();
  void presentAlert(const ChannelValue& arguments);
  void approve();
  void approvalEnded(const ToolResult& result);

  Options options_;
  MethodChannel channel_;
  std::string state_ = "unknown";
  std::string detail_;
  bool alertShowing_ = false;
  QPointer<QMessageBox> alert_;
  bool activation_ = false;
  std::vector<std::string> blocked_;
  std::vector<std::string> allowed_;
  bool askNew_ = false;

  std::unique_ptr<ServiceLink> link_;
  uint64_t generation_ = 0;  // counts links, so that a replaced one's callbacks are ignored
  bool inApplications_ = false;  // the service took this program (it answered it)
  std::optional<std::string> refusedFor_;  // the installed program the service trusts instead
  // What waits for the status the service was asked for, by the request.
  std::map<uint64_t, std::function<void()>> refreshing_;
  uint64_t nextRefresh_ = 0;
  std::string serviceState_;  // the state the service last reported
  std::optional<bool> approved_;  // whether the service approved this user, as it last said
  // Counts App's rule sets; the one the service stored, and the one on its way to it (0: none).
  uint64_t rulesVersion_ = 0;
  uint64_t storedVersion_ = 0;
  uint64_t pushingVersion_ = 0;
  int reconnectAttempt_ = 0;  // attempts to reach the service since it last answered
  bool reconnecting_ = false;  // an attempt waits
};

}  // namespace oq::host
