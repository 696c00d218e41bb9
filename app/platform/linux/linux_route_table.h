#pragma once
// The routing table from the netstat tool of this tree (or another program that prints the same
// layout), run with "-rn -f inet".

#include <string>

#include "platform/route_table.h"

namespace oq {

class LinuxRouteTable : public RouteTable {
 public:
  // A run that has not finished after `limitMs` is killed and counts as a tool that cannot run.
  explicit LinuxRouteTable(std::string program = defaultProgram(), int limitMs = 5000)
      : program_(std::move(program)), limitMs_(limitMs) {}

  // The netstat tool beside this program's bin/ folder.
  static std::string defaultProgram();

  void read(std::function<void(std::vector<Route>)> onRoutes, ErrorCallback onError,
            QObject* context = nullptr) override;

 private:
  std::string program_;
  int limitMs_;
};

}  // namespace oq
