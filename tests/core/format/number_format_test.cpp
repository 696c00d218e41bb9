#include "format/number_format.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace oq {
namespace {

TEST(FormatBytes, UnitsAndHalfUpRounding) {
  struct Case {
    int64_t bytes;
    const char* text;
  };
  const int64_t kib = 1024, mib = kib * kib, gib = mib * kib, tib = gib * kib;
  const Case cases[] = {
      {0, "0 B"},
      {512, "512 B"},
      {1023, "1023 B"},
      {-5 * mib, "-5242880 B"},  // negative counts stay whole bytes
      {1024, "1.0 KB"},
      {1280, "1.3 KB"},  // 1.25: half up, where printf gives 1.2
      {1536, "1.5 KB"},
      {1048575, "1024.0 KB"},  // rounds up while the unit stays
      {mib, "1.0 MB"},
      {5 * mib / 2 + mib / 20, "2.5 MB"},  // 2.54999...: below the half, stays down
      {gib + gib / 4, "1.3 GB"},
      {tib, "1.0 TB"},
      {1024 * tib, "1024.0 TB"},  // units stop at TB
      {std::numeric_limits<int64_t>::max(), "8388608.0 TB"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatBytes(c.bytes), c.text) << c.bytes;
}

TEST(FormatFixed, ExactHalvesAndCarries) {
  EXPECT_EQ(formatFixed(1.25, 1), "1.3");
  EXPECT_EQ(formatFixed(1.15, 1), "1.1");  // the double is 1.14999...
  EXPECT_EQ(formatFixed(0.5, 0), "1");
  EXPECT_EQ(formatFixed(-0.5, 0), "-1");  // halves round away from zero
  EXPECT_EQ(formatFixed(9.96, 1), "10.0");
  EXPECT_EQ(formatFixed(999.95, 1), "1000.0");  // 999.9500000000000454...: a carry into a new digit
  EXPECT_EQ(formatFixed(-0.04, 1), "0.0");     // no "-0.0"
  EXPECT_EQ(formatFixed(2.0, 3), "2.000");
  EXPECT_EQ(formatFixed(std::numeric_limits<double>::infinity(), 1), "Infinity");
  EXPECT_EQ(formatFixed(std::numeric_limits<double>::quiet_NaN(), 1), "NaN");
}

}  // namespace
}  // namespace oq
