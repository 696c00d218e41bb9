/*
 * Wraps the service's socket client as a ServiceLink that the Qt event loop drives. A
 * QSocketNotifier on the client's descriptor calls readAvailable whenever data arrives. The
 * client's change, refusal and end callbacks are forwarded to onChanged, onRefused and onEnded,
 * each only if it is set. The four requests go straight to the client, and each returns whatever
 * the client returns.
 */
#include "filter/service_link.h"

#include <QSocketNotifier>

namespace oq::host {

ServiceOpener SocketServiceLink::opener(std::filesystem::path socket, uid_t serverUser) {
  // Each call of the opener connects anew with the captured path and server user; when the
  // connection fails it returns null and leaves the client's reason in error.
  return [socket = std::move(socket), serverUser](std::string* error) -> std::unique_ptr<ServiceLink> {
    std::unique_ptr<system::SystemClient> client = system::SystemClient::connect(socket, error, serverUser);
    if (!client) return nullptr;
    return std::make_unique<SocketServiceLink>(std::move(client));
  };
}

SocketServiceLink::SocketServiceLink(std::unique_ptr<system::SystemClient> client)
    : client_(std::move(client)), notifier_(new QSocketNotifier(client_->fd(), QSocketNotifier::Read, this)) {
  client_->onChanged = [this](const nlohmann::json&) {
    if (onChanged) onChanged();
  };
  client_->onNotInApplications = [this](const std::string& installedHost) {
    if (onRefused) onRefused(installedHost);
  };
  // The notifier is switched off before onEnded runs, so an ended client's descriptor no longer
  // wakes the read below.
  client_->onEnded = [this] {
    notifier_->setEnabled(false);
    if (onEnded) onEnded();
  };
  connect(notifier_, &QSocketNotifier::activated, this, [this] {
    // Reads only while the client still counts itself connected, since an event can arrive after
    // the link has ended.
    if (client_->connected()) client_->readAvailable();
  });
}

// The notifier is deleted in the body, so it goes before the member client_ is destroyed.
SocketServiceLink::~SocketServiceLink() { delete notifier_; }

bool SocketServiceLink::status(std::function<void(const system::SystemStatus&)> reply) {
  return client_->status(std::move(reply));
}

bool SocketServiceLink::activate(bool update,
                                 std::function<void(system::ActivationOutcome, const std::string&)> outcome) {
  return client_->activate(update, std::move(outcome));
}

bool SocketServiceLink::setEnabled(bool enabled, const system::FilterRules& rulesIfMade, Done done) {
  return client_->setEnabled(enabled, &rulesIfMade, std::move(done));
}

bool SocketServiceLink::setRules(const system::FilterRules& rules,
                                 std::function<void(bool, bool, const std::string&)> done) {
  return client_->setRules(rules, std::move(done));
}

}  // namespace oq::host
