#include "platform/linux/linux_platform.h"

#include "live/nettop_source.h"

namespace oq {

LinuxPlatform::LinuxPlatform(ChannelHub& hub)
    : hub_(hub), appWindow_(hub), fileSaver_(hub), notifications_(hub) {}

std::unique_ptr<FlowSource> LinuxPlatform::flowSource() { return std::make_unique<NettopSource>(); }

std::unique_ptr<StatusMeter> LinuxPlatform::statusMeter(std::function<void()> onOpenSettings) {
  return std::make_unique<LinuxStatusMeter>(hub_, std::move(onOpenSettings));
}

}  // namespace oq
