/*
 * Decides when the process ends: signals, log-out, shut-down, a window closed with no tray, or a
 * direct call all lead to terminate. terminate acts once, emits terminating and sends requestExit
 * on the lifecycle channel; any reply, error included, leads to finish, which releases the
 * shut-down lock and exits with 0.
 */
#include "session/app_delegate.h"

#include <csignal>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSystemTrayIcon>

#include "console.h"
#include "platform/channel_names.h"
#include "session/shutdown_inhibitor.h"
#include "session/signal_watcher.h"

#ifndef QT_NO_SESSIONMANAGER
#include <QSessionManager>
#endif

namespace oq::host {
namespace {

// Other numbers read as e.g. "signal 10".
QString signalName(int number) {
  switch (number) {
    case SIGTERM: return QStringLiteral("SIGTERM");
    case SIGHUP: return QStringLiteral("SIGHUP");
    case SIGINT: return QStringLiteral("SIGINT");
    default: return QStringLiteral("signal %1").arg(number);
  }
}

}  // namespace

AppDelegate::AppDelegate(ChannelHub& hub, Hooks hooks, QObject* parent)
    : QObject(parent), lifecycle_(std::string(kLifecycleChannel), ChannelSide::host, hub), hooks_(std::move(hooks)) {
  // Missing hooks get defaults, so later calls need no checks.
  if (!hooks_.trayAvailable) hooks_.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
  if (!hooks_.exit) hooks_.exit = [](int code) { QCoreApplication::exit(code); };
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::terminate(const QString& reason) {
  // A second reason, e.g. SIGTERM during log-out, is ignored, so only one exit request is sent.
  if (reallyQuitting_) return;
  reallyQuitting_ = true;
  sessionLog().notice("quitting: " + reason.toStdString());
  Q_EMIT terminating();
  lifecycle_.invokeMethod(
      "requestExit", nullptr,
      [this](const ChannelReply& reply) {
        // Not-implemented means App listens for no exit request: nothing to wait for.
        if (reply.isError()) sessionLog().error("exit request: " + reply.describe());
        finish();
      },
      this);
}

void AppDelegate::windowClosed() {
  // The tray is checked when the window closes, so one that went away since start makes the close
  // end the process.
  if (hooks_.trayAvailable()) return;
  terminate(QStringLiteral("the window was closed and no tray can bring it back"));
}

void AppDelegate::watchForSignals() {
  // A second call keeps the first watcher.
  if (signals_) return;
  signals_ = new SignalWatcher({SIGTERM, SIGHUP, SIGINT}, this);
  connect(signals_, &SignalWatcher::received, this, [this](int number) { terminate(signalName(number)); });
}

void AppDelegate::watchForSessionEnd(const QDBusConnection& systemBus) {
#ifndef QT_NO_SESSIONMANAGER
  // Only a GUI application has a session manager; otherwise log-out is not watched.
  if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    connect(gui, &QGuiApplication::commitDataRequest, this,
            [this](QSessionManager&) { terminate(QStringLiteral("log-out")); });
  }
#endif
  // The inhibitor is made and asked for the lock once only.
  if (!inhibitor_) {
    inhibitor_ = new ShutdownInhibitor(systemBus, this);
    connect(inhibitor_, &ShutdownInhibitor::prepareForShutdown, this,
            [this] { terminate(QStringLiteral("shut-down")); });
    inhibitor_->take();
  }
}

void AppDelegate::finish() {
  // The history is saved: the shut-down may go on.
  if (inhibitor_) inhibitor_->release();
  hooks_.exit(0);
}

}  // namespace oq::host
