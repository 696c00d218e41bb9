/*
 * Holds a logind delay lock on shut-down as the file descriptor that Inhibit returns. take sends
 * the request asynchronously, and its reply stores the descriptor or logs why none came; release
 * drops it. PrepareForShutdown is watched from construction: true is passed on as a signal, false
 * takes the lock again.
 */
#include "session/shutdown_inhibitor.h"

#include <QDBusMessage>

#include "console.h"
#include "dbus_reply.h"

namespace oq::host {
namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
constexpr int kTimeoutMs = 5000;

}  // namespace

ShutdownInhibitor::ShutdownInhibitor(const QDBusConnection& systemBus, QObject* parent)
    : QObject(parent), bus_(systemBus) {
  // Without a system bus no signal is watched, and take only logs.
  if (bus_.isConnected()) {
    bus_.connect(kService, kPath, kManager, QStringLiteral("PrepareForShutdown"), this,
                 SLOT(onPrepareForShutdown(bool)));
  }
}

void ShutdownInhibitor::take() {
  // A lock already held or a request already open is not asked for again.
  if (holding() || asking_) return;
  if (!bus_.isConnected()) {
    sessionLog().notice("no system bus, so no shut-down lock");
    return;
  }
  asking_ = true;
  QDBusMessage inhibit = QDBusMessage::createMethodCall(kService, kPath, kManager, QStringLiteral("Inhibit"));
  inhibit << QStringLiteral("shutdown") << QStringLiteral("Ostrel Quillan")
          << QStringLiteral("Saving the traffic history") << QStringLiteral("delay");
  whenAnswered(bus_.asyncCall(inhibit, kTimeoutMs), this, [this](const QDBusMessage& reply) {
    asking_ = false;
    // An error reply, or one without arguments, leaves lock_ invalid, which the check below logs.
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
      lock_ = reply.arguments().constFirst().value<QDBusUnixFileDescriptor>();
    }
    if (!holding()) {
      sessionLog().notice("no shut-down lock: " + reply.errorMessage().toStdString());
    }
  });
}

// Dropping the descriptor is what gives up the lock.
void ShutdownInhibitor::release() { lock_ = QDBusUnixFileDescriptor(); }

void ShutdownInhibitor::onPrepareForShutdown(bool starting) {
  if (starting) {
    Q_EMIT prepareForShutdown();
  } else {
    take();  // the shut-down was cancelled
  }
}

}  // namespace oq::host
