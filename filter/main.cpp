// ostrelquillan-filter: judges every new connection of this machine by the filter configuration
// and asks the host about new applications. Runs as root; started and stopped by the system
// service.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <iostream>
#include <string>

#include "filter/feed_hub.h"
#include "filter/filter_data_provider.h"
#include "filter/questions.h"
#include "flow_owners.h"
#include "link/daemon.h"
#include "log/log.h"
#include "netfilter_platform.h"
#include "netfilter_rules.h"
#include "system/configuration_store.h"

namespace {

int usage() {
  std::cerr << "usage: ostrelquillan-filter [--manifest FILE] [--host EXECUTABLE] [--configuration FILE] "
               "[--queue NUMBER]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace oq::filter;
  // First, so that a stop request during start-up still removes what start-up installed.
  const std::atomic<bool>& stopRequested = oq::link::stopOnSignals();
  const auto folder = oq::link::executableFolder();
  std::string manifest = (folder / "../share/ostrelquillan/ostrelquillan-filter.json").string();
  std::string host = (folder / "ostrelquillan").string();
  std::string configuration = "/var/lib/ostrelquillan/filter.json";
  std::string queueText = "4715";
  if (!oq::link::readOptions(argc, argv, {{"--manifest", &manifest}, {"--host", &host},
                                          {"--configuration", &configuration}, {"--queue", &queueText}})) {
    return usage();
  }
  uint16_t queue = 0;
  try {
    queue = static_cast<uint16_t>(std::stoul(queueText));
  } catch (const std::exception&) {
    return usage();
  }

  oq::Log log("com.corvane.ostrelquillan.networkextension", "filter");
  if (::geteuid() != 0) {
    log.error("the filter must run as root");
    return 1;
  }

  Questions questions;
  // Who may answer is read from the configuration at each request: an approval made while the
  // filter runs counts at once.
  FeedHub hub(questions, [configuration](uid_t user) {
    return oq::system::ConfigurationStore(configuration).approves(user);
  });
  hub.start(manifest, host);

  linux_nf::FlowOwners owners;
  linux_nf::NetfilterPlatform platform(
      queue, configuration, [&owners](const Flow& flow) { return owners.owner(flow); },
      &linux_nf::FlowOwners::name);
  std::string error;
  if (!platform.open(&error)) {
    log.error("cannot read the queue: " + error);
    return 1;
  }
  linux_nf::NetfilterRules rules(queue);
  if (!rules.install(&error)) {
    log.error("cannot install the firewall rules: " + error);
    return 1;
  }

  auto provider = std::make_shared<FilterDataProvider>(platform, questions);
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
