/*
 * Serves the hosts' connections to the system service. Each frame is checked for a known call with
 * its arguments. Reads (load, status) are answered for any user, but changes only for approved
 * users whose peer still runs the host, and activation requests from unapproved users wait in
 * waiting_ until an approval appears. Every change goes through changedLocked: those made here,
 * and those poll finds in the file's mark or the runner's failure. changedLocked answers waiting
 * requests, sends each connection its own view and status, and switches the runner. mutex_ guards
 * the connections, waiting requests and refusal counts.
 */
#include "system/system_service.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>

#include "json/bounded_json.h"
#include "system/filter_exit.h"

namespace oq::system {

namespace {

using Json = nlohmann::json;

constexpr const char* kRestartText = "The filter is installed and starts after a restart.";

std::string failureText(int status) {
  // Only the no-kernel-support status gets its own text; every other status is reported with its
  // number and where to look.
  if (status == kFilterNoKernelSupport) {
    return "the kernel cannot pass packets to the filter: its netfilter queue, connection tracking or iptables "
           "support is missing";
  }
  return "the filter keeps stopping (status " + std::to_string(status) +
         "); journalctl -u ostrelquillan-system tells why";
}

// Whether the running kernel's modules were removed (a kernel update): what the filter needs of
// them loads only after a restart.
bool kernelModulesGone(const std::filesystem::path& modules) {
  utsname name{};
  // A failing uname, or no modules folder at all, gives false, so the failure shows as an error
  // rather than as a request to restart.
  if (::uname(&name) != 0) return false;
  std::error_code ignored;
  return std::filesystem::is_directory(modules, ignored) &&
         !std::filesystem::is_directory(modules / name.release, ignored);
}

}  // namespace

SystemService::SystemService(ConfigurationStore& store, FilterRunner& runner, Options options)
    : store_(store), runner_(runner), options_(std::move(options)), lastMark_(markOfFile()) {}

// load() gives the defaults when nothing is stored, so "enabled" is a bool here.
void SystemService::applyStored() { runner_.apply(store_.load()["enabled"].get<bool>()); }

std::optional<std::string> SystemService::refusalNotice(const link::PeerRefusal& refusal) {
  // A notice is made only for a peer that is another program, and only when the service knows
  // which host it trusts.
  if (!refusal.otherProgram || options_.hostExecutable.empty()) return std::nullopt;
  return Json{{"call", "refused"}, {"notInApplications", true}, {"host", options_.hostExecutable.string()}}.dump();
}

void SystemService::connectionAccepted(const std::shared_ptr<link::LinkConnection>& connection) {
  std::lock_guard lock(mutex_);
  connections_.push_back(connection);
}

void SystemService::connectionEnded(const std::shared_ptr<link::LinkConnection>& connection) {
  std::lock_guard lock(mutex_);
  // Dropping the connection's waiting activation and refusal count here keeps neither map holding
  // ended connections.
  std::erase(connections_, connection);
  waiting_.erase(connection);
  refusals_.erase(connection);
}

Json SystemService::status(uid_t user, const ConfigurationStore::Stored& stored) {
  // Judged from the `stored` passed in rather than a new read, so a broadcast gives each user a
  // status that matches the configuration sent with it.
  const bool approved = user == 0 || stored.approvedUsers.count(user) > 0;
  std::string state = "filtering";
  std::string detail;
  // The first matching state wins: no configuration, then disabled, then a failure of the runner.
  // A failing enabled filter is needsReboot only for missing kernel support while the running
  // kernel's modules are gone.
  if (!stored.configuration) {
    state = "notInstalled";
  } else if (!(*stored.configuration)["enabled"].get<bool>()) {
    state = "disabled";
  } else if (auto failure = runner_.failure()) {
    const bool restart = *failure == kFilterNoKernelSupport && kernelModulesGone(options_.modulesFolder);
    state = restart ? "needsReboot" : "error";
    detail = restart ? kRestartText : failureText(*failure);
  }
  return Json{{"state", state}, {"detail", detail}, {"approved", approved}};
}

bool SystemService::mayChange(const std::shared_ptr<link::LinkConnection>& connection, std::string* error,
                              bool& keep) {
  const uid_t user = connection->user();
  if (store_.approves(user)) return true;
  const std::string why = "user " + std::to_string(user) + " has not approved the filter";
  if (error != nullptr) *error = why;
  // A peer that goes on sending refused changes could otherwise fill the journal (and have its
  // rate limit hide the service's own lines).
  refusalLines_.error(user, "refused a change from process " + std::to_string(connection->peer().pid()) + ": " + why);
  // Counted per connection: the kRefusalsBeforeClose-th refusal sets keep to false, and the count
  // is dropped when the connection ends.
  keep = ++refusals_[connection] < kRefusalsBeforeClose;
  return false;
}

Json SystemService::activated(const Activation& activation) {
  // Checked first, because no activation can succeed without an executable filter program.
  if (::access(runner_.program().c_str(), X_OK) != 0) {
    return Json{{"value", "failed"}, {"error", "the filter program " + runner_.program() + " is missing"}};
  }
  if (activation.update) runner_.restartIfReplaced();
  // Judged as root from a fresh read of the file, so the outcome does not depend on the asking
  // user's approval.
  const bool restart = status(0, store_.read())["state"] == "needsReboot";
  return Json{{"value", restart ? "needsReboot" : "completed"}};
}

bool SystemService::handle(const std::shared_ptr<link::LinkConnection>& connection, const std::string& frame,
                           std::string& why) {
  auto parsed = json::parseBounded(frame);
  if (!parsed || !parsed->is_object()) return false;
  const Json& message = *parsed;
  auto call = message.find("call");
  auto reply = message.find("reply");
  // A frame without a string call and an unsigned reply id cannot be answered, so it is refused
  // outright.
  if (call == message.end() || !call->is_string() || reply == message.end() || !reply->is_number_unsigned()) {
    return false;
  }
  const std::string name = call->get<std::string>();
  // Pointers into `message`, which lives until handle returns; null for an absent argument.
  auto argument = [&](const char* key) { return message.find(key) != message.end() ? &message[key] : nullptr; };
  const Json* update = argument("update");
  const Json* enabled = argument("enabled");
  const Json* rules = argument("rules");
  // Only the argument types read below are checked here; the store checks save's configuration and
  // the rules of setRules and setEnabled.
  const bool known = name == "load" || name == "status" || (name == "save" && argument("configuration")) ||
                     (name == "activate" && (!update || update->is_boolean())) ||
                     (name == "setEnabled" && enabled && enabled->is_boolean()) || (name == "setRules" && rules);
  if (!known) return false;

  std::lock_guard lock(mutex_);
  Json answer = {{"reply", *reply}};
  bool changed = false;
  if (name == "load") {
    answer["value"] = store_.load(connection->user());
  } else if (name == "status") {
    answer["value"] = status(connection->user(), store_.read());
  } else {
    // Every call that changes something or starts the filter also needs the peer to still run the
    // host; `why` then says why not.
    if (!connection->peer().stillRunsHost(&why)) return false;
    if (name == "activate") {
      const Activation activation{reply->get<uint64_t>(), update != nullptr && update->get<bool>()};
      if (store_.approves(connection->user())) {
        answer.update(activated(activation));
      } else {
        // One waiting request a connection: an earlier one gives way.
        if (auto earlier = waiting_.find(connection); earlier != waiting_.end()) {
          connection->send(Json{{"reply", earlier->second.reply},
                                {"value", "failed"},
                                {"error", "a later activation request took its place"}}
                               .dump());
        }
        // The request is answered with awaitingApproval now; its final answer comes from
        // changedLocked once the user is approved.
        waiting_[connection] = activation;
        answer["value"] = "awaitingApproval";
        userLines_.info(connection->user(), "user " + std::to_string(connection->user()) +
                                                " asked for the filter; it waits until an administrator approves that user");
      }
    } else {
      std::string error;
      bool stored = true;
      bool keep = true;
      const uid_t user = connection->user();
      // The store is reached only when mayChange allows it, so a refused change never touches the
      // file.
      changed = mayChange(connection, &error, keep) &&
                (name == "save"         ? store_.save(user, message["configuration"], &error)
                 : name == "setEnabled" ? store_.setEnabled(enabled->get<bool>(), user, rules, &error)
                                        : store_.setRules(user, *rules, &stored, &error));
      answer["value"] = changed;
      if (!changed) answer["error"] = error;
      if (name == "setRules" && changed) answer["stored"] = stored;
      // A setRules made before any configuration exists wrote nothing, so nothing is broadcast for
      // it.
      changed = changed && stored;
      if (!keep) {
        // The last refusal is answered too; nothing more is read from the connection.
        connection->send(answer.dump());
        connection->invalidate("closed after " + std::to_string(kRefusalsBeforeClose) + " refused changes");
        return true;
      }
    }
  }
  connection->send(answer.dump());
  // Sent after the answer, so the caller gets its reply before the "changed" notice.
  if (changed) changedLocked(true, connection->user());
  return true;
}

void SystemService::poll() {
  std::lock_guard lock(mutex_);
  // Another process's write to the file is found through its mark. A new failure, or a recovery,
  // is found by comparing with the last failure seen.
  const bool fileChanged = markOfFile() != lastMark_;
  if (fileChanged || runner_.failure() != lastFailure_) changedLocked(fileChanged, 0);
}

void SystemService::changedLocked(bool fileChanged, uid_t changer) {
  // Marked before it is read: a write in between is read now and noticed again at the next poll.
  lastMark_ = markOfFile();
  lastFailure_ = runner_.failure();
  const auto stored = store_.read();
  // With no configuration yet, the defaults are broadcast, so "enabled" reads as false.
  const Json configuration = stored.configuration ? *stored.configuration : store_.load();
  const bool enabled = configuration["enabled"].get<bool>();
  if (fileChanged) {
    userLines_.info(changer, std::string("configuration changed; filter ") + (enabled ? "enabled" : "disabled"));
  }
  // The answers to requests that waited for an approval go first.
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    const uid_t user = it->first->user();
    // Requests from root and from approved users are answered now; the others keep waiting.
    if (user != 0 && stored.approvedUsers.count(user) == 0) {
      ++it;
      continue;
    }
    Json answer = activated(it->second);
    answer["reply"] = it->second.reply;
    it->first->send(answer.dump());
    it = waiting_.erase(it);
  }
  for (const auto& each : connections_) {
    each->send(Json{{"call", "changed"},
                    {"configuration", ConfigurationStore::viewFor(configuration, each->user())},
                    {"status", status(each->user(), stored)}}
                   .dump());
  }
  // Only a change of the file switches the runner; a change of failure alone is just broadcast.
  if (fileChanged) runner_.apply(enabled);
}

SystemService::FileMark SystemService::markOfFile() const {
  struct stat info {};
  // lstat marks a link in place of the file by the link itself. A missing file gives the empty
  // mark.
  if (::lstat(store_.file().c_str(), &info) != 0) return {};
  return {info.st_dev, info.st_ino, int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec, info.st_size};
}

}  // namespace oq::system
