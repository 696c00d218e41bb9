#pragma once
// The filter's end of the link: listens on a Unix-domain socket, checks each peer before it reads
// anything from it, and serves FeedService on one thread of its own.

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/feed_protocol.h"
#include "link/frame.h"

namespace oq::link {

class LinkConnection;

class LinkServer {
 public:
  // Decides, for a connected socket accepted at `acceptedAtTicks`, whether its peer may stay.
  using PeerCheck = std::function<bool(int fd, uint64_t acceptedAtTicks, std::string* why)>;

  LinkServer(std::filesystem::path socketPath, FeedService& service, PeerCheck check,
             size_t maxFrame = kMaxFrame);
  ~LinkServer();
  LinkServer(const LinkServer&) = delete;
  LinkServer& operator=(const LinkServer&) = delete;

  // Creates the socket's folder when missing (owner-only writable; when running as root the folder
  // must belong to root), binds, listens and starts the thread.
  bool start(std::string* error);
  // Ends every connection (each through connectionEnded) and the thread.
  void stop();

  const std::filesystem::path& socketPath() const { return socketPath_; }

  // Frees the thread; called by connections with something to send.
  void wake();

 private:
  void run();
  void acceptOne();
  void readFrom(const std::shared_ptr<LinkConnection>& connection);
  void dispatch(const std::shared_ptr<LinkConnection>& connection, const std::string& frame);
  void end(const std::shared_ptr<LinkConnection>& connection);

  std::filesystem::path socketPath_;
  FeedService& service_;
  PeerCheck check_;
  size_t maxFrame_;
  int listenFd_ = -1;
  int wakeFd_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::vector<std::shared_ptr<LinkConnection>> connections_;  // the thread's own
};

}  // namespace oq::link
