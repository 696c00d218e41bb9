#include "tray/meter_icon.h"

#include <algorithm>

#include <QPainter>
#include <QPixmap>

namespace oq::host {
namespace {

// The height of a part: the share of the full height, at least one unit when above zero.
qreal partHeight(double share, qreal full, qreal unit) {
  if (!(share > 0.0)) return 0.0;
  return std::max(unit, full * share);
}

}  // namespace

std::vector<MeterFill> balanceMeterFills(const QRectF& box, const TrayMeter& meter, qreal unit) {
  std::vector<MeterFill> fills;
  const size_t n = meter.bars.size();
  if (n == 0) return fills;
  const qreal slot = box.width() / qreal(n);
  const qreal barWidth = std::min(3.0 * unit, slot - unit);
  if (barWidth <= 0.0) return fills;
  const qreal inset = (slot - barWidth) / 2.0;
  const qreal base = box.bottom() - 1.5 * unit;  // the bars grow upwards from here
  const qreal full = box.height() - 3.0 * unit;
  for (size_t i = 0; i < n; ++i) {
    const BalanceBar& bar = meter.bars[i];
    const qreal x = box.left() + qreal(i) * slot + inset;
    const qreal home = partHeight(bar.home, full, unit);
    if (home > 0.0) fills.push_back({QRectF(x, base - home, barWidth, home), meter.homeColor});
    const qreal external = partHeight(bar.external, full, unit);
    if (external > 0.0) {
      fills.push_back({QRectF(x, base - home - external, barWidth, external),
                       bar.dominated ? meter.externalColor : meter.mixedColor});
    }
  }
  return fills;
}

void paintBalanceMeter(QPainter& painter, const QRectF& box, const TrayMeter& meter, qreal unit) {
  painter.save();
  // A tray shows nothing but the icon, so an idle meter keeps a base line to be found by.
  const qreal base = box.bottom() - 1.5 * unit;
  QColor line = fixedColour::gray;
  line.setAlphaF(0.85f);
  painter.fillRect(QRectF(box.left() + unit, base, box.width() - 2.0 * unit, 1.5 * unit), line);
  for (const MeterFill& fill : balanceMeterFills(box, meter, unit)) painter.fillRect(fill.rect, fill.color);
  painter.restore();
}

QIcon meterIcon(const TrayMeter& meter) {
  QIcon icon;
  for (const int side : {16, 22, 24, 32, 48, 64}) {
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    // One point of the meter is 1/22 of the square, the size most trays use.
    paintBalanceMeter(painter, QRectF(0, 0, side, side), meter, side / 22.0);
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace oq::host
