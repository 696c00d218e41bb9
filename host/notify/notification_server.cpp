/*
 * Talks to the desktop's notification server over D-Bus, at the standard freedesktop name, path
 * and interface. call() builds each method call and passes the asynchronous reply, bounded by
 * timeoutMs_, to whenAnswered with this object as context. ask() first checks that the server
 * answers GetServerInformation, and only then asks for its capabilities to learn whether bodies
 * may carry markup. notify() sends a single notification and reports either its id or an error
 * text.
 */
#include "notify/notification_server.h"

#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

#include "dbus_reply.h"

namespace oq::host {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

}  // namespace

DBusNotificationServer::DBusNotificationServer(const QDBusConnection& bus, int timeoutMs, QObject* parent)
    : QObject(parent), bus_(bus), timeoutMs_(timeoutMs) {}

void DBusNotificationServer::call(const QString& method, const QVariantList& arguments,
                                  std::function<void(const QDBusMessage&)> done) {
  QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
  message.setArguments(arguments);
  whenAnswered(bus_.asyncCall(message, timeoutMs_), this, std::move(done));
}

void DBusNotificationServer::ask(std::function<void(Presence)> done) {
  call(QStringLiteral("GetServerInformation"), {}, [this, done = std::move(done)](const QDBusMessage& info) {
    // Anything but a reply, whether an error or a timeout, means no server; done gets a
    // default-constructed Presence and capabilities are not asked.
    if (info.type() != QDBusMessage::ReplyMessage) {
      done({});
      return;
    }
    call(QStringLiteral("GetCapabilities"), {}, [done](const QDBusMessage& capabilities) {
      // A server that will not say what it reads gets escaped bodies: an entity shown as text is
      // better than a process name read as markup.
      bool markup = true;
      if (capabilities.type() == QDBusMessage::ReplyMessage && !capabilities.arguments().isEmpty()) {
        // Markup is allowed only when the first reply argument, a string list, names body-markup.
        markup = capabilities.arguments().constFirst().toStringList().contains(QStringLiteral("body-markup"));
      }
      done({true, markup});
    });
  });
}

void DBusNotificationServer::notify(const QString& summary, const QString& body, uint replaces,
                                    std::function<void(uint id, const QString& error)> done) {
  // Notify's arguments in the specification's order: application name, the id to replace (0 makes
  // a new one), no icon, summary, body, no actions, no hints, and -1 so the server picks the
  // expiry.
  const QVariantList arguments{QStringLiteral("Ostrel Quillan"), replaces, QString(), summary, body,
                               QStringList(), QVariantMap(), -1};
  call(QStringLiteral("Notify"), arguments, [done = std::move(done)](const QDBusMessage& reply) {
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
      done(reply.arguments().constFirst().toUInt(), {});
    } else {
      // On failure the id is 0; the error text is the server's message, or the error name when the
      // message is empty.
      done(0, reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage());
    }
  });
}

}  // namespace oq::host
