#include "filter/questions.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace oq::filter {

void Questions::setProvider(std::weak_ptr<FlowResumer> provider) {
  std::lock_guard guard(lock_);
  provider_ = std::move(provider);
}

std::string Questions::payload(const std::string& row, const std::string& process, pid_t pid,
                               const std::string& remote, int port) {
  nlohmann::ordered_json question;
  question["row"] = row;
  question["process"] = process;
  question["pid"] = pid;
  question["remoteIp"] = remote;
  question["port"] = port;
  return question.dump();
}

std::shared_ptr<link::FeedClient> Questions::askerFor(std::optional<uid_t> user) const {
  if (user) {
    if (auto own = askers_.find(*user); own != askers_.end()) return own->second;
  }
  auto root = askers_.find(0);
  return root != askers_.end() ? root->second : nullptr;
}

Questions::Decision Questions::decide(const Flow& flow, const std::string& row, const std::string& process,
                                      pid_t pid, std::optional<uid_t> user, const std::string& remote, int port) {
  std::shared_ptr<link::FeedClient> asker;
  {
    std::lock_guard guard(lock_);
    if (auto answer = answers_.find(row)) return *answer ? Decision::allow : Decision::drop;
    auto open = waiting_.find(row);
    if (open != waiting_.end()) {
      open->second.flows.push_back(flow);
      return Decision::pause;
    }
    asker = askerFor(user);
    if (!asker) return Decision::allow;
    waiting_[row] = {asker->user(), {flow}};
  }

  bool sent = false;
  try {
    const std::string question = payload(row, process, pid, remote, port);
    log_.info("asking about " + logged(row));
    sent = asker->ask(question, [this, row](const std::string& error) {
      log_.error("could not ask: " + logged(error));
      auto flows = takeWaiting(row);
      resumeAll(flows, nullptr, true);
    });
  } catch (const std::exception&) {
    sent = false;
  }
  if (sent) return Decision::pause;

  // The question cannot be sent at all: let the row's flows through and remember nothing.
  auto flows = takeWaiting(row);
  bool mine = false;
  for (const auto& waitingFlow : flows) mine = mine || waitingFlow.id == flow.id;
  resumeAll(flows, &flow, true);
  // When someone else (an answer, a disconnect) already took this flow out of the waiting list,
  // it resumes it: the pause stands so that the flow gets one verdict only.
  return mine ? Decision::allow : Decision::pause;
}

void Questions::answer(const std::string& row, bool allow) {
  bool kept = false;
  {
    std::lock_guard guard(lock_);
    kept = answers_.remember(row, allow);
  }
  if (!kept) {
    log_.error("ignored an answer for a row of " + std::to_string(row.size()) + " bytes, longer than any row");
    return;
  }
  log_.info(logged(row) + ": " + (allow ? "allowed" : "blocked"));
  release(row, allow);
}

void Questions::release(const std::string& row, bool allow) {
  auto flows = takeWaiting(row);
  resumeAll(flows, nullptr, allow);
}

std::vector<Flow> Questions::takeWaiting(const std::string& row) {
  std::lock_guard guard(lock_);
  auto it = waiting_.find(row);
  if (it == waiting_.end()) return {};
  std::vector<Flow> flows = std::move(it->second.flows);
  waiting_.erase(it);
  return flows;
}

void Questions::resumeAll(const std::vector<Flow>& flows, const Flow* skip, bool allow) {
  if (flows.empty()) return;
  std::shared_ptr<FlowResumer> provider;
  {
    std::lock_guard guard(lock_);
    provider = provider_.lock();
  }
  if (!provider) return;
  for (const auto& flow : flows) {
    if (skip != nullptr && flow.id == skip->id) continue;
    provider->resumeFlow(flow, allow ? provider->allowing(flow) : Verdict::drop);
  }
}

void Questions::connected(std::shared_ptr<link::FeedClient> connection) {
  {
    std::lock_guard guard(lock_);
    const uid_t user = connection->user();
    askers_[user] = std::move(connection);
  }
  log_.info("app is answering");
}

void Questions::disconnected(const link::FeedClient* connection) {
  std::vector<std::string> rows;
  {
    std::lock_guard guard(lock_);
    auto asker = std::find_if(askers_.begin(), askers_.end(),
                              [&](const auto& entry) { return entry.second.get() == connection; });
    if (asker == askers_.end()) return;
    const uid_t user = asker->first;
    askers_.erase(asker);
    for (const auto& [row, waiting] : waiting_) {
      if (waiting.asker == user) rows.push_back(row);
    }
  }
  log_.info("app stopped answering; " + std::to_string(rows.size()) + " questions let through");
  for (const auto& row : rows) resumeAll(takeWaiting(row), nullptr, true);
}

void Questions::settled(const std::set<std::string>& rows) {
  std::lock_guard guard(lock_);
  for (const auto& row : rows) answers_.forget(row);
}

size_t Questions::rememberedCount() {
  std::lock_guard guard(lock_);
  return answers_.size();
}

void Questions::forgetWaiting() {
  std::lock_guard guard(lock_);
  waiting_.clear();
}

}  // namespace oq::filter
