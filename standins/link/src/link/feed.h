#pragma once
// What the filter and the host both read: where the filter's link listens, taken from the
// extension's manifest, whether the configuration wants the flow feed, and where in the
// configuration's dictionary each user's rules are.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace oq::link {

struct Feed {
  // The manifest's "NetworkExtension" / "NEMachServiceName" value: absent when the file cannot be
  // read as a JSON object, the key is missing, or either value has another type.
  static std::optional<std::string> machService(const std::filesystem::path& manifest);
  static std::optional<std::string> machService(const nlohmann::json& manifest);
  // `feedWanted` of a vendor configuration when it is a bool; false otherwise.
  static bool isWanted(const nlohmann::json* configuration);

  // The dictionary's own rule keys (`blockedRows`, `allowedRows`, `askNew`) are root's. Every other
  // user who stored rules has them under `userRules`, keyed by the user id in decimal:
  //   {"blockedRows": [...], ..., "userRules": {"1001": {"blockedRows": [...], ...}}}
  static constexpr const char* kUserRules = "userRules";
  static std::string userKey(uid_t user) { return std::to_string(user); }
  // The user a `userRules` key names: absent unless it is a user id in decimal as userKey writes it.
  static std::optional<uid_t> userOfKey(std::string_view key);
};

}  // namespace oq::link
