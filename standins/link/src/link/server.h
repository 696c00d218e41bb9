#pragma once
// The serving end of a link: listens on a Unix-domain socket, checks each peer before it reads
// anything from it, and hands each frame to a handler on one thread of its own. The filter serves
// FeedService this way; the system service serves the filter configuration. What one peer can make
// it hold is bounded: connections per user and in all, and the bytes waiting to be sent on one
// connection (a peer that does not read falls behind and is closed).

#include <sys/types.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "link/feed_protocol.h"
#include "link/frame.h"
#include "link/peer.h"
#include "log/log.h"
#include "log/user_lines.h"

namespace oq::link {

class LinkServer;

// What one server holds for its peers stays below connections * (maxQueued + maxFrame) bytes.
struct LinkLimits {
  size_t maxFrame = kMaxFrame;
  // Bytes queued for one connection beyond which it is closed: room for the largest frame and a
  // little more (a peer that reads as it should keeps next to nothing queued).
  size_t maxQueued = kMaxFrame + 4 + (size_t{64} << 10);
  size_t connectionsPerUser = 4;
  size_t connections = 16;
};

// One accepted connection. Sending may happen on any thread; reading, writing and ending happen on
// the server's thread.
class LinkConnection : public FeedClient, public std::enable_shared_from_this<LinkConnection> {
 public:
  LinkConnection(int fd, LinkServer& server, Peer peer, const LinkLimits& limits);
  ~LinkConnection() override;

  // Queues one message; false when the connection has ended, or when the message would take what
  // waits for the peer past the limit (the connection is then closed). `onError` runs when the
  // message is never sent after all.
  bool send(const std::string& message, SendError onError = {});
  bool receive(const std::string& payload, SendError onError) override;
  bool ask(const std::string& payload, SendError onError) override;
  uid_t user() const override { return peer_.uid(); }
  void invalidate(const std::string& why) override;

  const Peer& peer() const { return peer_; }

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
  bool fellBehind();
  // Why the connection is to be ended, once someone asked for it.
  std::optional<std::string> endRequested();

  int fd_;
  LinkServer& server_;
  const Peer peer_;
  const size_t maxQueued_;
  FrameReader reader_;
  std::mutex mutex_;
  bool closed_ = false;
  bool fellBehind_ = false;
  std::optional<std::string> endRequested_;
  size_t queued_ = 0;
  std::deque<Pending> outbox_;
};

// Why the peer check refused a process.
struct PeerRefusal {
  std::string why;            // for the log
  bool otherProgram = false;  // it runs a program other than the installed host
};

// What a server does with its connections' frames; called on the server's thread.
class LinkHandler {
 public:
  virtual ~LinkHandler() = default;
  // The one message a refused process gets before its connection is closed; none by default.
  virtual std::optional<std::string> refusalNotice(const PeerRefusal&) { return std::nullopt; }
  virtual void connectionAccepted(const std::shared_ptr<LinkConnection>&) {}
  // False ends the connection: `why` says why, or stays empty for a malformed or unknown call.
  virtual bool handle(const std::shared_ptr<LinkConnection>& connection, const std::string& frame,
                      std::string& why) = 0;
  // One handler for both ends of a connection: interrupted and invalidated alike.
  virtual void connectionEnded(const std::shared_ptr<LinkConnection>& connection) = 0;
};

// Whether a user may change what a root server keeps or decides (root always may).
using Approval = std::function<bool(uid_t user)>;

// Serves FeedService: the filter's side of the link to the host. Every call is taken only from a
// peer that still runs the host (else the connection ends). Becoming the asker and answering change
// what the filter does: they also need a user who is approved (else the call is refused: false to
// listenForQuestions, an ignored answer). A subscriber sees only its own user's flows.
class FeedServiceHandler : public LinkHandler {
 public:
  FeedServiceHandler(FeedService& service, Approval approved)
      : service_(service), approved_(std::move(approved)) {}
  bool handle(const std::shared_ptr<LinkConnection>& connection, const std::string& frame,
              std::string& why) override;
  void connectionEnded(const std::shared_ptr<LinkConnection>& connection) override;

 private:
  bool approved(const LinkConnection& connection, std::string_view what);

  Log log_{"com.corvane.ostrelquillan.networkextension", "feed"};
  UserLines userLines_{log_};
  FeedService& service_;
  Approval approved_;
};

class LinkServer {
 public:
  // Decides, for a connected socket accepted at `acceptedAtTicks`, whether its peer may stay.
  using PeerCheck = std::function<std::optional<Peer>(int fd, uint64_t acceptedAtTicks, PeerRefusal* refusal)>;

  // The check of the real servers: the peer runs `hostExecutable` (see Peer).
  static PeerCheck hostOnly(std::filesystem::path hostExecutable);

  // What it refuses and closes is logged to `log`.
  LinkServer(std::filesystem::path socketPath, LinkHandler& handler, PeerCheck check, LinkLimits limits = {},
             Log log = Log("com.corvane.ostrelquillan.networkextension", "feed"));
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
  bool roomFor(uid_t user);
  void tellRefused(int fd, const std::string& notice);
  void readFrom(const std::shared_ptr<LinkConnection>& connection);
  void end(std::shared_ptr<LinkConnection> connection);

  std::filesystem::path socketPath_;
  LinkHandler& handler_;
  PeerCheck check_;
  LinkLimits limits_;
  Log log_;
  // What peers make it say, a few lines a minute for each user.
  UserLines userLines_{log_};
  int listenFd_ = -1;
  int wakeFd_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::vector<std::shared_ptr<LinkConnection>> connections_;  // the thread's own
};

}  // namespace oq::link
