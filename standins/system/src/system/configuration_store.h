#pragma once
// The filter configuration as the system keeps it: whether the filter is enabled, and the vendor
// dictionary the host writes (`blockedRows`, `allowedRows`, `askNew`) and the filter reads. One
// JSON file, written atomically, readable by all and writable by its owner (root) only:
//   {"enabled": true, "vendorConfiguration": {"blockedRows": [...], "askNew": false, ...}}
// Activation and approval states will sit beside these two keys.

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace oq::system {

class ConfigurationStore {
 public:
  explicit ConfigurationStore(std::filesystem::path file) : file_(std::move(file)) {}

  // The stored configuration; the defaults (disabled, empty dictionary) when the file is missing
  // or unreadable.
  nlohmann::json load() const;
  // Checks and writes a configuration (temporary file, flushed, renamed over the old one). False
  // with `error` set for a configuration of the wrong shape or a failed write; nothing is changed
  // then.
  bool save(const nlohmann::json& configuration, std::string* error) const;

  // The configuration in its stored shape: absent for a non-object, an `enabled` that is not a
  // bool or a `vendorConfiguration` that is not an object.
  static std::optional<nlohmann::json> normalized(const nlohmann::json& configuration);

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
};

}  // namespace oq::system
