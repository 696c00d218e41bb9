#include "system/configuration_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "files/files.h"
#include "json/bounded_json.h"
#include "link/feed.h"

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

using link::Feed;

// Sets `user`'s rules in a vendor dictionary: its own rule keys for root, an entry of `userRules`
// for anyone else.
void putRules(nlohmann::json& vendor, uid_t user, const nlohmann::json& rules) {
  if (user == 0) {
    for (const char* key : ConfigurationStore::kRuleKeys) {
      vendor.erase(key);
      if (rules.contains(key)) vendor[key] = rules[key];
    }
    return;
  }
  auto& users = vendor[Feed::kUserRules];
  if (!users.is_object()) users = nlohmann::json::object();
  nlohmann::json own = nlohmann::json::object();
  for (const char* key : ConfigurationStore::kRuleKeys) {
    if (rules.contains(key)) own[key] = rules[key];
  }
  users[Feed::userKey(user)] = std::move(own);
}

}  // namespace

const nlohmann::json* ConfigurationStore::ownRules(const nlohmann::json& vendor, uid_t user) {
  if (user == 0 || !vendor.is_object()) return nullptr;
  auto users = vendor.find(Feed::kUserRules);
  if (users == vendor.end() || !users->is_object()) return nullptr;
  auto own = users->find(Feed::userKey(user));
  return own != users->end() && own->is_object() ? &*own : nullptr;
}

nlohmann::json ConfigurationStore::viewFor(const nlohmann::json& configuration, uid_t user) {
  nlohmann::json view = configuration;
  auto vendor = view.find("vendorConfiguration");
  if (vendor == view.end() || !vendor->is_object()) return view;
  if (const nlohmann::json* own = ownRules(*vendor, user)) putRules(*vendor, 0, nlohmann::json(*own));
  vendor->erase(Feed::kUserRules);
  return view;
}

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

bool ConfigurationStore::areRules(const nlohmann::json& rules) {
  auto strings = [&](const char* key) {
    auto it = rules.find(key);
    return it != rules.end() && it->is_array() &&
           std::all_of(it->begin(), it->end(), [](const nlohmann::json& row) { return row.is_string(); });
  };
  auto askNew = rules.find("askNew");
  return rules.is_object() && rules.size() == 3 && strings("blockedRows") && strings("allowedRows") &&
         askNew != rules.end() && askNew->is_boolean();
}

ConfigurationStore::Stored ConfigurationStore::read() const {
  std::string error;
  auto stored = json::readTrustedJson(file_, &error);
  if (!error.empty()) log_.error("ignoring the filter configuration: " + error);
  Stored result;
  if (!stored || !stored->is_object()) return result;
  if (stored->contains("enabled") || stored->contains("vendorConfiguration")) {
    result.configuration = normalized(*stored);
  }
  result.approvedUsers = usersOf(*stored);
  return result;
}

nlohmann::json ConfigurationStore::load() const {
  auto configuration = read().configuration;
  return configuration ? *configuration : *normalized(nlohmann::json::object());
}

nlohmann::json ConfigurationStore::load(uid_t user) const { return viewFor(load(), user); }

bool ConfigurationStore::approves(uid_t user) const { return user == 0 || read().approvedUsers.count(user) > 0; }

bool ConfigurationStore::update(const std::function<bool(Stored&)>& change, std::string* error) const {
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
    if (!change(stored)) {
      ::close(lock);
      return true;
    }
    nlohmann::json value = stored.configuration ? *stored.configuration : nlohmann::json::object();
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

bool ConfigurationStore::save(uid_t user, const nlohmann::json& configuration, std::string* error) const {
  auto value = normalized(configuration);
  if (!value) {
    if (error != nullptr) *error = "not a filter configuration";
    return false;
  }
  // What the user sees is theirs to change: the other users' rules are not part of it.
  auto& saved = (*value)["vendorConfiguration"];
  saved.erase(Feed::kUserRules);
  return update(
      [&](Stored& stored) {
        nlohmann::json vendor = saved;
        if (stored.configuration) {
          const auto& before = (*stored.configuration)["vendorConfiguration"];
          if (auto users = before.find(Feed::kUserRules); users != before.end()) vendor[Feed::kUserRules] = *users;
          if (user != 0) {
            // The dictionary's own rule keys stay root's; the saved ones become the user's.
            putRules(vendor, user, saved);
            putRules(vendor, 0, before);
          }
        } else if (user != 0) {
          putRules(vendor, user, saved);
          putRules(vendor, 0, nlohmann::json::object());
        }
        stored.configuration = {{"enabled", (*value)["enabled"]}, {"vendorConfiguration", std::move(vendor)}};
        return true;
      },
      error);
}

bool ConfigurationStore::setEnabled(bool enabled, uid_t user, const nlohmann::json* rules, std::string* error) const {
  if (rules != nullptr && !areRules(*rules)) {
    if (error != nullptr) *error = "not a rule set";
    return false;
  }
  return update(
      [&](Stored& stored) {
        if (!stored.configuration) {
          nlohmann::json vendor = nlohmann::json::object();
          if (rules != nullptr) putRules(vendor, user, *rules);
          stored.configuration = {{"enabled", enabled}, {"vendorConfiguration", std::move(vendor)}};
        }
        (*stored.configuration)["enabled"] = enabled;
        return true;
      },
      error);
}

bool ConfigurationStore::setRules(uid_t user, const nlohmann::json& rules, bool* made, std::string* error) const {
  if (made != nullptr) *made = false;
  if (!areRules(rules)) {
    if (error != nullptr) *error = "not a rule set";
    return false;
  }
  bool found = false;
  const bool written = update(
      [&](Stored& stored) {
        found = stored.configuration.has_value();
        if (!found) return false;
        putRules((*stored.configuration)["vendorConfiguration"], user, rules);
        return true;
      },
      error);
  if (made != nullptr) *made = written && found;
  return written;
}

bool ConfigurationStore::approve(uid_t user, std::string* error) const {
  return update([&](Stored& stored) { return stored.approvedUsers.insert(user).second; }, error);
}

}  // namespace oq::system
