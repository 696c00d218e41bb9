/*
 * Turns two series of per-interval byte counts into bars through meterBars and fills them in two
 * colours. The free function paints into any box. The widget keeps the last series and repaints
 * through that function, and setBars compares before it stores, so an unchanged series costs no
 * repaint.
 */
#include "ui/mirror_meter.h"

#include <QPainter>

#include "ui/meter_geometry.h"
#include "ui/ostrel_theme.h"

namespace oq {

void paintMirrorMeter(QPainter& painter, const QRectF& box, const std::vector<int64_t>& sent,
                      const std::vector<int64_t>& received, const QColor& sentColour, const QColor& receivedColour) {
  const MeterBars bars = meterBars(sent, received, box.width(), box.height());
  // With no bars in either list it returns before save(), so the painter is left untouched.
  if (bars.sent.empty() && bars.received.empty()) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  // A corner radius of 1 px drawn as two crossing rectangles: the same pixels as a rounded
  // rectangle at this size, without building a path per bar.
  const auto draw = [&](const std::vector<MeterBar>& list, const QColor& colour) {
    for (const MeterBar& bar : list) {
      const QRectF r(box.x() + bar.x, box.y() + bar.y, bar.width, bar.height);
      // A bar 2 px or less across either way has no room for cut corners, so it is filled whole; a
      // 2 × 10 bar is one rectangle.
      if (r.width() <= 2 || r.height() <= 2) {
        painter.fillRect(r, colour);
        continue;
      }
      // A full-height middle strip inset 1 px on each side, then two 1 px side columns shortened
      // by 1 px at top and bottom, leaves the four corner pixels empty.
      painter.fillRect(r.adjusted(1, 0, -1, 0), colour);
      painter.fillRect(QRectF(r.left(), r.top() + 1, 1, r.height() - 2), colour);
      painter.fillRect(QRectF(r.right() - 1, r.top() + 1, 1, r.height() - 2), colour);
    }
  };
  draw(bars.sent, sentColour);
  draw(bars.received, receivedColour);
  painter.restore();
}

MirrorMeter::MirrorMeter(QWidget* parent) : QWidget(parent) { setFixedSize(kWidth, kHeight); }

void MirrorMeter::setBars(std::vector<int64_t> sent, std::vector<int64_t> received) {
  if (sent == sent_ && received == received_) return;
  sent_ = std::move(sent);
  received_ = std::move(received);
  update();
}

void MirrorMeter::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const OstrelTheme& theme = OstrelTheme::of(this);
  // The theme is looked up at each paint, so a theme change shows at the next repaint.
  paintMirrorMeter(painter, QRectF(rect()), sent_, received_, theme.accentOut, theme.accentIn);
}

}  // namespace oq
