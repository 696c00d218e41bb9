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

// Where the bars of a meter go. `unit` is one point of the meter in the box's units: bars are at
// most 3 units wide with one unit between them at least, sit 1.5 units above the box's bottom, and
// a part above zero is at least one unit tall. On `wholePixels` every edge lies on a whole pixel,
// every bar has one width (3 units rounded, less where a slot cannot hold that and a pixel of gap)
// and heights are whole pixels, at least one.
struct MeterGrid {
  qreal slot = 0;
  qreal barWidth = 0;
  qreal base = 0;  // the bars grow upwards from here
  qreal full = 0;  // the height of a full bar
  qreal unit = 1;  // the least height of a part
  bool wholePixels = false;

  static MeterGrid of(const QRectF& box, size_t bars, qreal unit, bool wholePixels);
  qreal left(const QRectF& box, size_t i) const;
  qreal partHeight(double share) const;
};

// The rectangles of the bars in a box, in the order they are filled.
std::vector<MeterFill> balanceMeterFills(const QRectF& box, const TrayMeter& meter, qreal unit = 1.0,
                                         bool wholePixels = false);

// Draws the meter into the box, over a faint base line so that an idle meter still shows.
void paintBalanceMeter(QPainter& painter, const QRectF& box, const TrayMeter& meter, qreal unit = 1.0,
                       bool wholePixels = false);

// The tray icon: the meter drawn at each size a tray asks for, when it asks (it lists the common
// tray sizes as its own). Nothing of it is kept once painted.
QIcon meterIcon(const TrayMeter& meter);

}  // namespace oq::host
