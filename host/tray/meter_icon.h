#pragma once
// The tray meter: six balance bars, oldest on the left, each a home part at the bottom with the
// external part on top of it. Trays give a small square, so the meter fills the icon; the rate
// lines that sit beside it elsewhere go into the tooltip and the dropdown.

#include <vector>

#include <QColor>
#include <QIcon>
#include <QRectF>

#include "tray/status_payload.h"

class QPainter;

namespace oq::host {

struct MeterFill {
  QRectF rect;
  QColor color;
};

// The rectangles of the bars in a box, in the order they are filled. `unit` is one point of the
// meter in the box's units: bars are at most 3 units wide with one unit between them at least, sit
// 1.5 units above the box's bottom, and a part above zero is at least one unit tall.
std::vector<MeterFill> balanceMeterFills(const QRectF& box, const TrayMeter& meter, qreal unit = 1.0);

// Draws the meter into the box, over a faint base line so that an idle meter still shows.
void paintBalanceMeter(QPainter& painter, const QRectF& box, const TrayMeter& meter, qreal unit = 1.0);

// The tray icon: the meter at the sizes trays ask for.
QIcon meterIcon(const TrayMeter& meter);

}  // namespace oq::host
