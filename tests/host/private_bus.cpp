/*
 * Runs a private dbus-daemon for tests and hands out named connections to it, plus two fake
 * services exported on such connections: a login manager that hands out an inhibitor pipe and
 * sends PrepareForShutdown, and a notification server that records each Notify call. start()
 * writes a session-bus configuration into a temporary folder, launches the daemon and waits until
 * it prints its address. The destructor disconnects every connection it named before stopping the
 * daemon. Each fake registers its object path and well-known name in its constructor and keeps
 * whether both succeeded.
 */
#include "private_bus.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDBusMessage>
#include <QFile>

#include "qt_test_app.h"

namespace oq::host::test {
namespace {

// The policy lets any connection own any name and send anywhere, so the fakes can claim well-known
// names; %1 is filled with the socket path.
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

// Shared by all buses in the process, so connection names never repeat even across several
// PrivateBus objects, since Qt keys connections by name.
int nextBus = 0;

}  // namespace

PrivateBus::~PrivateBus() {
  // Named connections are dropped before the daemon stops, so none is left pointing at a dead bus.
  for (const QString& name : names_) QDBusConnection::disconnectFromBus(name);
  if (daemon_.state() != QProcess::NotRunning) {
    daemon_.terminate();
    // A daemon that ignores the termination request for 5 seconds is killed, and the second wait
    // reaps it.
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
  // The listen path becomes the file "bus" inside the temporary folder.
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
  // With --print-address=1 the address goes to standard output; a whole line there means the
  // daemon is listening.
  if (!oq::test::processEventsUntil([&] { return daemon_.canReadLine(); }, std::chrono::seconds(10))) {
    error_ = "dbus-daemon did not listen: " + QString::fromLocal8Bit(daemon_.readAllStandardError());
    return false;
  }
  return true;
}

QDBusConnection PrivateBus::connection(const QString& name) {
  // For example, the first call with "server" gives "test-bus-0-server".
  const QString unique = QStringLiteral("test-bus-%1-%2").arg(nextBus++).arg(name);
  names_.push_back(unique);
  return QDBusConnection::connectToBus(address(), unique);
}

FakeLogind::FakeLogind(QDBusConnection bus) : bus_(std::move(bus)) {
  // True only when both steps succeed; the service name is not claimed if the object could not be
  // exported.
  registered_ = bus_.registerObject(QStringLiteral("/org/freedesktop/login1"), this, QDBusConnection::ExportAllSlots) &&
                bus_.registerService(QStringLiteral("org.freedesktop.login1"));
}

FakeLogind::~FakeLogind() {
  bus_.unregisterObject(QStringLiteral("/org/freedesktop/login1"));
  // Closes the read end kept from the last Inhibit, releasing the pipe.
  if (lockEnd_ >= 0) ::close(lockEnd_);
}

QDBusUnixFileDescriptor FakeLogind::Inhibit(const QString& what, const QString& who, const QString& why,
                                            const QString& mode) {
  inhibited_ = {what, who, why, mode};
  int ends[2];
  // If the pipe cannot be made an invalid descriptor is returned and lockEnd_ keeps its earlier
  // value.
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return {};
  lockEnd_ = ends[0];
  QDBusUnixFileDescriptor lock(ends[1]);  // holds its own copy
  ::close(ends[1]);
  return lock;
}

bool FakeLogind::lockReleased() {
  if (lockEnd_ < 0) return false;
  char byte = 0;
  // The read end is non-blocking: read returns 0 only at end of file, once every copy of the write
  // end is closed; while the lock is held it fails and this returns false.
  return ::read(lockEnd_, &byte, 1) == 0;
}

void FakeLogind::announceShutdown(bool starting) {
  QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                   QStringLiteral("org.freedesktop.login1.Manager"),
                                                   QStringLiteral("PrepareForShutdown"));
  // The signal carries one boolean: true as shutdown begins.
  signal << starting;
  bus_.send(signal);
}

FakeNotificationServer::FakeNotificationServer(QDBusConnection bus, QStringList capabilities)
    : bus_(std::move(bus)), capabilities_(std::move(capabilities)) {
  registered_ =
      bus_.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this, QDBusConnection::ExportAllSlots) &&
      bus_.registerService(QStringLiteral("org.freedesktop.Notifications"));
}

FakeNotificationServer::~FakeNotificationServer() {
  bus_.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
}

QStringList FakeNotificationServer::GetCapabilities() { return capabilities_; }

QString FakeNotificationServer::GetServerInformation(QString& vendor, QString& version, QString& specVersion) {
  vendor = QStringLiteral("test");
  version = QStringLiteral("1");
  specVersion = QStringLiteral("1.2");
  return QStringLiteral("fake-notifications");
}

uint FakeNotificationServer::Notify(const QString& app, uint replacesId, const QString&, const QString& summary,
                                    const QString& body, const QStringList&, const QVariantMap&, int) {
  // A nonzero replacesId is reused as the id; otherwise ids count up from 1.
  const uint id = replacesId != 0 ? replacesId : ++lastId_;
  shown.push_back({app, replacesId, summary, body, id});
  return id;
}

}  // namespace oq::host::test
