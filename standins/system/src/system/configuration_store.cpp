#include "system/configuration_store.h"

#include <fstream>

#include "files/files.h"

namespace oq::system {

std::optional<nlohmann::json> ConfigurationStore::normalized(const nlohmann::json& configuration) {
  if (!configuration.is_object()) return std::nullopt;
  nlohmann::json result = {{"enabled", false}, {"vendorConfiguration", nlohmann::json::object()}};
  if (auto it = configuration.find("enabled"); it != configuration.end()) {
    if (!it->is_boolean()) return std::nullopt;
    result["enabled"] = *it;
  }
  if (auto it = configuration.find("vendorConfiguration"); it != configuration.end()) {
    if (!it->is_object()) return std::nullopt;
    result["vendorConfiguration"] = *it;
  }
  return result;
}

nlohmann::json ConfigurationStore::load() const {
  std::ifstream in(file_);
  if (in) {
    auto stored = nlohmann::json::parse(in, nullptr, false);
    if (!stored.is_discarded()) {
      if (auto configuration = normalized(stored)) return *configuration;
    }
  }
  return *normalized(nlohmann::json::object());
}

bool ConfigurationStore::save(const nlohmann::json& configuration, std::string* error) const {
  auto fail = [&](std::string text) {
    if (error != nullptr) *error = std::move(text);
    return false;
  };
  auto value = normalized(configuration);
  if (!value) return fail("not a filter configuration");
  std::string text;
  try {
    text = value->dump() + "\n";
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  std::error_code ignored;
  std::filesystem::create_directories(file_.parent_path(), ignored);
  return files::writeFileAtomically(file_, text, 0644, error, ".new");
}

}  // namespace oq::system
