#pragma once
// The two protocols of the link. The filter serves FeedService; the host serves FeedClient.

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

namespace oq::link {

// The host's side as the filter sees one connection.
class FeedClient {
 public:
  using SendError = std::function<void(const std::string& error)>;
  virtual ~FeedClient() = default;
  // Each queues one call; false when it cannot be sent at all (the connection has ended). When
  // a queued call is not delivered after all, `onError` runs later, on another thread.
  virtual bool receive(const std::string& payload, SendError onError) = 0;
  virtual bool ask(const std::string& payload, SendError onError) = 0;
  // The user the host on this connection runs as.
  virtual uid_t user() const = 0;
  // Ends the connection (soon, from any thread); `why` is logged. The service then hears of its
  // end as of any other.
  virtual void invalidate(const std::string& why) = 0;
};

// What the filter offers. Every call names the connection it arrived on.
class FeedService {
 public:
  virtual ~FeedService() = default;
  virtual bool subscribe(const std::shared_ptr<FeedClient>& caller) = 0;
  virtual bool listenForQuestions(const std::shared_ptr<FeedClient>& caller) = 0;
  // The caller's answer, for its own user's questions.
  virtual void answer(const std::shared_ptr<FeedClient>& caller, const std::string& row, bool allow) = 0;
  // One handler for both ends of a connection: interrupted and invalidated alike.
  virtual void connectionEnded(const std::shared_ptr<FeedClient>& connection) = 0;
};

}  // namespace oq::link
