#include "system/system_client.h"

#include "json/bounded_json.h"

namespace oq::system {

std::unique_ptr<SystemClient> SystemClient::connect(const std::filesystem::path& socketPath, std::string* error,
                                                    uid_t serverUid) {
  auto socket = link::FramedClient::connect(socketPath, error, serverUid);
  if (!socket) return nullptr;
  return std::unique_ptr<SystemClient>(new SystemClient(std::move(socket)));
}

SystemClient::SystemClient(std::unique_ptr<link::FramedClient> socket) : socket_(std::move(socket)) {
  socket_->onEnded = [this] {
    replies_.clear();
    if (onEnded) onEnded();
  };
}

bool SystemClient::call(nlohmann::json message, std::function<void(const nlohmann::json&)> reply) {
  const uint64_t id = nextId_++;
  message["reply"] = id;
  std::string text;
  try {
    text = message.dump();
  } catch (const std::exception&) {
    return false;
  }
  if (!socket_->send(text)) return false;
  replies_[id] = std::move(reply);
  return true;
}

bool SystemClient::load(std::function<void(const nlohmann::json&)> reply) {
  return call({{"call", "load"}}, [reply = std::move(reply)](const nlohmann::json& answer) {
    if (reply) reply(answer.value("value", nlohmann::json::object()));
  });
}

bool SystemClient::save(const nlohmann::json& configuration, std::function<void(bool, const std::string&)> reply) {
  return call({{"call", "save"}, {"configuration", configuration}},
              [reply = std::move(reply)](const nlohmann::json& answer) {
                auto value = answer.find("value");
                const bool saved = value != answer.end() && value->is_boolean() && value->get<bool>();
                auto error = answer.find("error");
                if (reply) reply(saved, error != answer.end() && error->is_string() ? error->get<std::string>() : "");
              });
}

bool SystemClient::readAvailable() {
  return socket_->readAvailable([this](const std::string& frame) { return dispatch(frame); });
}

bool SystemClient::dispatch(const std::string& frame) {
  auto parsed = json::parseBounded(frame);
  if (!parsed || !parsed->is_object()) return false;
  const nlohmann::json& message = *parsed;
  if (auto call = message.find("call"); call != message.end()) {
    auto configuration = message.find("configuration");
    if (*call != "changed" || configuration == message.end() || !configuration->is_object()) return false;
    if (onChanged) onChanged(*configuration);
    return true;
  }
  auto id = message.find("reply");
  if (id == message.end() || !id->is_number_unsigned()) return false;
  auto it = replies_.find(id->get<uint64_t>());
  if (it == replies_.end()) return true;
  auto reply = std::move(it->second);
  replies_.erase(it);
  if (reply) reply(message);
  return true;
}

}  // namespace oq::system
