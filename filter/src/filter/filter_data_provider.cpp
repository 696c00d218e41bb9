/*
 * Gives each new flow a verdict: drop when its process matches a blocked row, ask through the
 * Questions broker when ask-new applies, and otherwise allow, handing the flow to the feed when
 * the configuration wants one. The configuration is re-read when a flow arrives and a second or
 * more has passed since the last read. The top level holds root's rules and the kUserRules object
 * holds per-user ones, so a user without rules of their own is judged by root's. Per-process
 * caches of drop and ask decisions are cleared when the rules they rest on change or when they
 * pass kCacheLimit. startFilter needs the provider to be held by a shared_ptr, because it hands
 * the broker weak_from_this.
 */
#include "filter/filter_data_provider.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

#include "link/feed.h"
#include "rows/row_rule.h"

namespace oq::filter {

namespace {

// A null configuration, a missing key or a value that is not an array all give an empty set;
// repeated rows collapse into one.
std::set<std::string> stringSet(const nlohmann::json* configuration, const char* key) {
  std::set<std::string> rows;
  if (configuration == nullptr) return rows;
  auto it = configuration->find(key);
  if (it == configuration->end() || !it->is_array()) return rows;
  // An array that holds anything but strings is of another type: it counts as missing.
  for (const auto& item : *it) {
    if (!item.is_string()) return {};
    rows.insert(item.get<std::string>());
  }
  return rows;
}

// Only a boolean true counts; a missing key or a string "true" gives false.
bool boolValue(const nlohmann::json* configuration, const char* key) {
  if (configuration == nullptr) return false;
  auto it = configuration->find(key);
  return it != configuration->end() && it->is_boolean() && it->get<bool>();
}

// When the text is shorter than the prefix, substr returns all of the text, which cannot equal the
// longer prefix.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Characters of UTF-8 text (every byte but the continuation bytes starts one).
size_t characterCount(std::string_view text) {
  // "é" is the two bytes 0xC3 0xA9; the second is a continuation byte, so it counts as one
  // character.
  return static_cast<size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

FilterDataProvider::FilterDataProvider(FlowPlatform& platform, Questions& questions, FlowFeed* feed)
    : platform_(platform), questions_(questions), feed_(feed) {}

void FilterDataProvider::startFilter() {
  // weak_from_this is empty unless the provider is owned by a shared_ptr.
  questions_.setProvider(weak_from_this());
  readConfiguration();
  // Logs the number of blocked rows across root and every user.
  size_t blocked = root_.blocked.size();
  for (const auto& [user, rules] : users_) blocked += rules.blocked.size();
  log_.info("filter started, " + std::to_string(blocked) + " blocked");
}

void FilterDataProvider::stopFilter(long reason) {
  log_.info("filter stopped, reason " + std::to_string(reason));
  // Waiting questions are forgotten when the filter stops.
  questions_.forgetWaiting();
}

void FilterDataProvider::readConfiguration() {
  const std::optional<nlohmann::json> vendor = platform_.vendorConfiguration();
  // A missing or non-object configuration leaves every set empty and askNew false, so every flow
  // is allowed.
  const nlohmann::json* configuration = vendor && vendor->is_object() ? &*vendor : nullptr;
  const auto rulesIn = [](const nlohmann::json* dictionary) {
    return Rules{stringSet(dictionary, "blockedRows"), stringSet(dictionary, "allowedRows"),
                 boolValue(dictionary, "askNew")};
  };
  Rules newRoot = rulesIn(configuration);
  std::map<uid_t, Rules> newUsers;
  if (configuration != nullptr) {
    auto users = configuration->find(link::Feed::kUserRules);
    if (users != configuration->end() && users->is_object()) {
      for (const auto& [key, rules] : users->items()) {
        const auto user = link::Feed::userOfKey(key);
        // Keys that name no user, the key of uid 0 and non-object values are skipped: root's rules
        // come from the top level alone.
        if (user && *user != 0 && rules.is_object()) newUsers[*user] = rulesIn(&rules);
      }
    }
  }

  // A user who now has rules of their own, or no more, is judged by other rules from now on.
  const bool sameUsers = newUsers.size() == users_.size() &&
                         std::equal(newUsers.begin(), newUsers.end(), users_.begin(),
                                    [](const auto& a, const auto& b) { return a.first == b.first; });
  // Any change in the set of users or in any blocked set makes the cached drop decisions stale.
  bool sameBlocked = sameUsers && newRoot.blocked == root_.blocked;
  for (const auto& [user, rules] : newUsers) {
    auto before = users_.find(user);
    sameBlocked = sameBlocked && before != users_.end() && before->second.blocked == rules.blocked;
  }
  if (!sameBlocked) dropByPid_.clear();
  // feedWanted_ is read through load() at each flow.
  feedWanted_ = link::Feed::isWanted(configuration);

  // Whose ask flag or allowed rows changed: their remembered answers of rows the rules now decide
  // go, and every process is looked at again.
  const auto settle = [&](uid_t user, const Rules& rules, const Rules* before) {
    // A user with no earlier rules always settles; an unchanged user does not.
    if (before != nullptr && before->askNew == rules.askNew && before->allowed == rules.allowed) return false;
    std::set<std::string> settledRows = rules.blocked;
    settledRows.insert(rules.allowed.begin(), rules.allowed.end());
    questions_.settled(user, settledRows);
    return true;
  };
  bool askChanged = !sameUsers;
  // settle is written before the || so that it runs for every user even when askChanged is already
  // true.
  askChanged = settle(0, newRoot, &root_) || askChanged;
  for (const auto& [user, rules] : newUsers) {
    auto before = users_.find(user);
    askChanged = settle(user, rules, before == users_.end() ? nullptr : &before->second) || askChanged;
  }
  // One changed user clears the ask cache for every process.
  if (askChanged) askByPid_.clear();

  root_ = std::move(newRoot);
  users_ = std::move(newUsers);
  // These two flags let judge skip the owner lookups when no rules block or ask.
  anyBlocked_ = !root_.blocked.empty();
  anyAskNew_ = root_.askNew;
  for (const auto& [user, rules] : users_) {
    anyBlocked_ = anyBlocked_ || !rules.blocked.empty();
    anyAskNew_ = anyAskNew_ || rules.askNew;
  }
  // readAt_ and platform_.uptime() in handleNewFlow measure the one-second interval on the same
  // clock.
  readAt_ = platform_.uptime();
  everRead_ = true;
}

uid_t FilterDataProvider::rulesUser(const Flow& flow, const std::optional<ProcessRef>& process) {
  // Without per-user rules the process is not looked up at all.
  if (users_.empty()) return 0;
  std::optional<uid_t> user = process ? platform_.processUser(*process) : std::nullopt;
  if (!user && flow.uid) user = *flow.uid;
  // The process's user comes first, then the flow's uid; a user without rules of their own gets 0
  // and root's rules.
  return user && users_.count(*user) > 0 ? *user : 0;
}

const FilterDataProvider::Rules& FilterDataProvider::rulesOf(uid_t user) const {
  auto own = users_.find(user);
  return own != users_.end() ? own->second : root_;
}

Verdict FilterDataProvider::handleNewFlow(const Flow& arriving) {
  // Read on the first flow, then again once a second or more has passed since the last read.
  if (!everRead_ || platform_.uptime() - readAt_ >= 1.0) readConfiguration();
  if (feedWanted_.load() && feed_ != nullptr && arriving.socket && arriving.endpoints) {
    // The feed counts the flow under its process; the socket is surely held now, while its first
    // packet waits for the verdict.
    Flow flow = arriving;
    // The owner is looked up only when the feed is wanted, and only for flows the feed can follow.
    flow.process = platform_.owner(arriving);
    return judge(flow);
  }
  return judge(arriving);
}

Verdict FilterDataProvider::judge(const Flow& flow) {
  // Blocked rows are checked before any question is asked.
  if (shouldDrop(flow)) return Verdict::drop;
  if (anyAskNew_) {
    bool unowned = false;
    if (auto asked = question(flow, unowned)) {
      switch (questions_.decide(flow, asked->row, asked->process, asked->pid, asked->user, asked->remote,
                                asked->port)) {
        case Questions::Decision::allow:
          return allowing(flow);
        case Questions::Decision::drop:
          return Verdict::drop;
        case Questions::Decision::pause:
          return Verdict::pause;
      }
    }
    // A flow whose process cannot be found is dropped only when its user's rules ask about new
    // processes and dropsUnowned agrees.
    if (unowned && rulesOf(rulesUser(flow, std::nullopt)).askNew && dropsUnowned(flow)) return Verdict::drop;
  }
  return allowing(flow);
}

bool FilterDataProvider::dropsUnowned(const Flow& flow) const {
  // Flows without a uid, or with a uid below kFirstUserId, are never dropped here.
  const bool drop = flow.uid && *flow.uid >= kFirstUserId;
  if (drop) log_.debug("dropped a flow of user " + std::to_string(*flow.uid) + " whose process is unknown");
  return drop;
}

bool FilterDataProvider::shouldDrop(const Flow& flow) {
  if (!anyBlocked_) return false;
  auto owner = platform_.owner(flow);
  // A pid of zero or less counts as no owner: the flow is dropped only if its rules block
  // something and dropsUnowned agrees.
  if (!owner || owner->pid <= 0) return !rulesOf(rulesUser(flow, std::nullopt)).blocked.empty() && dropsUnowned(flow);
  auto cached = dropByPid_.find(*owner);
  if (cached != dropByPid_.end()) return cached->second;
  auto name = platform_.processName(*owner);
  const Rules& rules = rulesOf(rulesUser(flow, owner));
  // A decision made without a name is not cached, so the next flow of that process looks again.
  if (!name || name->empty()) return !rules.blocked.empty() && dropsUnowned(flow);
  const bool drop = matchesAny(rules.blocked, *name);
  // The whole cache is flushed once it passes kCacheLimit.
  if (dropByPid_.size() > kCacheLimit) dropByPid_.clear();
  dropByPid_[*owner] = drop;
  if (drop) lines_.info(flow.uid.value_or(UserLines::kNobody), "dropped a flow of " + logged(*name));
  return drop;
}

std::optional<FilterDataProvider::Question> FilterDataProvider::question(const Flow& flow, bool& unowned) {
  // Only outbound flows of a socket can lead to a question.
  if (!flow.outbound || !flow.socket) return std::nullopt;
  // A socket's packet whose ends cannot be read could be going anywhere.
  unowned = !flow.endpoints;
  // Flows to local addresses are never asked about.
  if (!flow.endpoints || isLocal(flow.endpoints->remote)) return std::nullopt;
  auto owner = platform_.owner(flow);
  unowned = !owner || owner->pid <= 0;
  if (unowned) return std::nullopt;
  // A process cached as not to be asked about needs no name look-up.
  auto cached = askByPid_.find(*owner);
  // A cached entry without a row means the process is not asked about.
  if (cached != askByPid_.end() && !cached->second.row) return std::nullopt;
  auto name = platform_.processName(*owner);
  unowned = !name || name->empty();
  if (unowned) return std::nullopt;
  Asked asked;
  if (cached != askByPid_.end()) {
    asked = cached->second;
  } else {
    asked.user = rulesUser(flow, owner);
    const Rules& rules = rulesOf(asked.user);
    // A row is set only when the rules ask about new processes and no allowed row matches the
    // name.
    if (rules.askNew && !matchesAny(rules.allowed, *name)) asked.row = displayName(*name);
    if (askByPid_.size() > kCacheLimit) askByPid_.clear();
    askByPid_[*owner] = asked;
  }
  if (!asked.row) return std::nullopt;
  return Question{*asked.row, *name, owner->pid, asked.user, flow.endpoints->remote, flow.endpoints->port};
}

Verdict FilterDataProvider::allowing(const Flow& flow) {
  // Without a wanted feed every allowed flow is simply allowed.
  if (!feedWanted_.load() || feed_ == nullptr) return Verdict::allow;
  // The kernel counts every allowed connection while the filter runs; the feed only needs to know
  // which of them to follow.
  if (flow.socket && flow.endpoints) {
    log_.debug("flow " + std::to_string(flow.id) + " marked " + logged(flow.endpoints->remote) + ":" +
               std::to_string(flow.endpoints->port));
    // opened only posts the flow to the feed's queue.
    feed_->opened(flow);
  } else {
    log_.debug("flow " + std::to_string(flow.id) + " has no endpoints, not counted");
  }
  return Verdict::allow;
}

// Passes the verdict of a paused flow on to the platform.
void FilterDataProvider::resumeFlow(const Flow& flow, Verdict verdict) { platform_.resumeFlow(flow, verdict); }

bool FilterDataProvider::matches(std::string_view row, std::string_view processName) {
  if (row == processName) return true;
  const std::string display = displayName(processName);
  if (row == display) return true;
  // Rows of 15 characters or more also match as a prefix of the name or of its display form;
  // shorter rows must match whole.
  return characterCount(row) >= 15 && (startsWith(processName, row) || startsWith(display, row));
}

bool FilterDataProvider::matchesAny(const std::set<std::string>& rows, std::string_view processName) {
  return std::any_of(rows.begin(), rows.end(), [&](const std::string& row) { return matches(row, processName); });
}

std::string FilterDataProvider::displayName(std::string_view name) {
  // Spaces and tabs are trimmed before rowOfTrimmed forms the row.
  return rows::rowOfTrimmed(rows::trimSpacesAndTabs(name));
}

bool FilterDataProvider::isLocal(std::string_view text) {
  std::string lower(text);
  // Lower case makes the hex prefix checks below hold for either case.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower.find(':') != std::string::npos) {
    if (lower == "::1" || lower == "::") return true;
    // The checks are on text: link-local fe8 to feb, unique-local fc and fd, multicast ff.
    for (std::string_view prefix : {"fe8", "fe9", "fea", "feb", "fc", "fd", "ff"}) {
      if (startsWith(lower, prefix)) return true;
    }
    // An IPv4-mapped address is judged by its dotted IPv4 part.
    if (startsWith(lower, "::ffff:")) return isLocal(std::string_view(lower).substr(7));
    return false;
  }
  // The text is split on dots; empty and non-numeric pieces are skipped, and a leading sign is
  // allowed.
  std::vector<long long> numbers;
  size_t start = 0;
  while (start <= lower.size()) {
    size_t dot = lower.find('.', start);
    if (dot == std::string::npos) dot = lower.size();
    std::string_view piece = std::string_view(lower).substr(start, dot - start);
    start = dot + 1;
    if (piece.empty()) continue;
    std::string_view digits = piece;
    if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    long long value = 0;
    auto first = piece.data() + (piece.front() == '+' ? 1 : 0);
    auto [end, error] = std::from_chars(first, piece.data() + piece.size(), value);
    if (error != std::errc() || end != piece.data() + piece.size()) continue;
    numbers.push_back(value);
  }
  if (numbers.size() != 4) return false;
  const long long a = numbers[0];
  const long long b = numbers[1];
  // Covers 0/8, 10/8, 127/8, 169.254/16, 192.168/16, 172.16/12 and every first byte from 224 up.
  return a == 0 || a == 10 || a == 127 || (a == 169 && b == 254) || (a == 192 && b == 168) ||
         (a == 172 && b >= 16 && b <= 31) || (a >= 224 && a <= 255);
}

std::string FilterDataProvider::address(std::string_view host) {
  // Cuts a zone suffix: "fe80::1%eth0" becomes "fe80::1".
  return std::string(host.substr(0, host.find('%')));
}

}  // namespace oq::filter
