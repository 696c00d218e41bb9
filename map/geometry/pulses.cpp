/*
 * Places one frame's pulse dots. fill remeasures the arcs only when the generation or the zoom
 * changes, and takes each arc's dot count from its rate. It advances each arc's phase by the
 * elapsed clock and maps each dot's distance along the arc to a curve parameter through the arc's
 * cumulative length table. Results go into two flat float arrays, four floats per dot. Phases are
 * kept by arc key, so they survive a rebuilt arc list.
 */
#include "geometry/pulses.h"

#include <algorithm>
#include <cmath>

#include "geometry/arcs.h"

namespace oq::map {

double initialPulsePhase(const std::string& key) {
  // FNV-1a: the same key gives the same phase in every run.
  uint32_t hash = 2166136261u;
  for (const char c : key) {
    hash ^= static_cast<uint8_t>(c);
    hash *= 16777619u;
  }
  // The low 16 bits over 65536 give [0, 1); for example, low bits 0x8000 give 0.5.
  return static_cast<double>(hash & 0xFFFFu) / 65536.0;
}

void PulseBuffer::reserveDots(size_t dots) {
  if (dots <= capacity_) return;
  while (capacity_ < dots) capacity_ *= 2;
  transforms_.resize(capacity_ * 4);
  rects_.resize(capacity_ * 4);
}

void PulseBuffer::measure(std::span<const ResolvedArc> arcs, double zoom) {
  constexpr size_t table = ArcGeometry::kTableSize;
  // The buffers only grow; a smaller arc list reuses the front of them, indexed by the arc's
  // position.
  if (tables_.size() < arcs.size() * table || lengths_.size() < arcs.size()) {
    tables_.assign(arcs.size() * table, 0.0f);
    lengths_.assign(arcs.size(), 0.0f);
  }
  for (size_t i = 0; i < arcs.size(); ++i) {
    const ResolvedArc& arc = arcs[i];
    const double length = ArcGeometry::measure(arc.from, arc.control, arc.to,
                                               std::span<float>(tables_).subspan(i * table, table));
    // measure returns layout units; times zoom this gives screen pixels.
    lengths_[i] = static_cast<float>(length * zoom);
  }
  ++measurements_;
}

void PulseBuffer::fill(std::span<const ResolvedArc> arcs, uint64_t arcsGeneration, double clock, bool outgoing,
                       double cell, double devicePixelRatio, bool reduceMotion, double zoom) {
  // The first frame moves nothing, a clock that goes backwards clamps to 0, and a long pause moves
  // at most kMaxStep.
  const double step = reduceMotion ? 0.0 : std::clamp(clock - lastClock_.value_or(clock), 0.0, kMaxStep);
  lastClock_ = clock;

  constexpr size_t table = ArcGeometry::kTableSize;
  // Buffers too small for this list force a remeasure even when the generation matches.
  if (tables_.size() < arcs.size() * table || lengths_.size() < arcs.size()) lastGeneration_.reset();
  // The NaN starting zoom never compares equal, so the first call always measures.
  if (lastGeneration_ != arcsGeneration || !(zoom == lastZoom_)) {
    measure(arcs, zoom);
    lastGeneration_ = arcsGeneration;
    lastZoom_ = zoom;
  }

  // How many dots each arc carries, and room for all of them.
  const auto rateOf = [outgoing](const ResolvedArc& arc) { return outgoing ? arc.rateOut : arc.rateIn; };
  // A short arc is spaced over kSpeed pixels, so its dots keep the spacing of a longer arc; those
  // past its real length are skipped below.
  const auto spanOf = [this](size_t i) { return std::max(static_cast<double>(lengths_[i]), kSpeed); };
  const auto dotsOf = [&](size_t i) -> int {
    const double rate = rateOf(arcs[i]);
    if (!(rate > 0.0)) return 0;
    // For example, with a span of 340 and a spacing of 85 this gives 4 dots, clamped to between 1
    // and 64.
    const double n = std::round(spanOf(i) / ArcGeometry::pulseSpacingFor(rate));
    return static_cast<int>(std::clamp(n, 1.0, static_cast<double>(kMaxDotsPerArc)));
  };
  size_t total = 0;
  // Every dot is counted before any is written, so the storage is sized once and the pointers
  // taken below stay valid.
  for (size_t i = 0; i < arcs.size(); ++i) total += static_cast<size_t>(dotsOf(i));
  reserveDots(total);

  count_ = 0;
  const double source = cell * devicePixelRatio;
  for (size_t i = 0; i < arcs.size(); ++i) {
    const int n = dotsOf(i);
    if (n == 0) continue;
    const ResolvedArc& arc = arcs[i];
    const double rate = rateOf(arc);
    // Intensity 0.55 or more gives the largest size; intensity 0.275 gives 0.65 + 1.15 * 0.5 =
    // 1.225 cells.
    const double size = kSmallestSize + (kLargestSize - kSmallestSize) * std::clamp(ArcGeometry::intensity(rate) / 0.55, 0.0, 1.0);
    const double span = spanOf(i);
    double phase = kStillPhase;
    if (!reduceMotion) {
      auto [entry, added] = phases_.try_emplace(arc.key, 0.0);
      if (added) entry->second = initialPulsePhase(arc.key);
      // The phase moves by the pixels travelled over the span, so dots move at kSpeed pixels per
      // second on any arc, wrapping at 1.
      entry->second = std::fmod(entry->second + step * kSpeed / std::max(span, 1.0), 1.0);
      phase = entry->second;
    }
    const double length = lengths_[i];
    const std::span<const float> steps(tables_.data() + i * table, table);
    const double tableLength = steps[ArcGeometry::kSteps];
    for (int j = 0; j < n; ++j) {
      // For example, n = 4 and phase 0.9 give u = 0.9, 0.15, 0.4 and 0.65.
      const double u = std::fmod(static_cast<double>(j) / n + phase, 1.0);
      const double distance = u * span;
      if (distance > length) continue;  // short arcs are spaced as if they were kSpeed long
      double fraction = length > 0.0 ? distance / length : 0.0;
      // Received data runs from the arc's end back to its start.
      if (!outgoing) fraction = 1.0 - fraction;
      double t = 0.0;
      if (tableLength > 0.0) {
        const double target = fraction * tableLength;
        // The step the target lies in: the first whose end reaches it, the last at the most.
        const auto end = std::lower_bound(steps.begin() + 1, steps.begin() + ArcGeometry::kSteps, target);
        // Example with kSteps = 3 and a table of 0, 2, 5, 9: target 3 finds 5 at index 2, so k =
        // 1, within = 1/3 and t = (1 + 1/3) / 3.
        const int k = static_cast<int>(end - steps.begin()) - 1;
        const double start = steps[static_cast<size_t>(k)];
        const double stepLength = steps[static_cast<size_t>(k) + 1] - start;
        const double within = stepLength > 0.0 ? (target - start) / stepLength : 0.0;
        t = (k + within) / ArcGeometry::kSteps;
      }
      const Offset position = arcPoint(arc.from, arc.control, arc.to, t);
      float* transform = transforms_.data() + count_ * 4;
      // The source is cell * dpr device pixels, and scaling by size / dpr draws it size * cell
      // logical pixels wide.
      transform[0] = static_cast<float>(size / devicePixelRatio);
      transform[1] = 0.0f;
      // The corner is offset by half the dot's side, so the dot is centred on the arc point.
      transform[2] = static_cast<float>(position.x - size * cell / 2.0);
      transform[3] = static_cast<float>(position.y - size * cell / 2.0);
      float* rect = rects_.data() + count_ * 4;
      rect[0] = 0.0f;
      rect[1] = 0.0f;
      rect[2] = static_cast<float>(source);
      rect[3] = static_cast<float>(source);
      ++count_;
    }
  }

  // Pruning compares every phase with every arc, so it runs only once stale keys pass twice the
  // arc count plus 8; keys of the current arcs are kept.
  if (phases_.size() > 2 * arcs.size() + 8) {
    std::erase_if(phases_, [&](const auto& entry) {
      return std::none_of(arcs.begin(), arcs.end(), [&](const ResolvedArc& arc) { return arc.key == entry.first; });
    });
  }
}

}  // namespace oq::map
