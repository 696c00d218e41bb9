/*
 * Keeps the filter configuration in one JSON file: whether the filter is on, a vendor dictionary
 * of rules, and the set of approved user ids. Root's rules are the dictionary's own rule keys,
 * while each other user's rules sit in an entry of their own under the feed's user-rules key.
 * viewFor shows a user their rules in root's place, with everyone else's removed. Every change
 * goes through update, which locks the folder, rereads the file, moves an unreadable file aside,
 * runs the change callback and writes the result atomically.
 */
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

// A missing or non-array "approvedUsers" gives no approvals; negative, fractional, string or
// too-large entries are dropped one by one.
std::set<uid_t> usersOf(const nlohmann::json& stored) {
  std::set<uid_t> users;
  auto it = stored.find("approvedUsers");
  if (it == stored.end() || !it->is_array()) return users;
  for (const auto& user : *it) {
    // The bound is checked before get<uid_t>, so a value such as 4294967296 is dropped rather than
    // narrowed into another id.
    if (user.is_number_unsigned() && user.get<uint64_t>() <= UINT32_MAX) users.insert(user.get<uid_t>());
  }
  return users;
}

using link::Feed;

// Sets `user`'s rules in a vendor dictionary: its own rule keys for root, an entry of `userRules`
// for anyone else.
void putRules(nlohmann::json& vendor, uid_t user, const nlohmann::json& rules) {
  if (user == 0) {
    // Each key is erased first, so a key absent from `rules` is removed instead of keeping its old
    // value.
    for (const char* key : ConfigurationStore::kRuleKeys) {
      vendor.erase(key);
      if (rules.contains(key)) vendor[key] = rules[key];
    }
    return;
  }
  // operator[] creates the entry when missing; a non-object one is replaced by an empty object.
  auto& users = vendor[Feed::kUserRules];
  if (!users.is_object()) users = nlohmann::json::object();
  nlohmann::json own = nlohmann::json::object();
  for (const char* key : ConfigurationStore::kRuleKeys) {
    if (rules.contains(key)) own[key] = rules[key];
  }
  // The user's entry is replaced whole: rule keys absent from `rules` are dropped, and keys other
  // than rule keys are never copied in.
  users[Feed::userKey(user)] = std::move(own);
}

}  // namespace

const nlohmann::json* ConfigurationStore::ownRules(const nlohmann::json& vendor, uid_t user) {
  // Root has no entry of its own, so it gets null; the pointer points into `vendor` and lasts only
  // while `vendor` is unchanged.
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
  // *own is copied first because putRules writes into the same dictionary `own` points into.
  // Erasing the user-rules entry then hides every other user's rules, root's view included.
  if (const nlohmann::json* own = ownRules(*vendor, user)) putRules(*vendor, 0, nlohmann::json(*own));
  vendor->erase(Feed::kUserRules);
  return view;
}

std::optional<nlohmann::json> ConfigurationStore::normalized(const nlohmann::json& configuration) {
  if (!configuration.is_object()) return std::nullopt;
  // Only these two keys survive, defaulting to false and {}; other top-level keys, approvedUsers
  // among them, are dropped, and a wrongly typed one rejects the whole value.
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
  return rules.is_object() && rules.size() == 3 &&
         std::all_of(std::begin(kRuleKeys), std::end(kRuleKeys), [&](const char* key) { return rules.contains(key); }) &&
         ruleKeysTyped(rules);
}

bool ConfigurationStore::ruleKeysTyped(const nlohmann::json& dictionary) {
  // A missing key passes; a present one must be an array of strings only.
  const auto rows = [&](const char* key) {
    auto it = dictionary.find(key);
    return it == dictionary.end() ||
           (it->is_array() && std::all_of(it->begin(), it->end(), [](const nlohmann::json& row) { return row.is_string(); }));
  };
  const auto askNew = dictionary.find("askNew");
  return rows("blockedRows") && rows("allowedRows") && (askNew == dictionary.end() || askNew->is_boolean());
}

