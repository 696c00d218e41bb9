#include "system/system_service.h"

#include <algorithm>

#include "json/bounded_json.h"

namespace oq::system {

SystemService::SystemService(ConfigurationStore& store, FilterRunner& runner) : store_(store), runner_(runner) {}

void SystemService::applyStored() { runner_.apply(store_.load()["enabled"].get<bool>()); }

void SystemService::connectionAccepted(const std::shared_ptr<link::LinkConnection>& connection) {
  connections_.push_back(connection);
}

void SystemService::connectionEnded(const std::shared_ptr<link::LinkConnection>& connection) {
  connections_.erase(std::remove(connections_.begin(), connections_.end(), connection), connections_.end());
}

bool SystemService::handle(const std::shared_ptr<link::LinkConnection>& connection, const std::string& frame,
                           std::string& why) {
  auto parsed = json::parseBounded(frame);
  if (!parsed || !parsed->is_object()) return false;
  const nlohmann::json& message = *parsed;
  auto call = message.find("call");
  auto reply = message.find("reply");
  if (call == message.end() || !call->is_string() || reply == message.end() || !reply->is_number_unsigned()) {
    return false;
  }
  nlohmann::json answer = {{"reply", *reply}};
  if (*call == "load") {
    answer["value"] = store_.load();
    connection->send(answer.dump());
    return true;
  }
  auto configuration = message.find("configuration");
  if (*call != "save" || configuration == message.end()) return false;
  if (!connection->peer().stillRunsHost(&why)) return false;
  std::string error;
  if (!store_.approves(connection->user())) {
    error = "user " + std::to_string(connection->user()) + " has not approved the filter";
    log_.error("refused a configuration from process " + std::to_string(connection->peer().pid()) + ": " + error);
  } else if (store_.save(*configuration, &error)) {
    answer["value"] = true;
    connection->send(answer.dump());
    changed();
    return true;
  }
  answer["value"] = false;
  answer["error"] = error;
  connection->send(answer.dump());
  return true;
}

void SystemService::changed() {
  const nlohmann::json stored = store_.load();
  const bool enabled = stored["enabled"].get<bool>();
  log_.info(std::string("configuration saved; filter ") + (enabled ? "enabled" : "disabled"));
  const std::string message = nlohmann::json{{"call", "changed"}, {"configuration", stored}}.dump();
  for (const auto& each : connections_) each->send(message);
  runner_.apply(enabled);
}

}  // namespace oq::system
