#pragma once
// The dropdown's geometry without widgets: the bars of an application's row meter, and where the
// panel opens beside the tray icon.

#include <vector>

#include <QPoint>
#include <QRect>
#include <QRectF>
#include <QSize>

#include "tray/status_payload.h"

namespace oq::host {

// One bar of a row meter: the sent part grows up from the centre line, the received part down
// from one unit under it. An empty rectangle means the part is not drawn.
struct RowMeterBar {
  QRectF out;
  QRectF in;
};
std::vector<RowMeterBar> rowMeterBars(const QSizeF& frame, const std::vector<MeterBar>& bars);

// Where the panel goes. It is centred on the icon and kept 6 px inside the screen's free area. It
// opens under the icon, or above it when the icon sits in the lower half of the screen (a panel
// at the bottom); `edgeY` is the edge that stays put when the panel's height changes: its top
// when below, its bottom when above. A tray that tells no icon geometry opens it at the pointer.
struct DropdownPlacement {
  int x = 0;
  int edgeY = 0;
  bool below = true;

  QPoint origin(int height) const { return {x, below ? edgeY : edgeY - height}; }
};
DropdownPlacement placeDropdown(const QRect& icon, const QPoint& pointer, const QSize& panel, const QRect& available);

}  // namespace oq::host
