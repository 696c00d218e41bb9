/*
 * Reads the VPN server through the given platform, the process-wide one by default, and folds
 * every failure into an absent answer.
 */
#include "platform/route_table.h"

#include <memory>

#include "platform/ostrel_platform.h"

namespace oq {

void readVpnServer(std::function<void(std::optional<std::string>)> done, QObject* context) {
  readVpnServer(OstrelPlatform::current(), std::move(done), context);
}

void readVpnServer(OstrelPlatform& platform, std::function<void(std::optional<std::string>)> done, QObject* context) {
  // Shared so that both the routes callback and the error callback reach the one done.
  auto answer = std::make_shared<std::function<void(std::optional<std::string>)>>(std::move(done));
  RouteTable* table = platform.routeTable();
  if (!table) {
    // With no table the answer is absent, and it is still delivered later, never within this call.
    callLater(context, [answer] {
      if (*answer) (*answer)(std::nullopt);
    });
    return;
  }
  table->read(
      [answer](const std::vector<Route>& routes) {
        if (*answer) (*answer)(vpnServerFromRoutes(routes));
      },
      [answer](const std::string&) {
        if (*answer) (*answer)(std::nullopt);
      },
      context);
}

}  // namespace oq
