#pragma once
// Process ending on Linux: facts from /proc, signals through pidfds, system services from
// systemd, the administrator's part through pkexec, and the file manager over D-Bus.

#include <string>

#include "model/admin_script.h"
#include "platform/process_control.h"

namespace oq {

// The programs process ending runs; absolute paths, replaced by tests.
struct LinuxProcessTools {
  AdminTools admin;  // systemctl and kill, for systemJobs and the administrator script
  std::string pkexec = "/usr/bin/pkexec";
  std::string shell = "/bin/sh";
  std::string xdgOpen = "/usr/bin/xdg-open";
  // The D-Bus address of the bus to find the file manager on; empty for the session bus.
  std::string fileManagerBus;
};

class LinuxProcessControl : public ProcessControl {
 public:
  using Tools = LinuxProcessTools;
  explicit LinuxProcessControl(Tools tools = {}) : tools_(std::move(tools)) {}

  EndPlan planEnd(const std::vector<int>& pids, const std::string& row) override;
  void end(const EndPlan& plan, const std::string& row, bool hard, std::function<void(Ended)> done,
           QObject* context = nullptr) override;
  // org.freedesktop.FileManager1.ShowItems; when no file manager answers, xdg-open of the folder.
  void reveal(const std::string& path, std::function<void()> done, ErrorCallback onError,
              QObject* context = nullptr) override;
  std::optional<std::string> pathOf(int pid) override { return processPathOf(pid); }

  // The executable from /proc (see proc::executablePath).
  static std::optional<std::string> processPathOf(int pid);
  // The real user id from /proc/PID/status; -1 when unknown.
  static long processUidOf(int pid);
  // Linux has no process that an application's helper is attributed to: always -1.
  static int responsiblePid(int pid);
  static long ownUid();

  // The system services with a running main process, from systemctl; empty when it fails.
  SystemJobs systemJobs() const;
  // Runs the script as root through pkexec, with its shell. `done` gets the outcome and the
  // tool's error text.
  void runAsAdmin(const std::string& script, std::function<void(AdminOutcome, const std::string&)> done,
                  QObject* context = nullptr) const;

  const Tools& tools() const { return tools_; }

 private:
  Tools tools_;
};

}  // namespace oq
