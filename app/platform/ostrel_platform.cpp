/*
 * Holds the process-wide platform in a function-local static, created as the Linux platform on the
 * first current() call unless setCurrent filled it first.
 */
#include "platform/ostrel_platform.h"

#include "platform/linux/linux_platform.h"

namespace oq {
namespace {

std::unique_ptr<OstrelPlatform>& slot() {
  static std::unique_ptr<OstrelPlatform> platform;
  return platform;
}

}  // namespace

OstrelPlatform& OstrelPlatform::current() {
  if (!slot()) slot() = std::make_unique<LinuxPlatform>();
  return *slot();
}

void OstrelPlatform::setCurrent(std::unique_ptr<OstrelPlatform> platform) { slot() = std::move(platform); }

}  // namespace oq
