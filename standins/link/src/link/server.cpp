/*
 * Runs a Unix-domain socket server on one thread: start binds and spawns run, which polls an
 * eventfd, the listener and every kept connection. A new socket stays only if its user has room
 * and the peer check passes; its bytes are then cut into frames by its FrameReader and handed to
 * the LinkHandler. Any thread may queue frames through send, under the connection's mutex, then
 * write the eventfd so run asks for POLLOUT and flushes. Connections are ended only by end, on the
 * server's thread.
 */
#include "link/server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <deque>

#include "link/messages.h"
#include "link/peer.h"
#include "log/log.h"

namespace oq::link {

namespace {

std::string systemError(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

std::string peerText(const LinkConnection& connection) {
  return "process " + std::to_string(connection.peer().pid()) + " of user " + std::to_string(connection.user());
}

}  // namespace

LinkConnection::LinkConnection(int fd, LinkServer& server, Peer peer, const LinkLimits& limits)
    : fd_(fd), server_(server), peer_(std::move(peer)), maxQueued_(limits.maxQueued), reader_(limits.maxFrame) {}

// The descriptor is closed only here, when the last shared_ptr goes; close() merely shuts it down,
// so the number cannot be reused while another thread still holds the connection.
LinkConnection::~LinkConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool LinkConnection::receive(const std::string& payload, SendError onError) {
  return send(receiveCall(payload), std::move(onError));
}

bool LinkConnection::ask(const std::string& payload, SendError onError) {
  return send(askCall(payload), std::move(onError));
}

// If encodeFrame throws, the message is dropped and false returned; the connection stays open.
bool LinkConnection::send(const std::string& message, SendError onError) {
  std::string frame;
  try {
    frame = encodeFrame(message);
  } catch (const std::exception&) {
    return false;
  }
  bool queued = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || fellBehind_) return false;
    // The limit counts bytes not yet written: with room for 10 more bytes, a 10-byte frame is
    // queued, while an 11-byte one marks the connection as fallen behind, after which every send
    // returns false.
    if (queued_ + frame.size() > maxQueued_) {
      // The server's thread closes the connection.
      fellBehind_ = true;
    } else {
      queued_ += frame.size();
      outbox_.push_back({std::move(frame), 0, std::move(onError)});
      queued = true;
    }
  }
  // Woken even when nothing was queued, so the server thread notices fellBehind_; called outside
  // the lock.
  server_.wake();
  return queued;
}

bool LinkConnection::wantsToWrite() {
  std::lock_guard lock(mutex_);
  return !outbox_.empty();
}

// Writes what the socket takes; false on a write error.
bool LinkConnection::flush() {
  std::lock_guard lock(mutex_);
  while (!outbox_.empty()) {
    auto& pending = outbox_.front();
    // Resumes a partly written frame at `written`; queued_ drops by the bytes actually taken, so
    // the limit in send measures only what the peer has yet to read.
    ssize_t n = ::send(fd_, pending.bytes.data() + pending.written, pending.bytes.size() - pending.written,
                       MSG_NOSIGNAL | MSG_DONTWAIT);
    // A full socket or an interrupted call leaves the rest queued for a later round and counts as
    // success; any other error ends the connection.
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    pending.written += static_cast<size_t>(n);
    queued_ -= static_cast<size_t>(n);
    if (pending.written == pending.bytes.size()) outbox_.pop_front();
  }
  return true;
}

// Marks the connection ended and gives back the error handlers of what was never sent.
std::vector<FeedClient::SendError> LinkConnection::close() {
  // The handlers are returned, not called, so end runs them after this lock is released.
  std::lock_guard lock(mutex_);
  closed_ = true;
  std::vector<SendError> handlers;
  for (auto& pending : outbox_) {
    if (pending.onError) handlers.push_back(std::move(pending.onError));
  }
  outbox_.clear();
  queued_ = 0;
  ::shutdown(fd_, SHUT_RDWR);
  return handlers;
}

bool LinkConnection::closed() {
  std::lock_guard lock(mutex_);
  return closed_;
}

bool LinkConnection::fellBehind() {
  std::lock_guard lock(mutex_);
  return fellBehind_;
}

// Only the first reason is kept, and a request after close is ignored; the server thread acts on
// it in its next round.
void LinkConnection::invalidate(const std::string& why) {
  {
    std::lock_guard lock(mutex_);
    if (closed_ || endRequested_) return;
    endRequested_ = why;
  }
  server_.wake();
}

std::optional<std::string> LinkConnection::endRequested() {
  std::lock_guard lock(mutex_);
  return endRequested_;
}

bool FeedServiceHandler::approved(const LinkConnection& connection, std::string_view what) {
  if (approved_ && approved_(connection.user())) return true;
  userLines_.error(connection.user(),
                   peerText(connection) + " may not " + std::string(what) + ": its user has not approved the filter");
  return false;
}

