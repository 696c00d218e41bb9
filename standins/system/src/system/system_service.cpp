#include "system/system_service.h"

#include <algorithm>

namespace oq::system {

SystemService::SystemService(ConfigurationStore& store, FilterRunner& runner) : store_(store), runner_(runner) {}

void SystemService::applyStored() { runner_.apply(store_.load()["enabled"].get<bool>()); }

void SystemService::connectionAccepted(const std::shared_ptr<link::LinkConnection>& connection) {
  connections_.push_back(connection);
}

void SystemService::connectionEnded(const std::shared_ptr<link::LinkConnection>& connection) {
  connections_.erase(std::remove(connections_.begin(), connections_.end(), connection), connections_.end());
}

bool SystemService::handle(const std::shared_ptr<link::LinkConnection>& connection, const std::string& frame) {
  auto message = nlohmann::json::parse(frame, nullptr, false);
  if (!message.is_object()) return false;
  auto call = message.find("call");
  auto reply = message.find("reply");
  if (call == message.end() || !call->is_string() || reply == message.end() || !reply->is_number_unsigned()) {
    return false;
  }
  nlohmann::json answer = {{"reply", *reply}};
  if (*call == "load") {
    answer["value"] = store_.load();
  } else if (*call == "save") {
    auto configuration = message.find("configuration");
    if (configuration == message.end()) return false;
    std::string error;
    if (!store_.save(*configuration, &error)) {
      answer["value"] = false;
      answer["error"] = error;
      connection->send(answer.dump());
      return true;
    }
    answer["value"] = true;
    connection->send(answer.dump());
    const nlohmann::json stored = store_.load();
    log_.info(std::string("configuration saved; filter ") + (stored["enabled"].get<bool>() ? "enabled" : "disabled"));
    const std::string changed = nlohmann::json{{"call", "changed"}, {"configuration", stored}}.dump();
    for (const auto& each : connections_) each->send(changed);
    runner_.apply(stored["enabled"].get<bool>());
    return true;
  } else {
    return false;
  }
  connection->send(answer.dump());
  return true;
}

}  // namespace oq::system
