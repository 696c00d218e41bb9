#pragma once
// A D-Bus bus of the test's own: a dbus-daemon listening on a socket in a temporary folder of its
// own (removed with the bus, so nothing is left in /tmp), with no service activation.

#include <QDBusConnection>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

namespace oq::test {

class PrivateBus {
 public:
  PrivateBus() = default;
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  ~PrivateBus();

  // Starts the daemon and waits until it listens.
  bool start();
  QString address() const { return QStringLiteral("unix:path=") + dir_.filePath(QStringLiteral("bus")); }
  QString error() const { return error_; }
  // A connection of its own on this bus, one per name.
  QDBusConnection connection(const QString& name);

 private:
  QTemporaryDir dir_;
  QProcess daemon_;
  QStringList names_;
  QString error_;
};

}  // namespace oq::test
