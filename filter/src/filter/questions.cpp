/*
 * Answers each user's questions about rows. `decide` returns a remembered answer of the judging
 * user, or adds the flow to an open question, or opens a question by sending a JSON payload to
 * that user's asker and holding the flow. An answer, a failed send, a send error reported later
 * and a disconnect each take a question's held flows out with `takeWaiting` and resume them
 * through the weakly held provider. `lock_` guards only the maps: sending, logging and resuming
 * happen after it is released, so a resume from another thread can run while `decide` is still
 * sending.
 */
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

Questions::Decision Questions::decide(const Flow& flow, const std::string& row, const std::string& process,
                                      pid_t pid, uid_t user, const std::string& remote, int port) {
  // The question is keyed by user and row, so two users asking about the same row get separate
  // questions and answers.
  const Key key{user, row};
  std::shared_ptr<link::FeedClient> asker;
  {
    std::lock_guard guard(lock_);
    // A remembered answer is checked before any open question, and `find` marks that row as the
    // most recently used.
    if (auto own = answers_.find(user); own != answers_.end()) {
      if (auto answer = own->second.find(row)) return *answer ? Decision::allow : Decision::drop;
    }
    auto open = waiting_.find(key);
    // A later flow of a row already asked about joins the held flows, and no second question is
    // sent.
    if (open != waiting_.end()) {
      open->second.push_back(flow);
      return Decision::pause;
    }
    auto found = askers_.find(user);
    // With no asker for this user, the flow goes through and nothing is held or remembered.
    if (found == askers_.end()) return Decision::allow;
    asker = found->second;
    // The flow is registered before the lock is released, so flows arriving during the send join
    // this question instead of sending another.
    waiting_[key] = {flow};
  }

  bool sent = false;
  try {
    const std::string question = payload(row, process, pid, remote, port);
    // The line goes to the socket's user when the flow has one, else to the user whose rules
    // judged it.
    lines_.info(flow.uid.value_or(user), "asking about " + logged(row));
    // The error callback may run on another thread and later; it lets every flow still held under
    // this key through.
    sent = asker->ask(question, [this, key](const std::string& error) {
      lines_.error(key.first, "could not ask: " + logged(error));
      resumeAll(takeWaiting(key), nullptr, true);
    });
  } catch (const std::exception&) {
    sent = false;
  }
  if (sent) return Decision::pause;

  // The question cannot be sent at all: let the row's flows through and remember nothing.
  auto flows = takeWaiting(key);
  bool mine = false;
  // Example: flows 7 and 9 wait on the row and flow 9 is this call's. If both are still held, flow
  // 7 is resumed allowed and 9 gets `allow` as the return value; if another thread took them
  // first, `mine` is false.
  for (const auto& waitingFlow : flows) mine = mine || waitingFlow.id == flow.id;
  resumeAll(flows, &flow, true);
  // When someone else (an answer, a disconnect) already took this flow out of the waiting list,
  // it resumes it: the pause stands so that the flow gets one verdict only.
  return mine ? Decision::allow : Decision::pause;
}

void Questions::answer(uid_t user, const std::string& row, bool allow) {
  bool kept = false;
  {
    std::lock_guard guard(lock_);
    // The answer is kept before the held flows are taken, so a flow arriving in between finds it
    // and is not held again.
    kept = answers_[user].remember(row, allow);
  }
  if (!kept) {
    lines_.error(user, "ignored an answer for a row of " + std::to_string(row.size()) + " bytes, longer than any row");
    return;
  }
  lines_.info(user, logged(row) + ": " + (allow ? "allowed" : "blocked"));
  // An allowing answer resumes each flow with the provider's own verdict for an allowed flow; a
  // blocking answer drops them.
  resumeAll(takeWaiting({user, row}), nullptr, allow);
}

// Moving the flows out and erasing the key under the lock gives each held flow to exactly one
// caller; later callers get an empty list.
std::vector<Flow> Questions::takeWaiting(const Key& key) {
  std::lock_guard guard(lock_);
  auto it = waiting_.find(key);
  if (it == waiting_.end()) return {};
  std::vector<Flow> flows = std::move(it->second);
  waiting_.erase(it);
  return flows;
}

// `skip` leaves out the flow whose verdict the caller returns itself.
void Questions::resumeAll(const std::vector<Flow>& flows, const Flow* skip, bool allow) {
  if (flows.empty()) return;
  std::shared_ptr<FlowResumer> provider;
  {
    std::lock_guard guard(lock_);
    provider = provider_.lock();
  }
  // With the provider gone, the taken flows get no verdict here.
  if (!provider) return;
  for (const auto& flow : flows) {
    if (skip != nullptr && flow.id == skip->id) continue;
    provider->resumeFlow(flow, allow ? provider->allowing(flow) : Verdict::drop);
  }
}

void Questions::connected(std::shared_ptr<link::FeedClient> connection) {
  const uid_t user = connection->user();
  {
    std::lock_guard guard(lock_);
    // A newer connection of the same user replaces the older one as that user's asker.
    askers_[user] = std::move(connection);
  }
  lines_.info(user, "app is answering");
}

void Questions::disconnected(const link::FeedClient* connection) {
  std::vector<Key> keys;
  uid_t user = 0;
  {
    std::lock_guard guard(lock_);
    // The connection is matched by pointer, so closing an asker that was already replaced does not
    // remove its successor and lets nothing through.
    auto asker = std::find_if(askers_.begin(), askers_.end(),
                              [&](const auto& entry) { return entry.second.get() == connection; });
    if (asker == askers_.end()) return;
    user = asker->first;
    askers_.erase(asker);
    // Keys are collected under the lock; each is taken and resumed afterwards, so flows another
    // thread took in between are skipped.
    for (const auto& [key, flows] : waiting_) {
      if (key.first == user) keys.push_back(key);
    }
  }
  lines_.info(user, "app stopped answering; " + std::to_string(keys.size()) + " questions let through");
  for (const auto& key : keys) resumeAll(takeWaiting(key), nullptr, true);
}

void Questions::settled(uid_t user, const std::set<std::string>& rows) {
  std::lock_guard guard(lock_);
  auto own = answers_.find(user);
  // Only remembered answers are forgotten; open questions and held flows stay.
  if (own == answers_.end()) return;
  for (const auto& row : rows) own->second.forget(row);
}

size_t Questions::rememberedCount() {
  std::lock_guard guard(lock_);
  size_t count = 0;
  for (const auto& [user, answers] : answers_) count += answers.size();
  return count;
}

// Askers and remembered answers are kept.
void Questions::forgetWaiting() {
  std::lock_guard guard(lock_);
  waiting_.clear();
}

}  // namespace oq::filter
