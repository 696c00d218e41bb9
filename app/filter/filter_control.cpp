#include "filter/filter_control.h"

#include <utility>

#include "log/log.h"
#include "platform/channel_calls.h"
#include "platform/channel_names.h"

namespace oq {
namespace {

const Log& filterLog() {
  static const Log log("com.corvane.ostrelquillan", "filter");
  return log;
}

}  // namespace

FilterControl::FilterControl(ChannelHub& hub, QObject* parent)
    : QObject(parent), channel_(std::string(kFilterChannel), ChannelSide::app, hub) {
  channel_.setMethodCallHandler([this](const MethodCall& call, MethodResult result) {
    if (call.method == "state" && call.arguments.is_object()) receive(FilterStatus::fromChannel(call.arguments));
    result.success();
  });
}

FilterControl::~FilterControl() { dispose(); }

void FilterControl::dispose() {
  if (disposed_) return;
  disposed_ = true;
  channel_.setMethodCallHandler({});
}

void FilterControl::update() { send("update", nullptr); }

void FilterControl::sendRules(std::vector<std::string> rows, std::vector<std::string> allowed, bool askNew) {
  ChannelValue arguments = ChannelValue::object();
  arguments["rows"] = std::move(rows);
  arguments["allowed"] = std::move(allowed);
  arguments["askNew"] = askNew;
  send("setBlocked", std::move(arguments));
}

void FilterControl::show(const FilterAlert& alert) { send("alert", alert.toChannel()); }

void FilterControl::send(const std::string& method, ChannelValue arguments) {
  sendAndForget(channel_, method, std::move(arguments), filterLog());
}

void FilterControl::ask(const std::string& method, std::function<void()> onFailure, bool answersUser) {
  channel_.invokeMethod(
      method, nullptr,
      [this, method, onFailure = std::move(onFailure), answersUser](const ChannelReply& reply) {
        if (disposed_) return;
        if (answersUser) requestOut_ = false;
        if (!reply.isValue()) {
          filterLog().debug(method + ": " + reply.describe());
          if (onFailure) onFailure();
          return;
        }
        // An absent reply is no status: the host reports the outcome later with a "state" call.
        if (reply.value.is_object()) receive(FilterStatus::fromChannel(reply.value));
      },
      this);
}

void FilterControl::receive(FilterStatus next) {
  set(std::move(next));
  // Also when nothing changed: the same state may be the answer the user waits for.
  if (!requestOut_) alertIfSettled();
}

void FilterControl::set(FilterStatus next) {
  // Repeats are dropped, and so is a change of inApplications alone.
  if (next.state == status_.state && next.detail == status_.detail) return;
  status_ = std::move(next);
  filterLog().info("the filter is " + std::string(nameOf(status_.state)));
  Q_EMIT changed();
}

void FilterControl::alertIfSettled() {
  if (!alertWhenSettled_) return;
  // A request under way settles with its outcome.
  if (status_.state == FilterState::installing || status_.state == FilterState::unknown) return;
  // Settled: explained now, or (filtering) nothing to explain. Nothing stays owed to a later,
  // unrelated change.
  alertWhenSettled_ = false;
  if (const std::optional<FilterAlert> alert = filterAlert(status_)) show(*alert);
}

void FilterControl::askForFilter() {
  alertWhenSettled_ = true;
  // When the host could not even be asked, no state follows to settle the explanation; owing it
  // any longer would pop it up at some later, unrelated change.
  auto giveUp = [this] { alertWhenSettled_ = false; };
  switch (filterNudge(status_.state)) {
    case FilterNudge::install:
      requestOut_ = true;
      ask("install", giveUp, true);
      break;
    case FilterNudge::enable:
      requestOut_ = true;
      ask("enable", giveUp, true);
      break;
    case FilterNudge::nothing: alertIfSettled(); break;
  }
}

}  // namespace oq
