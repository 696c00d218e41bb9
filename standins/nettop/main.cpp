// nettop -x -n -L 1 -J bytes_in,bytes_out
//
// Prints one snapshot of the cumulative byte counters of every TCP connection on this machine,
// and of the user's datagram flows where the system service counts them, grouped by owning
// process (nettop/snapshot.h). Who owns which socket is remembered for the next run in
// $XDG_RUNTIME_DIR/ostrelquillan/ and checked again there (nettop/owner_lookup.h). On
// failure: a message on standard error, nothing on standard output, exit status 1; any
// other command line: usage, exit status 2.

#include <unistd.h>

#include <string_view>

#include "nettop/snapshot.h"
#include "standin_tool.h"

int main(int argc, char** argv) {
  static constexpr std::string_view expected[] = {"-x", "-n", "-L", "1", "-J", "bytes_in,bytes_out"};
  return oq::standin::runTool(
      argc, argv, "nettop", expected,
      "Prints one snapshot of the byte counters of every TCP connection on this machine, and of your\n"
      "UDP flows where the system service counts them, as CSV, grouped by owning process.",
      [] {
        return oq::nettop::snapshotText({oq::nettop::defaultCacheFile(), ::getpid(), oq::nettop::defaultFlowsFile()});
      });
}
