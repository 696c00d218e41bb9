#pragma once
// The Linux platform: services over the method channels, xdg-open, process ending through /proc,
// pidfds and pkexec, the routing table from the netstat tool, and App's files under the user's
// data folder.

#include <QPointer>

#include "channel/method_channel.h"
#include "platform/linux/linux_appearance.h"
#include "platform/linux/linux_process_control.h"
#include "platform/linux/linux_route_table.h"
#include "platform/linux/linux_services.h"
#include "platform/ostrel_platform.h"

namespace oq {

class LinuxPlatform : public OstrelPlatform {
 public:
  explicit LinuxPlatform(ChannelHub& hub = ChannelHub::instance());

  // The nettop sampler, running the stand-in tool of this tree.
  std::unique_ptr<FlowSource> flowSource() override;
  std::unique_ptr<StatusMeter> statusMeter(std::function<void()> onOpenSettings) override;
  AppWindow& appWindow() override { return appWindow_; }
  FileSaver& fileSaver() override { return fileSaver_; }
  Notifications& notifications() override { return notifications_; }
  UrlOpener& urlOpener() override { return urlOpener_; }
  AppLifecycle& lifecycle() override { return lifecycle_; }
  ProcessControl* processControl() override { return &processControl_; }
  // The netstat tool of this tree.
  RouteTable* routeTable() override { return &routeTable_; }
  SystemPaths& paths() override { return paths_; }
  // Made on first use and owned by the application object, since it needs App's event loop and
  // must go before the bus connections do; absent without an application object.
  DesktopAppearance* desktopAppearance() override;

 private:
  ChannelHub& hub_;
  LinuxAppWindow appWindow_;
  LinuxFileSaver fileSaver_;
  LinuxNotifications notifications_;
  LinuxUrlOpener urlOpener_;
  LinuxAppLifecycle lifecycle_;
  LinuxProcessControl processControl_;
  LinuxRouteTable routeTable_;
  LinuxPaths paths_;
  QPointer<LinuxDesktopAppearance> appearance_;
};

}  // namespace oq
