/*
 * Runs the netstat program asynchronously, with its time limit, and parses the output into routes.
 */
#include "platform/linux/linux_route_table.h"

#include "platform/linux/linux_services.h"
#include "platform/linux/tool_run.h"

namespace oq {

std::string LinuxRouteTable::defaultProgram() { return linuxToolPath("netstat"); }

void LinuxRouteTable::read(std::function<void(std::vector<Route>)> onRoutes, ErrorCallback onError,
                           QObject* context) {
  const Tool netstat{QString::fromStdString(program_), {"-rn", "-f", "inet"}, limitMs_};
  runTool(
      netstat,
      [onRoutes = std::move(onRoutes), onError = std::move(onError)](const ToolResult& result) {
        // A run that did not start, timed out or crashed reports its failure text. A run that
        // exited with a non-zero code still counts as a read and gives no routes.
        if (!result.started || result.timedOut || result.crashed) {
          if (onError) onError(result.failure.toStdString());
        } else if (onRoutes) {
          onRoutes(result.exitCode == 0 ? routesFromNetstat(result.output.toStdString()) : std::vector<Route>{});
        }
      },
      context);
}

}  // namespace oq
