#pragma once
// What the host's filter control asks of the system service, which keeps the filter configuration
// and activates the filter: the status, activation, the switch and the rules, and news of changes.
// The real link is the service's client over its socket; tests give one of their own.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <QObject>

#include "system/system_client.h"

class QSocketNotifier;

namespace oq::host {

class ServiceLink {
 public:
  using Done = std::function<void(bool ok, const std::string& error)>;
  virtual ~ServiceLink() = default;

  // Each is false when the link has ended; a reply never comes once it has ended.
  virtual bool status(std::function<void(const system::SystemStatus&)> reply) = 0;
  virtual bool activate(bool update, std::function<void(system::ActivationOutcome, const std::string&)> outcome) = 0;
  virtual bool setEnabled(bool enabled, const system::FilterRules& rulesIfMade, Done done) = 0;
  virtual bool setRules(const system::FilterRules& rules, std::function<void(bool ok, bool stored, const std::string&)> done) = 0;

  // The configuration or the filter's state changed (also by someone else).
  std::function<void()> onChanged;
  // The service does not take this program: it trusts only `installedHost`. The link ends next.
  std::function<void(const std::string& installedHost)> onRefused;
  // The link ended; nothing more comes from it.
  std::function<void()> onEnded;
};

// Opens a link; absent (with `error` saying why) when the service cannot be reached.
using ServiceOpener = std::function<std::unique_ptr<ServiceLink>(std::string* error)>;

// The service's client over its socket, read from the Qt event loop.
class SocketServiceLink : public QObject, public ServiceLink {
  Q_OBJECT

 public:
  // The opener of the installed service (or of one at `socket`, run by `serverUser`).
  static ServiceOpener opener(std::filesystem::path socket = system::kSystemSocket, uid_t serverUser = 0);

  explicit SocketServiceLink(std::unique_ptr<system::SystemClient> client);
  ~SocketServiceLink() override;

  bool status(std::function<void(const system::SystemStatus&)> reply) override;
  bool activate(bool update, std::function<void(system::ActivationOutcome, const std::string&)> outcome) override;
  bool setEnabled(bool enabled, const system::FilterRules& rulesIfMade, Done done) override;
  bool setRules(const system::FilterRules& rules, std::function<void(bool, bool, const std::string&)> done) override;

 private:
  std::unique_ptr<system::SystemClient> client_;
  QSocketNotifier* notifier_;
};

}  // namespace oq::host
