/*
 * Computes geometry for the dropdown: the rectangles of a row's traffic meter, and where the panel
 * goes beside its tray icon.
 */
#include "dropdown/dropdown_geometry.h"

#include <algorithm>

namespace oq::host {
namespace {

qreal partHeight(double share, qreal half) {
  // A share of zero, a negative share or NaN gives no bar; any positive share draws at least 1
  // pixel, so 0.01 of a 9-pixel half still shows.
  if (!(share > 0.0)) return 0.0;
  return std::max(1.0, share * half);
}

}  // namespace

std::vector<RowMeterBar> rowMeterBars(const QSizeF& frame, const std::vector<MeterBar>& bars) {
  std::vector<RowMeterBar> result;
  const size_t n = bars.size();
  if (n == 0) return result;
  // In a 40 × 20 frame with 10 bars, slot is 4, width is min(4, 3) = 3, bar i starts at x 4i +
  // 0.5, and half is 9. "out" grows up to y 9, and "in" starts at y 10.
  const qreal slot = frame.width() / qreal(n);
  const qreal width = std::max(1.0, std::min(4.0, slot - 1.0));
  const qreal half = frame.height() * 0.5 - 1.0;
  for (size_t i = 0; i < n; ++i) {
    const qreal x = qreal(i) * slot + (slot - width) / 2.0;
    const qreal out = partHeight(bars[i].out, half);
    const qreal in = partHeight(bars[i].inbound, half);
    RowMeterBar bar;
    if (out > 0.0) bar.out = QRectF(x, half - out, width, out);
    if (in > 0.0) bar.in = QRectF(x, half + 1.0, width, in);
    result.push_back(bar);
  }
  return result;
}

DropdownPlacement placeDropdown(const QRect& icon, const QPoint& pointer, const QSize& panel, const QRect& available) {
  // An invalid or empty icon rectangle falls back to a 1 × 1 box at the pointer.
  const QRect anchor = icon.isValid() && !icon.isEmpty() ? icon : QRect(pointer, QSize(1, 1));
  constexpr int kMargin = 6;
  constexpr int kGap = 2;
  DropdownPlacement placement;
  placement.x = anchor.center().x() - panel.width() / 2;
  if (available.isValid()) {
    // Keeps a 6-pixel margin on both sides; the right limit is applied last, so it decides when
    // the panel is wider than the area.
    placement.x = std::max(placement.x, available.left() + kMargin);
    const int rightmost = available.right() + 1 - panel.width() - kMargin;
    if (placement.x > rightmost) placement.x = rightmost;
    placement.below = anchor.center().y() < available.center().y();
  }
  // Below the anchor, the panel's top edge sits 2 pixels under it; above, edgeY is 2 pixels over
  // the anchor's top.
  placement.edgeY = placement.below ? anchor.bottom() + 1 + kGap : anchor.top() - kGap;
  return placement;
}

}  // namespace oq::host
