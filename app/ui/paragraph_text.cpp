/*
 * Lays out and paints plain text wrapped to the widget's width, optionally limited to a number of
 * lines with the last one elided. The whole layout is done in linesAt, and nothing is cached:
 * shownLines, isCut, heightForWidth and paintEvent each lay the text out again at the width they
 * are given. Because of that, setText and setMaxLines only need to ask for new geometry and a
 * repaint. Line placement depends on lineSpacing, which is either a multiple of the font's size or
 * the font's own spacing.
 */
#include "ui/paragraph_text.h"

#include <cmath>

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

namespace oq {

ParagraphText::ParagraphText(const QString& text, const QFont& font, ThemeColour colour, qreal lineHeight,
                             QWidget* parent)
    : QWidget(parent), text_(text), colour_(colour), lineHeight_(lineHeight) {
  setFont(font);
  // Height-for-width lets a layout ask heightForWidth at the width it will actually give, so the
  // height follows the wrapping.
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void ParagraphText::setText(const QString& text) {
  // Equal text skips the relayout and repaint.
  if (text == text_) return;
  text_ = text;
  updateGeometry();
  update();
}

void ParagraphText::setMaxLines(int lines) {
  if (lines == maxLines_) return;
  // A negative count is clamped to 0, which means every line is shown.
  maxLines_ = qMax(0, lines);
  updateGeometry();
  update();
}

qreal ParagraphText::lineSpacing() const {
  // A lineHeight of 0 or less falls back to the font's own spacing.
  if (lineHeight_ <= 0) return QFontMetricsF(font()).lineSpacing();
  const QFont& f = font();
  // Point sizes are converted at 96 pixels per inch: 12 pt gives 16 px, and with a lineHeight of
  // 1.5 that gives 24 px between lines.
  const qreal size = f.pixelSize() > 0 ? f.pixelSize() : f.pointSizeF() * 96.0 / 72.0;
  return size * lineHeight_;
}

QStringList ParagraphText::linesAt(qreal width, bool* cut) const {
  if (cut) *cut = false;
  QStringList lines;
  // Empty text or a width of 0 or less yields no lines, so the height is 0 and nothing is painted.
  if (text_.isEmpty() || width <= 0) return lines;
  QTextLayout layout(text_, font());
  QTextOption option;
  // Words wider than the line are broken anywhere rather than overflowing.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  int lastStart = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    // The layout asks for one more line than maxLines_ only when the text doesn't fit. For
    // example, with maxLines_ 2 and text needing 3 lines, the second kept line is replaced by
    // everything from its start to the end, with whitespace collapsed and elided to the width.
    if (maxLines_ > 0 && lines.size() == maxLines_) {
      // Cut: the last line shown runs to the end of the text and is elided.
      if (cut) *cut = true;
      lines.back() = QFontMetricsF(font()).elidedText(text_.mid(lastStart).simplified(), Qt::ElideRight, width);
      break;
    }
    // This tracks the start of the last kept line, which the elided replacement runs from.
    lastStart = line.textStart();
    // Trimming drops the space left at each wrap point.
    lines.push_back(text_.mid(line.textStart(), line.textLength()).trimmed());
  }
  layout.endLayout();
  return lines;
}

int ParagraphText::shownLines() const { return static_cast<int>(linesAt(width()).size()); }

bool ParagraphText::isCut() const {
  bool cut = false;
  linesAt(width(), &cut);
  return cut;
}

int ParagraphText::heightForWidth(int width) const {
  // The height is the line count times the spacing, rounded up: 3 lines at 24 px give 72.
  return qCeil(static_cast<qreal>(linesAt(width).size()) * lineSpacing());
}

QSize ParagraphText::sizeHint() const {
  const int natural = qCeil(QFontMetricsF(font()).horizontalAdvance(text_));
  // The preferred width is the text's one-line width, but never more than 320, so long text
  // prefers to wrap.
  const int width = qMin(natural, 320);
  return QSize(width, heightForWidth(width));
}

// A zero minimum lets layouts shrink the widget freely; the height still comes from
// heightForWidth.
QSize ParagraphText::minimumSizeHint() const { return QSize(0, 0); }

void ParagraphText::paintEvent(QPaintEvent*) {
  const QStringList lines = linesAt(width());
  if (lines.isEmpty()) return;
  QPainter painter(this);
  painter.setFont(font());
  painter.setPen(OstrelTheme::of(this).*colour_);
  const qreal spacing = lineSpacing();
  const QFontMetricsF metrics(font());
  // Each line's glyphs sit in the middle of its spacing, as the text toolkit places them.
  const qreal baseline = (spacing - metrics.height()) / 2 + metrics.ascent();
  for (int i = 0; i < lines.size(); ++i) painter.drawText(QPointF(0, i * spacing + baseline), lines[i]);
}

}  // namespace oq
