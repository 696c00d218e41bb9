#include "filter/feed_hub.h"

#include "link/feed.h"

namespace oq::filter {

FeedHub::~FeedHub() { stop(); }

bool FeedHub::start(const std::filesystem::path& manifest, const std::filesystem::path& hostExecutable) {
  return start(manifest, link::LinkServer::hostOnly(hostExecutable));
}

bool FeedHub::start(const std::filesystem::path& manifest, link::LinkServer::PeerCheck check) {
  auto service = link::Feed::machService(manifest);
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
  listener_ = std::move(listener);
  log_.info("feed listening");
  return true;
}

void FeedHub::stop() {
  if (listener_) listener_->stop();
  listener_.reset();
}

bool FeedHub::subscribe(const std::shared_ptr<link::FeedClient>&) { return false; }

bool FeedHub::listenForQuestions(const std::shared_ptr<link::FeedClient>& caller) {
  if (!caller) return false;
  questions_.connected(caller);
  return true;
}

void FeedHub::answer(const std::string& row, bool allow) { questions_.answer(row, allow); }

void FeedHub::connectionEnded(const std::shared_ptr<link::FeedClient>& connection) {
  questions_.disconnected(connection.get());
}

}  // namespace oq::filter
