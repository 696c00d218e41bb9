/*
 * Reads the listening service name from a JSON extension manifest and the feed switch from a
 * configuration. It also turns userRules keys back into user ids, accepting only keys in the exact
 * form userKey writes.
 */
#include "link/feed.h"

#include <charconv>
#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>

namespace oq::link {

std::optional<std::string> Feed::machService(const std::filesystem::path& manifest) {
  std::ifstream in(manifest, std::ios::binary);
  if (!in) return std::nullopt;
  // Parses without exceptions; invalid JSON gives a discarded value instead of throwing.
  nlohmann::json value = nlohmann::json::parse(in, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return machService(value);
}

std::optional<std::string> Feed::machService(const nlohmann::json& manifest) {
  if (!manifest.is_object()) return std::nullopt;
  auto extension = manifest.find("NetworkExtension");
  if (extension == manifest.end() || !extension->is_object()) return std::nullopt;
  auto name = extension->find("NEMachServiceName");
  if (name == extension->end() || !name->is_string()) return std::nullopt;
  return name->get<std::string>();
}

bool Feed::isWanted(const nlohmann::json* configuration) {
  if (configuration == nullptr || !configuration->is_object()) return false;
  auto it = configuration->find("feedWanted");
  return it != configuration->end() && it->is_boolean() && it->get<bool>();
}

std::optional<uid_t> Feed::userOfKey(std::string_view key) {
  uint32_t user = 0;
  auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), user);
  // Round-trips through userKey to refuse forms that from_chars accepts but userKey never writes.
  // For example, "01001" parses as 1001, but userKey writes "1001", so it is refused. "1001x"
  // fails the end check, "" the empty check, and values above 32 bits the error check.
  if (key.empty() || error != std::errc() || end != key.data() + key.size() || userKey(user) != key) {
    return std::nullopt;
  }
  return static_cast<uid_t>(user);
}

}  // namespace oq::link
