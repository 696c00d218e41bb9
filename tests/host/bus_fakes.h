#pragma once
// The two system services the host talks to, played by the test on a bus of its own: logind and a
// notification server.

#include <vector>

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include "test_bus.h"

namespace oq::host::test {

using PrivateBus = oq::test::PrivateBus;

class FakeLogind : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

 public:
  explicit FakeLogind(QDBusConnection bus);
  ~FakeLogind() override;

  bool registered() const { return registered_; }
  QStringList inhibited() const { return inhibited_; }
  // Every copy of the lock handed out has been closed.
  bool lockReleased();
  void announceShutdown(bool starting);

 public Q_SLOTS:
  QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode);

 private:
  QDBusConnection bus_;
  bool registered_ = false;
  QStringList inhibited_;
  int lockEnd_ = -1;
};

class FakeNotificationServer : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  struct Shown {
    QString app;
    uint replaces;
    QString summary;
    QString body;
    uint id;
  };

  FakeNotificationServer(QDBusConnection bus, QStringList capabilities);
  ~FakeNotificationServer() override;
  bool registered() const { return registered_; }

  std::vector<Shown> shown;

 public Q_SLOTS:
  QStringList GetCapabilities();
  QString GetServerInformation(QString& vendor, QString& version, QString& specVersion);
  uint Notify(const QString& app, uint replacesId, const QString& icon, const QString& summary, const QString& body,
              const QStringList& actions, const QVariantMap& hints, int timeout);

 private:
  QDBusConnection bus_;
  QStringList capabilities_;
  bool registered_ = false;
  uint lastId_ = 0;
};

}  // namespace oq::host::test
