#pragma once
// The filter's service on the link: questions go to the broker; subscribers get the flow feed.
// Only users that `approved` names may become an asker or answer (see FeedServiceHandler).
//
// The feed: flows the provider allowed while the configuration wanted it enter the flow ledger;
// while anyone subscribes, their counts are read once a second and each subscriber receives the
// bytes its own user's processes moved (root's subscriber: everyone's) as the feed payload. Each
// user has one subscriber, the latest: a later subscription of the same user ends the earlier
// connection. Without a feed platform nobody becomes a subscriber.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "filter/feed_platform.h"
#include "filter/feed_queue.h"
#include "filter/questions.h"
#include "ledger/flow_ledger.h"
#include "link/feed_protocol.h"
#include "link/server.h"
#include "log/log.h"
#include "log/user_lines.h"

namespace oq::filter {

class FeedHub : public link::FeedService, public FlowFeed {
 public:
  FeedHub(Questions& questions, link::Approval approved, FeedPlatform* platform = nullptr,
          std::chrono::milliseconds interval = std::chrono::seconds(1));
  ~FeedHub() override;

  // Listens at the manifest's service path and accepts only peers that run `hostExecutable` (see
  // link::Peer).
  // False (with an error line) when the manifest names no service or the socket cannot be opened.
  bool start(const std::filesystem::path& manifest, const std::filesystem::path& hostExecutable);
  // Same, with a peer check of the caller's choosing.
  bool start(const std::filesystem::path& manifest, link::LinkServer::PeerCheck check);
  void stop();

  bool subscribe(const std::shared_ptr<link::FeedClient>& caller) override;
  bool listenForQuestions(const std::shared_ptr<link::FeedClient>& caller) override;
  void answer(const std::shared_ptr<link::FeedClient>& caller, const std::string& row, bool allow) override;
  void connectionEnded(const std::shared_ptr<link::FeedClient>& connection) override;

  void opened(const Flow& flow) override;

 private:
  // On the feed's queue.
  void openFlow(const Flow& flow);
  void subscribed(const std::shared_ptr<link::FeedClient>& caller);
  void unsubscribed(const std::shared_ptr<link::FeedClient>& connection);
  void tick();

  Log log_{"com.corvane.ostrelquillan.networkextension", "feed"};
  UserLines lines_{log_};  // what users' subscriptions make it say
  Questions& questions_;
  link::FeedServiceHandler handler_;
  std::unique_ptr<link::LinkServer> listener_;
  FeedPlatform* platform_;
  // The queue's own, as is all below.
  ledger::FlowLedger ledger_;
  std::map<uid_t, std::shared_ptr<link::FeedClient>> subscribers_;
  bool countsFailed_ = false;
  // Last, so that it stops before what its work uses goes.
  std::unique_ptr<FeedQueue> queue_;
};

}  // namespace oq::filter
