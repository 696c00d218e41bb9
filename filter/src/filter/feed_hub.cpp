/*
 * Serves the filter's side of the link and keeps the flow feed. Questions and answers go straight
 * to the Questions broker. Subscriptions, ended connections and opened flows are posted to the
 * FeedQueue, so the ledger, the subscriber map and countsFailed_ change only on its one thread.
 * While anyone subscribes, the queue ticks: each tick reads the platform's totals into the ledger,
 * drains it and sends each subscriber the entries of its own user, or every entry for uid 0.
 * Without a platform there is no queue, so subscribe fails and opened flows are never followed.
 */
#include "filter/feed_hub.h"

#include "link/feed.h"

namespace oq::filter {

FeedHub::FeedHub(Questions& questions, link::Approval approved, FeedPlatform* platform,
                 std::chrono::milliseconds interval)
    : questions_(questions), handler_(*this, std::move(approved)), platform_(platform) {
  // Only a hub with a feed platform gets a queue; every method below checks queue_ before posting
  // to it.
  if (platform_ != nullptr) queue_ = std::make_unique<FeedQueue>(interval);
}

FeedHub::~FeedHub() {
  // The listener stops before the queue is shut down, and shutDown joins the queue's thread while
  // the ledger and subscribers its work uses still exist.
  stop();
  // The work that runs still reaches the queue through queue_: it ends before the queue goes.
  if (queue_) queue_->shutDown();
  queue_.reset();
}

bool FeedHub::start(const std::filesystem::path& manifest, const std::filesystem::path& hostExecutable) {
  // hostOnly turns the executable path into the peer check used by the other start.
  return start(manifest, link::LinkServer::hostOnly(hostExecutable));
}

bool FeedHub::start(const std::filesystem::path& manifest, link::LinkServer::PeerCheck check) {
  auto service = link::Feed::machService(manifest);
  // Without a service name nothing listens and listener_ stays empty, so a later stop() does
  // nothing.
  if (!service) {
    log_.error("no NEMachServiceName in the filter's Info.plist; not listening");
    return false;
  }
  auto listener = std::make_unique<link::LinkServer>(*service, handler_, std::move(check));
  std::string error;
  if (!listener->start(&error)) {
    log_.error("cannot listen at " + *service + ": " + error);
    return false;
  }
  // listener_ is set only once the socket has opened.
  listener_ = std::move(listener);
  log_.info("feed listening");
  return true;
}

void FeedHub::stop() {
  // The server is stopped before it is destroyed.
  if (listener_) listener_->stop();
  listener_.reset();
}

bool FeedHub::listenForQuestions(const std::shared_ptr<link::FeedClient>& caller) {
  // A null caller is refused and never reaches the broker.
  if (!caller) return false;
  questions_.connected(caller);
  return true;
}

void FeedHub::answer(const std::shared_ptr<link::FeedClient>& caller, const std::string& row, bool allow) {
  // The answer is filed under the caller's user; a null caller's answer is ignored.
  if (caller) questions_.answer(caller->user(), row, allow);
}

bool FeedHub::subscribe(const std::shared_ptr<link::FeedClient>& caller) {
  // True only means the subscription was posted: it is recorded later, on the queue.
  if (!caller || !queue_) return false;
  queue_->post([this, caller] { subscribed(caller); });
  return true;
}

void FeedHub::connectionEnded(const std::shared_ptr<link::FeedClient>& connection) {
  // Runs at once rather than on the queue, and passes the broker a raw pointer.
  questions_.disconnected(connection.get());
  if (queue_) queue_->post([this, connection] { unsubscribed(connection); });
}

void FeedHub::opened(const Flow& flow) {
  // The flow is captured by value because the lambda runs later, on the queue's thread.
  if (queue_) queue_->post([this, flow] { openFlow(flow); });
}

void FeedHub::openFlow(const Flow& flow) {
  auto kept = ledgerFlow(flow);
  // Flows without a socket, without endpoints or with unparsable addresses are not followed.
  if (!kept) return;
  auto& [tuple, opening] = *kept;
  // While anyone subscribes the owner is named at once: a process that has ended by the flow's
  // first count could not be named any more, while the kernel still counts the connection.
  std::optional<ledger::FlowOwner> owner;
  // Without subscribers the owner stays empty; tick identifies it later through the same platform
  // call.
  if (!subscribers_.empty()) owner = platform_->identify(tuple, opening);
  log_.debug("following the flow " + std::to_string(flow.id) + " of " +
             (owner ? logged(owner->processName) + " (" + std::to_string(owner->pid) + ")" : "a process not known yet"));
  ledger_.open(tuple, std::move(opening), std::move(owner));
}

void FeedHub::subscribed(const std::shared_ptr<link::FeedClient>& caller) {
  const uid_t user = caller->user();
  // operator[] creates an empty entry the first time a user subscribes.
  auto& subscriber = subscribers_[user];
  // The replaced connection's own connectionEnded later finds a different subscriber at
  // unsubscribed and leaves this one in place.
  if (subscriber && subscriber != caller) subscriber->invalidate("a later connection of its user subscribed");
  subscriber = caller;
  // What moved before the subscription is not the new subscriber's to see.
  ledger_.reseed([user](const std::optional<ledger::FlowOwner>& owner) {
    // Root keeps every flow, and a flow whose owner is still unknown is kept because its user
    // cannot yet be told.
    return user == 0 || !owner || owner->uid == user;
  });
  // When a timer already runs this does nothing, so a second subscriber does not push back the
  // next tick.
  queue_->startTicking([this] { tick(); });
  lines_.info(user, "app subscribed");
}

void FeedHub::unsubscribed(const std::shared_ptr<link::FeedClient>& connection) {
  auto subscriber = subscribers_.find(connection->user());
  // Only the connection that is still the user's subscriber is removed.
  if (subscriber == subscribers_.end() || subscriber->second != connection) return;
  subscribers_.erase(subscriber);
  // Ticking stops with the last subscriber; a tick that still comes also returns at once.
  if (subscribers_.empty()) queue_->stopTicking();
  lines_.info(connection->user(), "app unsubscribed");
}

void FeedHub::tick() {
  if (subscribers_.empty()) return;
  const auto identify = [this](const ledger::FlowTuple& tuple, const ledger::FlowOpening& opening) {
    auto owner = platform_->identify(tuple, opening);
    if (!owner) log_.debug("a flow to " + logged(opening.remoteIp) + " is not counted: its process is not known");
    return owner;
  };
  // With an empty ledger the totals are not read, but drain still runs.
  if (ledger_.size() > 0) {
    auto totals = platform_->totals();
    if (totals) ledger_.snapshot(*totals, identify);
    // countsFailed_ is true after a failed read, so a run of failures logs one line and a success
    // re-arms it.
    if (!totals && !countsFailed_) log_.error("cannot read the counts of the flows");
    countsFailed_ = !totals;
  }
  const auto entries = ledger_.drain();
  if (entries.empty()) return;
  // Entries are split by user: with entries of uids 1000 and 1001, subscriber 1000 gets one and
  // root gets both.
  for (const auto& [user, client] : subscribers_) {
    std::vector<ledger::LedgerEntry> own;
    for (const auto& entry : entries) {
      if (user == 0 || entry.uid == user) own.push_back(entry);
    }
    // A send that fails goes unnoticed: those counts are gone.
    if (!own.empty()) client->receive(ledger::feedPayload(own), {});
  }
}

}  // namespace oq::filter
