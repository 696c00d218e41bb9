#pragma once
// The glowing dots of live traffic: the dot images and the layer that draws every dot of both
// directions.

#include <cstdint>
#include <span>

#include <QHash>
#include <QImage>

#include "geometry/layout.h"
#include "geometry/pulses.h"
#include "view/map_theme.h"

class QPainter;

namespace oq::map {

class PulseSprites {
 public:
  // Sent data: a disc of pulseOutRadius glowing from the colour at alpha 0.55 in the centre to
  // nothing at the rim, with a solid core of half the radius. Received data: a solid disc of half
  // pulseInRadius on a transparent square of side 2 x pulseInRadius.
  static PulseSprites build(const MapTheme& theme, double devicePixelRatio);

  const QImage& outImage() const { return out_; }
  const QImage& inImage() const { return in_; }
  double devicePixelRatio() const { return devicePixelRatio_; }

  // The dot of a direction drawn at `scale` times its size, rendered at that size once and kept:
  // sizes lie 4 % apart, so a frame copies each dot unscaled, where stretching a small image with
  // smoothing costs many times more.
  const QImage& sized(bool outgoing, double scale);

 private:
  QImage out_;
  QImage in_;
  double devicePixelRatio_ = 1.0;
  QColor outColour_, inColour_;
  double outRadius_ = 14.0, inRadius_ = 10.0;
  QHash<int, QImage> outSized_, inSized_;
};

// The side of each direction's cell in logical pixels.
inline constexpr double kPulseOutCell = 28.0;
inline constexpr double kPulseInCell = 20.0;

// Keeps the two direction buffers for the map's whole life, so dots move on smoothly from frame
// to frame.
class PulsesLayer {
 public:
  // The painter is in view pixels; a layout point p lies at p x zoom + translate.
  void paint(QPainter& painter, std::span<const ResolvedArc> arcs, uint64_t arcsGeneration, PulseSprites& sprites,
             double clock, bool reduceMotion, double zoom, Offset translate);

  const PulseBuffer& outBuffer() const { return out_; }
  const PulseBuffer& inBuffer() const { return in_; }

 private:
  PulseBuffer out_;
  PulseBuffer in_;
};

}  // namespace oq::map
