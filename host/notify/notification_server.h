#pragma once
// The desktop's notification server, as the host uses it: whether one answers, and showing a
// notice. The freedesktop server on the session bus below; tests put their own in its place.

#include <functional>

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace oq::host {

class NotificationServer {
 public:
  virtual ~NotificationServer() = default;

  struct Presence {
    bool present = false;
    bool bodyMarkup = false;  // the server reads markup in bodies, so plain text must be escaped
  };
  // Whether a server answers; done runs on the event loop, within the time-out.
  virtual void ask(std::function<void(Presence)> done) = 0;

  // Shows a notice, in place of the server's notice `replaces` when that is not 0. done gets the
  // server's id for the notice, or 0 and the error's text.
  virtual void notify(const QString& summary, const QString& body, uint replaces,
                      std::function<void(uint id, const QString& error)> done) = 0;
};

// org.freedesktop.Notifications: the question is GetServerInformation, then GetCapabilities for
// "body-markup"; a notice is Notify, with no actions and no expiry of its own.
class DBusNotificationServer : public QObject, public NotificationServer {
  Q_OBJECT

 public:
  explicit DBusNotificationServer(const QDBusConnection& bus = QDBusConnection::sessionBus(), int timeoutMs = 5000,
                                  QObject* parent = nullptr);

  void ask(std::function<void(Presence)> done) override;
  void notify(const QString& summary, const QString& body, uint replaces,
              std::function<void(uint id, const QString& error)> done) override;

 private:
  void call(const QString& method, const QVariantList& arguments, std::function<void(const QDBusMessage&)> done);

  QDBusConnection bus_;
  int timeoutMs_;
};

}  // namespace oq::host