bool FeedServiceHandler::handle(const std::shared_ptr<LinkConnection>& connection, const std::string& frame,
                                std::string& why) {
  // A frame that does not parse returns false with `why` left empty, which readFrom logs as an
  // unknown or malformed call.
  auto call = parseServiceCall(frame);
  if (!call) return false;
  // Checked before every call, so a host that exited or was replaced since it was accepted loses
  // the connection on its next call, with stillRunsHost's reason in `why`.
  if (!connection->peer().stillRunsHost(&why)) return false;
  switch (call->kind) {
    case ServiceCall::Kind::subscribe:
      connection->send(replyMessage(call->replyId, service_.subscribe(connection)));
      break;
    case ServiceCall::Kind::listenForQuestions: {
      const bool listening = approved(*connection, "answer questions") && service_.listenForQuestions(connection);
      connection->send(replyMessage(call->replyId, listening));
      break;
    }
    case ServiceCall::Kind::answer:
      if (approved(*connection, "answer")) service_.answer(connection, call->row, call->allow);
      break;
  }
  return true;
}

void FeedServiceHandler::connectionEnded(const std::shared_ptr<LinkConnection>& connection) {
  service_.connectionEnded(connection);
}

// The path is captured by value; the check writes into the refusal it is given, so callers must
// pass one.
LinkServer::PeerCheck LinkServer::hostOnly(std::filesystem::path hostExecutable) {
  return [hostExecutable = std::move(hostExecutable)](int fd, uint64_t acceptedAtTicks, PeerRefusal* refusal) {
    return Peer::ofSocket(fd, hostExecutable, acceptedAtTicks, &refusal->why, &refusal->otherProgram);
  };
}

LinkServer::LinkServer(std::filesystem::path socketPath, LinkHandler& handler, PeerCheck check, LinkLimits limits,
                       Log log)
    : socketPath_(std::move(socketPath)),
      handler_(handler),
      check_(std::move(check)),
      limits_(limits),
      log_(std::move(log)) {}

LinkServer::~LinkServer() { stop(); }

// Every failure goes through `fail`, which also closes a listening socket already opened, leaving
// listenFd_ at -1.
bool LinkServer::start(std::string* error) {
  auto fail = [&](std::string text) {
    if (error != nullptr) *error = std::move(text);
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
    return false;
  };
  const auto folder = socketPath_.parent_path();
  if (!folder.empty()) {
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return fail(systemError("cannot create " + folder.string()));
    struct stat info{};
    // lstat, not stat, so a symbolic link in place of the folder is refused rather than followed.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return fail(folder.string() + " is not a folder");
    if (::geteuid() == 0 && (info.st_uid != 0 || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)) {
      return fail(folder.string() + " must belong to root and be writable by root only");
    }
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath_.string().size() >= sizeof address.sun_path) return fail("socket path too long");
  std::strcpy(address.sun_path, socketPath_.c_str());
  struct stat old{};
  // An old socket left at the path is removed before bind; anything else there makes start fail
  // instead of being deleted.
  if (::lstat(socketPath_.c_str(), &old) == 0) {
    if (!S_ISSOCK(old.st_mode)) return fail(socketPath_.string() + " exists and is not a socket");
    ::unlink(socketPath_.c_str());
  }
  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listenFd_ < 0) return fail(systemError("socket"));
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return fail(systemError("bind"));
  // Anyone may connect; the peer check decides who may stay.
  ::chmod(socketPath_.c_str(), 0666);
  if (::listen(listenFd_, 16) != 0) return fail(systemError("listen"));
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) return fail(systemError("eventfd"));
  stopping_ = false;
  thread_ = std::thread([this] { run(); });
  return true;
}

// Does nothing when the thread never started. The thread is joined before the descriptors are
// closed, so run never polls a closed one; run ends the remaining connections itself before
// returning.
void LinkServer::stop() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  wake();
  thread_.join();
  ::close(listenFd_);
  ::close(wakeFd_);
  listenFd_ = wakeFd_ = -1;
  ::unlink(socketPath_.c_str());
}

// Each write adds to the eventfd counter and one read in run clears it, so many wakes between
// rounds cost a single pass.
void LinkServer::wake() {
  if (wakeFd_ < 0) return;
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

void LinkServer::run() {
  std::vector<pollfd> fds;
  while (!stopping_) {
    fds.clear();
    fds.push_back({wakeFd_, POLLIN, 0});
    fds.push_back({listenFd_, POLLIN, 0});
    for (auto& connection : connections_) {
      short events = POLLIN;
      if (connection->wantsToWrite()) events |= POLLOUT;
      fds.push_back({connection->fd_, events, 0});
    }
    // A poll error other than EINTR ends the loop, and with it every connection.
    if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) {
      uint64_t count = 0;
      [[maybe_unused]] ssize_t n = ::read(wakeFd_, &count, sizeof count);
    }
    if (fds[1].revents & POLLIN) acceptOne();
    // Connections ended or accepted meanwhile keep their place until the next round.
    const size_t polled = fds.size() - 2;
    // Copies the shared_ptrs, so end erasing from connections_ during the loop neither shifts this
    // list nor destroys a connection still being handled.
    std::vector<std::shared_ptr<LinkConnection>> current(connections_.begin(), connections_.begin() + polled);
    for (size_t i = 0; i < polled; ++i) {
      const auto revents = fds[i + 2].revents;
      auto& connection = current[i];
      if (revents & (POLLIN | POLLHUP | POLLERR)) readFrom(connection);
      // Flushed every round, not only on POLLOUT, so frames queued during readFrom go out as soon
      // as the socket takes them.
      if (!connection->flush()) end(connection);
      // The closed() test keeps a connection already ended this round from being logged and ended
      // twice.
      if (connection->fellBehind() && !connection->closed()) {
        userLines_.error(connection->user(), "closed the connection of " + peerText(*connection) + ": it fell more than " +
                    std::to_string(limits_.maxQueued) + " bytes behind");
        end(connection);
      }
      if (auto why = connection->endRequested(); why && !connection->closed()) {
        userLines_.info(connection->user(), "closed the connection of " + peerText(*connection) + ": " + *why);
        end(connection);
      }
    }
  }
  while (!connections_.empty()) end(connections_.back());
}

