/*
 * Decides which process ids to end for a table row and how. endTargets keeps the ids whose
 * executable matches the row, swapping a bundled helper for the application it acts for. planEnd
 * then splits those targets by owner, executable location and owning service into ones signalled
 * directly, ones left for an administrator, and refused ones. systemdJobs parses systemctl's
 * output into the service map that planEnd asks for.
 */
#include "model/process_ending.h"

#include <algorithm>
#include <charconv>

#include "model/traffic.h"
#include "proc/process_name.h"

namespace oq {
namespace {

// The kernel keeps 15 bytes of a command name; the nettop tool shows that when it cannot read a
// process's executable.
constexpr size_t kCommandNameBytes = 15;

bool startsWithAny(std::string_view text, const auto& prefixes) {
  return std::any_of(std::begin(prefixes), std::end(prefixes),
                     [&](std::string_view prefix) { return text.starts_with(prefix); });
}

// The row a name shows under, with the name written as the nettop tool writes it.
std::string rowOfName(std::string_view name) { return displayNameFor(proc::cleanProcessName(name)); }

// "x.app/" and what comes before it, for a path inside an application bundle.
std::optional<std::string_view> bundleOf(std::string_view path) {
  const size_t at = path.find(".app/");
  if (at == std::string_view::npos) return std::nullopt;
  // at + 5 keeps the trailing slash: "/A/Foo.app/Contents/MacOS/Foo" gives "/A/Foo.app/", so a
  // path under "/A/Foo.app2/" does not count as inside it.
  return path.substr(0, at + 5);
}

void addOnce(std::vector<int>& targets, int pid) {
  if (std::find(targets.begin(), targets.end(), pid) == targets.end()) targets.push_back(pid);
}

}  // namespace

std::vector<std::string> namesFromPath(std::string_view path) {
  std::vector<std::string_view> parts;
  // Runs until start passes the end so the last part is taken; empty parts from leading or doubled
  // slashes are skipped, so "/opt/Foo.app/bin/foo" yields {"foo", "Foo"}.
  for (size_t start = 0; start <= path.size();) {
    const size_t slash = std::min(path.find('/', start), path.size());
    if (slash > start) parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  if (parts.empty()) return {};
  std::vector<std::string> names = {std::string(parts.back())};
  const auto bundle = std::find_if(parts.begin(), parts.end(), [](std::string_view part) { return part.ends_with(".app"); });
  if (bundle != parts.end()) names.emplace_back(bundle->substr(0, bundle->size() - 4));
  return names;
}

bool isRow(std::string_view row, const std::optional<std::string>& path) {
  if (!path) return false;
  const std::vector<std::string> names = namesFromPath(*path);
  if (names.empty()) return false;
  for (const std::string& name : names) {
    if (rowOfName(name) == row) return true;
  }
  return rowOfName(std::string_view(names.front()).substr(0, kCommandNameBytes)) == row;
}

std::vector<int> endTargets(const std::vector<int>& pids, std::string_view row, int ownPid, const ProcessFacts& facts) {
  std::vector<int> targets;
  for (int pid : pids) {
    if (pid <= 1 || pid == ownPid) continue;
    const std::optional<std::string> path = facts.pathOf(pid);
    if (!isRow(row, path)) continue;
    int target = pid;
    // A missing responsiblePid function counts as no responsible process.
    const int responsible = facts.responsiblePid ? facts.responsiblePid(pid) : -1;
    if (responsible > 1 && responsible != pid) {
      const std::optional<std::string> responsiblePath = facts.pathOf(responsible);
      const auto bundle = responsiblePath ? bundleOf(*responsiblePath) : std::nullopt;
      // The helper is replaced only when it lies inside the responsible process's bundle, is not
      // that same executable, and the responsible process also matches the row.
      if (bundle && path->starts_with(*bundle) && *path != *responsiblePath && isRow(row, responsiblePath)) {
        target = responsible;
      }
    }
    // The responsible process may be App itself, so the ownPid check is repeated on the
    // replacement.
    if (target > 1 && target != ownPid) addOnce(targets, target);
  }
  return targets;
}

bool isDistributionUnit(const SystemJob& job) { return startsWithAny(job.unitFile, kDistributionUnitFolders); }

EndPlan planEnd(const std::vector<int>& targets, long ownUid, const ProcessFacts& facts) {
  EndPlan plan;
  std::optional<SystemJobs> jobs;
  for (int pid : targets) {
    // Any uid but 0, including -1 for an unknown owner, goes to direct.
    if (facts.uidOf(pid) != 0) {
      plan.direct.insert(pid);
      continue;
    }
    const std::optional<std::string> path = facts.pathOf(pid);
    if (!path) {
      plan.direct.insert(pid);
      continue;
    }
    // The service list is read here, on the first root-owned process with a known path, and reused
    // for the rest of the targets.
    if (!jobs) jobs = facts.systemJobs ? facts.systemJobs() : SystemJobs{};
    const auto job = jobs->find(pid);
    const bool local = path->starts_with(kLocalPrefix);
    // A path under /usr/local/ escapes the system-prefix rule but is still refused when a
    // distribution unit runs it.
    if ((job != jobs->end() && isDistributionUnit(job->second)) || (!local && startsWithAny(*path, kSystemPathPrefixes))) {
      plan.refused.insert(pid);
    } else if (ownUid == 0) {
      plan.direct.insert(pid);
    } else {
      // The label is set only when the process is a service's main pid; the admin script then
      // stops that unit instead of signalling the pid.
      plan.admin.push_back({pid, *path, job != jobs->end() ? std::optional(job->second.unit) : std::nullopt});
    }
  }
  return plan;
}

SystemJobs systemdJobs(std::string_view text) {
  SystemJobs jobs;
  SystemJob job;
  long pid = 0;
  const auto finishBlock = [&] {
    // A block without a unit name, or with MainPID 0 or 1, adds nothing.
    if (pid > 1 && !job.unit.empty()) jobs[static_cast<int>(pid)] = job;
    job = {};
    pid = 0;
  };
  for (size_t start = 0; start <= text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // Tolerates CRLF line ends.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) {
      finishBlock();
      continue;
    }
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, equals);
    const std::string_view value = line.substr(equals + 1);
    if (key == "Id") {
      job.unit = value;
    } else if (key == "FragmentPath") {
      job.unitFile = value;
    } else if (key == "MainPID") {
      const auto [rest, error] = std::from_chars(value.data(), value.data() + value.size(), pid);
      // A parse error, trailing characters or a value above INT_MAX reset pid to 0, which drops
      // the block.
      if (error != std::errc() || rest != value.data() + value.size() || pid > 0x7fffffff) pid = 0;
    }
  }
  // Closes the last block when the text does not end with an empty line.
  finishBlock();
  return jobs;
}

}  // namespace oq
