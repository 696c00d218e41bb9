#pragma once
// The host's end of the link. It runs on the caller's event loop: watch fd() for reading and call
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

class LinkClient {
 public:
  using Reply = std::function<void(bool)>;

  // Connects and checks that the server runs as `serverUid`; absent with `error` set otherwise.
  static std::unique_ptr<LinkClient> connect(const std::filesystem::path& socketPath, std::string* error,
                                             uid_t serverUid = 0);
  ~LinkClient();
  LinkClient(const LinkClient&) = delete;
  LinkClient& operator=(const LinkClient&) = delete;

  int fd() const { return fd_; }
  bool connected() const { return fd_ >= 0; }

  // FeedService calls; each is false when the connection has ended.
  bool subscribe(Reply reply);
  bool listenForQuestions(Reply reply);
  bool answer(const std::string& row, bool allow);

  // Reads what has arrived and dispatches it; false once the connection has ended (onEnded has
  // then run once). A malformed message or unknown call ends the connection too.
  bool readAvailable();
  // Ends the connection from this side; onEnded does not run.
  void close();

  // FeedClient calls from the filter, with their payload bytes.
  std::function<void(const std::string&)> onReceive;
  std::function<void(const std::string&)> onAsk;
  std::function<void()> onEnded;

 private:
  explicit LinkClient(int fd) : fd_(fd) {}
  bool call(const std::string& message);
  bool withReply(const std::string& message, uint64_t id, Reply reply);
  void end();

  int fd_;
  FrameReader reader_;
  uint64_t nextId_ = 1;
  std::map<uint64_t, Reply> replies_;
};

}  // namespace oq::link
