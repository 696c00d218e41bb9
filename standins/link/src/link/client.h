#pragma once
// The client end of a link, driven by the caller's event loop: watch fd() for reading and call
// readAvailable() when it is readable. Calls are written at once (they are small).

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "link/frame.h"

namespace oq::link {

// A connected socket that carries frames.
class FramedClient {
 public:
  // Connects and checks that the server runs as `serverUid`; absent with `error` set otherwise.
  static std::unique_ptr<FramedClient> connect(const std::filesystem::path& socketPath, std::string* error,
                                               uid_t serverUid = 0);
  ~FramedClient();
  FramedClient(const FramedClient&) = delete;
  FramedClient& operator=(const FramedClient&) = delete;

  int fd() const { return fd_; }
  bool connected() const { return fd_ >= 0; }
  // Sends one message; false when the connection has ended. When the server has closed its end,
  // what it sent before (a refusal, say) is still read: the end is then noticed by reading.
  bool send(const std::string& message);
  // Reads what has arrived and hands over each frame; a false from `onFrame` (a malformed
  // message) ends the connection. False once the connection has ended (onEnded has then run once).
  bool readAvailable(const std::function<bool(const std::string&)>& onFrame);
  // Ends the connection from this side; onEnded does not run.
  void close();

  std::function<void()> onEnded;

 private:
  explicit FramedClient(int fd) : fd_(fd) {}
  void end();

  int fd_;
  bool writeClosed_ = false;  // the server closed its end; reading finds the end of the connection
  FrameReader reader_;
};

// The host's end of the link to the filter: FeedService calls out, FeedClient calls in.
class LinkClient {
 public:
  using Reply = std::function<void(bool)>;

  static std::unique_ptr<LinkClient> connect(const std::filesystem::path& socketPath, std::string* error,
                                             uid_t serverUid = 0);

  int fd() const { return socket_->fd(); }
  bool connected() const { return socket_->connected(); }

  // FeedService calls; each is false when the connection has ended.
  bool subscribe(Reply reply);
  bool listenForQuestions(Reply reply);
  bool answer(const std::string& row, bool allow);

  // Reads and dispatches what has arrived; false once the connection has ended. A malformed
  // message or an unknown call ends the connection.
  bool readAvailable();
  void close();

  // FeedClient calls from the filter, with their payload bytes.
  std::function<void(const std::string&)> onReceive;
  std::function<void(const std::string&)> onAsk;
  std::function<void()> onEnded;

 private:
  explicit LinkClient(std::unique_ptr<FramedClient> socket);
  bool withReply(const std::string& message, uint64_t id, Reply reply);
  bool dispatch(const std::string& frame);

  std::unique_ptr<FramedClient> socket_;
  uint64_t nextId_ = 1;
  std::map<uint64_t, Reply> replies_;
};

}  // namespace oq::link
