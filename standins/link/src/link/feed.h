#pragma once
// What the filter and the host both read: where the filter's link listens, taken from the
// extension's manifest, and whether the configuration wants the flow feed.

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace oq::link {

struct Feed {
  // The manifest's "NetworkExtension" / "NEMachServiceName" value: absent when the file cannot be
  // read as a JSON object, the key is missing, or either value has another type.
  static std::optional<std::string> machService(const std::filesystem::path& manifest);
  static std::optional<std::string> machService(const nlohmann::json& manifest);
  // `feedWanted` of a vendor configuration when it is a bool; false otherwise.
  static bool isWanted(const nlohmann::json* configuration);
};

}  // namespace oq::link
