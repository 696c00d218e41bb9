// ostrelquillan-system: keeps the filter configuration for the installed host and runs the filter
// daemon while the filter is enabled. Runs as root (a systemd service).
// `ostrelquillan-system approve` records that the user who asked approved the filter; the host runs
// it through pkexec, which asks for an administrator's password and names the asking user.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <thread>

#include "cli/command_line.h"
#include "flows/user_flows.h"
#include "link/daemon.h"
#include "link/peer.h"
#include "link/server.h"
#include "log/log.h"
#include "log/user_lines.h"
#include "system/configuration_store.h"
#include "system/filter_runner.h"
#include "system/system_client.h"
#include "system/system_service.h"
#include "udp/udp_counting.h"

namespace {

const char* const kConfiguration = "/var/lib/ostrelquillan/filter.json";

std::optional<uid_t> userId(const std::string& text) {
  uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return static_cast<uid_t>(value);
}

// The user comes from pkexec (PKEXEC_UID, the user who ran it), or from --user when an
// administrator runs the command directly.
int approve(int argc, char** argv) {
  std::string configuration = kConfiguration;
  int64_t named = -1;
  oq::cli::CommandLine commandLine(
      "ostrelquillan-system approve", {"[--configuration FILE] [--user UID]"},
      "Records that a user approved the filter: that user may then change its configuration and\n"
      "answer its questions. Run through pkexec it approves the user who ran pkexec; an administrator\n"
      "running it directly names the user.");
  commandLine.addText(0, "configuration", "FILE", "the filter configuration (" + configuration + ")", &configuration);
  commandLine.addNumber(0, "user", "UID", "the user to approve (not through pkexec)", 0, 4294967294, &named);
  if (const auto status = commandLine.parse(argc, argv)) return *status;
  if (!commandLine.operands().empty()) return commandLine.usageError("unexpected '" + commandLine.operands()[0] + "'");
  const char* pkexecUser = std::getenv("PKEXEC_UID");
  if (pkexecUser != nullptr && named >= 0) return commandLine.usageError("--user cannot be given through pkexec");
  const auto user = pkexecUser != nullptr ? userId(pkexecUser) : named >= 0 ? std::optional<uid_t>(named) : std::nullopt;
  if (!user) return commandLine.usageError("name the user with --user UID, or run it through pkexec");
  if (::geteuid() != 0) {
    std::cerr << "ostrelquillan-system approve: only an administrator may approve the filter\n";
    return 1;
  }
  std::string error;
  if (!oq::system::ConfigurationStore(configuration).approve(*user, &error)) {
    std::cerr << "ostrelquillan-system approve: " << error << "\n";
    return 1;
  }
  oq::Log("com.corvane.ostrelquillan", "system").info("user " + std::to_string(*user) + " approved the filter");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "approve") == 0) return approve(argc - 1, argv + 1);
  const std::atomic<bool>& stopRequested = oq::link::stopOnSignals();
  // Installed as PREFIX/libexec/ostrelquillan/ostrelquillan-system beside PREFIX/bin.
  const auto bin = oq::link::executableFolder() / "../../bin";
  std::string configuration = kConfiguration;
  std::string socket = oq::system::kSystemSocket;
  std::string host = (bin / "ostrelquillan").string();
  std::string filter = (bin / "ostrelquillan-filter").string();
  oq::cli::CommandLine commandLine(
      "ostrelquillan-system", {"[OPTION]...", "approve [--configuration FILE] [--user UID]"},
      "Keeps the filter configuration for the installed program and runs the filter daemon while\n"
      "the filter is enabled. Runs as root, as a systemd service. \"approve\" records that a user\n"
      "approved the filter (see ostrelquillan-system approve --help).");
  commandLine.addText(0, "configuration", "FILE", "the filter configuration (" + configuration + ")", &configuration);
  commandLine.addText(0, "socket", "PATH", "where to listen (" + socket + ")", &socket);
  commandLine.addText(0, "host", "EXECUTABLE", "the only program allowed to connect (bin/ostrelquillan)", &host);
  commandLine.addText(0, "filter", "EXECUTABLE", "the filter daemon (bin/ostrelquillan-filter)", &filter);
  std::string flows = oq::flows::kFlowsFolder;
  commandLine.addText(0, "flows", "FOLDER",
                      "where each user's UDP flows are written (" + flows +
                          "); empty: UDP is not counted, and the firewall and the kernel's accounting are left alone",
                      &flows);
  if (const auto status = commandLine.parse(argc, argv)) return *status;
  if (!commandLine.operands().empty()) return commandLine.usageError("unexpected '" + commandLine.operands()[0] + "'");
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
  oq::system::SystemService service(store, runner, {.hostExecutable = host});
  oq::link::LinkServer server(socket, service, oq::link::LinkServer::hostOnly(host), {}, log);
  std::string error;
  if (!server.start(&error)) {
    log.error("cannot listen at " + socket + ": " + error);
    return 1;
  }
  service.applyStored();
  // The kernel's socket table has no byte counters for datagram flows: connection tracking counts
  // them, and each user gets a file of their own flows. Without it, users see TCP only.
  // An empty --flows leaves the machine's firewall and accounting alone (tests of the service).
  // The accounting the filter's feed needs too is switched by this service alone; the value found
  // is kept beside the configuration, which a lost /run leaves in place.
  const auto stateFolder = std::filesystem::absolute(configuration).parent_path();
  std::error_code ignored;
  if (!flows.empty()) std::filesystem::create_directories(stateFolder, ignored);
  oq::system::UdpCounting udp(flows, stateFolder / "conntrack-acct");
  const bool counting = !flows.empty() && udp.start(&error);
  if (!flows.empty() && !counting) log.error("datagram flows are not counted: " + error);
  if (counting && !udp.holdersMissing().empty()) {
    log.notice("datagram flows are owned as the readings find them (a socket closed by then is not): " +
               udp.holdersMissing());
  }
  if (counting && !udp.endingsMissing().empty()) {
    log.notice("TCP connections that end between two of the nettop tool's runs are not counted: " +
               udp.endingsMissing());
  }
  auto nextCount = std::chrono::steady_clock::now();
  // Changes made elsewhere (an approval, an administrator's edit) and the filter's failures reach
  // the hosts from here.
  while (!stopRequested) {
    runner.check();
    service.poll();
    oq::UserLines::sayAllLeftOut();
    if (const auto now = std::chrono::steady_clock::now(); counting && now >= nextCount) {
      nextCount = std::max(nextCount + std::chrono::seconds(1), now);
      if (!udp.tick(&error)) log.debug("datagram flows: " + error);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  server.stop();
  runner.apply(false);
  // Last, once the filter is gone: the machine's own accounting value goes back.
  udp.stop();
  return 0;
}
