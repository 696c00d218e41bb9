/*
 * Paints one line of text in a colour looked up in the nearest theme at paint time, cut on the
 * right with an ellipsis to the widget's width. When made clickable, a mouse press and release
 * accepted by ClickGesture, or Space, Return or Enter, emits clicked(). makeIconTarget builds a
 * fixed-size, centred, focusable icon button out of one.
 */
#include "ui/themed_text.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "ui/focus_ring.h"
#include "ui/icon_target.h"
#include "view/fonts.h"

namespace oq {

ThemedText::ThemedText(const QString& text, const QFont& font, ThemeColour colour, QWidget* parent)
    : QWidget(parent), text_(text), colour_(colour) {
  setFont(font);
  // A fixed vertical policy keeps the height at the font's height, as sizeHint gives it.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ThemedText::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  updateGeometry();
  update();
}

void ThemedText::setColour(ThemeColour colour) {
  if (colour == colour_) return;
  colour_ = colour;
  update();
}

void ThemedText::setTextFont(const QFont& font) {
  setFont(font);
  updateGeometry();
  update();
}

void ThemedText::setAlignment(Qt::Alignment alignment) {
  alignment_ = alignment;
  update();
}

// Returns true when the text's advance exceeds the width by more than half a pixel, so a
// fractional overhang is not counted as cut. For example, an advance of 100.4 at width 100 is
// false, and 100.6 is true.
bool ThemedText::isElided() const { return QFontMetricsF(font()).horizontalAdvance(text_) > width() + 0.5; }

void ThemedText::setClickable(bool clickable) {
  clickable_ = clickable;
  if (clickable) {
    makeClickable(this);
  } else {
    // Turning clickability off only drops the cursor; the mouse and key handlers stop reacting
    // because they check clickable_.
    unsetCursor();
  }
}

void ThemedText::mousePressEvent(QMouseEvent* event) {
  if (!clickable_) {
    QWidget::mousePressEvent(event);
    return;
  }
  // The press is only recorded; clicked() waits until ClickGesture accepts the matching release.
  click_.press(event);
}

void ThemedText::mouseReleaseEvent(QMouseEvent* event) {
  if (!clickable_) {
    QWidget::mouseReleaseEvent(event);
    return;
  }
  if (click_.release(event, this)) Q_EMIT clicked();
}

void ThemedText::keyPressEvent(QKeyEvent* event) {
  const bool press = event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (clickable_ && press) {
    Q_EMIT clicked();
    return;
  }
  // Any other key, or every key when the text is not clickable, goes on to QWidget.
  QWidget::keyPressEvent(event);
}

QSize ThemedText::sizeHint() const {
  const QFontMetricsF metrics(font());
  return QSize(qCeil(metrics.horizontalAdvance(text_)), qCeil(metrics.height()));
}

// A zero minimum width lets layouts squeeze the text, and paintEvent then elides it.
QSize ThemedText::minimumSizeHint() const { return QSize(0, sizeHint().height()); }

void ThemedText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The member pointer picks the colour out of the theme found now, so a theme change shows on the
  // next repaint.
  painter.setPen(OstrelTheme::of(this).*colour_);
  const QString shown = QFontMetricsF(font()).elidedText(text_, Qt::ElideRight, width());
  painter.drawText(rect(), static_cast<int>(alignment_) | Qt::TextSingleLine, shown);
}

ThemedText* makeIconTarget(const QString& icon, qreal iconSize, ThemeColour colour, QSize size, const QString& toolTip,
                           const QString& accessibleName, QWidget* parent) {
  auto* target = new ThemedText(iconGlyph(icon), iconFont(iconSize), colour, parent);
  target->setFixedSize(size);
  target->setAlignment(Qt::AlignCenter);
  // Clickable plus Tab focus lets the keyboard reach it and fire it with Space or Enter; the focus
  // ring property gives the ring a radius of 6.
  target->setClickable(true);
  target->setFocusPolicy(Qt::TabFocus);
  target->setProperty(FocusRing::kRadius, 6);
  target->setToolTip(toolTip);
  target->setAccessibleName(accessibleName);
  return target;
}

}  // namespace oq
