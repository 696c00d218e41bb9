#pragma once
// The services App reaches the host and the operating system through, one interface each. The
// platform object hands them out; tests put fakes in their place.
//
// Asynchronous answers arrive as callbacks on App's event loop. Where a call takes a context
// object, its callbacks are dropped once that object has been destroyed.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

class QObject;

namespace oq {

using ErrorCallback = std::function<void(const std::string& error)>;

// Calls `call` from App's event loop, unless a given `context` is gone by then.
void callLater(QObject* context, std::function<void()> call);

// The host's window: full-screen state, title-bar gestures and buttons, and the host's calls to App.
class AppWindow {
 public:
  virtual ~AppWindow() = default;

  // The host's answer as it comes (absent when it answers nothing); a failed call reaches onError.
  virtual void isFullScreen(std::function<void(std::optional<bool>)> onReply, ErrorCallback onError,
                            QObject* context = nullptr) = 0;
  // Fire and forget: failures are dropped.
  virtual void drag() = 0;
  virtual void doubleClick() = 0;
  // The window buttons App draws in its title bar, since the window has no frame of its own.
  virtual void close() = 0;
  virtual void minimize() = 0;
  virtual void toggleMaximize() = 0;
  // Opens the host's Help menu with its top-left corner at this point of the window.
  virtual void showHelpMenu(int x, int y) = 0;

  // Installs App's handler for the host's calls. The host's "checkForUpdates" is answered once the
  // check calls the completion it is handed.
  using CheckForUpdates = std::function<void(std::function<void()> done)>;
  virtual void listen(std::function<void(bool fullScreen)> onFullScreen, CheckForUpdates onCheckForUpdates) = 0;
  virtual void stopListening() = 0;
};

// Asks the user where to save a file.
class FileSaver {
 public:
  virtual ~FileSaver() = default;
  // The chosen path, or absent when the user cancelled; a failed call reaches onError.
  virtual void askWhereToSave(const std::string& name, std::function<void(std::optional<std::string>)> onReply,
                              ErrorCallback onError, QObject* context = nullptr) = 0;
};

// Desktop notifications, shown by the host.
class Notifications {
 public:
  virtual ~Notifications() = default;
  virtual void show(const std::string& id, const std::string& title, const std::string& body) = 0;
};

// Opens a link in the user's browser.
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // done(true) when the opener program exited with 0; false for any other outcome.
  virtual void open(const std::string& url, std::function<void(bool)> done, QObject* context = nullptr) = 0;
};

// The menu-bar meter. Created with the callback for the host's "openSettings"; dispose (or
// destruction) removes App's handler from the menu-bar channel.
class StatusMeter {
 public:
  virtual ~StatusMeter() = default;
  virtual void push(const nlohmann::ordered_json& payload) = 0;
  virtual void dispose() = 0;
};

// The desktop's appearance: its choice between light and dark windows, and whether applications
// should animate.
class DesktopAppearance {
 public:
  enum class Scheme { noPreference = 0, dark = 1, light = 2 };
  virtual ~DesktopAppearance() = default;

  // The desktop's animation setting as last heard; true (animate) until it answers or when it has
  // none.
  virtual bool animationsEnabled() const = 0;
  // Calls onChange with every change of that setting, on App's event loop, until `context` goes.
  virtual void watchAnimations(std::function<void(bool enabled)> onChange, QObject* context) = 0;

  // The desktop's choice as last heard; noPreference until it answers or when it states none.
  virtual Scheme scheme() const = 0;
  // Calls onChange with every change of the choice, on App's event loop, until `context` goes.
  virtual void watch(std::function<void(Scheme)> onChange, QObject* context) = 0;
};

// Whether the desktop prefers dark: its stated choice, else the darkness of the application's
// palette. The appearance may be absent.
bool desktopPrefersDark(const DesktopAppearance* appearance);

// The end of the process: the host asks App before it ends, and ends once App allows it (App
// saves its history first). Without a listener the host ends at once.
class AppLifecycle {
 public:
  virtual ~AppLifecycle() = default;
  using ExitRequest = std::function<void(std::function<void()> allow)>;
  // Installs App's one listener, replacing the previous one.
  virtual void listen(ExitRequest onExitRequested) = 0;
  virtual void stopListening() = 0;
};

// Where App keeps its files: the history (and the user's own IP database) in the support folder,
// the settings in the configuration folder.
class SystemPaths {
 public:
  virtual ~SystemPaths() = default;

  virtual std::string supportDir() const = 0;
  virtual std::string configDir() const = 0;
  // The places where the IP database file may lie, in the order they are tried.
  virtual std::vector<std::string> mmdbCandidates() const = 0;

  std::string historyFile() const { return supportDir() + "/history.sqlite"; }
  std::string settingsFile() const { return configDir() + "/settings.json"; }
  // Where earlier versions kept the settings.
  std::string oldSettingsFile() const { return supportDir() + "/settings.json"; }

  // At start: creates the support and configuration folders (and missing parents) readable by the
  // user alone, and takes group and other access away from existing ones, since history and
  // settings are personal data; then moves a settings file from its old place to the new one when
  // the new place has none yet. Returns false with the reason in error when a folder cannot be
  // made private or the file cannot be moved (the rest is still done).
  bool prepareFolders(std::string* error = nullptr) const;
};

}  // namespace oq
