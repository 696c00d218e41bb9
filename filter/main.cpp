// ostrelquillan-filter: judges every new connection of this machine by the filter configuration
// and asks the host about new applications. Runs as root; started and stopped by the system
// service.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "filter/feed_hub.h"
#include "filter/filter_data_provider.h"
#include "filter/questions.h"
#include "flow_owners.h"
#include "log/log.h"
#include "netfilter_platform.h"
#include "netfilter_rules.h"

namespace {

std::atomic<bool> stopRequested{false};

void onSignal(int) { stopRequested = true; }

std::filesystem::path ownFolder() {
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path(".") : exe.parent_path();
}

int usage() {
  std::cerr << "usage: ostrelquillan-filter [--manifest FILE] [--host EXECUTABLE] [--configuration FILE] "
               "[--queue NUMBER]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace oq::filter;
  std::filesystem::path manifest = ownFolder() / "../share/ostrelquillan/ostrelquillan-filter.json";
  std::filesystem::path host = ownFolder() / "ostrelquillan";
  std::filesystem::path configuration = "/var/lib/ostrelquillan/filter.json";
  uint16_t queue = 4715;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) return usage();
    const std::string value = argv[++i];
    if (option == "--manifest") {
      manifest = value;
    } else if (option == "--host") {
      host = value;
    } else if (option == "--configuration") {
      configuration = value;
    } else if (option == "--queue") {
      try {
        queue = static_cast<uint16_t>(std::stoul(value));
      } catch (const std::exception&) {
        return usage();
      }
    } else {
      return usage();
    }
  }
  // Set first, so that a stop request during start-up still removes what start-up installed.
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  oq::Log log("com.corvane.ostrelquillan.networkextension", "filter");
  if (::geteuid() != 0) {
    log.error("the filter must run as root");
    return 1;
  }

  Questions questions;
  FeedHub hub(questions);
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