bool ConfigurationStore::acceptsRules(uid_t user, const nlohmann::json& rules, bool shaped, std::string* error) {
  if (!shaped) {
    if (error != nullptr) *error = "not a rule set";
    return false;
  }
  // Root has no size limit. For others only the rule keys count, measured as compact JSON, so
  // extra keys in `rules` add nothing to the size.
  if (user == 0) return true;
  nlohmann::json own = nlohmann::json::object();
  for (const char* key : kRuleKeys) {
    if (rules.contains(key)) own[key] = rules[key];
  }
  const size_t size = own.dump().size();
  if (size <= kMaxUserRules) return true;
  if (error != nullptr) {
    *error = "the rules take " + std::to_string(size) + " bytes, more than the " + std::to_string(kMaxUserRules) +
             " one user may store";
  }
  return false;
}

ConfigurationStore::Stored ConfigurationStore::read(std::string* problem) const {
  std::string error;
  auto stored = json::readTrustedJson(file_, &error);
  {
    // Said once for as long as the file stays as it is: every user's call reads it.
    std::lock_guard lock(problemMutex_);
    if (!error.empty() && error != lastProblem_) log_.error("ignoring the filter configuration: " + error);
    lastProblem_ = error;
  }
  if (problem != nullptr) *problem = error;
  Stored result;
  // A file that is not an object yields an empty Stored: no configuration and no approvals.
  if (!stored || !stored->is_object()) return result;
  // A file holding only approvals (as approve leaves on a fresh machine) keeps configuration
  // empty, which setRules treats as not made.
  if (stored->contains("enabled") || stored->contains("vendorConfiguration")) {
    result.configuration = normalized(*stored);
  }
  result.approvedUsers = usersOf(*stored);
  return result;
}

nlohmann::json ConfigurationStore::load() const {
  auto configuration = read().configuration;
  // normalized of an empty object always yields {"enabled": false, "vendorConfiguration": {}}.
  return configuration ? *configuration : *normalized(nlohmann::json::object());
}

nlohmann::json ConfigurationStore::load(uid_t user) const { return viewFor(load(), user); }

// Root counts as approved without the file being read.
bool ConfigurationStore::approves(uid_t user) const { return user == 0 || read().approvedUsers.count(user) > 0; }

bool ConfigurationStore::update(const std::function<bool(Stored&)>& change, std::string* error) const {
  const std::filesystem::path folder = file_.parent_path().empty() ? "." : file_.parent_path();
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  // The folder, not the file, is locked: the file is replaced on each write while the folder
  // stays, so concurrent updates take turns on it.
  const int lock = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
    if (error != nullptr) *error = "cannot lock " + folder.string() + ": " + std::strerror(errno);
    if (lock >= 0) ::close(lock);
    return false;
  }
  bool ok = files::isTrustedFolder(folder, error);
  if (ok) {
    std::string problem;
    Stored stored = read(&problem);
    // A file that cannot be read may still hold every user's rules and approvals: it is kept under
    // another name, never written over with next to nothing.
    if (!problem.empty()) ok = setAside(problem, error);
    // When `change` returns false nothing is written, yet update still returns true; callers tell
    // those cases apart with flags of their own.
    if (ok && change(stored)) ok = write(stored, error);
  }
  ::close(lock);
  return ok;
}

bool ConfigurationStore::write(const Stored& stored, std::string* error) const {
  nlohmann::json value = stored.configuration ? *stored.configuration : nlohmann::json::object();
  // The set is written as an array in ascending uid order.
  value["approvedUsers"] = stored.approvedUsers;
  std::string text;
  try {
    text = value.dump() + "\n";
  } catch (const std::exception& e) {
    if (error != nullptr) *error = e.what();
    return false;
  }
  // Nothing is written that its reader would refuse (a number may take more room written back
  // than it took in the request).
  std::string why;
  if (!json::fitsStateFile(text, &why)) {
    if (error != nullptr) *error = "the configuration cannot be stored: " + why;
    return false;
  }
  return files::writeFileAtomically(file_, text, 0644, error, ".new");
}

