/*
 * Finds what the pointer is over by checking every candidate: nodes by plain distance, arcs by
 * squared distance to each of the kSteps chords that measure also walks. Strict comparisons keep
 * the earlier candidate on ties.
 */
#include "geometry/hit_test.h"

#include <algorithm>

#include "geometry/arcs.h"

namespace oq::map {

namespace {

double dot(Offset a, Offset b) { return a.x * b.x + a.y * b.y; }

}  // namespace

double segmentDistanceSquared(Offset p, Offset a, Offset b) {
  const Offset d = b - a;
  const double lengthSquared = dot(d, d);
  // Catches zero and NaN lengths, which would otherwise be divided by.
  if (!(lengthSquared > 0.0)) return dot(p - a, p - a);
  // Clamped projection: for a = (0, 0), b = (10, 0), p = (15, 3), t clamps from 1.5 to 1 and the
  // result is 25 + 9 = 34.
  const double t = std::clamp(dot(p - a, d) / lengthSquared, 0.0, 1.0);
  const Offset rest = p - a - d * t;
  return dot(rest, rest);
}

std::optional<std::string> hitNode(std::span<const ResolvedNode> nodes, Offset point) {
  double best = kNodeHitRadius;
  const ResolvedNode* found = nullptr;
  for (const ResolvedNode& node : nodes) {
    const double distance = (node.position - point).distance();
    if (distance < best) {
      best = distance;
      found = &node;
    }
  }
  if (found == nullptr) return std::nullopt;
  return found->key;
}

std::optional<std::string> hitArc(std::span<const ResolvedArc> arcs, Offset point) {
  // Comparing squares avoids a square root per chord; a point exactly 10 away is not a hit.
  double best = kArcHitDistance * kArcHitDistance;
  const ResolvedArc* found = nullptr;
  for (const ResolvedArc& arc : arcs) {
    Offset previous = arc.from;
    for (int i = 1; i <= ArcGeometry::kSteps; ++i) {
      const Offset next = arcPoint(arc.from, arc.control, arc.to, static_cast<double>(i) / ArcGeometry::kSteps);
      const double distance = segmentDistanceSquared(point, previous, next);
      if (distance < best) {
        best = distance;
        found = &arc;
      }
      previous = next;
    }
  }
  if (found == nullptr) return std::nullopt;
  return found->key;
}

}  // namespace oq::map
