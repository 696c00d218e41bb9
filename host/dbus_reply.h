#pragma once
// The answer to an asynchronous D-Bus call, always on the event loop. A call on a bus that is not
// connected has failed before a watcher sees it, and its watcher never signals; this answers such
// a call too.

#include <functional>

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QObject>

namespace oq::host {

// done runs with the reply (or the error) unless the context is gone by then.
inline void whenAnswered(const QDBusPendingCall& call, QObject* context,
                         std::function<void(const QDBusMessage& reply)> done) {
  auto* watcher = new QDBusPendingCallWatcher(call, context);
  auto finish = [watcher, done = std::move(done)] {
    watcher->deleteLater();
    done(watcher->reply());
  };
  if (watcher->isFinished()) {
    QMetaObject::invokeMethod(watcher, std::move(finish), Qt::QueuedConnection);
  } else {
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, std::move(finish));
  }
}

}  // namespace oq::host
