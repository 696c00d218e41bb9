// ostrelquillan-filter: judges every new connection of this machine by the filter configuration,
// asks the host about new applications and feeds a subscribed host the bytes allowed connections
// move. Runs as root; started and stopped by the system service.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "cli/command_line.h"
#include "conntrack_feed.h"
#include "filter/feed_hub.h"
#include "filter/filter_data_provider.h"
#include "filter/questions.h"
#include "flow_owners.h"
#include "link/daemon.h"
#include "log/log.h"
#include "netfilter_platform.h"
#include "netfilter_rules.h"
#include "system/configuration_store.h"
#include "system/filter_exit.h"

int main(int argc, char** argv) {
  using namespace oq::filter;
  // First, so that a stop request during start-up still removes what start-up installed.
  const std::atomic<bool>& stopRequested = oq::link::stopOnSignals();
  const auto folder = oq::link::executableFolder();
  std::string manifest = (folder / "../share/ostrelquillan/ostrelquillan-filter.json").string();
  std::string host = (folder / "ostrelquillan").string();
  std::string configuration = "/var/lib/ostrelquillan/filter.json";
  int64_t queueNumber = 4715;
  oq::cli::CommandLine commandLine(
      "ostrelquillan-filter", {"[OPTION]..."},
      "Judges every new connection of this machine by the filter configuration and asks the program\n"
      "about new applications. Runs as root; the system service starts and stops it.");
  commandLine.addText(0, "manifest", "FILE", "where the link listens (share/ostrelquillan/ostrelquillan-filter.json)",
                      &manifest);
  commandLine.addText(0, "host", "EXECUTABLE", "the only program allowed to connect (bin/ostrelquillan)", &host);
  commandLine.addText(0, "configuration", "FILE", "the filter configuration (" + configuration + ")", &configuration);
  commandLine.addNumber(0, "queue", "NUMBER", "the netfilter queue to read (0 to 65535; 4715)", 0, 65535, &queueNumber);
  if (const auto status = commandLine.parse(argc, argv)) return *status;
  if (!commandLine.operands().empty()) return commandLine.usageError("unexpected '" + commandLine.operands()[0] + "'");
  const auto queue = static_cast<uint16_t>(queueNumber);

  oq::Log log("com.corvane.ostrelquillan.networkextension", "filter");
  if (::geteuid() != 0) {
    log.error("the filter must run as root");
    return oq::system::kFilterFailed;
  }

  Questions questions;
  linux_nf::ConntrackFeed counts;
  // Who may answer is read from the configuration at each request: an approval made while the
  // filter runs counts at once.
  const auto store = std::make_shared<oq::system::ConfigurationStore>(configuration);
  FeedHub hub(questions, [store](uid_t user) { return store->approves(user); }, &counts);
  hub.start(manifest, host);

  linux_nf::FlowOwners owners;
  linux_nf::NetfilterPlatform platform(
      queue, configuration, [&owners](const Flow& flow) { return owners.owner(flow); },
      &linux_nf::FlowOwners::name);
  std::string error;
  if (!platform.open(&error)) {
    log.error("cannot read the queue: " + error);
    return oq::system::kFilterNoKernelSupport;
  }
  // A stop asked for until here ends start-up before any rule is in place; one asked for later
  // finds the rules installed whole, and the stop below removes them.
  if (stopRequested) {
    hub.stop();
    return 0;
  }
  linux_nf::NetfilterRules rules(queue);
  if (!rules.install(&error)) {
    // A stop sent to the whole group ends the firewall tool as well: that is no failure.
    if (stopRequested) {
      hub.stop();
      return 0;
    }
    log.error("cannot install the firewall rules: " + error);
    return oq::system::kFilterNoKernelSupport;
  }
  // The kernel counts the bytes of each connection only while its accounting is on: the system
  // service, which starts and stops this daemon, switches it on for as long as it runs and alone
  // puts it back, so that a stop in either order leaves the machine's own value.

  auto provider = std::make_shared<FilterDataProvider>(platform, questions, &hub);
  provider->startFilter();
  platform.run(*provider, stopRequested);

  // Held flows are dropped, as the rules go; the marks the filter gave go with them.
  platform.dropHeld();
  provider->stopFilter(0);
  rules.remove();
  linux_nf::clearConnectionMarks();
  hub.stop();
  return 0;
}
