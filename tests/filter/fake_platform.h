#pragma once
// A provider platform on canned processes and a hand-moved clock. Verdicts go through the same
// latch as on the real queue, and every enforced verdict is recorded per flow.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "filter/feed_platform.h"
#include "filter/filter_data_provider.h"
#include "filter/flow_platform.h"
#include "filter/verdict_latch.h"

namespace oq::filter::testing {

class FakePlatform : public FlowPlatform {
 public:
  std::optional<ProcessRef> owner(const Flow& flow) override {
    std::lock_guard lock(mutex_);
    auto it = owners_.find(flow.id);
    if (it == owners_.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::string> processName(const ProcessRef& process) override {
    std::lock_guard lock(mutex_);
    ++nameLookups;
    for (const auto& [ref, name] : names_) {
      if (ref == process) return name;
    }
    return std::nullopt;
  }
  // Every process is `defaultUser`'s unless given to another.
  std::optional<uid_t> processUser(const ProcessRef& process) override {
    std::lock_guard lock(mutex_);
    auto it = users_.find(process.pid);
    return it == users_.end() ? defaultUser : it->second;
  }
  void setUser(const ProcessRef& process, uid_t user) {
    std::lock_guard lock(mutex_);
    users_[process.pid] = user;
  }
  void resumeFlow(const Flow& flow, Verdict verdict) override {
    {
      std::lock_guard lock(mutex_);
      resumed_[flow.id].push_back(verdict);
    }
    if (beforeResume) beforeResume();
    if (auto final = latch.resume(flow.id, verdict)) enforce(flow.id, *final);
  }
  double uptime() override { return now; }
  std::optional<nlohmann::json> vendorConfiguration() override {
    std::lock_guard lock(mutex_);
    return configuration;
  }

  // A process of that name, running a program of that name (one per name unless a pid is given).
  ProcessRef process(const std::string& name, pid_t pid = 0, uint64_t startTime = 1) {
    std::lock_guard lock(mutex_);
    if (pid == 0) {
      for (const auto& [ref, known] : names_) {
        if (known == name) return ref;
      }
      pid = nextPid_++;
    }
    ProcessRef ref{pid, startTime, "/opt/" + name};
    names_.emplace_back(ref, name);
    return ref;
  }

  Flow flow(const ProcessRef& process, const std::string& remote = "203.0.113.5", int port = 443) {
    std::lock_guard lock(mutex_);
    Flow flow;
    flow.id = nextFlow_++;
    flow.endpoints = Endpoints{"198.51.100.2", remote, port};
    owners_[flow.id] = process;
    return flow;
  }
  Flow flow(const std::string& name, const std::string& remote = "203.0.113.5") { return flow(process(name), remote); }
  // A flow of a new process of that name, run by `user`.
  Flow flowOf(const std::string& name, uid_t user) {
    ProcessRef ref;
    {
      std::lock_guard lock(mutex_);
      ref = ProcessRef{nextPid_++, 1, "/opt/" + name};
      names_.emplace_back(ref, name);
      users_[ref.pid] = user;
    }
    return flow(ref);
  }
  // A flow of a socket that the user `uid` owns but no known process holds.
  Flow unownedFlow(std::optional<uint32_t> uid, const std::string& remote = "203.0.113.5") {
    std::lock_guard lock(mutex_);
    Flow flow;
    flow.id = nextFlow_++;
    flow.endpoints = Endpoints{"198.51.100.2", remote, 443};
    flow.uid = uid;
    return flow;
  }

  // What the queue does with a new flow: ask the provider and enforce what is final.
  Verdict submit(FilterDataProvider& provider, const Flow& flow) {
    Verdict returned = provider.handleNewFlow(flow);
    {
      std::lock_guard lock(mutex_);
      returned_[flow.id] = returned;
    }
    if (auto final = latch.settle(flow.id, returned)) enforce(flow.id, *final);
    return returned;
  }

  // The verdict a flow must end with: the one it was resumed with when the broker resumed it (it
  // had taken the flow while the provider was still deciding), else the provider's own.
  std::optional<Verdict> due(uint64_t flow) {
    std::lock_guard lock(mutex_);
    auto resumed = resumed_.find(flow);
    if (resumed != resumed_.end() && resumed->second.size() == 1) return resumed->second[0];
    auto returned = returned_.find(flow);
    if (resumed != resumed_.end() || returned == returned_.end() || returned->second == Verdict::pause) {
      return std::nullopt;  // resumed twice, or never decided
    }
    return returned->second;
  }

  std::vector<Verdict> enforced(uint64_t flow) {
    std::lock_guard lock(mutex_);
    auto it = enforced_.find(flow);
    return it == enforced_.end() ? std::vector<Verdict>{} : it->second;
  }
  std::vector<uint64_t> order() {
    std::lock_guard lock(mutex_);
    return order_;
  }
  std::map<uint64_t, std::vector<Verdict>> allEnforced() {
    std::lock_guard lock(mutex_);
    return enforced_;
  }

  double now = 100.0;
  uid_t defaultUser = 1000;
  std::function<void()> beforeResume;  // runs on the resuming thread, before the resume takes effect
  std::optional<nlohmann::json> configuration;
  int nameLookups = 0;
  VerdictLatch latch;

 private:
  void enforce(uint64_t flow, Verdict verdict) {
    std::lock_guard lock(mutex_);
    enforced_[flow].push_back(verdict);
    order_.push_back(flow);
  }

  std::mutex mutex_;
  std::vector<std::pair<ProcessRef, std::string>> names_;
  std::map<uint64_t, ProcessRef> owners_;
  std::map<pid_t, uid_t> users_;
  std::map<uint64_t, std::vector<Verdict>> enforced_;
  std::map<uint64_t, std::vector<Verdict>> resumed_;
  std::map<uint64_t, Verdict> returned_;
  std::vector<uint64_t> order_;
  pid_t nextPid_ = 1000;
  uint64_t nextFlow_ = 1;
};

// A host connection that records its questions, feed payloads and whether it was ended; sending
// questions can be made to fail. Root's unless told.
class FakeAsker : public link::FeedClient {
 public:
  explicit FakeAsker(uid_t user = 0) : uid(user) {}
  bool receive(const std::string& payload, SendError) override {
    std::lock_guard lock(mutex);
    received.push_back(payload);
    return true;
  }
  uid_t user() const override { return uid; }
  void invalidate(const std::string&) override {
    std::lock_guard lock(mutex);
    invalidated = true;
  }
  bool ask(const std::string& payload, SendError onError) override {
    std::lock_guard lock(mutex);
    questions.push_back(payload);
    if (duringAsk) duringAsk();
    if (!accepts) return false;
    errors.push_back(std::move(onError));
    return true;
  }
  std::vector<std::string> asked() {
    std::lock_guard lock(mutex);
    return questions;
  }

  const uid_t uid;
  std::recursive_mutex mutex;
  std::vector<std::string> questions;
  std::vector<SendError> errors;
  std::vector<std::string> received;
  bool invalidated = false;
  bool accepts = true;
  std::function<void()> duringAsk;
};

// Counts set by the test (a flow the kernel no longer tracks has ended); the owners of flows whose
// process the provider did not see, by local port.
class FakeCounts : public FeedPlatform {
 public:
  std::optional<std::vector<ledger::FlowTotals>> totals() override {
    std::lock_guard lock(mutex);
    ++reads;
    return counts;
  }
  // The process the provider saw, named after its program (user 1000's unless given to another);
  // else the owner of the socket, by its local port.
  std::optional<ledger::FlowOwner> identify(const ledger::FlowTuple& tuple,
                                            const ledger::FlowOpening& opening) override {
    std::lock_guard lock(mutex);
    if (const auto& process = opening.process) {
      auto user = users.find(process->pid);
      return ledger::FlowOwner{process->pid, process->executable.substr(process->executable.rfind('/') + 1),
                               user == users.end() ? 1000 : user->second};
    }
    auto it = owners.find(tuple.sourcePort);
    if (it == owners.end()) return std::nullopt;
    return it->second;
  }
  void count(const Flow& flow, uint64_t out, uint64_t in) {
    std::lock_guard lock(mutex);
    auto kept = ledgerFlow(flow);
    for (auto& each : counts) {
      if (each.tuple == kept->first) {
        each.originalBytes = out;
        each.replyBytes = in;
        return;
      }
    }
    counts.push_back({kept->first, out, in, 1, 1});
  }

  std::mutex mutex;
  int reads = 0;
  std::map<pid_t, uid_t> users;
  std::vector<ledger::FlowTotals> counts;
  std::map<uint16_t, ledger::FlowOwner> owners;
};

}  // namespace oq::filter::testing
