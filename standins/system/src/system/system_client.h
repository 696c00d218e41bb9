#pragma once
// The host's end of the system service (see system_service.h for the calls): the filter's status,
// its activation, switching it on and off, its rules, and news of changes. Driven by the caller's
// event loop like the link client (watch fd(), call readAvailable()). Every reply callback runs
// from readAvailable; none runs once the connection has ended.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "link/client.h"

namespace oq::system {

// Where the installed service listens.
inline constexpr const char* kSystemSocket = "/run/ostrelquillan/system.sock";

// The filter as the service sees it, for the user who asks.
struct SystemStatus {
  std::string state;   // "notInstalled", "disabled", "filtering", "needsReboot" or "error"
  std::string detail;  // why, for "needsReboot" and "error"
  bool approved = false;  // the user may change the configuration and answer questions
  // Read leniently: a missing or wrongly typed field is empty or false.
  static SystemStatus from(const nlohmann::json& value);
};

// The blocking rules, as they go into the configuration's dictionary.
struct FilterRules {
  std::vector<std::string> blocked;
  std::vector<std::string> allowed;
  bool askNew = false;
  nlohmann::json toJson() const;
};

enum class ActivationOutcome { awaitingApproval, completed, needsReboot, failed };

class SystemClient {
 public:
  static std::unique_ptr<SystemClient> connect(const std::filesystem::path& socketPath, std::string* error,
                                               uid_t serverUid = 0);

  int fd() const { return socket_->fd(); }
  bool connected() const { return socket_->connected(); }

  // Each is false when the connection has ended.
  bool load(std::function<void(const nlohmann::json&)> reply);
  bool status(std::function<void(const SystemStatus&)> reply);
  // The reply carries the outcome and, on failure, the service's reason.
  bool save(const nlohmann::json& configuration, std::function<void(bool, const std::string&)> reply);
  // Switches the filter on or off. Without a configuration one is made, with `rulesIfMade` (when
  // given) in its dictionary.
  bool setEnabled(bool enabled, const FilterRules* rulesIfMade, std::function<void(bool, const std::string&)> reply);
  // Writes the rules; `stored` is false while no configuration exists (nothing was written).
  bool setRules(const FilterRules& rules, std::function<void(bool ok, bool stored, const std::string&)> reply);
  // Asks for the filter (with `update`, also for a running filter to be brought up to the installed
  // program). `outcome` runs with awaitingApproval while an administrator has not approved the
  // user, and then once more with the final outcome; `error` says why for failed.
  bool activate(bool update, std::function<void(ActivationOutcome, const std::string& error)> outcome);
  bool readAvailable();

  // After every change of the configuration or of the filter's state.
  std::function<void(const nlohmann::json&)> onChanged;
  std::function<void(const SystemStatus&)> onStatus;
  // The service refused this program: it trusts only `installedHost`. The connection then ends.
  std::function<void(const std::string& installedHost)> onNotInApplications;
  std::function<void()> onEnded;

 private:
  // A reply handler returns whether the call is answered for good.
  using Handler = std::function<bool(const nlohmann::json&)>;
  explicit SystemClient(std::unique_ptr<link::FramedClient> socket);
  bool call(nlohmann::json message, Handler reply);
  bool dispatch(const std::string& frame);
  bool dispatchCall(const nlohmann::json& message);

  std::unique_ptr<link::FramedClient> socket_;
  uint64_t nextId_ = 1;
  std::map<uint64_t, Handler> replies_;
};

}  // namespace oq::system
