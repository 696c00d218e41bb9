/*
 * Builds channel replies and routes calls between the two sides through a ChannelHub.
 * ChannelHub::invoke packs the caller's callback into a shared MethodResult::State and posts the
 * call to the hub's event loop. There it looks up the other side's handler, which gets a
 * MethodResult sharing that state. State::answer takes the first reply and posts the callback
 * again, so the call and its reply each pass once through the queue. MethodChannel binds a name
 * and side to a hub and forwards to it.
 */
#include "channel/method_channel.h"

#include <utility>

namespace oq {

ChannelReply ChannelReply::success(ChannelValue value) {
  ChannelReply reply;
  reply.value = std::move(value);
  return reply;
}

ChannelReply ChannelReply::failure(std::string code, std::string message, ChannelValue details) {
  ChannelReply reply;
  reply.kind = Kind::error;
  reply.errorCode = std::move(code);
  reply.errorMessage = std::move(message);
  reply.errorDetails = std::move(details);
  return reply;
}

ChannelReply ChannelReply::notImplemented() {
  ChannelReply reply;
  reply.kind = Kind::notImplemented;
  return reply;
}

std::string ChannelReply::describe() const {
  switch (kind) {
    case Kind::value:
      return {};
    case Kind::notImplemented:
      return "not implemented";
    case Kind::error:
      // An error without a message reads as its bare code: code "busy" with an empty message gives
      // "busy", and with message "locked" gives "busy: locked".
      return errorMessage.empty() ? errorCode : errorCode + ": " + errorMessage;
  }
  // Reached only if kind holds a value outside the enum.
  return {};
}

// The shared answer of one call. Posting the reply through the hub keeps replies on the event
// loop and in the order they were given.
struct MethodResult::State {
  QPointer<ChannelHub> hub;
  ReplyCallback onReply;
  QPointer<QObject> context;
  bool hasContext = false;
  bool answered = false;

  void answer(ChannelReply reply) {
    // The flag is set before the hub and callback checks, so a reply is spent even when nobody can
    // receive it, and the destructor adds no "no-reply" after it.
    if (answered) return;
    answered = true;
    // With the hub destroyed or no callback given, the reply is dropped silently.
    if (!hub || !onReply) return;
    QMetaObject::invokeMethod(
        hub.data(),
        [onReply = std::move(onReply), context = context, hasContext = hasContext,
         reply = std::move(reply)] {
          // hasContext tells "no context given" from "context given and since destroyed"; the
          // QPointer alone reads null in both cases.
          if (hasContext && !context) return;
          onReply(reply);
        },
        Qt::QueuedConnection);
  }

  ~State() {
    // Runs when the last holder releases the state: the posted call in invoke and every
    // MethodResult copy. A handler that drops the call unanswered thus still yields an error.
    if (!answered) answer(ChannelReply::failure("no-reply", "the handler dropped the call without an answer"));
  }
};

void MethodResult::reply(ChannelReply reply) { state_->answer(std::move(reply)); }

bool MethodResult::answered() const { return state_->answered; }

ChannelHub::ChannelHub(QObject* parent) : QObject(parent) {}

ChannelHub::~ChannelHub() = default;

ChannelHub& ChannelHub::instance() {
  static ChannelHub* hub = new ChannelHub;  // lives as long as the process
  return *hub;
}

void ChannelHub::setHandler(const std::string& channel, ChannelSide side, MethodHandler handler) {
  channels_[channel].of(side) = std::move(handler);
}

bool ChannelHub::hasHandler(const std::string& channel, ChannelSide side) const {
  auto found = channels_.find(channel);
  if (found == channels_.end()) return false;
  return side == ChannelSide::app ? bool(found->second.app) : bool(found->second.host);
}

void ChannelHub::invoke(const std::string& channel, ChannelSide from, MethodCall call, ReplyCallback onReply,
                        QObject* context) {
  // Shared so that the posted call, the handler's MethodResult and any copies it keeps all answer
  // the same call.
  auto state = std::make_shared<MethodResult::State>();
  state->hub = this;
  state->onReply = std::move(onReply);
  state->context = context;
  state->hasContext = context != nullptr;
  // A call always goes to the opposite side's handler.
  const ChannelSide to = from == ChannelSide::app ? ChannelSide::host : ChannelSide::app;
  // The receiving handler is looked up when the call arrives, as with a message in flight.
  QMetaObject::invokeMethod(
      this,
      [this, channel, to, call = std::move(call), state = std::move(state)]() mutable {
        MethodHandler handler;
        // The handler is copied at delivery, so a handler set or removed after invoke but before
        // delivery is the one that counts.
        if (auto found = channels_.find(channel); found != channels_.end()) handler = found->second.of(to);
        if (!handler) {
          state->answer(ChannelReply::notImplemented());
          return;
        }
        // The handler takes over the state; if it drops its MethodResult unanswered, the state's
        // destructor answers "no-reply".
        handler(call, MethodResult(std::move(state)));
      },
      Qt::QueuedConnection);
}

MethodChannel::MethodChannel(std::string name, ChannelSide side, ChannelHub& hub)
    : name_(std::move(name)), side_(side), hub_(&hub) {}

void MethodChannel::setMethodCallHandler(MethodHandler handler) {
  // The handler is stored in the hub, not in this object. It stays installed after this
  // MethodChannel is destroyed, and any channel with the same name and side replaces it.
  hub_->setHandler(name_, side_, std::move(handler));
}

void MethodChannel::invokeMethod(std::string method, ChannelValue arguments, ReplyCallback onReply,
                                 QObject* context) const {
  hub_->invoke(name_, side_, MethodCall{std::move(method), std::move(arguments)}, std::move(onReply), context);
}

}  // namespace oq
