/*
 * Builds the Linux services, handing the channel hub to those that talk to the host, and makes the
 * desktop appearance only when it is first asked for.
 */
#include "platform/linux/linux_platform.h"

#include <QCoreApplication>

#include "live/nettop_source.h"

namespace oq {

LinuxPlatform::LinuxPlatform(ChannelHub& hub)
    : hub_(hub), appWindow_(hub), fileSaver_(hub), notifications_(hub), lifecycle_(hub) {}

std::unique_ptr<FlowSource> LinuxPlatform::flowSource() { return std::make_unique<NettopSource>(); }

std::unique_ptr<StatusMeter> LinuxPlatform::statusMeter(std::function<void()> onOpenSettings) {
  return std::make_unique<LinuxStatusMeter>(hub_, std::move(onOpenSettings));
}

DesktopAppearance* LinuxPlatform::desktopAppearance() {
  // The QPointer becomes null if the application object deletes the appearance, so a later call
  // makes a new one as long as an application object exists.
  if (!appearance_ && QCoreApplication::instance()) {
    appearance_ = new LinuxDesktopAppearance(QDBusConnection::sessionBus(), QCoreApplication::instance());
  }
  return appearance_;
}

}  // namespace oq
