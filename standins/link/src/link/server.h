#pragma once
// The serving end of a link: listens on a Unix-domain socket, checks each peer before it reads
// anything from it, and hands each frame to a handler on one thread of its own. The filter serves
// FeedService this way; the system service serves the filter configuration.

#include <sys/types.h>

#include <atomic>
#include <deque>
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

class LinkServer;

// One accepted connection. Sending may happen on any thread; reading, writing and ending happen on
// the server's thread.
class LinkConnection : public FeedClient, public std::enable_shared_from_this<LinkConnection> {
 public:
  LinkConnection(int fd, LinkServer& server, size_t maxFrame);
  ~LinkConnection() override;

  // Queues one message; false when the connection has ended. `onError` runs when the message is
  // never sent after all.
  bool send(const std::string& message, SendError onError = {});
  bool receive(const std::string& payload, SendError onError) override;
  bool ask(const std::string& payload, SendError onError) override;

 private:
  friend class LinkServer;
  struct Pending {
    std::string bytes;
    size_t written;
    SendError onError;
  };
  bool wantsToWrite();
  bool flush();
  std::vector<SendError> close();
  bool closed();

  int fd_;
  LinkServer& server_;
  FrameReader reader_;
  std::mutex mutex_;
  bool closed_ = false;
  std::deque<Pending> outbox_;
};

// What a server does with its connections' frames; called on the server's thread.
class LinkHandler {
 public:
  virtual ~LinkHandler() = default;
  virtual void connectionAccepted(const std::shared_ptr<LinkConnection>&) {}
  // False for a malformed or unknown call: the connection is then closed.
  virtual bool handle(const std::shared_ptr<LinkConnection>& connection, const std::string& frame) = 0;
  // One handler for both ends of a connection: interrupted and invalidated alike.
  virtual void connectionEnded(const std::shared_ptr<LinkConnection>& connection) = 0;
};

// Serves FeedService: the filter's side of the link to the host.
class FeedServiceHandler : public LinkHandler {
 public:
  explicit FeedServiceHandler(FeedService& service) : service_(service) {}
  bool handle(const std::shared_ptr<LinkConnection>& connection, const std::string& frame) override;
  void connectionEnded(const std::shared_ptr<LinkConnection>& connection) override;

 private:
  FeedService& service_;
};

class LinkServer {
 public:
  // Decides, for a connected socket accepted at `acceptedAtTicks`, whether its peer may stay.
  using PeerCheck = std::function<bool(int fd, uint64_t acceptedAtTicks, std::string* why)>;

  LinkServer(std::filesystem::path socketPath, LinkHandler& handler, PeerCheck check,
             size_t maxFrame = kMaxFrame);
  ~LinkServer();
  LinkServer(const LinkServer&) = delete;
  LinkServer& operator=(const LinkServer&) = delete;

  // Creates the socket's folder when missing (owner-only writable; when running as root the folder
  // must belong to root), binds, listens and starts the thread.
  bool start(std::string* error);
  // Ends every connection (each through the handler's connectionEnded) and the thread.
  void stop();

  const std::filesystem::path& socketPath() const { return socketPath_; }

  // Frees the thread; called by connections with something to send.
  void wake();

 private:
  void run();
  void acceptOne();
  void readFrom(const std::shared_ptr<LinkConnection>& connection);
  void end(const std::shared_ptr<LinkConnection>& connection);

  std::filesystem::path socketPath_;
  LinkHandler& handler_;
  PeerCheck check_;
  size_t maxFrame_;
  int listenFd_ = -1;
  int wakeFd_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::vector<std::shared_ptr<LinkConnection>> connections_;  // the thread's own
};

}  // namespace oq::link
