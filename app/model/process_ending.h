#pragma once
// Planning the end of an application's processes: which of the process ids last seen for a row
// really run that row's program, which of them App signals itself, which need an administrator
// and which are system processes it refuses to touch. Plain rules over facts the platform reads
// from the system (tests make them up).

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace oq::proc {
class ProcessHandle;
}

namespace oq {

// A root-owned process that needs an administrator, with its system service when it is one's main
// process.
struct AdminEnd {
  int pid = 0;
  std::string path;
  std::optional<std::string> label;  // the systemd unit's name
  bool operator==(const AdminEnd&) const = default;
};

enum class AdminOutcome { ended = 0, cancelled = 1, failed = 2 };

struct EndPlan {
  std::vector<AdminEnd> admin;
  std::set<int> refused;  // system processes, left alone
  std::set<int> direct;   // signalled by App itself
  // Handles on the direct processes, taken while the plan was made: a signal reaches the process
  // that was checked, never one that was given its id later. A process without one is not
  // signalled.
  std::map<int, std::shared_ptr<const proc::ProcessHandle>> handles;

  bool isEmpty() const { return admin.empty() && refused.empty() && direct.empty(); }
};

// A system service that owns a process: its unit and the file the unit was loaded from.
struct SystemJob {
  std::string unit;
  std::string unitFile;
  bool operator==(const SystemJob&) const = default;
};
using SystemJobs = std::map<int, SystemJob>;  // main pid -> service

// What planning needs to know about processes. The platform reads it from the system; a missing
// answer is absent, -1 or empty.
struct ProcessFacts {
  std::function<std::optional<std::string>(int pid)> pathOf;
  std::function<long(int pid)> uidOf;
  // The process an application's helper acts for; -1 when there is none (always so on Linux).
  std::function<int(int pid)> responsiblePid;
  // Read at most once per plan, and only when a root-owned process is planned.
  std::function<SystemJobs()> systemJobs;
};

// Executables of the operating system, except what the administrator put under /usr/local/.
inline constexpr std::string_view kLocalPrefix = "/usr/local/";
inline constexpr std::string_view kSystemPathPrefixes[] = {"/usr/", "/bin/", "/sbin/", "/lib/", "/lib32/",
                                                           "/lib64/", "/libx32/"};
// Where the distribution's packages put their unit files (the second through the /lib link).
inline constexpr std::string_view kDistributionUnitFolders[] = {"/usr/lib/systemd/", "/lib/systemd/"};

// The file name, then the name of the first ".app" folder on the way (without ".app").
std::vector<std::string> namesFromPath(std::string_view path);

// Whether the program at `path` shows under `row`: one of its names (as the nettop tool prints
// names) gives the row, or the file name cut to the kernel's 15 bytes of a command name does.
bool isRow(std::string_view row, const std::optional<std::string>& path);

// The processes to signal for a row, in the order of `pids`, each once: never pid 1 or less, never
// App's own, only those running the row's program; an application's helper is replaced by the
// application that it acts for.
std::vector<int> endTargets(const std::vector<int>& pids, std::string_view row, int ownPid, const ProcessFacts& facts);

// Sorts the targets into direct, administrator and refused. A root-owned process is refused when
// the distribution's service runs it or its executable lies in the system's folders, whoever App
// runs as; when App is root, what would need an administrator is signalled directly.
EndPlan planEnd(const std::vector<int>& targets, long ownUid, const ProcessFacts& facts);

// Whether the unit's file was installed by the distribution.
bool isDistributionUnit(const SystemJob& job);

// The services with a running main process, from the blocks of "Key=Value" lines that
// "systemctl show --property=Id,MainPID,FragmentPath" prints (blocks end at an empty line).
SystemJobs systemdJobs(std::string_view text);

}  // namespace oq