// Whether one more connection of `user` stays within the limits; says so when it does not.
bool LinkServer::roomFor(uid_t user) {
  const auto open = connections_.size();
  const auto users = static_cast<size_t>(std::count_if(connections_.begin(), connections_.end(),
                                                       [&](const auto& each) { return each->user() == user; }));
  // Both limits count connections already kept: with 16 in all and 4 per user, a user with 4 open
  // is refused even when only 5 are open in all.
  if (open >= limits_.connections) {
    userLines_.error(user, "refused a connection of user " + std::to_string(user) + ": " + std::to_string(open) +
                " connections are open, the most this server takes");
    return false;
  }
  if (users >= limits_.connectionsPerUser) {
    userLines_.error(user, "refused a connection of user " + std::to_string(user) + ": the user has " + std::to_string(users) +
                " open, the most one user may have");
    return false;
  }
  return true;
}

void LinkServer::acceptOne() {
  int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return;
  // Taken right after accept, as the latest start time the fallback peer check allows.
  const uint64_t acceptedAt = ticksSinceBoot();
  std::optional<Peer> peer;
  // Credentials are read before the peer check so the connection limits apply before any /proc
  // inspection.
  auto credentials = peerCredentials(fd);
  if (!credentials) {
    userLines_.error(UserLines::kNobody, "refused a connection: no peer credentials");
  } else if (roomFor(credentials->uid)) {
    PeerRefusal refusal;
    peer = check_(fd, acceptedAt, &refusal);
    if (!peer) {
      userLines_.error(credentials->uid, "refused a connection: " + refusal.why);
      if (auto notice = handler_.refusalNotice(refusal)) tellRefused(fd, *notice);
    }
  }
  if (!peer) {
    ::close(fd);
    return;
  }
  auto connection = std::make_shared<LinkConnection>(fd, *this, std::move(*peer), limits_);
  connections_.push_back(connection);
  handler_.connectionAccepted(connection);
}

void LinkServer::tellRefused(int fd, const std::string& notice) {
  try {
    const std::string frame = encodeFrame(notice, limits_.maxFrame);
    // One small frame into an empty socket: it fits, or the peer does without it.
    [[maybe_unused]] ssize_t n = ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  } catch (const std::exception&) {
  }
}

void LinkServer::readFrom(const std::shared_ptr<LinkConnection>& connection) {
  char buffer[16384];
  for (;;) {
    // Reads until recv would block; a zero read is the peer closing and ends the connection.
    ssize_t n = ::recv(connection->fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      end(connection);
      return;
    }
    if (n < 0) return;
    // A false from feed means the bytes cannot be framed; the connection ends without handling
    // anything more.
    if (!connection->reader_.feed(buffer, static_cast<size_t>(n))) {
      userLines_.error(connection->user(), "malformed frame from " + peerText(*connection) + "; connection closed");
      end(connection);
      return;
    }
    // Complete frames are handled in order; a false from the handler ends the connection with its
    // reason.
    while (auto frame = connection->reader_.next()) {
      std::string why;
      if (!handler_.handle(connection, *frame, why)) {
        userLines_.error(connection->user(), "closed the connection of " + peerText(*connection) + ": " +
                    (why.empty() ? "unknown or malformed call" : why));
        end(connection);
        return;
      }
      // A connection to be ended takes no further calls.
      if (connection->closed() || connection->endRequested()) return;
    }
    if (connection->reader_.failed()) {
      userLines_.error(connection->user(), "malformed frame from " + peerText(*connection) + "; connection closed");
      end(connection);
      return;
    }
  }
}

void LinkServer::end(std::shared_ptr<LinkConnection> connection) {
  // Taken by value: the caller's may be the very element erased here.
  auto it = std::find(connections_.begin(), connections_.end(), connection);
  if (it == connections_.end()) return;
  // Erased before anything else, so a second end for the same connection, from a later check in
  // run, finds nothing and returns.
  connections_.erase(it);
  for (auto& onError : connection->close()) onError("the connection ended before the call was sent");
  handler_.connectionEnded(connection);
}

}  // namespace oq::link
