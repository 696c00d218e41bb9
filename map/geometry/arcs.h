#pragma once
// The arc from the origin to a node: its curve, how busy it looks, its length, and how the arcs
// are batched into a few stroked paths.

#include <span>
#include <vector>

#include "geometry/layout.h"
#include "geometry/projection.h"

namespace oq::map {

// B(t) of the quadratic curve, t from 0 (the origin) to 1 (the node).
Offset arcPoint(Offset from, Offset control, Offset to, double t);

struct ArcGeometry {
  // The curve is walked in this many equal steps of t for lengths, pulses and hit tests.
  static constexpr int kSteps = 24;
  static constexpr int kTableSize = kSteps + 1;

  // 0 up to 512 B/s, rising with the logarithm of the rate to 1 at 8 MiB/s.
  static double intensity(double rate);
  // Pixels between two pulses: infinite for no traffic, 900 for a quiet arc down to 80 at full
  // intensity.
  static double pulseSpacingFor(double rate);
  // The arc's length; table receives the kTableSize cumulative lengths (0 first, the length last).
  static double measure(Offset from, Offset control, Offset to, std::span<float> table);
};

enum class ArcColour { arc, arcDimmed, arcFaint };

// Arcs that are stroked as one path: one width class, in or out of the selection.
struct ArcBatch {
  int key = 0;  // width class x 2, plus 1 for arcs in the selection
  double strokeWidth = 0.0;
  ArcColour colour = ArcColour::arc;
  std::vector<size_t> arcs;  // indices into the arc list, in list order
};

// The width rounded half away from zero, within 1 to 4.
int arcWidthClass(double width);

// At most eight batches, in the order their keys first occur. With a selection the selected
// application's arcs are thick in `arc` and the others thin in `arcDimmed`; without one every arc
// is thin, in `arc`.
std::vector<ArcBatch> arcBatches(std::span<const ResolvedArc> arcs, bool hasSelection);

}  // namespace oq::map
