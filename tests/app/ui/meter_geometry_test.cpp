#include "ui/meter_geometry.h"

#include <gtest/gtest.h>

namespace oq {
namespace {

TEST(MeterBarHeight, LogScaleFrom512BytesTo2MiB) {
  const double half = 13;  // a 28 px meter
  const std::pair<int64_t, double> cases[] = {
      {-5, 0}, {0, 0}, {1, 1.5}, {512, 1.5}, {2097152, 13}, {int64_t{1} << 40, 13},
      {32768, 1.5 + 0.5 * 11.5},  // 2^15 is half-way between 2^9 and 2^21 on the log scale
  };
  for (const auto& [bytes, height] : cases) EXPECT_NEAR(meterBarHeight(bytes, half), height, 1e-9) << bytes;
  EXPECT_GT(meterBarHeight(513, half), 1.5);
  EXPECT_LT(meterBarHeight(513, half), 1.51);
}

TEST(MeterBars, SixBarsMirroredAroundTheMiddle) {
  const std::vector<int64_t> sent{2097152, 0, 512, 0, 0, 1};
  const std::vector<int64_t> received{0, 2097152};
  const MeterBars bars = meterBars(sent, received, 46, 28);
  ASSERT_EQ(bars.sent.size(), 3u);
  EXPECT_EQ(bars.sent[0], (MeterBar{0, 0, 6, 13}));  // full half, from the top to the middle line
  EXPECT_EQ(bars.sent[1], (MeterBar{16, 11.5, 6, 1.5}));
  EXPECT_DOUBLE_EQ(bars.sent[2].x + bars.sent[2].width, 46);  // the last bar ends at the edge
  ASSERT_EQ(bars.received.size(), 1u);  // missing received values count as nothing
  EXPECT_EQ(bars.received[0], (MeterBar{8, 15, 6, 13}));

  EXPECT_TRUE(meterBars({}, {1000, 1000}, 46, 28).received.empty());
  EXPECT_EQ(meterBars({1000}, {1000, 5000, 9000}, 46, 28).received.size(), 1u);  // extra ones are ignored
}

}  // namespace
}  // namespace oq
