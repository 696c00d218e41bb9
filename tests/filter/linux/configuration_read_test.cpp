// The filter's read of the configuration it is started with: trusted as the system service trusts
// it, so that nothing planted in its place is obeyed, stalls the queue or crashes the filter.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "child_processes.h"
#include "nested_json.h"
#include "netfilter_platform.h"

namespace oq::filter::linux_nf {
namespace {

TEST(ConfigurationRead, OnlyAGuardedFileOfBoundedSizeAndDepthIsRead) {
  char name[] = "/tmp/oq-filter-configuration-XXXXXX";
  ASSERT_NE(::mkdtemp(name), nullptr);
  const std::filesystem::path folder = name;
  const auto file = folder / "filter.json";
  NetfilterPlatform platform(9, file, [](const Flow&) { return std::nullopt; },
                             [](const ProcessRef&) { return std::nullopt; });
  auto write = [&](const std::string& text, mode_t mode) {
    std::ofstream(file) << text;
    ::chmod(file.c_str(), mode);
  };
  const std::string blocking = R"({"enabled":true,"vendorConfiguration":{"blockedRows":["Atlas"]}})";
  write(blocking, 0644);
  auto vendor = platform.vendorConfiguration();
  ASSERT_TRUE(vendor);
  EXPECT_EQ((*vendor)["blockedRows"][0], "Atlas");

  const std::string deep = R"({"vendorConfiguration":)" + test::nestedObjects(90000) + "}";
  struct Case {
    const char* name;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"a FIFO", [&] { ::mkfifo(file.c_str(), 0644); }},
      {"a file others may write", [&] { write(blocking, 0666); }},
      {"a file nested 90,000 levels deep", [&] { write(deep, 0644); }},
  };
  for (const auto& [what, plant] : cases) {
    std::filesystem::remove(file);
    plant();
    EXPECT_EQ(test::runInChild([&] { return platform.vendorConfiguration() ? 1 : 0; }), 0)
        << what << " was obeyed, hung or crashed the filter";
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace oq::filter::linux_nf
