/*
 * Ends processes on Linux in two steps. planEnd reads each pid's executable and user through a
 * handle opened first, and keeps the handles of the processes it will signal directly. end then
 * signals those handles and runs any administrator part through pkexec. Facts are cached per pid
 * for one plan, so the planner sees a single read of each process. reveal asks the file manager
 * over D-Bus and falls back to xdg-open of the folder when no bus is connected or the call fails.
 */
#include "platform/linux/linux_process_control.h"

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QPointer>
#include <QUrl>

#include "log/log.h"
#include "platform/linux/tool_run.h"
#include "proc/process_handle.h"
#include "proc/process_info.h"

namespace oq {
namespace {

const Log& processLog() {
  // A function-local static is made on first use and kept until exit, so the callbacks in end can
  // still log after end has returned.
  static const Log log("com.corvane.ostrelquillan", "processes");
  return log;
}

// What planning read about one process, through a handle taken first: when the handle shows the
// process still running after the reads, they were of that process and not of one that took its
// id after it ended.
struct Checked {
  std::shared_ptr<const proc::ProcessHandle> handle;
  std::optional<std::string> path;
  long uid = -1;
};

Checked check(int pid) {
  Checked checked;
  // The handle is opened before the reads; when the process is already gone, the result stays
  // empty, with uid -1.
  auto handle = proc::ProcessHandle::open(pid);
  if (!handle) return checked;
  auto path = LinuxProcessControl::processPathOf(pid);
  const long uid = LinuxProcessControl::processUidOf(pid);
  // A process that ended during the reads may have given its id to another one, so its path and
  // uid are dropped rather than credited to the wrong process.
  if (!handle->isRunning()) return checked;
  checked.handle = std::make_shared<const proc::ProcessHandle>(std::move(*handle));
  checked.path = std::move(path);
  checked.uid = uid;
  return checked;
}

QDBusConnection fileManagerBus(const std::string& address) {
  // An empty address means the session bus. Any other address gets its own connection, named after
  // that address, so repeated calls with the same address share one name.
  if (address.empty()) return QDBusConnection::sessionBus();
  const QString text = QString::fromStdString(address);
  return QDBusConnection::connectToBus(text, QStringLiteral("oq-file-manager ") + text);
}

// xdg-open of the folder that holds the file.
void openFolder(const std::string& opener, const std::string& path, std::function<void()> done,
                ErrorCallback onError, QObject* context) {
  // Example: the path /usr/lib/app/bin/tool gives /usr/lib/app/bin as the folder to open.
  const std::string folder = std::filesystem::path(path).parent_path().string();
  const Tool tool{QString::fromStdString(opener), {QString::fromStdString(folder)}, 0, false};
  runTool(
      tool,
      [done = std::move(done), onError = std::move(onError)](const ToolResult& result) {
        // Either callback may be empty; a failure passes on the tool's error text.
        if (result.succeeded()) {
          if (done) done();
        } else if (onError) {
          onError(result.errorText().toStdString());
        }
      },
      context);
}

}  // namespace

std::optional<std::string> LinuxProcessControl::processPathOf(int pid) { return proc::executablePath(pid); }

long LinuxProcessControl::processUidOf(int pid) { return proc::realUid(pid); }

int LinuxProcessControl::responsiblePid(int) { return -1; }

long LinuxProcessControl::ownUid() { return static_cast<long>(::getuid()); }

EndPlan LinuxProcessControl::planEnd(const std::vector<int>& pids, const std::string& row) {
  std::map<int, Checked> checked;
  // Each pid is checked at most once per plan, so pathOf, uidOf and the handle for one pid all
  // come from the same check. The references stay valid because std::map never moves its elements.
  const auto look = [&checked](int pid) -> const Checked& {
    auto found = checked.find(pid);
    if (found == checked.end()) found = checked.emplace(pid, check(pid)).first;
    return found->second;
  };
  ProcessFacts facts;
  facts.pathOf = [&look](int pid) { return look(pid).path; };
  facts.uidOf = [&look](int pid) { return look(pid).uid; };
  facts.responsiblePid = &LinuxProcessControl::responsiblePid;
  // systemJobs runs systemctl through runToolNow each time the planner asks for it.
  facts.systemJobs = [this] { return systemJobs(); };

  EndPlan plan = oq::planEnd(endTargets(pids, row, static_cast<int>(::getpid()), facts), ownUid(), facts);
  // Only direct pids whose check kept a handle get one. A direct pid the planner never looked up
  // is checked here.
  for (int pid : plan.direct) {
    if (const Checked& process = look(pid); process.handle) plan.handles[pid] = process.handle;
  }
  return plan;
}

void LinuxProcessControl::end(const EndPlan& plan, const std::string& row, bool hard, std::function<void(Ended)> done,
                              QObject* context) {
  // Example: three direct pids, one without a handle and one whose signal fails, give a signalled
  // count of 1.
  Ended ended;
  for (int pid : plan.direct) {
    const auto handle = plan.handles.find(pid);
    // Signals go only through the handles taken while planning; a pid without a handle is skipped.
    // Hard sends SIGKILL, otherwise SIGTERM.
    if (handle != plan.handles.end() && handle->second && handle->second->signal(hard ? SIGKILL : SIGTERM)) {
      ++ended.signalled;
    }
  }
  // An empty admin part needs no script. A non-empty one whose script cannot be built is logged
  // and skipped, and done still reports the direct signals.
  const std::optional<std::string> script =
      plan.admin.empty() ? std::nullopt : adminEndScript(plan.admin, hard, tools_.admin);
  if (!script) {
    if (!plan.admin.empty()) processLog().error("not ending " + row + " as root: a service name is not plain");
    // done is still called, through callLater with the context, carrying the signal count and the
    // default outcome.
    callLater(context, [done = std::move(done), ended] {
      if (done) done(ended);
    });
    return;
  }
  runAsAdmin(
      *script,
      [done = std::move(done), ended, row](AdminOutcome outcome, const std::string& error) mutable {
        if (outcome == AdminOutcome::failed) processLog().error("could not end " + row + " as root: " + error);
        ended.outcome = outcome;
        if (done) done(ended);
      },
      context);
}

SystemJobs LinuxProcessControl::systemJobs() const {
  const ToolResult result = runToolNow(
      {QString::fromStdString(tools_.admin.systemctl), {"show", "--property=Id,MainPID,FragmentPath", "--", "*.service"}});
  // A failed run gives no jobs, so the planner sees no services.
  return result.succeeded() ? systemdJobs(result.output.toStdString()) : SystemJobs{};
}

void LinuxProcessControl::runAsAdmin(const std::string& script,
                                     std::function<void(AdminOutcome, const std::string&)> done,
                                     QObject* context) const {
  // Only the desktop's authentication agent may ask: never a password prompt on a terminal that
  // App happened to be started from.
  const Tool pkexec{QString::fromStdString(tools_.pkexec),
                    {"--disable-internal-agent", QString::fromStdString(tools_.shell), "-c",
                     QString::fromStdString(script)}};
  runTool(
      pkexec,
      [done = std::move(done)](const ToolResult& result) {
        // A run that did not start, crashed or timed out counts as failed; otherwise adminOutcome
        // maps the exit code.
        const bool ran = result.started && !result.crashed && !result.timedOut;
        const AdminOutcome outcome = ran ? adminOutcome(result.exitCode) : AdminOutcome::failed;
        if (done) done(outcome, result.errorText().toStdString());
      },
      context);
}

void LinuxProcessControl::reveal(const std::string& path, std::function<void()> done, ErrorCallback onError,
                                 QObject* context) {
  // Only absolute paths are accepted, so ShowItems gets a full file URI and the folder fallback
  // has a real parent. The error still comes through callLater.
  if (path.empty() || path.front() != '/') {
    callLater(context, [onError = std::move(onError), path] {
      if (onError) onError("not an absolute path: " + path);
    });
    return;
  }
  // When the bus is not connected, the file manager is skipped and xdg-open is used at once.
  QDBusConnection bus = fileManagerBus(tools_.fileManagerBus);
  if (!bus.isConnected()) {
    openFolder(tools_.xdgOpen, path, std::move(done), std::move(onError), context);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                     QStringLiteral("/org/freedesktop/FileManager1"),
                                                     QStringLiteral("org.freedesktop.FileManager1"),
                                                     QStringLiteral("ShowItems"));
  const QString uri = QUrl::fromLocalFile(QString::fromStdString(path)).toString(QUrl::FullyEncoded);
  // The empty string is ShowItems' startup id argument.
  call << QStringList{uri} << QString();
  // The watcher's parent is the context, so the watcher is deleted if the context goes first.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), context);
  // done and onError are moved into this lambda, so at most one of them runs: done on success,
  // otherwise whichever the folder fallback picks.
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [watcher, opener = tools_.xdgOpen, path, done = std::move(done), onError = std::move(onError),
                    context = QPointer<QObject>(context)]() mutable {
                     watcher->deleteLater();
                     if (!watcher->isError()) {
                       if (done) done();
                       return;
                     }
                     openFolder(opener, path, std::move(done), std::move(onError), context);
                   });
}

}  // namespace oq
