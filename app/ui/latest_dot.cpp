#include "ui/latest_dot.h"

#include <QPainter>
#include <QRadialGradient>

#include "ui/colour_mix.h"

namespace oq {

namespace {

constexpr QRgb kHome = 0xFF6BD45F;
constexpr QRgb kAway = 0xFFEB445B;
constexpr double kStale = 0.62;  // towards black

QRgb baseOf(LatestPlace place, bool fresh) {
  const QRgb base = place == LatestPlace::home ? kHome : kAway;
  return fresh ? base : mixArgb(base, 0xFF000000, kStale);
}

}  // namespace

bool isFresh(std::optional<int64_t> nowMs, int64_t timeMs) {
  return nowMs && timeMs > 0 && *nowMs - timeMs < kFreshMs;
}

QColor latestDotColour(LatestPlace place, bool fresh, double pulse) {
  const double t = fresh ? pulse : 0.0;
  return QColor::fromRgba(mixArgb(baseOf(place, fresh), 0xFFFFFFFF, 0.35 * t));
}

void paintLatestDot(QPainter& painter, const QPointF& topLeft, LatestPlace place, bool fresh, double pulse) {
  const double t = fresh ? pulse : 0.0;
  const double radius = kLatestDotSize / 2;
  const QPointF centre = topLeft + QPointF(radius, radius);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  if (fresh) {
    // A blurred disc as wide as the dot plus its spread: solid inside, half strength at its edge,
    // gone two blur deviations further out.
    QColor glow = QColor::fromRgba(baseOf(place, true));
    glow.setAlphaF(static_cast<float>(0.45 + 0.45 * t));
    const double disc = radius + 1.5 * t;
    const double sigma = (3 + 6 * t) * 0.57735 + 0.5;
    const double outer = disc + 2 * sigma;
    QRadialGradient gradient(centre, outer);
    QColor half = glow;
    half.setAlphaF(glow.alphaF() / 2);
    QColor none = glow;
    none.setAlpha(0);
    gradient.setColorAt(qMax(0.0, disc - 2 * sigma) / outer, glow);
    gradient.setColorAt(disc / outer, half);
    gradient.setColorAt(1.0, none);
    painter.setBrush(gradient);
    painter.drawEllipse(centre, outer, outer);
  }
  painter.setBrush(latestDotColour(place, fresh, pulse));
  painter.drawEllipse(centre, radius, radius);
  painter.restore();
}

}  // namespace oq
