/*
 * Implements the Linux services as clients of method channels to the host. Each channel-based
 * service owns one app-side channel on the shared hub and sends its calls on it. Where a service
 * listens, it installs a handler that answers the host's calls with success, some only after App's
 * completion runs. Replies carrying a value pass through optionalReply, which sorts them into a
 * value, an absent answer or an error. Links open by running an external program through runTool,
 * and folders come from Qt's standard locations or from the running executable's folder.
 */
#include "platform/linux/linux_services.h"

#include <filesystem>
#include <system_error>
#include <type_traits>

#include <QDir>
#include <QStandardPaths>

#include "log/log.h"
#include "platform/channel_calls.h"
#include "platform/channel_names.h"
#include "platform/linux/tool_run.h"

namespace oq {
namespace {

// One log shared by the services here, built on first use.
const Log& platformLog() {
  static const Log log("com.corvane.ostrelquillan", "platform");
  return log;
}


// The host's answer as an optional T: null is absent; an error, not-implemented or a value of
// another type goes to onError.
template <class T>
ReplyCallback optionalReply(std::string method, std::function<void(std::optional<T>)> onReply,
                            ErrorCallback onError) {
  return [method = std::move(method), onReply = std::move(onReply), onError = std::move(onError)](
             const ChannelReply& reply) {
    if (!reply.isValue()) {
      if (onError) onError(reply.describe());
      return;
    }
    std::optional<T> value;
    // Only bool and string replies are checked: T = bool needs a JSON boolean, and any other T
    // needs a JSON string. So an isFullScreen answer of 1 goes to onError as "isFullScreen
    // answered 1", while null reaches onReply as an empty optional.
    const bool fits = std::is_same_v<T, bool> ? reply.value.is_boolean() : reply.value.is_string();
    if (fits) value = reply.value.get<T>();
    if (fits || reply.value.is_null()) {
      if (onReply) onReply(value);
    } else if (onError) {
      onError(method + " answered " + reply.value.dump());
    }
  };
}

}  // namespace

LinuxAppWindow::LinuxAppWindow(ChannelHub& hub) : channel_(std::string(kWindowChannel), ChannelSide::app, hub) {}

void LinuxAppWindow::isFullScreen(std::function<void(std::optional<bool>)> onReply, ErrorCallback onError,
                                  QObject* context) {
  channel_.invokeMethod("isFullScreen", nullptr,
                        optionalReply<bool>("isFullScreen", std::move(onReply), std::move(onError)), context);
}

void LinuxAppWindow::ask(const std::string& method, ChannelValue arguments) {
  sendAndForget(channel_, method, std::move(arguments), platformLog());
}

void LinuxAppWindow::showHelpMenu(int x, int y) {
  // Sent as an object, e.g. showHelpMenu(10, 24) gives {"x":10,"y":24}.
  ChannelValue at = ChannelValue::object();
  at["x"] = x;
  at["y"] = y;
  ask("helpMenu", std::move(at));
}

void LinuxAppWindow::listen(std::function<void(bool fullScreen)> onFullScreen, CheckForUpdates onCheckForUpdates) {
  channel_.setMethodCallHandler(
      [onFullScreen = std::move(onFullScreen), onCheckForUpdates = std::move(onCheckForUpdates)](
          const MethodCall& call, MethodResult result) {
        if (call.method == "fullScreen") {
          // Only the boolean true means full screen: 1, "true" and nothing all mean false.
          const bool fullScreen = call.arguments.is_boolean() && call.arguments.get<bool>();
          if (onFullScreen) onFullScreen(fullScreen);
        } else if (call.method == "checkForUpdates" && onCheckForUpdates) {
          // The MethodResult is copied into the completion, so the host's call stays unanswered
          // until App's check calls done. The return keeps the success below from answering it a
          // second time.
          onCheckForUpdates([result]() mutable { result.success(); });
          return;
        }
        // Every other call is answered at once: fullScreen, unknown methods, and checkForUpdates
        // when no callback was given.
        result.success();
      });
}

void LinuxAppWindow::stopListening() { channel_.setMethodCallHandler({}); }

LinuxAppLifecycle::LinuxAppLifecycle(ChannelHub& hub)
    : channel_(std::string(kLifecycleChannel), ChannelSide::app, hub) {}

void LinuxAppLifecycle::listen(ExitRequest onExitRequested) {
  channel_.setMethodCallHandler(
      [onExitRequested = std::move(onExitRequested)](const MethodCall& call, MethodResult result) {
        if (call.method == "requestExit" && onExitRequested) {
          // As with checkForUpdates, the host's request stays unanswered until the listener calls
          // allow; without a listener it is answered at once.
          onExitRequested([result]() mutable { result.success(); });
          return;
        }
        result.success();
      });
}

void LinuxAppLifecycle::stopListening() { channel_.setMethodCallHandler({}); }

// Uses the window channel too, so the save panel is asked for on the same channel as the window
// calls.
LinuxFileSaver::LinuxFileSaver(ChannelHub& hub) : channel_(std::string(kWindowChannel), ChannelSide::app, hub) {}

void LinuxFileSaver::askWhereToSave(const std::string& name,
                                    std::function<void(std::optional<std::string>)> onReply, ErrorCallback onError,
                                    QObject* context) {
  ChannelValue arguments = ChannelValue::object();
  arguments["name"] = name;
  channel_.invokeMethod("savePanel", std::move(arguments),
                        optionalReply<std::string>("savePanel", std::move(onReply), std::move(onError)), context);
}

LinuxNotifications::LinuxNotifications(ChannelHub& hub)
    : channel_(std::string(kNotifyChannel), ChannelSide::app, hub) {}

void LinuxNotifications::show(const std::string& id, const std::string& title, const std::string& body) {
  ChannelValue arguments = ChannelValue::object();
  arguments["id"] = id;
  arguments["title"] = title;
  arguments["body"] = body;
  sendAndForget(channel_, "show", std::move(arguments), platformLog());
}

LinuxStatusMeter::LinuxStatusMeter(ChannelHub& hub, std::function<void()> onOpenSettings)
    : channel_(std::string(kMenuBarChannel), ChannelSide::app, hub), onOpenSettings_(std::move(onOpenSettings)) {
  // The handler captures this; the destructor's dispose removes it while channel_ still exists.
  channel_.setMethodCallHandler([this](const MethodCall& call, MethodResult result) {
    if (call.method == "openSettings" && onOpenSettings_) onOpenSettings_();
    result.success();
  });
}

LinuxStatusMeter::~LinuxStatusMeter() { dispose(); }

void LinuxStatusMeter::push(const nlohmann::ordered_json& payload) {
  sendAndForget(channel_, "update", payload, platformLog());
}

void LinuxStatusMeter::dispose() {
  // disposed_ makes a second call do nothing, e.g. dispose() followed by the destructor.
  if (disposed_) return;
  disposed_ = true;
  channel_.setMethodCallHandler({});
}

void LinuxUrlOpener::open(const std::string& url, std::function<void(bool)> done, QObject* context) {
  // A text that starts with "-" is no link; the opener would take it as one of its options.
  if (url.empty() || url.front() == '-') {
    // Refused links are reported through callLater, so done comes later just as it does from
    // runTool: "-h" or "" gives done(false) without starting anything.
    callLater(context, [done = std::move(done)] {
      if (done) done(false);
    });
    return;
  }
  // No time limit, and output and errors go to the null device.
  const Tool opener{QString::fromStdString(program_), {QString::fromStdString(url)}, 0, false};
  runTool(opener, [done = std::move(done)](const ToolResult& result) {
    if (done) done(result.succeeded());
  }, context);
}

namespace {

// A base folder of the base-directory convention, as Qt reads it from the environment; a relative
// one is ignored, as the convention asks, for the default under the home folder.
std::string baseFolder(QStandardPaths::StandardLocation location, const char* underHome) {
  QString folder = QStandardPaths::writableLocation(location);
  // E.g. a home of /home/u turns a relative data folder into /home/u/.local/share. cleanPath then
  // drops doubled and trailing slashes before the caller appends "/OstrelQuillan".
  if (!QDir::isAbsolutePath(folder)) folder = QDir::homePath() + underHome;
  return QDir::cleanPath(folder).toStdString();
}

}  // namespace

std::string LinuxPaths::supportDir() const {
  return baseFolder(QStandardPaths::GenericDataLocation, "/.local/share") + "/OstrelQuillan";
}

std::string LinuxPaths::configDir() const {
  return baseFolder(QStandardPaths::GenericConfigLocation, "/.config") + "/OstrelQuillan";
}

std::vector<std::string> LinuxPaths::mmdbCandidates() const {
  const std::string file = "ipinfo_lite.mmdb";
  const std::string cwd = QDir::currentPath().toStdString();
  // Tried in this order: the user's support folder, the installed tree beside the executable, then
  // the working folder's share and build/share trees.
  return {
      supportDir() + "/" + file,
      executableDir() + "/../share/ostrelquillan/" + file,
      cwd + "/share/ostrelquillan/" + file,
      cwd + "/build/share/ostrelquillan/" + file,
  };
}

std::string executableDir() {
  std::error_code error;
  // /proc/self/exe is a link to the running program; its parent folder is returned.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : exe.parent_path().string();
}

std::string linuxToolPath(const std::string& name) {
  // Not normalised: a program at /opt/oq/bin/app and name "t" give
  // "/opt/oq/bin/../libexec/ostrelquillan/t".
  return executableDir() + "/../libexec/ostrelquillan/" + name;
}

}  // namespace oq
