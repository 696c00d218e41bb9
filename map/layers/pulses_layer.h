#pragma once
// The glowing dots of live traffic: two pre-rendered sprites and the layer that draws every dot
// of a direction in one batched call.

#include <cstdint>
#include <span>
#include <vector>

#include <QPainter>
#include <QPixmap>

#include "geometry/layout.h"
#include "geometry/pulses.h"
#include "view/map_theme.h"

namespace oq::map {

class PulseSprites {
 public:
  // Sent data: a disc of pulseOutRadius glowing from the colour at alpha 0.55 in the centre to
  // nothing at the rim, with a solid core of half the radius. Received data: a solid disc of half
  // pulseInRadius on a transparent square of side 2 x pulseInRadius.
  static PulseSprites build(const MapTheme& theme, double devicePixelRatio);

  const QPixmap& outImage() const { return out_; }
  const QPixmap& inImage() const { return in_; }
  double devicePixelRatio() const { return devicePixelRatio_; }

 private:
  QPixmap out_;
  QPixmap in_;
  double devicePixelRatio_ = 1.0;
};

// The side of each sprite's cell in logical pixels.
inline constexpr double kPulseOutCell = 28.0;
inline constexpr double kPulseInCell = 20.0;

// Keeps the two direction buffers for the map's whole life, so dots move on smoothly from frame
// to frame.
class PulsesLayer {
 public:
  // The painter is in layout units; zoom is screen pixels per layout unit.
  void paint(QPainter& painter, std::span<const ResolvedArc> arcs, uint64_t arcsGeneration,
             const PulseSprites& sprites, double clock, bool reduceMotion, double zoom);

  const PulseBuffer& outBuffer() const { return out_; }
  const PulseBuffer& inBuffer() const { return in_; }

 private:
  void draw(QPainter& painter, const PulseBuffer& buffer, const QPixmap& sprite);

  PulseBuffer out_;
  PulseBuffer in_;
  std::vector<QPainter::PixmapFragment> fragments_;
};

}  // namespace oq::map
