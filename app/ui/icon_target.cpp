/*
 * A fixed-size widget that paints one glyph in a theme colour and emits clicked() when a
 * left-button press is also released with the pointer still inside it.
 */
#include "ui/icon_target.h"

#include <QMouseEvent>
#include <QPainter>

#include "ui/painting.h"

namespace oq {

IconTarget::IconTarget(const QString& icon, qreal iconSize, ThemeColour colour, QSize size, QWidget* parent)
    : QWidget(parent), icon_(icon), iconSize_(iconSize), colour_(colour) {
  setFixedSize(size);
  makeClickable(this);
}

void IconTarget::setDescription(const QString& toolTip, const QString& accessibleName) {
  setToolTip(toolTip);
  setAccessibleName(accessibleName);
}

void IconTarget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The colour is a member pointer into the theme, read again at every paint, so a theme change
  // shows on the next repaint.
  drawIcon(painter, QRectF(rect()), icon_, iconSize_, OstrelTheme::of(this).*colour_);
}

void IconTarget::mousePressEvent(QMouseEvent* event) {
  pressed_ = event->button() == Qt::LeftButton;
  event->accept();
}

void IconTarget::mouseReleaseEvent(QMouseEvent* event) {
  // Pressing, dragging off the widget and releasing there gives no click.
  const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  pressed_ = false;
  event->accept();
  if (click) Q_EMIT clicked();
}

}  // namespace oq
