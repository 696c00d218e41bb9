/*
 * Plays logind and a desktop notification server on a test's own D-Bus connection. Each fake
 * exports its slots as D-Bus methods at the usual object path and claims the matching service
 * name. registered() is true only when both steps succeed. FakeLogind records the last Inhibit
 * request and hands back the write end of a pipe, keeping the read end so that lockReleased can
 * tell when every copy of that end is closed. FakeNotificationServer answers with the capabilities
 * it was built with and fixed server details, and appends each Notify to shown.
 */
#include "bus_fakes.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDBusMessage>

namespace oq::host::test {

FakeLogind::FakeLogind(QDBusConnection bus) : bus_(std::move(bus)) {
  // The && short-circuits, so if the object path cannot be registered, the service name is never
  // claimed.
  registered_ = bus_.registerObject(QStringLiteral("/org/freedesktop/login1"), this, QDBusConnection::ExportAllSlots) &&
                bus_.registerService(QStringLiteral("org.freedesktop.login1"));
}

FakeLogind::~FakeLogind() {
  bus_.unregisterObject(QStringLiteral("/org/freedesktop/login1"));
  // A value of -1 means no Inhibit call succeeded, so there is no read end to close.
  if (lockEnd_ >= 0) ::close(lockEnd_);
}

QDBusUnixFileDescriptor FakeLogind::Inhibit(const QString& what, const QString& who, const QString& why,
                                            const QString& mode) {
  inhibited_ = {what, who, why, mode};
  int ends[2];
  // On failure the caller gets an invalid descriptor and lockEnd_ keeps its earlier value.
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return {};
  lockEnd_ = ends[0];
  QDBusUnixFileDescriptor lock(ends[1]);  // holds its own copy
  ::close(ends[1]);
  return lock;
}

bool FakeLogind::lockReleased() {
  if (lockEnd_ < 0) return false;
  char byte = 0;
  // The read end is non-blocking. While any write end is still open and nothing has been written,
  // read fails with EAGAIN and this returns false. Once every write end is closed, read returns 0
  // for end of file and this returns true.
  return ::read(lockEnd_, &byte, 1) == 0;
}

void FakeLogind::announceShutdown(bool starting) {
  QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                   QStringLiteral("org.freedesktop.login1.Manager"),
                                                   QStringLiteral("PrepareForShutdown"));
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

// QtDBus sends non-const reference parameters as extra output arguments after the return value, so
// a caller gets four strings.
QString FakeNotificationServer::GetServerInformation(QString& vendor, QString& version, QString& specVersion) {
  vendor = QStringLiteral("test");
  version = QStringLiteral("1");
  specVersion = QStringLiteral("1.2");
  return QStringLiteral("fake-notifications");
}

uint FakeNotificationServer::Notify(const QString& app, uint replacesId, const QString&, const QString& summary,
                                    const QString& body, const QStringList&, const QVariantMap&, int) {
  // A replacesId of 0 takes the next counter value. Calls with 0, 0 and then 1 get ids 1, 2 and 1,
  // and the third call leaves the counter at 2.
  const uint id = replacesId != 0 ? replacesId : ++lastId_;
  shown.push_back({app, replacesId, summary, body, id});
  return id;
}

}  // namespace oq::host::test
