#include "ui/latest_dot.h"

#include <array>

#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QRadialGradient>
#include <QtMath>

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

namespace {

// Room around the centre for the widest glow: the dot, its spread and two blur deviations.
constexpr double kReach = 16;
// Pulse steps kept as pictures: more than the eye tells apart in 800 ms.
constexpr int kPulseSteps = 48;

// A fresh dot's glow at pulse t: a blurred disc as wide as the dot plus its spread, solid inside,
// half strength at its edge, gone two blur deviations further out (`outer`).
struct Glow {
  double disc;
  double sigma;
  double outer() const { return disc + 2 * sigma; }
};
Glow glowAt(double t) { return {kLatestDotSize / 2 + 1.5 * t, (3 + 6 * t) * 0.57735 + 0.5}; }

QPointF dotCentre(const QRectF& cell) {
  return latestDotCorner(cell) + QPointF(kLatestDotSize / 2, kLatestDotSize / 2);
}

// The dot drawn around `centre`.
void drawDot(QPainter& painter, const QPointF& centre, LatestPlace place, bool fresh, double t) {
  const double radius = kLatestDotSize / 2;
  painter.setPen(Qt::NoPen);
  if (fresh) {
    QColor glow = QColor::fromRgba(baseOf(place, true));
    glow.setAlphaF(static_cast<float>(0.45 + 0.45 * t));
    const Glow shape = glowAt(t);
    const double disc = shape.disc;
    const double sigma = shape.sigma;
    const double outer = shape.outer();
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
  painter.setBrush(latestDotColour(place, fresh, t));
  painter.drawEllipse(centre, radius, radius);
}

}  // namespace

int latestDotPulseStep(double pulse) { return qBound(0, qRound(pulse * kPulseSteps), kPulseSteps); }

QPointF latestDotCorner(const QRectF& cell) { return {cell.right() - kLatestDotSize, cell.top() + 2}; }

QRectF latestDotBounds(const QRectF& cell) {
  const QPointF centre = dotCentre(cell);
  return {centre - QPointF(kReach + 1, kReach + 1), QSizeF(2 * kReach + 2, 2 * kReach + 2)};
}

QRectF latestDotStepBounds(const QRectF& cell, int step) {
  // A stale dot shows the picture of step 0, whose glow is gone and whose disc is narrower still.
  // The margin takes the glow's smoothed edge and the picture's rounding to whole pixels.
  const double t = static_cast<double>(qBound(0, step, kPulseSteps)) / kPulseSteps;
  const double reach = qMin(kReach + 1, glowAt(t).outer() + 2);
  const QPointF centre = dotCentre(cell);
  return {centre - QPointF(reach, reach), QSizeF(2 * reach, 2 * reach)};
}

void paintLatestDot(QPainter& painter, const QPointF& topLeft, LatestPlace place, bool fresh, double pulse) {
  const int step = fresh ? latestDotPulseStep(pulse) : 0;
  // Every dot of every frame takes one of these few pictures: they are kept in a table by place,
  // freshness and step rather than looked up by name.
  struct Kept {
    qreal ratio = 0;
    QImage picture;
  };
  static std::array<Kept, 2 * 2 * (kPulseSteps + 1)> kept;
  Kept& entry = kept[static_cast<size_t>((static_cast<int>(place) * 2 + (fresh ? 1 : 0)) * (kPulseSteps + 1) + step)];
  const qreal ratio = painter.device()->devicePixelRatioF();
  if (entry.ratio != ratio) {
    const int side = qCeil(2 * kReach * ratio);
    entry.picture = QImage(side, side, QImage::Format_ARGB32_Premultiplied);
    entry.picture.setDevicePixelRatio(ratio);
    entry.picture.fill(Qt::transparent);
    QPainter p(&entry.picture);
    p.setRenderHint(QPainter::Antialiasing);
    drawDot(p, QPointF(kReach, kReach), place, fresh, static_cast<double>(step) / kPulseSteps);
    entry.ratio = ratio;
  }
  const double radius = kLatestDotSize / 2;
  painter.drawImage(topLeft + QPointF(radius - kReach, radius - kReach), entry.picture);
}

}  // namespace oq
