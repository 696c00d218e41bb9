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
    if (call.method == "state" && call.arguments.is_object()) set(FilterStatus::fromChannel(call.arguments));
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

void FilterControl::ask(const std::string& method, std::function<void()> onFailure) {
  channel_.invokeMethod(
      method, nullptr,
      [this, method, onFailure = std::move(onFailure)](const ChannelReply& reply) {
        if (disposed_) return;
        if (!reply.isValue()) {
          filterLog().debug(method + ": " + reply.describe());
          if (onFailure) onFailure();
          return;
        }
        // An absent reply is no status: the host reports the outcome later with a "state" call.
        if (reply.value.is_object()) set(FilterStatus::fromChannel(reply.value));
      },
      this);
}

void FilterControl::set(FilterStatus next) {
  // Repeats are dropped, and so is a change of inApplications alone.
  if (next.state == status_.state && next.detail == status_.detail) return;
  status_ = std::move(next);
  Q_EMIT changed();
  alertIfSettled();
}

void FilterControl::alertIfSettled() {
  if (!alertWhenSettled_) return;
  if (status_.state == FilterState::filtering) {
    alertWhenSettled_ = false;  // nothing to explain
    return;
  }
  const std::optional<FilterAlert> alert = filterAlert(status_);
  if (!alert) return;  // still moving: the next change looks again
  alertWhenSettled_ = false;
  show(*alert);
}

void FilterControl::askForFilter() {
  alertWhenSettled_ = true;
  // When the host could not even be asked, no state change follows to settle the explanation;
  // owing it any longer would pop it up at some later, unrelated change.
  auto giveUp = [this] { alertWhenSettled_ = false; };
  switch (filterNudge(status_.state)) {
    case FilterNudge::install: ask("install", giveUp); break;
    case FilterNudge::enable: ask("enable", giveUp); break;
    case FilterNudge::nothing: alertIfSettled(); break;
  }
}

}  // namespace oq
