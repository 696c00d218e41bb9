#pragma once
// What the pointer is over: the nearest node, else the arc passing closest. Points and positions
// are in layout units.

#include <optional>
#include <span>
#include <string>

#include "geometry/layout.h"

namespace oq::map {

inline constexpr double kNodeHitRadius = 12.0;
inline constexpr double kArcHitDistance = 10.0;

// Key of the nearest node closer than kNodeHitRadius; of two equally near, the earlier.
std::optional<std::string> hitNode(std::span<const ResolvedNode> nodes, Offset point);
// Key of the arc whose curve passes closest, within kArcHitDistance; of two equally close, the
// earlier.
std::optional<std::string> hitArc(std::span<const ResolvedArc> arcs, Offset point);

// Squared distance from p to the segment a-b (to a when the segment has no length).
double segmentDistanceSquared(Offset p, Offset a, Offset b);

}  // namespace oq::map
