#include "session/shutdown_inhibitor.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>

#include "console.h"

namespace oq::host {
namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
constexpr int kTimeoutMs = 5000;

}  // namespace

ShutdownInhibitor::ShutdownInhibitor(const QDBusConnection& systemBus, QObject* parent)
    : QObject(parent), bus_(systemBus) {
  if (bus_.isConnected()) {
    bus_.connect(kService, kPath, kManager, QStringLiteral("PrepareForShutdown"), this,
                 SLOT(onPrepareForShutdown(bool)));
  }
}

void ShutdownInhibitor::take() {
  if (holding() || asking_) return;
  if (!bus_.isConnected()) {
    sessionLog().notice("no system bus, so no shut-down lock");
    Q_EMIT lockAnswered(false);
    return;
  }
  asking_ = true;
  QDBusMessage inhibit = QDBusMessage::createMethodCall(kService, kPath, kManager, QStringLiteral("Inhibit"));
  inhibit << QStringLiteral("shutdown") << QStringLiteral("Ostrel Quillan")
          << QStringLiteral("Saving the traffic history") << QStringLiteral("delay");
  auto* call = new QDBusPendingCallWatcher(bus_.asyncCall(inhibit, kTimeoutMs), this);
  connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* watcher) {
    watcher->deleteLater();
    asking_ = false;
    const QDBusMessage reply = watcher->reply();
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
      lock_ = reply.arguments().constFirst().value<QDBusUnixFileDescriptor>();
    }
    if (!holding()) {
      sessionLog().notice("no shut-down lock: " + reply.errorMessage().toStdString());
    }
    Q_EMIT lockAnswered(holding());
  });
}

void ShutdownInhibitor::release() { lock_ = QDBusUnixFileDescriptor(); }

void ShutdownInhibitor::onPrepareForShutdown(bool starting) {
  if (starting) {
    Q_EMIT prepareForShutdown();
  } else {
    take();  // the shut-down was cancelled
  }
}

}  // namespace oq::host
