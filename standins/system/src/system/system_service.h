#pragma once
// The system service's calls, for the installed host only. Each call carries "reply":N, and each
// answer the same "reply" with a "value":
//   {"call":"load"}                          -> CONFIGURATION ({"enabled":…,"vendorConfiguration":{…}})
//   {"call":"status"}                        -> STATUS
//   {"call":"save","configuration":{…}}      -> true, or false with "error":"…"
//   {"call":"setEnabled","enabled":B}        -> the same; only "enabled" changes. A configuration made
//            now takes the caller's rules from "rules":RULES when given
//   {"call":"setRules","rules":RULES}        -> the same, with "stored":B (false while no
//            configuration exists); only the caller's rules change
//   {"call":"activate","update":B}           -> "awaitingApproval" while the caller's user is not
//            approved (the call stays open: a second answer with the same "reply" follows once an
//            administrator approves), then "completed", "needsReboot", or "failed" with "error".
//            With "update" true a running filter whose program was replaced is restarted first.
// RULES  = {"blockedRows":["…"],"allowedRows":["…"],"askNew":B}: the rules are each user's own (see
//          ConfigurationStore). CONFIGURATION is the caller's view: its rule keys are the rules
//          that judge the caller's processes, and a save changes the caller's rules only.
// STATUS = {"state":S,"detail":"…","approved":B}: S is "notInstalled" (no configuration yet),
//          "disabled", "filtering", "needsReboot" or "error" (the filter keeps failing; the detail
//          says why); "approved" tells whether the caller's user is approved.
// To every connection after each change of the configuration, of its approvals (also when made
// elsewhere: an approval, an administrator's edit) or of the filter's state:
//   {"call":"changed","configuration":CONFIGURATION,"status":STATUS}
// To a process refused because it runs another program than the installed host, before its
// connection is closed: {"call":"refused","notInApplications":true,"host":"PATH of the installed host"}.
// Anyone who runs the host may load and ask the status; every other call is taken only from a peer
// that still runs the host (else the connection ends) and, but for activate, only when its user
// approved the filter (else it is refused). Refusals are logged a few a minute for each user, as is
// everything else a user's calls make it say, and a connection is closed once it has been refused
// kRefusalsBeforeClose times (that refusal is still answered).

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "link/server.h"
#include "log/log.h"
#include "log/user_lines.h"
#include "system/configuration_store.h"
#include "system/filter_runner.h"

namespace oq::system {

struct SystemServiceOptions {
  // The installed host, named to a process that runs another program.
  std::filesystem::path hostExecutable;
  // Where the kernel's modules are kept, one folder per kernel release.
  std::filesystem::path modulesFolder = "/lib/modules";
};

class SystemService : public link::LinkHandler {
 public:
  using Options = SystemServiceOptions;
  // A connection whose changes were refused this often is closed.
  static constexpr int kRefusalsBeforeClose = 10;
  // Refusals logged for one user in a minute; the rest are counted in one line after it (see UserLines).
  static constexpr int kRefusalsLoggedPerMinute = 3;

  SystemService(ConfigurationStore& store, FilterRunner& runner, Options options = {});

  // Starts or stops the filter as the stored configuration says.
  void applyStored();
  // Looks for changes made elsewhere (the configuration file, the filter's state) and tells every
  // connection of them. Called now and then from the service's main loop.
  void poll();

  std::optional<std::string> refusalNotice(const link::PeerRefusal& refusal) override;
  void connectionAccepted(const std::shared_ptr<link::LinkConnection>& connection) override;
  bool handle(const std::shared_ptr<link::LinkConnection>& connection, const std::string& frame,
              std::string& why) override;
  void connectionEnded(const std::shared_ptr<link::LinkConnection>& connection) override;

 private:
  struct Activation {
    uint64_t reply = 0;
    bool update = false;
  };
  // The file's identity and age, to notice that it was written.
  struct FileMark {
    dev_t device = 0;
    ino_t inode = 0;
    int64_t modified = 0;
    off_t size = -1;
    bool operator==(const FileMark&) const = default;
  };

  nlohmann::json status(uid_t user, const ConfigurationStore::Stored& stored);
  // Whether the connection's user may change the configuration; when not, the refusal is logged
  // (within the user's allowance) and counted, and `keep` turns false once the connection has been
  // refused too often.
  bool mayChange(const std::shared_ptr<link::LinkConnection>& connection, std::string* error, bool& keep);
  nlohmann::json change(const nlohmann::json& message, const link::LinkConnection& connection, bool& changed);
  // The final outcome of an activation by an approved user.
  nlohmann::json activated(const Activation& activation);
  // Tells every connection, finishes what approvals allow and starts or stops the filter. Locked.
  // `changer` made the change (root for changes made elsewhere).
  void changedLocked(bool fileChanged, uid_t changer);
  FileMark markOfFile() const;

  Log log_{"com.corvane.ostrelquillan", "system"};
  ConfigurationStore& store_;
  FilterRunner& runner_;
  Options options_;
  // Guards all below: calls arrive on the server's thread, poll runs on the main thread.
  std::mutex mutex_;
  std::vector<std::shared_ptr<link::LinkConnection>> connections_;
  std::map<std::shared_ptr<link::LinkConnection>, Activation> waiting_;  // activations awaiting approval
  std::map<std::shared_ptr<link::LinkConnection>, int> refusals_;  // refused changes a connection
  // What users' calls make it say: refusals, and everything else.
  UserLines refusalLines_{log_, kRefusalsLoggedPerMinute};
  UserLines userLines_{log_};
  FileMark lastMark_;
  std::optional<int> lastFailure_;
};

}  // namespace oq::system
