/*
 * Holds drawing helpers shared by the widgets: fonts by pixel size, icon glyphs, outlined boxes,
 * opacity changes, plain tooltips and UTF-8 conversion. ClickGesture is called from a widget's
 * press and release handlers to tell a completed left click from a release elsewhere.
 */
#include "ui/painting.h"

#include <cmath>
#include <string>

#include <QMouseEvent>
#include <QPainter>
#include <QWidget>
#include <QTextDocument>

#include "view/fonts.h"

namespace oq {

QFont uiFont(qreal pixelSize, int weight) {
  QFont font;
  // Pixel sizes are whole numbers; a half size (12.5) goes through points at the logical 96 dpi.
  if (pixelSize == std::floor(pixelSize)) {
    font.setPixelSize(qMax(1, static_cast<int>(pixelSize)));
  } else {
    // 12.5 px becomes 12.5 × 72 / 96 = 9.375 pt.
    font.setPointSizeF(pixelSize * 72.0 / 96.0);
  }
  font.setWeight(static_cast<QFont::Weight>(weight));
  return font;
}

void drawIcon(QPainter& painter, const QRectF& box, QStringView name, qreal pixelSize, const QColor& colour) {
  const QString glyph = iconGlyph(name);
  // An empty glyph from iconGlyph draws nothing.
  if (glyph.isEmpty()) return;
  painter.save();
  painter.setFont(iconFont(pixelSize));
  painter.setPen(colour);
  painter.drawText(box, Qt::AlignCenter, glyph);
  painter.restore();
}

void paintOutlinedBox(QPainter& painter, const QRectF& rect, qreal radius, const QColor& fill, const QColor& outline,
                      qreal outlineWidth) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(outline, outlineWidth));
  painter.setBrush(fill);
  // Insetting by half the pen width keeps the stroke, centred on the path, inside rect: a 1 px
  // outline moves each edge in by 0.5.
  const qreal half = outlineWidth / 2;
  painter.drawRoundedRect(rect.adjusted(half, half, -half, -half), radius, radius);
  painter.restore();
}

QColor withAlpha(const QColor& colour, double alpha) {
  QColor result = colour;
  result.setAlphaF(static_cast<float>(qBound(0.0, alpha, 1.0)));
  return result;
}

QString plainToolTip(const QString& text) { return Qt::convertFromPlainText(text, Qt::WhiteSpaceNoWrap); }

QString plainText(const std::string& utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

void ClickGesture::press(QMouseEvent* event) {
  pressed_ = event->button() == Qt::LeftButton;
  event->accept();
}

bool ClickGesture::release(QMouseEvent* event, const QWidget* widget) {
  // A click needs a left press and then a left release inside the widget's rect; every release
  // resets the state.
  const bool click = pressed_ && event->button() == Qt::LeftButton && widget->rect().contains(event->position().toPoint());
  pressed_ = false;
  event->accept();
  return click;
}

}  // namespace oq
