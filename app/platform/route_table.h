#pragma once
// The IPv4 routing table, read through the platform, and the VPN exit recognised in it.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/vpn_exit.h"
#include "platform/services.h"

class QObject;

namespace oq {

class OstrelPlatform;

class RouteTable {
 public:
  virtual ~RouteTable() = default;
  // The table's routes; an empty list when the tool reports a failure of its own (non-zero exit).
  // A tool that cannot be run reaches onError.
  virtual void read(std::function<void(std::vector<Route>)> onRoutes, ErrorCallback onError,
                    QObject* context = nullptr) = 0;
};

// The VPN server's address from the platform's routing table; absent when the platform has no
// table, the table cannot be read or it shows no VPN exit. Never fails.
void readVpnServer(std::function<void(std::optional<std::string>)> done, QObject* context = nullptr);
void readVpnServer(OstrelPlatform& platform, std::function<void(std::optional<std::string>)> done,
                   QObject* context = nullptr);

}  // namespace oq
