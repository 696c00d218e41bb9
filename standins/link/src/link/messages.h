#pragma once
// The calls that travel on the link, as compact JSON objects.
//   host -> filter: {"call":"subscribe:","reply":N}, {"call":"listenForQuestions:","reply":N},
//                   {"call":"answer:allow:","row":"...","allow":true}
//   filter -> host: {"reply":N,"value":true}, {"call":"ask:","data":"..."},
//                   {"call":"receive:","data":"..."}
// "data" carries the payload bytes (the question or feed JSON) as a string. Anything else is
// malformed, and the side that reads it closes the connection.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace oq::link {

inline constexpr std::string_view kSubscribe = "subscribe:";
inline constexpr std::string_view kListenForQuestions = "listenForQuestions:";
inline constexpr std::string_view kAnswer = "answer:allow:";
inline constexpr std::string_view kReceive = "receive:";
inline constexpr std::string_view kAsk = "ask:";

// A call to the filter's service.
struct ServiceCall {
  enum class Kind { subscribe, listenForQuestions, answer };
  Kind kind = Kind::subscribe;
  uint64_t replyId = 0;  // subscribe and listenForQuestions
  std::string row;       // answer
  bool allow = false;    // answer
};

// A message to the host: a reply to one of its calls, or a call of its client protocol.
struct ClientMessage {
  enum class Kind { reply, receive, ask };
  Kind kind = Kind::reply;
  uint64_t replyId = 0;
  bool value = false;
  std::string data;
};

std::optional<ServiceCall> parseServiceCall(std::string_view frame);
std::optional<ClientMessage> parseClientMessage(std::string_view frame);

// Each gives the compact JSON text; they throw nlohmann::json's type_error on invalid UTF-8.
std::string subscribeCall(uint64_t replyId);
std::string listenForQuestionsCall(uint64_t replyId);
std::string answerCall(std::string_view row, bool allow);
std::string replyMessage(uint64_t replyId, bool value);
std::string askCall(std::string_view data);
std::string receiveCall(std::string_view data);

}  // namespace oq::link
