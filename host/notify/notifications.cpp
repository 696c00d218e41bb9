/*
 * Turns each "show" call on the notify channel into a desktop notice through a NotificationServer.
 * post queues notices and keeps at most one presence question open; its answer flushes the whole
 * queue into add or into the log. add and shown together track, per App id, the server's id of the
 * last notice, so a later notice with that id replaces it.
 */
#include "notify/notifications.h"

#include <QPointer>
#include <QUuid>

#include "channel_args.h"
#include "console.h"
#include "platform/channel_names.h"

namespace oq::host {

// Escapes only for a server that reads markup: "a<b" becomes "a&lt;b" there and stays as it is
// otherwise.
QString plainBody(const QString& body, bool serverReadsMarkup) {
  return serverReadsMarkup ? body.toHtmlEscaped() : body;
}

Notifications::Notifications(NotificationServer& server, ChannelHub& hub, QObject* parent)
    : QObject(parent), channel_(std::string(kNotifyChannel), ChannelSide::host, hub), server_(server) {
  // The QPointer lets a call that arrives after destruction get notImplemented instead of touching
  // a freed object.
  channel_.setMethodCallHandler([self = QPointer<Notifications>(this)](const MethodCall& call, MethodResult result) {
    if (!self || call.method != "show") {
      result.notImplemented();
      return;
    }
    const ChannelValue arguments = argumentMap(call.arguments);
    Notice notice;
    // Without an id of its own a notice replaces no other.
    notice.id = stringAt(arguments, "id").value_or(QUuid::createUuid().toString(QUuid::WithoutBraces));
    notice.title = stringOr(arguments, "title");
    notice.body = stringOr(arguments, "body");
    self->post(std::move(notice));
    result.success();
  });
}

Notifications::~Notifications() { channel_.setMethodCallHandler({}); }

void Notifications::post(Notice notice) {
  waiting_.push_back(std::move(notice));
  // A notice posted while a question is open joins the batch that its answer will flush.
  if (asking_) return;
  ask();
}

void Notifications::ask() {
  asking_ = true;
  server_.ask([self = QPointer<Notifications>(this)](NotificationServer::Presence presence) {
    if (!self) return;
    std::vector<Notice> batch;
    // The queue is emptied and asking_ cleared before the loop, so a notice posted after this
    // starts a fresh question.
    batch.swap(self->waiting_);
    self->asking_ = false;
    // An absent server leaves the last known markup setting as it was.
    if (presence.present) self->bodyMarkup_ = presence.bodyMarkup;
    for (const Notice& notice : batch) {
      if (presence.present) {
        self->add(notice);
      } else {
        notifyLog().info("notification dropped, no notification server: " + notice.title.toStdString());
      }
    }
  });
}

void Notifications::add(const Notice& notice) {
  const auto known = serverIds_.find(notice.id);
  if (known != serverIds_.end() && known->second == 0) {
    // The notice it replaces is still on its way to the server: this one follows once its id is known.
    behindInFlight_[notice.id] = notice;
    return;
  }
  // A known id replaces the server's notice: id "a" shown as server id 7 sends replaces=7.
  const uint replaces = known == serverIds_.end() ? 0 : known->second;
  // 0 marks the id as in flight until shown stores the server's id.
  serverIds_[notice.id] = 0;
  notifyLog().info("notification: " + notice.title.toStdString());
  server_.notify(notice.title, plainBody(notice.body, bodyMarkup_), replaces,
                 [self = QPointer<Notifications>(this), id = notice.id](uint serverId, const QString& error) {
                   if (self) self->shown(id, serverId, error);
                 });
}

void Notifications::shown(const QString& id, uint serverId, const QString& error) {
  if (serverId == 0) {
    notifyLog().error("notification not shown: " + error.toStdString());
    // A failed notice forgets the id, so a held-back follower goes out as a new notice with
    // replaces 0.
    serverIds_.erase(id);
  } else {
    serverIds_[id] = serverId;
  }
  // Only the latest held notice is kept, so of several queued behind one in flight only the last
  // reaches the server.
  const auto next = behindInFlight_.find(id);
  if (next == behindInFlight_.end()) return;
  const Notice notice = next->second;
  behindInFlight_.erase(next);
  add(notice);
}

}  // namespace oq::host
