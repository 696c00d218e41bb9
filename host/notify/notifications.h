#pragma once
// The host end of the channel "ostrelquillan/notify": each "show" from App becomes a desktop
// notice. Before a batch of notices is shown the host asks whether a notification server is there;
// notices that arrive while that question is open wait for its answer, and are shown in order when
// a server answered, or dropped with a log line each when none did. A notice with the id of one
// shown before replaces it.

#include <map>
#include <vector>

#include <QObject>
#include <QString>

#include "channel/method_channel.h"
#include "notify/notification_server.h"

namespace oq::host {

struct Notice {
  QString id;
  QString title;
  QString body;
};

// The body as plain text for a server that reads markup: &, < and > become entities.
QString plainBody(const QString& body, bool serverReadsMarkup);

class Notifications : public QObject {
  Q_OBJECT

 public:
  explicit Notifications(NotificationServer& server, ChannelHub& hub = ChannelHub::instance(), QObject* parent = nullptr);
  ~Notifications() override;

  // Queues the notice and asks about the server when no question is open.
  void post(Notice notice);

  bool asking() const { return asking_; }
  size_t waiting() const { return waiting_.size(); }

 private:
  void ask();
  void add(const Notice& notice);
  void shown(const QString& id, uint serverId, const QString& error);

  MethodChannel channel_;
  NotificationServer& server_;
  std::vector<Notice> waiting_;
  bool asking_ = false;
  bool bodyMarkup_ = true;
  std::map<QString, uint> serverIds_;       // App's id -> the server's id of the notice shown last
  std::map<QString, Notice> behindInFlight_;  // the latest notice whose id is still on its way
};

}  // namespace oq::host
