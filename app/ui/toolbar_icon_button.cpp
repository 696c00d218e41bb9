/*
 * Paints a square button with a hover fill, an icon and an optional corner dot. A released click
 * accepted by `ClickGesture`, or Space or Return, runs `onPressed_` when one is set.
 */
#include "ui/toolbar_icon_button.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "ui/ostrel_theme.h"
#include "ui/painting.h"

namespace oq {

ToolbarIconButton::ToolbarIconButton(const QString& icon, const QString& label, QWidget* parent)
    : QWidget(parent), icon_(icon) {
  setFixedSize(kSize, kSize);
  setLabel(label);
  // Tab can reach the button, and its key handler then works.
  setFocusPolicy(Qt::TabFocus);
}

void ToolbarIconButton::setIcon(const QString& icon) {
  icon_ = icon;
  update();
}

void ToolbarIconButton::setLabel(const QString& label) {
  setToolTip(label);
  setAccessibleName(label);
}

void ToolbarIconButton::setOnPressed(std::function<void()> onPressed) {
  onPressed_ = std::move(onPressed);
  if (onPressed_) {
    // The hand cursor is set only when there is something to run; otherwise the default cursor
    // comes back.
    makeClickable(this);
  } else {
    unsetCursor();
  }
}

void ToolbarIconButton::setDot(bool dot) {
  if (dot == dot_) return;
  dot_ = dot;
  update();
}

void ToolbarIconButton::paintEvent(QPaintEvent*) {
  const OstrelTheme& theme = OstrelTheme::of(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setClipRect(rect());
  if (hovered_) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(theme.surfaceRaised);
    painter.drawRoundedRect(QRectF(rect()), 7, 7);
  }
  drawIcon(painter, QRectF(rect()), icon_, 16, hovered_ ? theme.text : theme.textDim);
  if (dot_) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(theme.accentIn);
    // The dot is 6 pixels across and sits 4 pixels in from the top and right edges: at x 18 on the
    // 28-pixel button.
    painter.drawEllipse(QRectF(width() - 4 - 6, 4, 6, 6));
  }
}

void ToolbarIconButton::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void ToolbarIconButton::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

void ToolbarIconButton::mousePressEvent(QMouseEvent* event) { click_.press(event); }

void ToolbarIconButton::mouseReleaseEvent(QMouseEvent* event) {
  if (click_.release(event, this) && onPressed_) onPressed_();
}

void ToolbarIconButton::keyPressEvent(QKeyEvent* event) {
  // Other keys, and these keys when there is no action, go on to `QWidget`'s handling.
  if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return) && onPressed_) {
    onPressed_();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace oq
