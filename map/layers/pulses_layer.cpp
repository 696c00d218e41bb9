#include "layers/pulses_layer.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QRadialGradient>

namespace oq::map {

namespace {

constexpr double kSizeStep = 1.04;
constexpr int kMaxSizeLevel = 70;  // 1.04^70: about 16 times larger or smaller

QColor withAlpha(QColor colour, double alpha) {
  colour.setAlphaF(static_cast<float>(alpha));
  return colour;
}

QImage dot(double radius, const QColor& colour, bool glow, double devicePixelRatio) {
  const int side = std::max(1, static_cast<int>(std::ceil(2.0 * radius * devicePixelRatio)));
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  image.setDevicePixelRatio(devicePixelRatio);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const double half = side / devicePixelRatio / 2.0;
  const QPointF centre(half, half);
  if (glow) {
    QRadialGradient gradient(centre, radius);
    gradient.setColorAt(0.0, withAlpha(colour, 0.55));
    gradient.setColorAt(1.0, withAlpha(colour, 0.0));
    painter.setBrush(gradient);
    painter.drawEllipse(centre, radius, radius);
  }
  painter.setBrush(colour);
  painter.drawEllipse(centre, radius / 2.0, radius / 2.0);
  return image;
}

}  // namespace

PulseSprites PulseSprites::build(const MapTheme& theme, double devicePixelRatio) {
  PulseSprites sprites;
  sprites.devicePixelRatio_ = devicePixelRatio;
  sprites.outColour_ = theme.pulseOut;
  sprites.inColour_ = theme.pulseIn;
  sprites.outRadius_ = theme.pulseOutRadius;
  sprites.inRadius_ = theme.pulseInRadius;
  sprites.out_ = dot(theme.pulseOutRadius, theme.pulseOut, true, devicePixelRatio);
  sprites.in_ = dot(theme.pulseInRadius, theme.pulseIn, false, devicePixelRatio);
  return sprites;
}

const QImage& PulseSprites::sized(bool outgoing, double scale) {
  const double level = std::round(std::log(std::max(scale, 1e-6)) / std::log(kSizeStep));
  const int key = static_cast<int>(std::clamp(level, -static_cast<double>(kMaxSizeLevel), double{kMaxSizeLevel}));
  QHash<int, QImage>& cache = outgoing ? outSized_ : inSized_;
  auto found = cache.find(key);
  if (found == cache.end()) {
    const double size = std::pow(kSizeStep, key);
    found = cache.insert(key, outgoing ? dot(outRadius_ * size, outColour_, true, devicePixelRatio_)
                                       : dot(inRadius_ * size, inColour_, false, devicePixelRatio_));
  }
  return *found;
}

void PulsesLayer::paint(QPainter& painter, std::span<const ResolvedArc> arcs, uint64_t arcsGeneration,
                        PulseSprites& sprites, double clock, bool reduceMotion, double zoom, Offset translate) {
  const double dpr = sprites.devicePixelRatio();
  for (const bool outgoing : {true, false}) {
    PulseBuffer& buffer = outgoing ? out_ : in_;
    const double cell = outgoing ? kPulseOutCell : kPulseInCell;
    buffer.fill(arcs, arcsGeneration, clock, outgoing, cell, dpr, reduceMotion, zoom);
    const std::span<const float> transforms = buffer.transforms();
    for (size_t i = 0; i < buffer.count(); ++i) {
      const float* t = &transforms[i * 4];
      const double scale = t[0] * dpr;  // of the cell
      const double half = scale * cell / 2.0;
      const QPointF centre((t[2] + half) * zoom + translate.x, (t[3] + half) * zoom + translate.y);
      const QImage& image = sprites.sized(outgoing, scale * zoom);
      const QSizeF size = image.deviceIndependentSize();
      painter.drawImage(centre - QPointF(size.width() / 2.0, size.height() / 2.0), image);
    }
  }
}

}  // namespace oq::map
