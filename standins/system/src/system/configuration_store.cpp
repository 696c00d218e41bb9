#include "system/configuration_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files/files.h"
#include "json/bounded_json.h"

namespace oq::system {

namespace {

std::set<uid_t> usersOf(const nlohmann::json& stored) {
  std::set<uid_t> users;
  auto it = stored.find("approvedUsers");
  if (it == stored.end() || !it->is_array()) return users;
  for (const auto& user : *it) {
    if (user.is_number_unsigned() && user.get<uint64_t>() <= UINT32_MAX) users.insert(user.get<uid_t>());
  }
  return users;
}

}  // namespace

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

ConfigurationStore::Stored ConfigurationStore::read() const {
  std::string error;
  auto stored = json::readTrustedJson(file_, &error);
  if (!error.empty()) log_.error("ignoring the filter configuration: " + error);
  Stored result{*normalized(nlohmann::json::object()), {}};
  if (!stored) return result;
  if (auto configuration = normalized(*stored)) result.configuration = std::move(*configuration);
  result.approvedUsers = usersOf(*stored);
  return result;
}

nlohmann::json ConfigurationStore::load() const { return read().configuration; }

bool ConfigurationStore::approves(uid_t user) const { return user == 0 || read().approvedUsers.count(user) > 0; }

bool ConfigurationStore::update(const std::function<void(Stored&)>& change, std::string* error) const {
  const std::filesystem::path folder = file_.parent_path().empty() ? "." : file_.parent_path();
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  const int lock = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
    if (error != nullptr) *error = "cannot lock " + folder.string() + ": " + std::strerror(errno);
    if (lock >= 0) ::close(lock);
    return false;
  }
  bool ok = files::isTrustedFolder(folder, error);
  if (ok) {
    Stored stored = read();
    change(stored);
    nlohmann::json value = stored.configuration;
    value["approvedUsers"] = stored.approvedUsers;
    std::string text;
    try {
      text = value.dump() + "\n";
    } catch (const std::exception& e) {
      if (error != nullptr) *error = e.what();
      ok = false;
    }
    ok = ok && files::writeFileAtomically(file_, text, 0644, error, ".new");
  }
  ::close(lock);
  return ok;
}

bool ConfigurationStore::save(const nlohmann::json& configuration, std::string* error) const {
  auto value = normalized(configuration);
  if (!value) {
    if (error != nullptr) *error = "not a filter configuration";
    return false;
  }
  return update([&](Stored& stored) { stored.configuration = std::move(*value); }, error);
}

bool ConfigurationStore::approve(uid_t user, std::string* error) const {
  return update([&](Stored& stored) { stored.approvedUsers.insert(user); }, error);
}

}  // namespace oq::system
