#pragma once
// When the process ends. Closing the window keeps it running in the tray; only the tray's Quit,
// SIGTERM, SIGHUP or SIGINT, log-out and shut-down end it. Each first asks App over the lifecycle
// channel (App saves its history then) and ends the event loop with 0 once App has answered.
// Where no tray shows the icon, closing the window ends the process too, since nothing else could
// bring the window back.

#include <functional>

#include <QDBusConnection>
#include <QObject>
#include <QPointer>

#include "channel/method_channel.h"
#include "session/shutdown_inhibitor.h"

namespace oq::host {

class SignalWatcher;

class AppDelegate : public QObject {
  Q_OBJECT

 public:
  struct Hooks {
    std::function<bool()> trayAvailable;  // default: whether a system tray is there now
    std::function<void(int code)> exit;   // default: ends the application's event loop
  };
  explicit AppDelegate(ChannelHub& hub = ChannelHub::instance(), Hooks hooks = {}, QObject* parent = nullptr);
  ~AppDelegate() override;

  // Ends the process once App has answered its exit request; later calls do nothing.
  void terminate(const QString& reason);
  bool reallyQuitting() const { return reallyQuitting_; }

  // The window was closed (it is hidden): ends the process when no tray shows the icon.
  void windowClosed();

  // Turns SIGTERM, SIGHUP and SIGINT into a quit. A signal that comes before the event loop runs
  // waits for it.
  void watchForSignals();
  // Watches for the session manager's log-out and logind's shut-down (taking its delay lock on
  // this bus now).
  void watchForSessionEnd(const QDBusConnection& systemBus = QDBusConnection::systemBus());
  ShutdownInhibitor* shutdownInhibitor() const { return inhibitor_; }

 Q_SIGNALS:
  // The process is about to end: App is asked next.
  void terminating();

 private:
  void finish();

  MethodChannel lifecycle_;
  Hooks hooks_;
  bool reallyQuitting_ = false;
  SignalWatcher* signals_ = nullptr;
  QPointer<ShutdownInhibitor> inhibitor_;
};

}  // namespace oq::host
