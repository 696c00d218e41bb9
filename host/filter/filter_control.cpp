#include "filter/filter_control.h"

#include <algorithm>

#include <QCoreApplication>
#include <QDir>
#include <QMessageBox>
#include <QTimer>

#include "channel_args.h"
#include "console.h"
#include "platform/channel_names.h"
#include "reconnect_waits.h"

namespace oq::host {
namespace {

const std::string kRebootDetail = "The filter is installed and starts after a restart.";

// A list of texts; anything else, a list holding anything but texts included, counts as empty.
std::vector<std::string> textsAt(const ChannelValue& map, const char* key) {
  const ChannelValue& value = valueAt(map, key);
  std::vector<std::string> texts;
  if (!value.is_array()) return texts;
  for (const ChannelValue& each : value) {
    if (!each.is_string()) return {};
    texts.push_back(each.get<std::string>());
  }
  return texts;
}

}  // namespace

const std::string FilterControl::kApprovalDetail = "Approve Ostrel Quillan's filter with an administrator's password.";
// For a source checkout as well as an installed copy whose service was stopped; the commands are
// quoted so that the full stop is not read as part of them.
const std::string FilterControl::kNotInstalledDetail =
    "An administrator installs it by running \u201Csudo scripts/install-system.sh\u201D in Ostrel "
    "Quillan's source folder, or starts an installed one with \u201Csudo systemctl start ostrelquillan-system\u201D.";

FilterControl::FilterControl(ChannelHub& hub, Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)), channel_(std::string(kFilterChannel), ChannelSide::host, hub) {
  if (!options_.open) options_.open = SocketServiceLink::opener();
  if (!options_.run) {
    options_.run = [this](const Tool& tool, std::function<void(const ToolResult&)> done) {
      runTool(tool, std::move(done), this);
    };
  }
  if (options_.approveCommand.isEmpty()) {
    options_.approveCommand =
        QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../libexec/ostrelquillan/ostrelquillan-system");
  }
  if (!options_.after) {
    options_.after = [this](int milliseconds, std::function<void()> task) {
      QTimer::singleShot(milliseconds, this, std::move(task));
    };
  }
  channel_.setMethodCallHandler([self = QPointer<FilterControl>(this)](const MethodCall& call, MethodResult result) {
    if (!self) {
      result.success();
      return;
    }
    self->handle(call, std::move(result));
  });
}

FilterControl::~FilterControl() {
  channel_.setMethodCallHandler({});
  delete alert_.data();
}

ChannelValue FilterControl::payload() const {
  return ChannelValue{{"state", state_}, {"detail", detail_}, {"inApplications", inApplications_}};
}

void FilterControl::handle(const MethodCall& call, MethodResult result) {
  const ChannelValue arguments = argumentMap(call.arguments);
  const std::string& method = call.method;
  if (method == "state") {
    refresh([self = QPointer<FilterControl>(this), result]() mutable {
      if (self) result.success(self->payload());
    });
    return;
  }
  if (method == "install") {
    install();
    result.success(payload());
  } else if (method == "alert") {
    result.success();
    QTimer::singleShot(0, this, [this, arguments] { presentAlert(arguments); });
  } else if (method == "update") {
    update();
    result.success();
  } else if (method == "enable" || method == "disable") {
    setEnabled(method == "enable");
    result.success();
  } else if (method == "setBlocked") {
    blocked_ = textsAt(arguments, "rows");
    allowed_ = textsAt(arguments, "allowed");
    askNew_ = boolOr(arguments, "askNew");
    ++rulesVersion_;
    push();
    result.success();
  } else if (method == "openSettings") {
    approve();
    result.success();
  } else {
    result.notImplemented();
  }
}

