#pragma once
// Named method channels between App and the host, which share one process. Each channel has at
// most one handler per side; a call goes from one side to the other's handler through the event
// loop and ends in exactly one reply: a value, an error or not-implemented. A side without a
// handler answers not-implemented. Calls are delivered, and replies returned, in the order they
// were made.
//
// Values are nlohmann::ordered_json: integers stay apart from doubles, map keys keep their order,
// and unsigned numbers (ARGB colours above 2^31) keep their full 64-bit range.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include <QObject>
#include <QPointer>
#include <nlohmann/json.hpp>

namespace oq {

using ChannelValue = nlohmann::ordered_json;

enum class ChannelSide { app, host };

struct MethodCall {
  std::string method;
  ChannelValue arguments;  // null when the call has none
};

// The one outcome of a call.
struct ChannelReply {
  enum class Kind { value, error, notImplemented };
  Kind kind = Kind::value;
  ChannelValue value;         // with Kind::value
  std::string errorCode;      // with Kind::error
  std::string errorMessage;   // with Kind::error
  ChannelValue errorDetails;  // with Kind::error

  static ChannelReply success(ChannelValue value = nullptr);
  static ChannelReply failure(std::string code, std::string message = {}, ChannelValue details = nullptr);
  static ChannelReply notImplemented();

  bool isValue() const { return kind == Kind::value; }
  bool isError() const { return kind == Kind::error; }
  bool isNotImplemented() const { return kind == Kind::notImplemented; }
  // "code: message" for an error, "not implemented" for that reply, empty for a value.
  std::string describe() const;
};

// Handed to a handler with each call; the first answer counts, later ones are ignored. A call
// whose every MethodResult is dropped unanswered ends in the error "no-reply", so no caller waits
// for ever. Copies share one answer, so a handler may keep one to answer later.
class MethodResult {
 public:
  void success(ChannelValue value = nullptr) { reply(ChannelReply::success(std::move(value))); }
  void error(std::string code, std::string message = {}, ChannelValue details = nullptr) {
    reply(ChannelReply::failure(std::move(code), std::move(message), std::move(details)));
  }
  void notImplemented() { reply(ChannelReply::notImplemented()); }
  void reply(ChannelReply reply);
  bool answered() const;

 private:
  friend class ChannelHub;
  struct State;
  explicit MethodResult(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

using MethodHandler = std::function<void(const MethodCall& call, MethodResult result)>;
using ReplyCallback = std::function<void(const ChannelReply& reply)>;

// The registry of channels. One process-wide hub serves the program; tests make their own.
class ChannelHub : public QObject {
  Q_OBJECT
 public:
  explicit ChannelHub(QObject* parent = nullptr);
  ~ChannelHub() override;

  static ChannelHub& instance();

  // Installs the side's handler on the channel, replacing the previous one; an empty handler
  // removes it.
  void setHandler(const std::string& channel, ChannelSide side, MethodHandler handler);
  bool hasHandler(const std::string& channel, ChannelSide side) const;

  // Sends a call from one side to the other. onReply runs on the event loop with the reply;
  // when a context is given and has been destroyed by then, the reply is dropped.
  void invoke(const std::string& channel, ChannelSide from, MethodCall call, ReplyCallback onReply = {},
              QObject* context = nullptr);

 private:
  struct Handlers {
    MethodHandler app;
    MethodHandler host;
    MethodHandler& of(ChannelSide side) { return side == ChannelSide::app ? app : host; }
  };
  std::map<std::string, Handlers> channels_;
};

// One side's end of a named channel.
class MethodChannel {
 public:
  MethodChannel(std::string name, ChannelSide side, ChannelHub& hub = ChannelHub::instance());

  const std::string& name() const { return name_; }
  ChannelSide side() const { return side_; }

  void setMethodCallHandler(MethodHandler handler);
  void invokeMethod(std::string method, ChannelValue arguments = nullptr, ReplyCallback onReply = {},
                    QObject* context = nullptr) const;

 private:
  std::string name_;
  ChannelSide side_;
  ChannelHub* hub_;
};

}  // namespace oq
