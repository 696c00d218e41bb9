#include "ui/themed_paragraph.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

namespace oq {
namespace {

// The text laid out in lines no wider than `width`, each at its place for a line pitch of `pitch`
// (or the font's own spacing when 0). Returns the height taken.
qreal layOut(QTextLayout& layout, qreal width, qreal pitch) {
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  const QFontMetricsF metrics(layout.font());
  const qreal step = pitch > 0 ? pitch : metrics.lineSpacing();
  // Extra room of a taller line is shared above and below the glyphs.
  const qreal lead = pitch > 0 ? (pitch - metrics.height()) / 2 : 0;
  qreal y = 0;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(qMax<qreal>(1, width));
    line.setPosition(QPointF(0, y + lead));
    y += step;
  }
  layout.endLayout();
  return y;
}

}  // namespace

ThemedParagraph::ThemedParagraph(const QString& text, const QFont& font, ThemeColour colour, qreal lineHeight,
                                 QWidget* parent)
    : QWidget(parent), text_(text), colour_(colour), lineHeight_(lineHeight) {
  setFont(font);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void ThemedParagraph::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  updateGeometry();
  update();
}

qreal ThemedParagraph::linePitch() const {
  if (lineHeight_ <= 0) return 0;
  const QFont& f = font();
  const qreal pixels = f.pixelSize() > 0 ? f.pixelSize() : f.pointSizeF() * 96.0 / 72.0;
  return pixels * lineHeight_;
}

int ThemedParagraph::heightForWidth(int width) const {
  if (text_.isEmpty()) return 0;
  QTextLayout layout(text_, font());
  return qCeil(layOut(layout, width, linePitch()));
}

QSize ThemedParagraph::sizeHint() const {
  const int width = qCeil(QFontMetricsF(font()).horizontalAdvance(text_));
  return QSize(width, heightForWidth(width));
}

QSize ThemedParagraph::minimumSizeHint() const {
  if (text_.isEmpty()) return QSize(0, 0);
  const qreal pitch = linePitch();
  return QSize(0, qCeil(pitch > 0 ? pitch : QFontMetricsF(font()).lineSpacing()));
}

void ThemedParagraph::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(OstrelTheme::of(this).*colour_);
  QTextLayout layout(text_, font());
  layOut(layout, width(), linePitch());
  layout.draw(&painter, QPointF(0, 0));
}

}  // namespace oq
