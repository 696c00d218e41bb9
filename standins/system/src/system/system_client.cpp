/*
 * Speaks a JSON request and reply protocol over a framed socket. Each call gets a fresh numeric id
 * in its "reply" field, and its handler stays in replies_ until an answer with that id arrives.
 * Frames that carry a "call" field are the service's own notices instead, changes or refusals, and
 * go to the on* callbacks. Reading is lenient: absent or wrongly typed fields become empty strings
 * or false, not errors.
 */
#include "system/system_client.h"

#include "json/bounded_json.h"

namespace oq::system {

namespace {

using Json = nlohmann::json;

// An empty string for a key that is missing or is not a string.
std::string text(const Json& message, const char* key) {
  auto it = message.find(key);
  return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// True only for a key present as the boolean true.
bool flag(const Json& message, const char* key) {
  auto it = message.find(key);
  return it != message.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

SystemStatus SystemStatus::from(const Json& value) {
  if (!value.is_object()) return {};
  return {text(value, "state"), text(value, "detail"), flag(value, "approved")};
}

Json FilterRules::toJson() const { return Json{{"blockedRows", blocked}, {"allowedRows", allowed}, {"askNew", askNew}}; }

std::unique_ptr<SystemClient> SystemClient::connect(const std::filesystem::path& socketPath, std::string* error,
                                                    uid_t serverUid) {
  auto socket = link::FramedClient::connect(socketPath, error, serverUid);
  if (!socket) return nullptr;
  return std::unique_ptr<SystemClient>(new SystemClient(std::move(socket)));
}

SystemClient::SystemClient(std::unique_ptr<link::FramedClient> socket) : socket_(std::move(socket)) {
  // Dropping the pending handlers when the socket ends keeps reply callbacks from running after
  // the end.
  socket_->onEnded = [this] {
    replies_.clear();
    if (onEnded) onEnded();
  };
}

bool SystemClient::call(Json message, Handler reply) {
  // Ids start at 1 and are each used once, even when the send fails.
  const uint64_t id = nextId_++;
  message["reply"] = id;
  std::string encoded;
  try {
    // dump throws for strings that are not valid UTF-8; such a message is not sent.
    encoded = message.dump();
  } catch (const std::exception&) {
    return false;
  }
  if (!socket_->send(encoded)) return false;
  // Registered only after a successful send, so a failed call leaves no handler waiting.
  replies_[id] = std::move(reply);
  return true;
}

bool SystemClient::load(std::function<void(const Json&)> reply) {
  return call({{"call", "load"}}, [reply = std::move(reply)](const Json& answer) {
    // An answer without "value" hands the callback an empty object.
    if (reply) reply(answer.value("value", Json::object()));
    return true;
  });
}

bool SystemClient::status(std::function<void(const SystemStatus&)> reply) {
  return call({{"call", "status"}}, [reply = std::move(reply)](const Json& answer) {
    if (reply) reply(SystemStatus::from(answer.value("value", Json::object())));
    return true;
  });
}

namespace {

// The handler of a call answered with true, or false and the service's reason.
auto outcome(std::function<void(bool, const std::string&)> reply) {
  return [reply = std::move(reply)](const Json& answer) {
    if (reply) reply(flag(answer, "value"), text(answer, "error"));
    return true;
  };
}

}  // namespace

bool SystemClient::save(const Json& configuration, std::function<void(bool, const std::string&)> reply) {
  return call({{"call", "save"}, {"configuration", configuration}}, outcome(std::move(reply)));
}

bool SystemClient::setEnabled(bool enabled, const FilterRules* rulesIfMade,
                              std::function<void(bool, const std::string&)> reply) {
  Json message = {{"call", "setEnabled"}, {"enabled", enabled}};
  if (rulesIfMade != nullptr) message["rules"] = rulesIfMade->toJson();
  return call(std::move(message), outcome(std::move(reply)));
}

bool SystemClient::setRules(const FilterRules& rules, std::function<void(bool, bool, const std::string&)> reply) {
  return call({{"call", "setRules"}, {"rules", rules.toJson()}}, [reply = std::move(reply)](const Json& answer) {
    if (reply) reply(flag(answer, "value"), flag(answer, "stored"), text(answer, "error"));
    return true;
  });
}

bool SystemClient::activate(bool update, std::function<void(ActivationOutcome, const std::string&)> outcome) {
  return call({{"call", "activate"}, {"update", update}}, [outcome = std::move(outcome)](const Json& answer) {
    const std::string value = text(answer, "value");
    // Any value other than the three known ones, a missing one included, counts as failed.
    const ActivationOutcome result = value == "awaitingApproval" ? ActivationOutcome::awaitingApproval
                                     : value == "completed"      ? ActivationOutcome::completed
                                     : value == "needsReboot"    ? ActivationOutcome::needsReboot
                                                                 : ActivationOutcome::failed;
    if (outcome) outcome(result, text(answer, "error"));
    // Returning false after awaitingApproval keeps the handler registered, so the final outcome
    // reaches it too.
    return result != ActivationOutcome::awaitingApproval;
  });
}

bool SystemClient::readAvailable() {
  return socket_->readAvailable([this](const std::string& frame) { return dispatch(frame); });
}

bool SystemClient::dispatchCall(const Json& message) {
  const std::string call = text(message, "call");
  // A refusal notice is accepted whatever its fields; the host is reported only when
  // notInApplications is true.
  if (call == "refused") {
    if (flag(message, "notInApplications") && onNotInApplications) onNotInApplications(text(message, "host"));
    return true;
  }
  auto configuration = message.find("configuration");
  // Any call other than "changed" with an object configuration is rejected as a malformed frame.
  if (call != "changed" || configuration == message.end() || !configuration->is_object()) return false;
  if (onChanged) onChanged(*configuration);
  if (auto status = message.find("status"); status != message.end() && onStatus) onStatus(SystemStatus::from(*status));
  return true;
}

bool SystemClient::dispatch(const std::string& frame) {
  auto parsed = json::parseBounded(frame);
  if (!parsed || !parsed->is_object()) return false;
  const Json& message = *parsed;
  if (message.contains("call")) return dispatchCall(message);
  auto id = message.find("reply");
  if (id == message.end() || !id->is_number_unsigned()) return false;
  auto it = replies_.find(id->get<uint64_t>());
  // An answer for an unknown id, one already answered for good or never asked, is ignored and not
  // treated as an error.
  if (it == replies_.end()) return true;
  // Taken out first: the handler may make calls of its own or end the connection. A call that is
  // not answered for good waits for its next answer.
  Handler handler = std::move(it->second);
  replies_.erase(it);
  // Checked after the handler runs: if the handler ended the connection, onEnded has cleared
  // replies_, and putting the handler back would leave it waiting for good.
  if (!handler(message) && socket_->connected()) replies_.emplace(id->get<uint64_t>(), std::move(handler));
  return true;
}

}  // namespace oq::system