ServiceLink* FilterControl::link() {
  if (link_) return link_.get();
  // The service does not take this program, and will not while it runs.
  if (refusedFor_) return nullptr;
  std::string error;
  std::unique_ptr<ServiceLink> opened = options_.open(&error);
  if (!opened) {
    filterLog().debug("the system service does not answer: " + error);
    return nullptr;
  }
  const uint64_t generation = ++generation_;
  opened->onChanged = [this, generation] {
    if (generation != generation_) return;
    filterLog().notice("the filter's configuration changed; reading it again");
    refresh();
  };
  opened->onRefused = [this, generation](const std::string& installedHost) {
    if (generation == generation_) refusedFor_ = installedHost;
  };
  opened->onEnded = [this, generation] { linkEnded(generation); };
  link_ = std::move(opened);
  return link_.get();
}

void FilterControl::linkEnded(uint64_t generation) {
  if (generation != generation_ || !link_) return;
  ++generation_;
  // It may be in the middle of reading: freed once the event loop is back.
  QTimer::singleShot(0, this, [gone = std::shared_ptr<ServiceLink>(std::move(link_))] {});
  const bool wasActivating = activation_;
  activation_ = false;
  pushingVersion_ = 0;
  std::map<uint64_t, std::function<void()>> waiting;
  waiting.swap(refreshing_);
  if (refusedFor_) {
    notInApplications();
  } else {
    if (wasActivating) fail("the filter's system service stopped before the filter was activated");
    // The service went away (a restart, an update): asked again until it is back.
    reconnectLater();
  }
  for (auto& [id, completion] : waiting) completion();
}

void FilterControl::reconnectLater() {
  if (reconnecting_) return;
  reconnecting_ = true;
  options_.after(int(reconnectWait(reconnectAttempt_++).count()), [this] {
    reconnecting_ = false;
    // A link made meanwhile (by a push of App's) is asked too: its status is not known yet.
    if (!refusedFor_) refresh({}, true);
  });
}

void FilterControl::refresh(std::function<void()> completion, bool onlyChanges) {
  ServiceLink* service = link();
  if (service == nullptr) {
    if (refusedFor_) {
      notInApplications();
    } else {
      // No service answers: there is no configuration either, and only an administrator can help.
      if (set("notInstalled", kNotInstalledDetail) || !onlyChanges) report();
      reconnectLater();
    }
    if (completion) completion();
    return;
  }
  const uint64_t id = nextRefresh_++;
  if (completion) refreshing_[id] = std::move(completion);
  service->status([this, generation = generation_, id](const system::SystemStatus& status) {
    if (generation != generation_) return;
    reconnectAttempt_ = 0;
    inApplications_ = true;
    applyStatus(status);
    report();
    push();
    auto waiting = refreshing_.find(id);
    if (waiting == refreshing_.end()) return;
    std::function<void()> done = std::move(waiting->second);
    refreshing_.erase(waiting);
    done();
  });
}

void FilterControl::applyStatus(const system::SystemStatus& status) {
  serviceState_ = status.state;
  const bool approvalNews = approved_ != status.approved;
  approved_ = status.approved;
  const bool configurable =
      status.state == "notInstalled" || status.state == "disabled" || status.state == "filtering";
  if (!status.approved && configurable) {
    // Nothing of the filter is this user's until an administrator approves them; a waiting
    // request keeps its state.
    if (!activation_) set("awaitingApproval", kApprovalDetail);
  } else if (status.state == "notInstalled") {
    // A waiting activation keeps its state until a configuration exists.
    if (!activation_) set("notInstalled", "");
  } else if (status.state == "disabled" || status.state == "filtering") {
    set(status.state, "");
  } else if (status.state == "needsReboot") {
    set("needsReboot", status.detail.empty() ? kRebootDetail : status.detail);
  } else {
    set("error", status.detail.empty() ? "the filter's system service reported \"" + status.state + "\"" : status.detail);
  }
  if (approvalNews) Q_EMIT approvalChanged(status.approved);
}

void FilterControl::install() {
  ServiceLink* service = link();
  if (refusedFor_) {
    notInApplications();
    return;
  }
  if (activation_) {
    filterLog().notice("an activation request is already waiting; not submitting another");
    return;
  }
  if (service == nullptr) {
    set("notInstalled", kNotInstalledDetail);
    report();
    reconnectLater();
    return;
  }
  submit(false);
}

