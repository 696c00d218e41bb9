#pragma once
// Fakes of the platform services: they record what App asks and answer with canned values, on
// the event loop as the real services do.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QPointer>

#include "platform/ostrel_platform.h"

namespace oq::test {

class FakeAppWindow : public AppWindow {
 public:
  void isFullScreen(std::function<void(std::optional<bool>)> onReply, ErrorCallback onError,
                    QObject* context = nullptr) override;
  void drag() override { ++drags; }
  void doubleClick() override { ++doubleClicks; }
  void close() override { buttons.push_back("close"); }
  void minimize() override { buttons.push_back("minimize"); }
  void toggleMaximize() override { buttons.push_back("toggleMaximize"); }
  void showHelpMenu(int x, int y) override { helpMenus.push_back({x, y}); }
  void listen(std::function<void(bool)> onFullScreen, CheckForUpdates onCheckForUpdates) override;
  void stopListening() override;

  // What the fake answers and what it saw.
  std::optional<bool> fullScreenReply;
  std::optional<std::string> fullScreenError;
  int drags = 0;
  int doubleClicks = 0;
  std::vector<std::string> buttons;
  std::vector<std::pair<int, int>> helpMenus;
  bool listening = false;
  std::function<void(bool)> onFullScreen;
  CheckForUpdates onCheckForUpdates;
};

// Holds App's exit listener for the test to call, as the host would.
class FakeAppLifecycle : public AppLifecycle {
 public:
  void listen(ExitRequest onExitRequested) override { onExit = std::move(onExitRequested); }
  void stopListening() override { onExit = {}; }
  ExitRequest onExit;
};

class FakeFileSaver : public FileSaver {
 public:
  void askWhereToSave(const std::string& name, std::function<void(std::optional<std::string>)> onReply,
                      ErrorCallback onError, QObject* context = nullptr) override;

  std::optional<std::string> reply;
  std::optional<std::string> error;
  std::vector<std::string> asked;
};

class FakeNotifications : public Notifications {
 public:
  struct Shown {
    std::string id, title, body;
    bool operator==(const Shown&) const = default;
  };
  void show(const std::string& id, const std::string& title, const std::string& body) override {
    shown.push_back({id, title, body});
  }
  std::vector<Shown> shown;
};

class FakeUrlOpener : public UrlOpener {
 public:
  void open(const std::string& url, std::function<void(bool)> done, QObject* context = nullptr) override;
  bool result = true;
  std::vector<std::string> opened;
};

// The desktop's appearance, set by the test: each change reaches the watchers at once, as long as
// their context lives.
class FakeDesktopAppearance : public DesktopAppearance {
 public:
  Scheme scheme() const override { return scheme_; }
  bool animationsEnabled() const override { return animations_; }
  void watch(std::function<void(Scheme)> onChange, QObject* context) override;
  void watchAnimations(std::function<void(bool)> onChange, QObject* context) override;
  void setScheme(Scheme scheme);
  void setAnimations(bool enabled);

 private:
  template <class Value>
  struct Watcher {
    std::function<void(Value)> onChange;
    QPointer<QObject> context;
  };
  Scheme scheme_ = Scheme::noPreference;
  bool animations_ = true;
  std::vector<Watcher<Scheme>> schemeWatchers_;
  std::vector<Watcher<bool>> animationWatchers_;
};

// What every meter made by a fake platform saw.
struct FakeMeterRecord {
  std::vector<nlohmann::ordered_json> pushes;
  std::function<void()> onOpenSettings;
  int created = 0;
  int disposed = 0;
};

class FakeStatusMeter : public StatusMeter {
 public:
  explicit FakeStatusMeter(std::shared_ptr<FakeMeterRecord> record) : record_(std::move(record)) {}
  ~FakeStatusMeter() override { dispose(); }
  void push(const nlohmann::ordered_json& payload) override { record_->pushes.push_back(payload); }
  void dispose() override;

 private:
  std::shared_ptr<FakeMeterRecord> record_;
  bool disposed_ = false;
};

// Paths under a folder of the test's choosing.
class FakePaths : public SystemPaths {
 public:
  explicit FakePaths(std::string root) : root_(std::move(root)) {}
  std::string supportDir() const override { return root_ + "/OstrelQuillan"; }
  std::string configDir() const override { return root_ + "/config/OstrelQuillan"; }
  std::vector<std::string> mmdbCandidates() const override { return candidates; }
  std::vector<std::string> candidates;

 private:
  std::string root_;
};

// A flow source driven by the test: emitSample sends one sample to the listeners.
class FakeFlowSource : public FlowSource {
 public:
  void start() override { ++starts; }
  void stop() override;
  bool isClosed() const override { return closed_; }
  void emitSample(const Sample& sample) { Q_EMIT flows(sample); }
  void emitError(const QString& message) { Q_EMIT error(message); }
  int starts = 0;
  int stops = 0;

 private:
  bool closed_ = false;
};

class FakePlatform : public OstrelPlatform {
 public:
  explicit FakePlatform(std::string root) : files(std::move(root)) {}

  // Hands out the next of `sources` (a fresh fake once they are used up).
  std::unique_ptr<FlowSource> flowSource() override;
  std::unique_ptr<StatusMeter> statusMeter(std::function<void()> onOpenSettings) override;
  AppWindow& appWindow() override { return window; }
  FileSaver& fileSaver() override { return saver; }
  Notifications& notifications() override { return notices; }
  UrlOpener& urlOpener() override { return opener; }
  AppLifecycle& lifecycle() override { return exits; }
  SystemPaths& paths() override { return files; }

  FakeAppWindow window;
  FakeFileSaver saver;
  FakeNotifications notices;
  FakeUrlOpener opener;
  FakeAppLifecycle exits;
  FakePaths files;
  std::shared_ptr<FakeMeterRecord> meter = std::make_shared<FakeMeterRecord>();
  std::vector<std::unique_ptr<FakeFlowSource>> sources;
};

}  // namespace oq::test
