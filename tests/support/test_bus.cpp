/*
 * Runs a private dbus-daemon as a child QProcess: start writes a session bus config into the
 * temporary folder, launches the daemon and waits for it to print its address. connection then
 * opens named Qt D-Bus connections to that socket, and the destructor drops every one of them
 * before stopping the daemon.
 */
#include "test_bus.h"

#include <QFile>

#include "qt_test_app.h"

namespace oq::test {
namespace {

// %1 is filled with the socket path inside the temporary folder; the default policy lets any
// connection own any name, send to any destination and eavesdrop.
const char* const kConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Shared by every PrivateBus in the program, so connection names never repeat, even across buses
// or with the same caller name.
int nextBus = 0;

}  // namespace

PrivateBus::~PrivateBus() {
  for (const QString& name : names_) QDBusConnection::disconnectFromBus(name);
  if (daemon_.state() != QProcess::NotRunning) {
    daemon_.terminate();
    // Kill only if the daemon has not exited five seconds after terminate; the second wait reaps
    // the killed process.
    if (!daemon_.waitForFinished(5000)) daemon_.kill();
    daemon_.waitForFinished(5000);
  }
}

bool PrivateBus::start() {
  if (!dir_.isValid()) {
    error_ = "no temporary folder";
    return false;
  }
  const QString config = dir_.filePath(QStringLiteral("bus.conf"));
  QFile file(config);
  if (!file.open(QIODevice::WriteOnly)) {
    error_ = "cannot write " + config;
    return false;
  }
  file.write(QString::fromLatin1(kConfig).arg(dir_.filePath(QStringLiteral("bus"))).toUtf8());
  file.close();
  daemon_.setProgram(QStringLiteral("dbus-daemon"));
  // The daemon prints its address once it listens; a socket file alone may not accept yet.
  daemon_.setArguments({QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                        QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
  daemon_.start();
  if (!daemon_.waitForStarted(10000)) {
    error_ = "dbus-daemon did not start: " + daemon_.errorString();
    return false;
  }
  if (!oq::test::processEventsUntil([&] { return daemon_.canReadLine(); }, std::chrono::seconds(10))) {
    error_ = "dbus-daemon did not listen: " + QString::fromLocal8Bit(daemon_.readAllStandardError());
    return false;
  }
  return true;
}

QDBusConnection PrivateBus::connection(const QString& name) {
  const QString unique = QStringLiteral("test-bus-%1-%2").arg(nextBus++).arg(name);
  names_.push_back(unique);
  return QDBusConnection::connectToBus(address(), unique);
}

}  // namespace oq::test
