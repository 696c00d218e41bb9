#pragma once
// The Linux services that talk to the host over the method channels, open links with xdg-open and
// place App's files by the base-directory convention.

#include <string>

#include "channel/method_channel.h"
#include "platform/services.h"

namespace oq {

class LinuxAppWindow : public AppWindow {
 public:
  explicit LinuxAppWindow(ChannelHub& hub);
  void isFullScreen(std::function<void(std::optional<bool>)> onReply, ErrorCallback onError,
                    QObject* context = nullptr) override;
  void drag() override { ask("drag"); }
  void doubleClick() override { ask("doubleClick"); }
  void close() override { ask("close"); }
  void minimize() override { ask("minimize"); }
  void toggleMaximize() override { ask("toggleMaximize"); }
  void showHelpMenu(int x, int y) override;
  void listen(std::function<void(bool fullScreen)> onFullScreen, CheckForUpdates onCheckForUpdates) override;
  void stopListening() override;

 private:
  void ask(const std::string& method, ChannelValue arguments = nullptr);
  MethodChannel channel_;
};

// Answers the host's "requestExit" on the lifecycle channel once App's listener allows the exit.
class LinuxAppLifecycle : public AppLifecycle {
 public:
  explicit LinuxAppLifecycle(ChannelHub& hub);
  void listen(ExitRequest onExitRequested) override;
  void stopListening() override;

 private:
  MethodChannel channel_;
};

class LinuxFileSaver : public FileSaver {
 public:
  explicit LinuxFileSaver(ChannelHub& hub);
  void askWhereToSave(const std::string& name, std::function<void(std::optional<std::string>)> onReply,
                      ErrorCallback onError, QObject* context = nullptr) override;

 private:
  MethodChannel channel_;
};

class LinuxNotifications : public Notifications {
 public:
  explicit LinuxNotifications(ChannelHub& hub);
  void show(const std::string& id, const std::string& title, const std::string& body) override;

 private:
  MethodChannel channel_;
};

class LinuxStatusMeter : public StatusMeter {
 public:
  LinuxStatusMeter(ChannelHub& hub, std::function<void()> onOpenSettings);
  ~LinuxStatusMeter() override;
  void push(const nlohmann::ordered_json& payload) override;
  void dispose() override;

 private:
  MethodChannel channel_;
  std::function<void()> onOpenSettings_;
  bool disposed_ = false;
};

// Runs the opener program with the link as its one argument: no shell, no input.
class LinuxUrlOpener : public UrlOpener {
 public:
  explicit LinuxUrlOpener(std::string program = "/usr/bin/xdg-open") : program_(std::move(program)) {}
  void open(const std::string& url, std::function<void(bool)> done, QObject* context = nullptr) override;

 private:
  std::string program_;
};

// By the freedesktop base-directory convention: supportDir is $XDG_DATA_HOME/OstrelQuillan
// (~/.local/share/OstrelQuillan), configDir $XDG_CONFIG_HOME/OstrelQuillan (~/.config/OstrelQuillan);
// a relative XDG folder is ignored, and with HOME unset the defaults start at the root.
class LinuxPaths : public SystemPaths {
 public:
  std::string supportDir() const override;
  std::string configDir() const override;
  std::vector<std::string> mmdbCandidates() const override;
};

// The folder of the running program, as the kernel reports it ("" when it cannot be read).
std::string executableDir();
// A stand-in tool of the built or installed tree: <bin>/../libexec/ostrelquillan/<name>.
std::string linuxToolPath(const std::string& name);

}  // namespace oq
