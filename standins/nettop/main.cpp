// nettop -x -n -L 1 -J bytes_in,bytes_out
//
// Prints one snapshot of the cumulative byte counters of every TCP connection on this machine,
// and of the user's datagram flows where the system service counts them, grouped by owning
// process (nettop/snapshot.h). Who owns which socket is remembered for the next run in
// $XDG_RUNTIME_DIR/ostrelquillan/ and checked again there (nettop/owner_lookup.h). With
// OQ_NETTOP_LAST_READ=1 (the program's last read before it ends) the datagram flows come from a
// file the service wrote after the run started, waited for at most about a second. On
// failure: a message on standard error, nothing on standard output, exit status 1; any
// other command line: usage, exit status 2.

#include <unistd.h>

#include <chrono>
#include <string_view>

#include "nettop/snapshot.h"
#include "standin_tool.h"

int main(int argc, char** argv) {
  const auto started = std::chrono::system_clock::now();
  static constexpr std::string_view expected[] = {"-x", "-n", "-L", "1", "-J", "bytes_in,bytes_out"};
  return oq::standin::runTool(
      argc, argv, "nettop", expected,
      "Prints one snapshot of the byte counters of every TCP connection on this machine, and of your\n"
      "UDP flows where the system service counts them, as CSV, grouped by owning process.",
      [started] {
        oq::nettop::SnapshotOptions options{oq::nettop::defaultCacheFile(), ::getpid(), oq::nettop::defaultFlowsFile(),
                                             std::nullopt};
        if (oq::nettop::isLastRead()) options.flowsWrittenAfter = started;
        return oq::nettop::snapshotText(options);
      });
}
