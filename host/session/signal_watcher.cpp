/*
 * Moves signal delivery onto the event loop through a socket pair kept at file scope. The
 * constructor makes the pair, watches its read end and installs onSignal for each number; onSignal
 * writes one byte per signal, and drain reads every waiting byte and emits received for each. Only
 * the watcher that made the pair installs handlers; its destructor restores the defaults and
 * closes both ends.
 */
#include "session/signal_watcher.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>

#include "console.h"

namespace oq::host {
namespace {

int pipeEnds[2] = {-1, -1};  // [0] read by the notifier, [1] written by the handler

void onSignal(int number) {
  // errno is saved and restored so the interrupted code sees no change from the write.
  const int saved = errno;
  // The number travels as a single byte, so one signal is one byte read back by drain.
  const unsigned char byte = static_cast<unsigned char>(number);
  [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &byte, 1);
  errno = saved;
}

}  // namespace

SignalWatcher::SignalWatcher(std::vector<int> signalNumbers, QObject* parent)
    : QObject(parent), signals_(std::move(signalNumbers)) {
  // A watcher made while the pair is open keeps notifier_ null, so watching() is false and its
  // destructor does nothing.
  if (pipeEnds[0] >= 0) {
    sessionLog().error("a second signal watcher was made; signals stay with the first");
    return;
  }
  // Non-blocking ends let drain stop once the socket is empty instead of waiting on it.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pipeEnds) != 0) {
    sessionLog().error(std::string("cannot watch for signals: ") + std::strerror(errno));
    pipeEnds[0] = pipeEnds[1] = -1;
    return;
  }
  notifier_ = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &SignalWatcher::drain);
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART makes system calls interrupted by the signal resume instead of failing.
  action.sa_flags = SA_RESTART;
  for (const int number : signals_) ::sigaction(number, &action, nullptr);
}

SignalWatcher::~SignalWatcher() {
  if (!notifier_) return;
  for (const int number : signals_) std::signal(number, SIG_DFL);
  delete notifier_;
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
  // Resetting the ends lets a later watcher set up again.
  pipeEnds[0] = pipeEnds[1] = -1;
}

void SignalWatcher::drain() {
  unsigned char byte = 0;
  while (::read(pipeEnds[0], &byte, 1) == 1) Q_EMIT received(byte);
}

}  // namespace oq::host
