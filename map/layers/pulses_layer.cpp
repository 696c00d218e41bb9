#include "layers/pulses_layer.h"

#include <cmath>

#include <QRadialGradient>

namespace oq::map {

namespace {

QColor withAlpha(QColor colour, double alpha) {
  colour.setAlphaF(static_cast<float>(alpha));
  return colour;
}

QPixmap dot(double radius, const QColor& colour, bool glow, double devicePixelRatio) {
  const int side = static_cast<int>(std::ceil(2.0 * radius * devicePixelRatio));
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(devicePixelRatio, devicePixelRatio);
  painter.setPen(Qt::NoPen);
  const QPointF centre(radius, radius);
  if (glow) {
    QRadialGradient gradient(centre, radius);
    gradient.setColorAt(0.0, withAlpha(colour, 0.55));
    gradient.setColorAt(1.0, withAlpha(colour, 0.0));
    painter.setBrush(gradient);
    painter.drawEllipse(centre, radius, radius);
  }
  painter.setBrush(colour);
  painter.drawEllipse(centre, radius / 2.0, radius / 2.0);
  painter.end();
  return QPixmap::fromImage(image);
}

}  // namespace

PulseSprites PulseSprites::build(const MapTheme& theme, double devicePixelRatio) {
  PulseSprites sprites;
  sprites.out_ = dot(theme.pulseOutRadius, theme.pulseOut, true, devicePixelRatio);
  sprites.in_ = dot(theme.pulseInRadius, theme.pulseIn, false, devicePixelRatio);
  sprites.devicePixelRatio_ = devicePixelRatio;
  return sprites;
}

void PulsesLayer::paint(QPainter& painter, std::span<const ResolvedArc> arcs, uint64_t arcsGeneration,
                        const PulseSprites& sprites, double clock, bool reduceMotion, double zoom) {
  const double dpr = sprites.devicePixelRatio();
  out_.fill(arcs, arcsGeneration, clock, true, kPulseOutCell, dpr, reduceMotion, zoom);
  draw(painter, out_, sprites.outImage());
  in_.fill(arcs, arcsGeneration, clock, false, kPulseInCell, dpr, reduceMotion, zoom);
  draw(painter, in_, sprites.inImage());
}

void PulsesLayer::draw(QPainter& painter, const PulseBuffer& buffer, const QPixmap& sprite) {
  if (buffer.count() == 0) return;
  const std::span<const float> transforms = buffer.transforms();
  const std::span<const float> rects = buffer.rects();
  fragments_.resize(buffer.count());
  for (size_t i = 0; i < buffer.count(); ++i) {
    const float* t = &transforms[i * 4];
    const float* r = &rects[i * 4];
    // A fragment is placed by its centre and scaled from its source rectangle.
    const double half = 0.5 * t[0];
    fragments_[i] = QPainter::PixmapFragment::create(QPointF(t[2] + half * r[2], t[3] + half * r[3]),
                                                     QRectF(r[0], r[1], r[2], r[3]), t[0], t[0]);
  }
  painter.drawPixmapFragments(fragments_.data(), static_cast<int>(fragments_.size()), sprite);
}

}  // namespace oq::map
