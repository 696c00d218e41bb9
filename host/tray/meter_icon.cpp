#include "tray/meter_icon.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QIconEngine>
#include <QPainter>
#include <QPixmap>

namespace oq::host {

MeterGrid MeterGrid::of(const QRectF& box, size_t bars, qreal unit, bool wholePixels) {
  MeterGrid grid;
  grid.slot = bars > 0 ? box.width() / qreal(bars) : 0.0;
  grid.barWidth = std::min(3.0 * unit, grid.slot - unit);
  grid.base = box.bottom() - 1.5 * unit;
  grid.full = box.height() - 3.0 * unit;
  grid.unit = unit;
  if (wholePixels) {
    // Every bar the same whole number of pixels wide, at least one pixel apart, on whole rows.
    grid.barWidth = std::max(1.0, std::min(qreal(qRound(3.0 * unit)), std::floor(grid.slot) - 1.0));
    grid.base = std::round(grid.base);
    grid.full = std::round(grid.full);
    grid.unit = std::max(1.0, std::round(unit));
  }
  grid.wholePixels = wholePixels;
  return grid;
}

qreal MeterGrid::left(const QRectF& box, size_t i) const {
  const qreal x = qreal(i) * slot + (slot - barWidth) / 2.0;
  return box.left() + (wholePixels ? std::round(x) : x);
}

qreal MeterGrid::partHeight(double share) const {
  if (!(share > 0.0)) return 0.0;
  const qreal height = std::max(unit, full * share);
  return wholePixels ? std::round(height) : height;
}

std::vector<MeterFill> balanceMeterFills(const QRectF& box, const TrayMeter& meter, qreal unit, bool wholePixels) {
  std::vector<MeterFill> fills;
  const size_t n = meter.bars.size();
  if (n == 0) return fills;
  const MeterGrid grid = MeterGrid::of(box, n, unit, wholePixels);
  if (grid.barWidth <= 0.0) return fills;
  for (size_t i = 0; i < n; ++i) {
    const BalanceBar& bar = meter.bars[i];
    const qreal x = grid.left(box, i);
    const qreal home = grid.partHeight(bar.home);
    if (home > 0.0) fills.push_back({QRectF(x, grid.base - home, grid.barWidth, home), meter.homeColor});
    const qreal external = grid.partHeight(bar.external);
    if (external > 0.0) {
      fills.push_back({QRectF(x, grid.base - home - external, grid.barWidth, external),
                       bar.dominated ? meter.externalColor : meter.mixedColor});
    }
  }
  return fills;
}

void paintBalanceMeter(QPainter& painter, const QRectF& box, const TrayMeter& meter, qreal unit, bool wholePixels) {
  painter.save();
  // A tray shows nothing but the icon, so an idle meter keeps a base line to be found by.
  const MeterGrid grid = MeterGrid::of(box, meter.bars.size(), unit, wholePixels);
  QColor line = fixedColour::gray;
  line.setAlphaF(0.85f);
  QRectF baseLine(box.left() + unit, grid.base, box.width() - 2.0 * unit, 1.5 * unit);
  if (wholePixels) {
    baseLine = QRectF(std::round(baseLine.left()), grid.base, std::round(baseLine.width()),
                      std::max(1.0, std::round(box.bottom() - grid.base)));
  }
  painter.fillRect(baseLine, line);
  for (const MeterFill& fill : balanceMeterFills(box, meter, unit, wholePixels)) painter.fillRect(fill.rect, fill.color);
  painter.restore();
}

namespace {

// The sizes trays commonly ask for; any other is drawn as well.
constexpr int kTraySides[] = {16, 22, 24, 32, 48, 64};

// Draws the meter at whatever size it is asked for, each time. An icon made of pixmaps would have
// Qt keep each of them in its pixmap cache once painted, and the meter changes every second: the
// cache would fill with meters long gone.
class MeterIconEngine final : public QIconEngine {
 public:
  explicit MeterIconEngine(TrayMeter meter) : meter_(std::move(meter)) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    const qreal ratio = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
    const int side = std::min(rect.width(), rect.height());
    QPixmap picture = pixmap(QSize(side, side) * ratio, mode, state);
    picture.setDevicePixelRatio(ratio);
    const QRect square(rect.left() + (rect.width() - side) / 2, rect.top() + (rect.height() - side) / 2, side, side);
    painter->drawPixmap(square, picture);
  }

  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
    const int side = std::min(size.width(), size.height());
    return {side, side};
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    const QSize square = actualSize(size, mode, state);
    if (square.isEmpty()) return {};
    QPixmap picture(square);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    // One point of the meter is 1/22 of the square, the size most trays use.
    paintBalanceMeter(painter, QRectF(QPointF(), square), meter_, square.width() / 22.0, true);
    return picture;
  }

  QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
    QList<QSize> sizes;
    for (const int side : kTraySides) sizes.append(QSize(side, side));
    return sizes;
  }

  QString key() const override { return QStringLiteral("oq-tray-meter"); }
  QIconEngine* clone() const override { return new MeterIconEngine(meter_); }

 private:
  TrayMeter meter_;
};

}  // namespace

QIcon meterIcon(const TrayMeter& meter) { return QIcon(new MeterIconEngine(meter)); }

}  // namespace oq::host
