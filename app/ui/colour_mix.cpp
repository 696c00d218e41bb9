/*
 * Blends two ARGB colours by interpolating each of the four 8-bit channels on its own and packing
 * the rounded results back together.
 */
#include "ui/colour_mix.h"

#include <algorithm>
#include <cmath>

namespace oq {

uint32_t mixArgb(uint32_t a, uint32_t b, double t) {
  // NaN would pass through clamp unchanged, so it is taken as 0 first, which gives a.
  t = std::clamp(std::isnan(t) ? 0.0 : t, 0.0, 1.0);
  uint32_t mixed = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const double from = static_cast<double>((a >> shift) & 0xFFu);
    const double to = static_cast<double>((b >> shift) & 0xFFu);
    const auto channel = static_cast<uint32_t>(std::lround(from + (to - from) * t));
    mixed |= std::min(channel, 0xFFu) << shift;
  }
  return mixed;
}

}  // namespace oq
