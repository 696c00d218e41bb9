#pragma once
// Where the pulses stand in one frame: the dots that travel along the arcs, from the origin to the
// node for data sent and back for data received. One buffer per direction lives as long as the
// map; it keeps each arc's phase from frame to frame so dots move smoothly while the arc list is
// rebuilt every second.

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "geometry/layout.h"

namespace oq::map {

// The first phase of an arc's dots, in [0, 1): stable for the same key.
double initialPulsePhase(const std::string& key);

class PulseBuffer {
 public:
  static constexpr size_t kInitialCapacity = 256;  // dots
  static constexpr double kSpeed = 170.0;          // screen pixels per second; also the shortest spacing length
  static constexpr int kMaxDotsPerArc = 64;
  static constexpr double kMaxStep = 0.25;  // seconds: a longer pause moves the dots this far only
  static constexpr double kStillPhase = 0.42;
  // A dot's size, a share of its cell: from a quiet arc's to a busy one's.
  static constexpr double kSmallestSize = 0.65;
  static constexpr double kLargestSize = 1.8;

  // Places the dots of one frame. arcsGeneration names the arc list: lengths are measured again
  // only when it or the zoom changes. clock: seconds of the pulse clock. cell: the sprite's side in
  // logical pixels; dpr: the sprite's device pixels per logical pixel; zoom: screen pixels per
  // layout unit.
  void fill(std::span<const ResolvedArc> arcs, uint64_t arcsGeneration, double clock, bool outgoing, double cell,
            double devicePixelRatio, bool reduceMotion, double zoom);

  // Dots filled by the last fill.
  size_t count() const { return count_; }
  size_t capacity() const { return capacity_; }
  // Four floats per dot: the sprite's scale, 0 (no rotation), the left and the top of the dot in
  // layout units. The sprite is drawn at scale from the source rectangle of rects().
  std::span<const float> transforms() const { return {transforms_.data(), count_ * 4}; }
  // Four floats per dot: left, top, width and height of the source in the sprite, in device pixels.
  std::span<const float> rects() const { return {rects_.data(), count_ * 4}; }
  const std::unordered_map<std::string, double>& phases() const { return phases_; }
  // Lengths measured so far, in screen pixels: changes only when the arcs or the zoom do.
  uint64_t measurements() const { return measurements_; }

 private:
  void reserveDots(size_t dots);
  void measure(std::span<const ResolvedArc> arcs, double zoom);

  std::vector<float> transforms_ = std::vector<float>(kInitialCapacity * 4);
  std::vector<float> rects_ = std::vector<float>(kInitialCapacity * 4);
  size_t capacity_ = kInitialCapacity;
  size_t count_ = 0;
  std::unordered_map<std::string, double> phases_;
  std::optional<double> lastClock_;
  std::vector<float> tables_;   // kTableSize cumulative lengths per arc, in layout units
  std::vector<float> lengths_;  // per arc, in screen pixels
  std::optional<uint64_t> lastGeneration_;
  double lastZoom_ = std::numeric_limits<double>::quiet_NaN();
  uint64_t measurements_ = 0;
};

}  // namespace oq::map