bool ConfigurationStore::save(uid_t user, const nlohmann::json& configuration, std::string* error) const {
  auto value = normalized(configuration);
  if (!value) {
    if (error != nullptr) *error = "not a filter configuration";
    return false;
  }
  // What the user sees is theirs to change: the other users' rules are not part of it.
  auto& saved = (*value)["vendorConfiguration"];
  // A save cannot carry other users' rules; for root, the stored entry is copied back further
  // down.
  saved.erase(Feed::kUserRules);
  // Only key types are checked here, not areRules, because a whole vendor dictionary holds other
  // keys besides the rule keys.
  if (!acceptsRules(user, saved, ruleKeysTyped(saved), error)) return false;
  bool refused = false;
  const bool written = update(
      [&](Stored& stored) {
        const nlohmann::json before = stored.configuration ? (*stored.configuration)["vendorConfiguration"]
                                                           : nlohmann::json::object();
        nlohmann::json vendor = saved;
        if (user != 0) {
          // The dictionary's other keys (the feed's switch among them) are an administrator's: a
          // user's save may carry them only as they are.
          for (const auto& [key, saving] : saved.items()) {
            // A non-rule key is accepted from a user only when it is present and equal in the
            // stored dictionary; adding, changing or dropping it is refused.
            if (isRuleKey(key)) continue;
            auto kept = before.find(key);
            if (kept == before.end() || *kept != saving) {
              if (error != nullptr) *error = "only an administrator may change " + key;
              // Returning false makes update write nothing yet return true, so `refused` is what
              // turns the call into a failure.
              refused = true;
              return false;
            }
          }
          // The dictionary's own rule keys stay root's; the saved ones become the user's.
          vendor = before;
          putRules(vendor, user, saved);
        } else if (auto users = before.find(Feed::kUserRules); users != before.end()) {
          vendor[Feed::kUserRules] = *users;
        }
        // "enabled" is taken from the save for any user, root or not.
        stored.configuration = {{"enabled", (*value)["enabled"]}, {"vendorConfiguration", std::move(vendor)}};
        return true;
      },
      error);
  return written && !refused;
}

bool ConfigurationStore::setEnabled(bool enabled, uid_t user, const nlohmann::json* rules, std::string* error) const {
  if (rules != nullptr && !acceptsRules(user, *rules, areRules(*rules), error)) return false;
  return update(
      [&](Stored& stored) {
        // Only when no configuration exists are `rules` stored, making one; otherwise they are
        // ignored and only "enabled" changes.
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
  if (!acceptsRules(user, rules, areRules(rules), error)) return false;
  bool found = false;
  const bool written = update(
      [&](Stored& stored) {
        found = stored.configuration.has_value();
        // Without a stored configuration nothing is written: the call returns true with *made
        // false, e.g. on a file holding only approvals.
        if (!found) return false;
        putRules((*stored.configuration)["vendorConfiguration"], user, rules);
        return true;
      },
      error);
  if (made != nullptr) *made = written && found;
  return written;
}

bool ConfigurationStore::isRuleKey(std::string_view key) {
  return std::any_of(std::begin(kRuleKeys), std::end(kRuleKeys), [&](const char* rule) { return key == rule; });
}

bool ConfigurationStore::setAside(const std::string& problem, std::string* error) const {
  std::string why;
  // The unreadable file is renamed with an ".unreadable-" suffix; the new path is returned for the
  // log.
  const auto aside = files::moveAside(file_.string(), ".unreadable-", {""}, &why);
  if (!aside) {
    if (error != nullptr) {
      *error = "the filter configuration cannot be read (" + problem + ") nor moved aside (" + why +
               "); nothing was changed";
    }
    log_.error(error != nullptr ? *error : problem);
    return false;
  }
  log_.error("the filter configuration could not be read (" + problem + "); it was moved to " + *aside +
             " and a new one is made");
  return true;
}

bool ConfigurationStore::approve(uid_t user, std::string* error) const {
  // An already approved user makes insert report false, so nothing is written and the call still
  // succeeds.
  return update([&](Stored& stored) { return stored.approvedUsers.insert(user).second; }, error);
}

}  // namespace oq::system
