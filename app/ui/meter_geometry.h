#pragma once
// The geometry of the mirrored activity meter: one bar per interval, sent bytes growing up from
// the middle line and received bytes growing down, heights on a log scale from 512 bytes to 2 MiB.
// No Qt.

#include <cstdint>
#include <vector>

namespace oq {

struct MeterBar {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const MeterBar&) const = default;
};

struct MeterBars {
  std::vector<MeterBar> sent;
  std::vector<MeterBar> received;
};

// The height of a bar of `bytes` in a half `half` high: nothing for 0 or less, 1.5 up to 512
// bytes, the whole half from 2 MiB.
double meterBarHeight(int64_t bytes, double half);

// The bars of a meter of this size. There are as many intervals as sent values, 2 apart; a
// missing received value counts as 0 and extra ones are ignored. The 2 px band around the middle
// stays empty.
MeterBars meterBars(const std::vector<int64_t>& sent, const std::vector<int64_t>& received, double width,
                    double height);

}  // namespace oq
