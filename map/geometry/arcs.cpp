/*
 * Turns traffic figures into arc drawing inputs: points on a quadratic curve, a log-scaled
 * intensity that sets pulse spacing, a chord-length table, and batches of arcs that share a stroke
 * width and colour. measure and hitArc walk the same kSteps chords, so lengths and hits follow one
 * shape.
 */
#include "geometry/arcs.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace oq::map {

namespace {

const double kLogQuiet = std::log(512.0);
const double kLogSpan = std::log(8388608.0) - std::log(512.0);

}  // namespace

Offset arcPoint(Offset from, Offset control, Offset to, double t) {
  const double u = 1.0 - t;
  return from * (u * u) + control * (2.0 * u * t) + to * (t * t);
}

double ArcGeometry::intensity(double rate) {
  if (!(rate > 512.0)) return 0.0;
  // Example: 65536 B/s lies halfway in log terms between 512 and 8388608, giving 0.5; rates above
  // 8388608 clamp to 1.
  return std::clamp((std::log(rate) - kLogQuiet) / kLogSpan, 0.0, 1.0);
}

double ArcGeometry::pulseSpacingFor(double rate) {
  // A rate of zero, below zero or NaN gets no pulses; 65536 B/s, intensity 0.5, spaces pulses 900
  // - 410 = 490 pixels apart.
  if (!(rate > 0.0)) return std::numeric_limits<double>::infinity();
  return 900.0 - 820.0 * intensity(rate);
}

double ArcGeometry::measure(Offset from, Offset control, Offset to, std::span<float> table) {
  // The table needs at least kTableSize entries; entry i is the length walked up to t = i /
  // kSteps.
  table[0] = 0.0f;
  double length = 0.0;
  Offset previous = from;
  for (int i = 1; i <= kSteps; ++i) {
    const Offset point = arcPoint(from, control, to, static_cast<double>(i) / kSteps);
    length += (point - previous).distance();
    table[static_cast<size_t>(i)] = static_cast<float>(length);
    previous = point;
  }
  return length;
}

int arcWidthClass(double width) {
  // NaN and both infinities become class 1; a finite 2.5 rounds to 3 and 7 clamps to 4.
  if (!std::isfinite(width)) return 1;
  return static_cast<int>(std::clamp(std::round(width), 1.0, 4.0));
}

std::vector<ArcBatch> arcBatches(std::span<const ResolvedArc> arcs, bool hasSelection) {
  std::vector<ArcBatch> batches;
  for (size_t i = 0; i < arcs.size(); ++i) {
    const int widthClass = arcWidthClass(arcs[i].width);
    // Classes 1 to 4 give keys 2 to 9, so the linear search below scans at most eight batches.
    const int key = widthClass * 2 + (arcs[i].inSelection ? 1 : 0);
    auto batch = std::find_if(batches.begin(), batches.end(), [key](const ArcBatch& b) { return b.key == key; });
    if (batch == batches.end()) {
      ArcBatch made;
      made.key = key;
      const bool selected = key % 2 == 1;
      // With a selection a selected class-3 arc gets 5.5; every other arc gets half its class, 1.5
      // for class 3.
      made.strokeWidth = hasSelection && selected ? widthClass + 2.5 : widthClass / 2.0;
      made.colour = selected ? ArcColour::arc : (hasSelection ? ArcColour::arcDimmed : ArcColour::arcFaint);
      batches.push_back(std::move(made));
      batch = batches.end() - 1;
    }
    batch->arcs.push_back(i);
  }
  return batches;
}

}  // namespace oq::map
