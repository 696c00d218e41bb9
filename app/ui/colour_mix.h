#pragma once
// Mixing 32-bit ARGB colours channel by channel. No Qt.

#include <cstdint>

namespace oq {

// The colour a fraction t of the way from a to b, each channel linear and rounded; t = 0 gives a
// and t = 1 gives b exactly. t outside [0, 1] is clamped.
uint32_t mixArgb(uint32_t a, uint32_t b, double t);

}  // namespace oq
