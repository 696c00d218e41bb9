#pragma once
// The provider: gives a verdict for every new flow from the rules of the filter configuration.
// Blocked applications are dropped; in ask-new mode the first outbound flows of an application
// nobody has decided about go to the question broker; everything else is allowed. While the
// configuration wants the feed, allowed socket flows go to the flow feed as well.
// The rules are each user's own (see link::Feed): a process is judged by the rules of its user
// when that user stored rules, else by root's; its questions and their answers are that user's too.

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "filter/feed_platform.h"
#include "filter/flow.h"
#include "filter/flow_platform.h"
#include "filter/questions.h"
#include "log/log.h"
#include "log/user_lines.h"

namespace oq::filter {

class FilterDataProvider : public FlowResumer, public std::enable_shared_from_this<FilterDataProvider> {
 public:
  // Each decision cache is emptied whole once it holds more than this many processes.
  static constexpr size_t kCacheLimit = 4096;
  // People's own accounts start here (Debian's UID_MIN); root and the system's users are below.
  static constexpr uint32_t kFirstUserId = 1000;

  FilterDataProvider(FlowPlatform& platform, Questions& questions, FlowFeed* feed = nullptr);

  void startFilter();
  void stopFilter(long reason);
  Verdict handleNewFlow(const Flow& flow);

  Verdict allowing(const Flow& flow) override;
  void resumeFlow(const Flow& flow, Verdict verdict) override;

  // The match rule: a configured row matches a process name when it equals the name or the name's
  // row, or when it has 15 characters or more and either of them begins with it.
  static bool matches(std::string_view row, std::string_view processName);
  static bool matchesAny(const std::set<std::string>& rows, std::string_view processName);
  // The Row rule with the filter's trimming (spaces and tabs only).
  static std::string displayName(std::string_view name);
  // Loopback, private, link-local, unique-local, unspecified, multicast and broadcast addresses.
  static bool isLocal(std::string_view address);
  // An address text without its IPv6 interface scope.
  static std::string address(std::string_view host);

  // For tests: what root's rules said at the last read.
  const std::set<std::string>& blocked() const { return root_.blocked; }
  bool askNew() const { return root_.askNew; }
  bool feedWanted() const { return feedWanted_.load(); }
  size_t askCacheSize() const { return askByPid_.size(); }
  size_t dropCacheSize() const { return dropByPid_.size(); }

 private:
  // One user's rules.
  struct Rules {
    std::set<std::string> blocked;
    std::set<std::string> allowed;
    bool askNew = false;
  };
  struct Question {
    std::string row;
    std::string process;
    pid_t pid;
    uid_t user;  // whose rules judged it
    std::string remote;
    int port;
  };
  // What the ask cache keeps of a process: its row when it is to be asked about, and the user
  // whose rules judged it.
  struct Asked {
    std::optional<std::string> row;
    uid_t user = 0;
  };

  void readConfiguration();
  // The user whose rules judge a flow: the user of its process (else of its socket) when that user
  // has rules of their own, else root.
  uid_t rulesUser(const Flow& flow, const std::optional<ProcessRef>& process);
  const Rules& rulesOf(uid_t user) const;
  Verdict judge(const Flow& flow);
  bool shouldDrop(const Flow& flow);
  // The question to ask about a flow, if any; `unowned` is set when the flow would be asked about
  // but its process (or its name) cannot be found.
  std::optional<Question> question(const Flow& flow, bool& unowned);
  // Whether a flow whose process cannot be found is dropped: one of a person's own sockets could
  // be a blocked application's, so it does not pass (a TCP connection's next SYN is judged again);
  // flows of root, of system users and of the kernel itself pass.
  bool dropsUnowned(const Flow& flow) const;

  Log log_{"com.corvane.ostrelquillan.networkextension", "filter"};
  UserLines lines_{log_};  // what users' flows make it say
  FlowPlatform& platform_;
  Questions& questions_;
  FlowFeed* feed_;

  Rules root_;
  std::map<uid_t, Rules> users_;  // the users with rules of their own, root aside
  bool anyBlocked_ = false;
  bool anyAskNew_ = false;
  // Read by `allowing` on the broker's threads too.
  std::atomic<bool> feedWanted_ = false;
  // Keyed by process id and start time, so that a reused id never inherits another program's
  // decision.
  std::unordered_map<ProcessRef, Asked, ProcessRefHash> askByPid_;
  std::unordered_map<ProcessRef, bool, ProcessRefHash> dropByPid_;
  double readAt_ = 0;
  bool everRead_ = false;
};

}  // namespace oq::filter
