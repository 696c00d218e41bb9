#pragma once
// App's platform object: the one way App reaches the host and the operating system.

#include <functional>
#include <memory>

#include "live/flow_source.h"
#include "platform/services.h"

namespace oq {

class ProcessControl;
class RouteTable;

class OstrelPlatform {
 public:
  virtual ~OstrelPlatform() = default;

  // The process-wide platform; the first reader sets it to the Linux platform when it is unset.
  static OstrelPlatform& current();
  // Set once by the entry point before anything reads it (tests swap in fakes). Takes ownership.
  static void setCurrent(std::unique_ptr<OstrelPlatform> platform);

  // In the order the window uses them. The flow source is a new one on every call.
  virtual std::unique_ptr<FlowSource> flowSource() = 0;
  virtual std::unique_ptr<StatusMeter> statusMeter(std::function<void()> onOpenSettings) = 0;
  virtual AppWindow& appWindow() = 0;
  virtual FileSaver& fileSaver() = 0;
  virtual Notifications& notifications() = 0;
  virtual UrlOpener& urlOpener() = 0;
  virtual AppLifecycle& lifecycle() = 0;
  // Absent where a platform (a test's) has none.
  virtual ProcessControl* processControl() { return nullptr; }
  virtual RouteTable* routeTable() { return nullptr; }
  // The desktop's light or dark choice; absent where the platform cannot tell.
  virtual DesktopAppearance* desktopAppearance() { return nullptr; }
  virtual SystemPaths& paths() = 0;
};

}  // namespace oq
