#pragma once
// A logind "delay" lock on shut-down. Taken at start, it makes the system wait (up to logind's
// InhibitDelayMaxSec) after announcing PrepareForShutdown(true), so that the history can be saved
// before the process is killed; released once saving is done. Without logind nothing happens.

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>

namespace oq::host {

class ShutdownInhibitor : public QObject {
  Q_OBJECT

 public:
  explicit ShutdownInhibitor(const QDBusConnection& systemBus = QDBusConnection::systemBus(), QObject* parent = nullptr);

  // Asks logind for the lock (asynchronously); takes it again after a cancelled shut-down.
  void take();
  void release();
  bool holding() const { return lock_.isValid(); }

 Q_SIGNALS:
  // The system is about to shut down or reboot.
  void prepareForShutdown();

 private Q_SLOTS:
  void onPrepareForShutdown(bool starting);

 private:
  QDBusConnection bus_;
  QDBusUnixFileDescriptor lock_;
  bool asking_ = false;
};

}  // namespace oq::host