void FilterControl::update() {
  // Only for the program the service took, for a user it approved, and never beside a waiting
  // request: for anyone else it would become a request that waits for an administrator.
  if (!inApplications_ || activation_ || approved_ != true || link() == nullptr) return;
  submit(true);
}

void FilterControl::submit(bool update) {
  activation_ = true;
  if (update) {
    filterLog().notice("asking the system service to bring the filter up to this build");
  } else {
    filterLog().notice("submitting an activation request for ostrelquillan-filter");
    set("installing", kApprovalDetail);
    report();
  }
  link_->activate(update, [this, generation = generation_](system::ActivationOutcome outcome, const std::string& error) {
    if (generation == generation_) activated(outcome, error);
  });
}

void FilterControl::activated(system::ActivationOutcome outcome, const std::string& error) {
  using Outcome = system::ActivationOutcome;
  if (outcome == Outcome::awaitingApproval) {
    set("awaitingApproval", kApprovalDetail);
    report();
    return;
  }
  activation_ = false;
  switch (outcome) {
    case Outcome::completed: setEnabled(true); break;
    case Outcome::needsReboot:
      set("needsReboot", kRebootDetail);
      report();
      break;
    default: fail(error.empty() ? "the filter could not be activated" : error); break;
  }
}

void FilterControl::setEnabled(bool on) {
  ServiceLink* service = link();
  if (service == nullptr) {
    if (refusedFor_) {
      notInApplications();
    } else {
      set("notInstalled", kNotInstalledDetail);
      report();
      reconnectLater();
    }
    return;
  }
  // A configuration made now takes the rules held in memory.
  service->setEnabled(on, rules(), [this, generation = generation_](bool ok, const std::string& error) {
    if (generation != generation_) return;
    if (!ok) {
      fail(error);
      return;
    }
    refresh();
  });
}

system::FilterRules FilterControl::rules() const { return {blocked_, allowed_, askNew_}; }

void FilterControl::push() {
  // A user the service has not approved (or not yet said so of) would be refused: the rules wait
  // in memory, as they do while no service answers or no configuration exists, and go in once the
  // service reports the approval, is back, or has a configuration.
  if (storedVersion_ == rulesVersion_ || pushingVersion_ == rulesVersion_ || approved_ != true) return;
  ServiceLink* service = link();
  if (service == nullptr) return;
  const system::FilterRules pushed = rules();
  const uint64_t version = pushingVersion_ = rulesVersion_;
  service->setRules(pushed, [this, generation = generation_, pushed, version](bool ok, bool stored,
                                                                              const std::string& error) {
    if (generation != generation_) return;
    if (pushingVersion_ == version) pushingVersion_ = 0;
    if (!ok) {
      // A user who may not change the configuration yet has nothing to lose while none exists.
      if (serviceState_ != "notInstalled") fail(error);
      return;
    }
    if (!stored) return;
    storedVersion_ = std::max(storedVersion_, version);
    filterLog().info("pushed " + std::to_string(pushed.blocked.size()) + " blocked rows, " +
                     std::to_string(pushed.allowed.size()) + " allowed, ask new " + (pushed.askNew ? "1" : "0"));
  });
}

bool FilterControl::set(std::string state, std::string detail) {
  if (state == state_ && detail == detail_) return false;
  state_ = std::move(state);
  detail_ = std::move(detail);
  return true;
}

void FilterControl::report() {
  filterLog().notice("state=" + state_ + " inApplications=" + (inApplications_ ? "1" : "0") + " detail=" + detail_);
  channel_.invokeMethod("state", payload());
}

void FilterControl::fail(const std::string& error) {
  set("error", error);
  filterLog().error(error);
  report();
}

void FilterControl::notInApplications() {
  inApplications_ = false;
  // The installed program's path, for App to name it.
  set("notInApplications", refusedFor_.value_or(""));
  report();
}

}  // namespace oq::host
