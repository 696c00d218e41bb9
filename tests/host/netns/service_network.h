#pragma once
// The filter's test network with the system service running in its client namespace. The service
// trusts the host executable the test names and runs the daemon as installed, or, when the test
// names a manifest, through a wrapper that gives the daemon that manifest and the test's queue.

#include <filesystem>
#include <fstream>
#include <string>

#include "network.h"

namespace oq::host::test {

class ServiceNetwork : public filter::testing::Network {
 protected:
  void TearDown() override {
    if (servicePid_ > 0) {
      ::kill(servicePid_, SIGTERM);
      EXPECT_NE(filter::testing::finish(servicePid_), -1) << "the system service did not stop";
    }
    Network::TearDown();
  }

  // Starts the service with its configuration in the test's folder and waits for its socket.
  void startService(const std::filesystem::path& host, const std::filesystem::path& socket,
                    const std::filesystem::path& manifest = {}) {
    namespace fs = std::filesystem;
    fs::path filter = fs::path(OQ_BUILD_DIR) / "bin" / "ostrelquillan-filter";
    if (!manifest.empty()) {
      const fs::path wrapper = folder_ / "filter.sh";
      std::ofstream(wrapper) << "#!/bin/sh\nexec " << filter.string() << " --manifest " << manifest.string()
                             << " --queue 9 \"$@\"\n";
      fs::permissions(wrapper, fs::perms::owner_all);
      filter = wrapper;
    }
    servicePid_ = filter::testing::spawn(
        {"nsenter", "--net=/run/netns/" + client_, std::string(OQ_BUILD_DIR) + "/libexec/ostrelquillan/ostrelquillan-system",
         "--configuration", configurationFile().string(), "--socket", socket.string(), "--host", host.string(),
         "--filter", filter.string()},
        (folder_ / "system.log").string(), true);
    ASSERT_GT(servicePid_, 0);
    ASSERT_TRUE(filter::testing::eventually([&] { return fs::exists(socket); })) << systemLog();
  }

  std::filesystem::path configurationFile() const { return folder_ / "state" / "filter.json"; }
  std::string systemLog() const { return filter::testing::readFile(folder_ / "system.log"); }

  pid_t servicePid_ = -1;
};

}  // namespace oq::host::test
