/*
 * Mirrors a hidden QScrollBar as a thumb drawn over an edge of its viewport. rangeChanged and the
 * viewport's resize or move events re-place it through follow, and valueChanged only repaints.
 * thumb() derives the rectangle from the bar's range, page step and value. Presses on the track
 * page the real bar and drags set its value, so the view scrolls only through that bar.
 */
#include "ui/overlay_scroll_bar.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include "ui/ostrel_theme.h"
#include "ui/paint_cache.h"
#include "ui/painting.h"

namespace oq {

namespace {

constexpr qreal kInset = 2;
constexpr qreal kMinThumb = 24;

}  // namespace

OverlayScrollBar::OverlayScrollBar(QScrollBar* bar, QWidget* area, QWidget* parent)
    : QWidget(parent), bar_(bar), area_(area) {
  setObjectName(QStringLiteral("overlay-scroll-bar"));
  connect(bar_, &QScrollBar::rangeChanged, this, &OverlayScrollBar::follow);
  connect(bar_, &QScrollBar::valueChanged, this, qOverload<>(&QWidget::update));
  area_->installEventFilter(this);
  follow();
}

bool OverlayScrollBar::horizontal() const { return bar_->orientation() == Qt::Horizontal; }

qreal OverlayScrollBar::along(const QPointF& point) const { return horizontal() ? point.x() : point.y(); }

void OverlayScrollBar::follow() {
  if (area_) {
    const QRect over = area_->geometry();
    if (horizontal()) {
      setGeometry(over.left(), over.bottom() + 1 - kWidth, over.width(), kWidth);
    } else {
      setGeometry(over.right() + 1 - kWidth, over.top(), kWidth, over.height());
    }
  }
  // Hidden while there is nothing to scroll; raised so it stays above its siblings.
  setVisible(bar_->maximum() > bar_->minimum());
  raise();
  update();
}

bool OverlayScrollBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == area_ && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) follow();
  return QWidget::eventFilter(watched, event);
}

QRectF OverlayScrollBar::thumb() const {
  const qreal range = bar_->maximum() - bar_->minimum();
  if (range <= 0) return {};
  const qreal track = (horizontal() ? width() : height()) - 2 * kInset;
  const qreal page = bar_->pageStep();
  // Length is the visible fraction page / (range + page) of the track, held between kMinThumb and
  // the whole track: a 200 px track with range 300 and page 100 gives 200 × 100 / 400 = 50 px.
  const qreal length = qBound(kMinThumb, track * page / (range + page), track);
  // The thumb travels the track less its length in proportion to value: at value 150 of that
  // range, start = 2 + 150 × 150 / 300 = 77.
  const qreal start = kInset + (track - length) * (bar_->value() - bar_->minimum()) / range;
  if (horizontal()) return QRectF(start, kInset, length, height() - 2 * kInset);
  return QRectF(kInset, start, width() - 2 * kInset, length);
}

void OverlayScrollBar::paintEvent(QPaintEvent* event) {
  const QRectF t = thumb();
  // The list under the bar repaints at every frame of its dots, often beside the thumb only.
  if (t.isEmpty() || !event->region().intersects(t.toAlignedRect())) return;
  QPainter painter(this);
  const QColor colour = withAlpha(OstrelTheme::of(this).textFaint, hovered_ || dragging_ ? 0.6 : 0.35);
  // A kept picture, copied: the list under the thumb paints often, and each time the thumb with
  // it; drawn as a shape, the tall antialiased rounded rectangle went to the raster engine's threads.
  const QString key = QStringLiteral("oq-thumb-%1x%2-%3").arg(t.width()).arg(t.height()).arg(colour.rgba());
  painter.drawPixmap(t.topLeft(), cachedPicture(key, t.size(), devicePixelRatioF(), [&](QPainter& p) {
                       p.setPen(Qt::NoPen);
                       p.setBrush(colour);
                       const qreal radius = qMin(t.width(), t.height()) / 2;
                       p.drawRoundedRect(QRectF(QPointF(), t.size()), radius, radius);
                     }));
}

void OverlayScrollBar::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void OverlayScrollBar::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

void OverlayScrollBar::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() != Qt::LeftButton) return;
  const QRectF t = thumb();
  const qreal at = along(event->position());
  const qreal start = along(t.topLeft());
  if (t.contains(event->position())) {
    dragging_ = true;
    // The grab offset keeps the pressed point of the thumb under the pointer while dragging.
    grabOffset_ = at - start;
  } else {
    bar_->triggerAction(at < start ? QAbstractSlider::SliderPageStepSub : QAbstractSlider::SliderPageStepAdd);
  }
}

void OverlayScrollBar::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  if (!dragging_) return;
  const QRectF t = thumb();
  // The travel left for the thumb's start; a thumb filling the track cannot move.
  const qreal free = horizontal() ? width() - 2 * kInset - t.width() : height() - 2 * kInset - t.height();
  if (free <= 0) return;
  // With travel 150 and range 300, a thumb start 75 px in gives fraction 0.5, so value = minimum +
  // 150.
  const qreal fraction = qBound<qreal>(0, (along(event->position()) - grabOffset_ - kInset) / free, 1);
  bar_->setValue(bar_->minimum() + qRound(fraction * (bar_->maximum() - bar_->minimum())));
}

void OverlayScrollBar::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  dragging_ = false;
  update();
}

}  // namespace oq
