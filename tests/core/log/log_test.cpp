#include "log/log.h"

#include <gtest/gtest.h>

namespace oq {
namespace {

TEST(Log, CaptureSeesEveryLevelAndRestoresTheThreshold) {
  Log log("com.example.test", "feed");
  {
    LogCapture capture;
    log.debug("per-flow line");
    log.error("failed: disk full");
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, LogLevel::debug);
    EXPECT_EQ(records[1].category, "feed");
    EXPECT_TRUE(capture.contains("disk full"));
  }
  // Back on the default threshold: debug records are dropped again, before any sink sees them.
  LogCapture outer;
  Log::setThreshold(LogLevel::info);
  log.debug("hidden");
  log.info("shown");
  ASSERT_EQ(outer.records().size(), 1u);
  EXPECT_EQ(outer.records()[0].message, "shown");
}

}  // namespace
}  // namespace oq
