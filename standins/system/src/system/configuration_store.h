#pragma once
// The filter configuration as the system keeps it: whether the filter is enabled, the vendor
// dictionary the hosts write and the filter reads, and the users who approved the filter (an
// administrator confirmed it for them). One JSON file, written atomically, readable by all and
// writable by its owner (root) only:
//   {"enabled": true,
//    "vendorConfiguration": {"blockedRows": [...], "allowedRows": [...], "askNew": false,
//                            "userRules": {"1000": {"blockedRows": [...], "allowedRows": [...], "askNew": true}}},
//    "approvedUsers": [1000]}
// The rules are each user's own: the dictionary's own rule keys are root's (the only ones an older
// filter reads), and every other user's are under `userRules` (see link::Feed). A user's rules
// judge that user's processes; root's judge root's, the system users' and those of every user who
// has stored no rules of their own. A user's program sees and changes its own rules only.
// A file without "enabled" holds approvals only: no configuration has been made yet.
// The file is trusted only as files::readTrustedFile says (a regular file of root's in a folder
// nobody else may write to, of bounded size and depth); anything else reads as the defaults.
// Every change reads, changes and writes the file under a lock, so that changes made side by side
// (the service's, an approval) never undo one another.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "files/files.h"
#include "log/log.h"

namespace oq::system {

class ConfigurationStore {
 public:
  // The vendor keys the host's rules are made of.
  static constexpr const char* kRuleKeys[] = {"blockedRows", "allowedRows", "askNew"};
  // The most one user's rules may take in the file (as written, compact), so that no user alone
  // can fill it: a sixteenth of what the file may hold, room for thousands of rows.
  static constexpr size_t kMaxUserRules = files::kMaxStateFileSize / 16;

  explicit ConfigurationStore(std::filesystem::path file) : file_(std::move(file)) {}

  struct Stored {
    std::optional<nlohmann::json> configuration;  // `enabled` and `vendorConfiguration`; absent when none was made
    std::set<uid_t> approvedUsers;
  };
  // What the file holds; nothing when it is missing or refused (a refusal is logged, once for as
  // long as the reason stays the same). `problem` says why a file that is there was refused.
  Stored read(std::string* problem = nullptr) const;

  // The stored configuration, every user's rules in it; the defaults (disabled, empty dictionary)
  // when there is none.
  nlohmann::json load() const;
  // The configuration as `user`'s program sees it: the dictionary without `userRules`, its rule
  // keys being the rules that judge that user's processes (see viewFor).
  nlohmann::json load(uid_t user) const;
  // Checks and writes a configuration as `user` sees it: `enabled` for everyone, its rule keys as
  // that user's rules; other users' rules and the approvals stay as they are. The dictionary's
  // other keys (`feedWanted`, an administrator's own) are root's to change: another user's save may
  // carry them only unchanged, and keeps those it leaves out. False with `error` set for a
  // configuration of the wrong shape (rule keys of other types), rules over kMaxUserRules, another
  // user's change of the other keys, a folder others may write to or a failed write; nothing is
  // changed then.
  bool save(uid_t user, const nlohmann::json& configuration, std::string* error) const;
  // Switches the filter on or off and changes nothing else. Without a configuration, one is made,
  // with `rules` (checked as setRules checks them) as `user`'s rules, or with no rules at all.
  bool setEnabled(bool enabled, uid_t user, const nlohmann::json* rules, std::string* error) const;
  // Replaces `user`'s rules and nothing else (other users' rules, other vendor keys and `enabled`
  // stay). `rules` must hold exactly the three rule keys: two arrays of strings and a bool. Without
  // a configuration nothing is written and `made` is false: the rules go in when one is made.
  bool setRules(uid_t user, const nlohmann::json& rules, bool* made, std::string* error) const;

  // Records that `user` approved the filter.
  bool approve(uid_t user, std::string* error) const;
  // Whether `user` may change the configuration and answer the filter's questions: root, and every
  // user recorded by approve.
  bool approves(uid_t user) const;

  // The configuration in its stored shape: absent for a non-object, an `enabled` that is not a
  // bool or a `vendorConfiguration` that is not an object. Other keys are dropped.
  static std::optional<nlohmann::json> normalized(const nlohmann::json& configuration);
  // Whether `rules` holds exactly the rule keys with their types.
  static bool areRules(const nlohmann::json& rules);
  // Whether the rule keys a dictionary holds have their types (two arrays of strings and a bool).
  static bool ruleKeysTyped(const nlohmann::json& dictionary);
  // A stored configuration as `user` sees it: without `userRules`, and with the user's own rule
  // keys in place of root's when the user has rules of their own.
  static nlohmann::json viewFor(const nlohmann::json& configuration, uid_t user);
  // The rules `user` stored in a vendor dictionary; none for root (whose are the dictionary's own
  // keys) and for a user who stored none.
  static const nlohmann::json* ownRules(const nlohmann::json& vendor, uid_t user);

  const std::filesystem::path& file() const { return file_; }

 private:
  // Reads, changes and writes the file while holding a lock on its folder; a change that returns
  // false writes nothing. A file that cannot be read is set aside first (see setAside), and nothing
  // is written that the file's reader would refuse (too large, nested too deep).
  bool update(const std::function<bool(Stored&)>& change, std::string* error) const;
  // Moves a file that cannot be read out of the way, untouched, and says so; false (and nothing
  // may be written) when it cannot be moved.
  bool setAside(const std::string& problem, std::string* error) const;
  // Writes the file whole; false (nothing written) for a file its reader would refuse.
  bool write(const Stored& stored, std::string* error) const;
  static bool isRuleKey(std::string_view key);
  // Whether `user`'s rules may be stored: `shaped` (of the rules' shape) and within kMaxUserRules
  // (root's are an administrator's: unbounded). `error` says why not.
  static bool acceptsRules(uid_t user, const nlohmann::json& rules, bool shaped, std::string* error);

  Log log_{"com.corvane.ostrelquillan", "system"};
  std::filesystem::path file_;
  mutable std::mutex problemMutex_;
  mutable std::string lastProblem_;  // the last reason the file was refused, logged once
};

}  // namespace oq::system
