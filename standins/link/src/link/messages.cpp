/*
 * Builds and parses the JSON messages of the link. Host calls carry "call" plus either a "reply"
 * id or "row" and "allow". Filter messages are either replies with "reply" and a boolean "value",
 * or a "call" with string "data". Parsers return nothing when a field is missing or has the wrong
 * type or the call is unknown. Builders use ordered JSON, so keys are written in insertion order.
 */
#include "link/messages.h"

#include <nlohmann/json.hpp>

#include "json/bounded_json.h"

namespace oq::link {

namespace {

using Json = nlohmann::ordered_json;

std::optional<Json> parseObject(std::string_view frame) {
  auto value = json::parseBounded<Json>(frame);
  // Only objects pass; any other JSON value is refused.
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

std::optional<uint64_t> replyIdOf(const Json& value) {
  auto it = value.find("reply");
  // Only unsigned integers are accepted; a negative or fractional id is refused.
  if (it == value.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<uint64_t>();
}

std::optional<std::string> callOf(const Json& value) {
  auto it = value.find("call");
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string dataCall(std::string_view call, std::string_view data) {
  Json value;
  value["call"] = call;
  value["data"] = data;
  // dump() with no arguments writes compact JSON, the form a frame carries.
  return value.dump();
}

std::string replyCall(std::string_view call, uint64_t replyId) {
  Json value;
  value["call"] = call;
  value["reply"] = replyId;
  return value.dump();
}

}  // namespace

std::optional<ServiceCall> parseServiceCall(std::string_view frame) {
  auto value = parseObject(frame);
  if (!value) return std::nullopt;
  auto call = callOf(*value);
  if (!call) return std::nullopt;
  ServiceCall result;
  // subscribe and listenForQuestions have the same shape, differing only in the call name.
  if (*call == kSubscribe || *call == kListenForQuestions) {
    auto id = replyIdOf(*value);
    if (!id) return std::nullopt;
    result.kind = *call == kSubscribe ? ServiceCall::Kind::subscribe : ServiceCall::Kind::listenForQuestions;
    result.replyId = *id;
    return result;
  }
  if (*call == kAnswer) {
    auto row = value->find("row");
    auto allow = value->find("allow");
    // Fields other than the ones checked are ignored.
    if (row == value->end() || !row->is_string() || allow == value->end() || !allow->is_boolean()) {
      return std::nullopt;
    }
    result.kind = ServiceCall::Kind::answer;
    result.row = row->get<std::string>();
    result.allow = allow->get<bool>();
    return result;
  }
  return std::nullopt;
}

std::optional<ClientMessage> parseClientMessage(std::string_view frame) {
  auto value = parseObject(frame);
  if (!value) return std::nullopt;
  ClientMessage result;
  // Only a message with no "call" key is read as a reply; one whose "call" is not a string is
  // refused below.
  if (!value->contains("call")) {
    auto id = replyIdOf(*value);
    auto it = value->find("value");
    if (!id || it == value->end() || !it->is_boolean()) return std::nullopt;
    result.kind = ClientMessage::Kind::reply;
    result.replyId = *id;
    result.value = it->get<bool>();
    return result;
  }
  auto call = callOf(*value);
  auto data = value->find("data");
  if (!call || data == value->end() || !data->is_string()) return std::nullopt;
  if (*call == kAsk) {
    result.kind = ClientMessage::Kind::ask;
  } else if (*call == kReceive) {
    result.kind = ClientMessage::Kind::receive;
  } else {
    // An unknown call name makes the whole message invalid.
    return std::nullopt;
  }
  result.data = data->get<std::string>();
  return result;
}

std::string subscribeCall(uint64_t replyId) { return replyCall(kSubscribe, replyId); }
std::string listenForQuestionsCall(uint64_t replyId) { return replyCall(kListenForQuestions, replyId); }

std::string answerCall(std::string_view row, bool allow) {
  Json value;
  value["call"] = kAnswer;
  value["row"] = row;
  value["allow"] = allow;
  return value.dump();
}

// The filter's answer to a subscribe or listenForQuestions call, matched by the id the call
// carried.
std::string replyMessage(uint64_t replyId, bool value) {
  Json message;
  message["reply"] = replyId;
  message["value"] = value;
  return message.dump();
}

std::string askCall(std::string_view data) { return dataCall(kAsk, data); }
std::string receiveCall(std::string_view data) { return dataCall(kReceive, data); }

}  // namespace oq::link
