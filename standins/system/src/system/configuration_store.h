#pragma once
// The filter configuration as the system keeps it: whether the filter is enabled, the vendor
// dictionary the host writes (`blockedRows`, `allowedRows`, `askNew`) and the filter reads, and the
// users who approved the filter (an administrator confirmed it for them). One JSON file, written
// atomically, readable by all and writable by its owner (root) only:
//   {"enabled": true, "vendorConfiguration": {"blockedRows": [...], "askNew": false, ...},
//    "approvedUsers": [1000]}
// The file is trusted only as files::readTrustedFile says (a regular file of root's in a folder
// nobody else may write to, of bounded size and depth); anything else reads as the defaults.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "log/log.h"

namespace oq::system {

class ConfigurationStore {
 public:
  explicit ConfigurationStore(std::filesystem::path file) : file_(std::move(file)) {}

  // The stored configuration (`enabled` and `vendorConfiguration`); the defaults (disabled, empty
  // dictionary) when the file is missing or refused (a refusal is logged).
  nlohmann::json load() const;
  // Checks and writes a configuration (temporary file, flushed, renamed over the old one); the
  // approvals stay as they are. False with `error` set for a configuration of the wrong shape, a
  // folder others may write to or a failed write; nothing is changed then.
  bool save(const nlohmann::json& configuration, std::string* error) const;

  // Records that `user` approved the filter.
  bool approve(uid_t user, std::string* error) const;
  // Whether `user` may change the configuration and answer the filter's questions: root, and every
  // user recorded by approve.
  bool approves(uid_t user) const;

  // The configuration in its stored shape: absent for a non-object, an `enabled` that is not a
  // bool or a `vendorConfiguration` that is not an object. Other keys are dropped.
  static std::optional<nlohmann::json> normalized(const nlohmann::json& configuration);

  const std::filesystem::path& file() const { return file_; }

 private:
  struct Stored {
    nlohmann::json configuration;
    std::set<uid_t> approvedUsers;
  };
  Stored read() const;
  // Reads, changes and writes the file while holding a lock on its folder, so that the service and
  // an approval running beside it do not undo each other's change.
  bool update(const std::function<void(Stored&)>& change, std::string* error) const;

  Log log_{"com.corvane.ostrelquillan", "system"};
  std::filesystem::path file_;
};

}  // namespace oq::system
