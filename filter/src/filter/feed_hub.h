#pragma once
// The filter's service on the link: questions go to the broker; the flow feed is not kept by
// this build, so nobody becomes its subscriber. Only users that `approved` names may become an
// asker or answer (see FeedServiceHandler).

#include <filesystem>
#include <memory>
#include <string>

#include "filter/questions.h"
#include "link/feed_protocol.h"
#include "link/server.h"
#include "log/log.h"

namespace oq::filter {

class FeedHub : public link::FeedService {
 public:
  FeedHub(Questions& questions, link::Approval approved) : questions_(questions), handler_(*this, std::move(approved)) {}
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
  void answer(const std::string& row, bool allow) override;
  void connectionEnded(const std::shared_ptr<link::FeedClient>& connection) override;

 private:
  Log log_{"com.corvane.ostrelquillan.networkextension", "feed"};
  Questions& questions_;
  link::FeedServiceHandler handler_;
  std::unique_ptr<link::LinkServer> listener_;
};

}  // namespace oq::filter
