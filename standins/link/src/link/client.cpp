/*
 * Connects to a Unix stream socket and exchanges length-prefixed frames over it. FramedClient owns
 * the descriptor: connect checks the server's user, send writes whole frames, and readAvailable
 * drains the socket without blocking into a FrameReader and hands on each complete frame.
 * LinkClient sits on top: it numbers its calls, keeps a reply callback per id until the matching
 * reply arrives, and routes ask and receive calls to its callbacks. Ends noticed while reading or
 * writing fire onEnded; close() does not.
 */
#include "link/client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "link/messages.h"
#include "link/peer.h"

namespace oq::link {

std::unique_ptr<FramedClient> FramedClient::connect(const std::filesystem::path& socketPath, std::string* error,
                                                    uid_t serverUid) {
  // Each failure path sets the error text, when asked for, and closes any descriptor already
  // opened.
  auto fail = [&](std::string text, int fd) -> std::unique_ptr<FramedClient> {
    if (error != nullptr) *error = std::move(text);
    if (fd >= 0) ::close(fd);
    return nullptr;
  };
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path needs room for the terminating null, so a path exactly as long as the array is
  // refused.
  if (socketPath.string().size() >= sizeof address.sun_path) return fail("socket path too long", -1);
  std::strcpy(address.sun_path, socketPath.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::string("socket: ") + std::strerror(errno), -1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return fail("cannot connect to " + socketPath.string() + ": " + std::strerror(errno), fd);
  }
  std::string why;
  // The object is only created once serverRunsAs accepts the socket; otherwise its reason becomes
  // the error.
  if (!serverRunsAs(fd, serverUid, &why)) return fail(why, fd);
  return std::unique_ptr<FramedClient>(new FramedClient(fd));
}

FramedClient::~FramedClient() { close(); }

void FramedClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void FramedClient::end() {
  // onEnded fires only on the change from connected to closed, so a later failure does not report
  // the end again.
  const bool wasConnected = fd_ >= 0;
  close();
  if (wasConnected && onEnded) onEnded();
}

bool FramedClient::send(const std::string& message) {
  if (fd_ < 0 || writeClosed_) return false;
  std::string frame;
  try {
    // encodeFrame throws for an empty or oversized payload; such a message is refused and the
    // connection stays open.
    frame = encodeFrame(message);
  } catch (const std::exception&) {
    return false;
  }
  size_t written = 0;
  while (written < frame.size()) {
    ssize_t n = ::send(fd_, frame.data() + written, frame.size() - written, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // With a full send buffer, waits up to one second for room and retries. If the wait times out
    // or fails, n is still negative and the checks below end the connection.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd waitFor{fd_, POLLOUT, 0};
      if (::poll(&waitFor, 1, 1000) > 0) continue;
    }
    if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) {
      // The server closed its end, perhaps right after saying why: that is left to be read, and
      // reading ends the connection.
      ::shutdown(fd_, SHUT_WR);
      writeClosed_ = true;
      return false;
    }
    // Any other error, or a send that wrote nothing, ends the connection.
    if (n <= 0) {
      end();
      return false;
    }
    written += static_cast<size_t>(n);
  }
  return true;
}

bool FramedClient::readAvailable(const std::function<bool(const std::string&)>& onFrame) {
  char buffer[16384];
  while (fd_ >= 0) {
    // MSG_DONTWAIT lets the loop drain the socket until EAGAIN without blocking the event loop.
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    // A zero-byte read is the server's orderly close; it and a malformed header both end the
    // connection.
    if (n <= 0 || !reader_.feed(buffer, static_cast<size_t>(n))) {
      end();
      return false;
    }
    // Frames are handed on after each read. The descriptor check stops the loop once a callback
    // has closed the connection.
    while (fd_ >= 0) {
      auto frame = reader_.next();
      if (!frame) break;
      if (!onFrame(*frame)) {
        end();
        return false;
      }
    }
    // The reader can fail inside next(), when the header after a frame has a bad length.
    if (reader_.failed()) {
      end();
      return false;
    }
  }
  // Reached once the connection is closed, for instance by a callback that called close().
  return false;
}

std::unique_ptr<LinkClient> LinkClient::connect(const std::filesystem::path& socketPath, std::string* error,
                                                uid_t serverUid) {
  auto socket = FramedClient::connect(socketPath, error, serverUid);
  if (!socket) return nullptr;
  return std::unique_ptr<LinkClient>(new LinkClient(std::move(socket)));
}

LinkClient::LinkClient(std::unique_ptr<FramedClient> socket) : socket_(std::move(socket)) {
  // Pending reply callbacks are discarded without being called when the connection ends.
  socket_->onEnded = [this] {
    replies_.clear();
    if (onEnded) onEnded();
  };
}

void LinkClient::close() {
  socket_->close();
  replies_.clear();
}

bool LinkClient::withReply(const std::string& message, uint64_t id, Reply reply) {
  // The callback is stored only after the call was written, so a failed send leaves no entry
  // waiting.
  if (!socket_->send(message)) return false;
  replies_[id] = std::move(reply);
  return true;
}

bool LinkClient::subscribe(Reply reply) {
  // Ids start at 1 and advance for every call, including calls whose send fails.
  const uint64_t id = nextId_++;
  return withReply(subscribeCall(id), id, std::move(reply));
}

bool LinkClient::listenForQuestions(Reply reply) {
  const uint64_t id = nextId_++;
  return withReply(listenForQuestionsCall(id), id, std::move(reply));
}

bool LinkClient::answer(const std::string& row, bool allow) {
  std::string message;
  try {
    message = answerCall(row, allow);
  } catch (const std::exception&) {
    return false;
  }
  return socket_->send(message);
}

bool LinkClient::readAvailable() {
  return socket_->readAvailable([this](const std::string& frame) { return dispatch(frame); });
}

bool LinkClient::dispatch(const std::string& frame) {
  auto message = parseClientMessage(frame);
  if (!message) return false;
  switch (message->kind) {
    case ClientMessage::Kind::reply: {
      auto it = replies_.find(message->replyId);
      // A reply with an unknown id is ignored rather than ending the connection.
      if (it == replies_.end()) break;
      // Moved out and erased before it runs, so the callback may make new calls or close the
      // client without touching the entry in use.
      Reply reply = std::move(it->second);
      replies_.erase(it);
      if (reply) reply(message->value);
      break;
    }
    case ClientMessage::Kind::ask:
      if (onAsk) onAsk(message->data);
      break;
    case ClientMessage::Kind::receive:
      if (onReceive) onReceive(message->data);
      break;
  }
  return true;
}

}  // namespace oq::link
