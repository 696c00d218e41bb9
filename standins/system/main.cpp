// ostrelquillan-system: keeps the filter configuration for the installed host and runs the filter
// daemon while the filter is enabled. Runs as root (a systemd service).
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <iostream>
#include <thread>

#include "link/daemon.h"
#include "link/peer.h"
#include "link/server.h"
#include "log/log.h"
#include "system/configuration_store.h"
#include "system/filter_runner.h"
#include "system/system_service.h"

namespace {

int usage() {
  std::cerr << "usage: ostrelquillan-system [--configuration FILE] [--socket PATH] [--host EXECUTABLE] "
               "[--filter EXECUTABLE]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::atomic<bool>& stopRequested = oq::link::stopOnSignals();
  // Installed as PREFIX/libexec/ostrelquillan/ostrelquillan-system beside PREFIX/bin.
  const auto bin = oq::link::executableFolder() / "../../bin";
  std::string configuration = "/var/lib/ostrelquillan/filter.json";
  std::string socket = "/run/ostrelquillan/system.sock";
  std::string host = (bin / "ostrelquillan").string();
  std::string filter = (bin / "ostrelquillan-filter").string();
  if (!oq::link::readOptions(argc, argv, {{"--configuration", &configuration}, {"--socket", &socket},
                                          {"--host", &host}, {"--filter", &filter}})) {
    return usage();
  }
  oq::Log log("com.corvane.ostrelquillan", "system");
  if (::geteuid() != 0) {
    log.error("the system service must run as root");
    return 1;
  }
  host = std::filesystem::weakly_canonical(host).string();
  filter = std::filesystem::weakly_canonical(filter).string();

  oq::system::ConfigurationStore store(configuration);
  oq::system::FilterRunner runner(
      {filter, "--configuration", configuration, "--host", host});
  oq::system::SystemService service(store, runner);
  oq::link::LinkServer server(socket, service, [host](int fd, uint64_t acceptedAt, std::string* why) {
    return oq::link::peerRunsExecutable(fd, host, acceptedAt, why);
  });
  std::string error;
  if (!server.start(&error)) {
    log.error("cannot listen at " + socket + ": " + error);
    return 1;
  }
  service.applyStored();
  while (!stopRequested) {
    runner.check();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  server.stop();
  runner.apply(false);
  return 0;
}
