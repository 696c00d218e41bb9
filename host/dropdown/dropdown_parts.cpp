/*
 * Implements the dropdown's self-painting widgets: text lines, glyph buttons, the split bar, the
 * rate line, application rows, menu rows and dividers. Each setter stores plain values and calls
 * update(), and the setters that change what a widget needs in size also call updateGeometry() so
 * the parent layout asks for a new size hint. Each paintEvent then draws only from the stored
 * values. drawGlyph and paintChip are shared painting helpers, and AppRow takes its meter bars
 * from rowMeterBars and its layout from its own static rect helpers.
 */
#include "dropdown/dropdown_parts.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "dropdown/dropdown_geometry.h"
#include "view/fonts.h"

namespace oq::host {
namespace {

// Leaves the painter's font and pen set to the glyph's, so a caller that draws text afterwards
// must set both again, as RateLines does.
void drawGlyph(QPainter& painter, const QRectF& box, const QString& name, qreal size, const QColor& color) {
  painter.setFont(iconFont(size));
  painter.setPen(color);
  painter.drawText(box, Qt::AlignCenter, iconGlyph(name));
}

// The chip: a capsule outline with its label centred, the label shrinking to 80 % of its size
// before it is cut.
void paintChip(QPainter& painter, const QRectF& box, const QString& label, const QColor& color) {
  // An empty label draws nothing at all, not even the capsule outline.
  if (label.isEmpty()) return;
  QColor outline = color;
  outline.setAlphaF(0.65f);
  painter.setPen(QPen(outline, 1.0));
  painter.setBrush(Qt::NoBrush);
  // Inset by half a pixel so the 1 px pen lands on whole pixels; a radius of half the height turns
  // both ends into semicircles.
  const QRectF capsule = box.adjusted(0.5, 0.5, -0.5, -0.5);
  painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
  // Leaves 12 px of padding inside the chip; for the 72 px chip of AppRow the label gets 60 px.
  const qreal room = box.width() - 12.0;
  QFont font;
  // Tries 11, 10.8, 10.6 and so on, stopping at the first size that fits; after 11 steps the size
  // is 8.8, below 8.9, so the loop ends there and anything still too wide is elided below.
  for (qreal size = 11.0;; size -= 0.2) {
    font = interfaceFont(size, QFont::DemiBold);
    if (QFontMetricsF(font).horizontalAdvance(label) <= room || size < 8.8 + 0.1) break;
  }
  painter.setFont(font);
  painter.setPen(color);
  painter.drawText(box, Qt::AlignCenter, QFontMetricsF(font).elidedText(label, Qt::ElideRight, room));
}

}  // namespace

TextLine::TextLine(const QFont& font, QWidget* parent) : QWidget(parent) {
  setFont(font);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void TextLine::setText(const QString& text) {
  // Unchanged text returns early and skips both the relayout and the repaint.
  if (text == text_) return;
  text_ = text;
  updateGeometry();
  update();
}

void TextLine::setColor(const QColor& color) {
  color_ = color;
  update();
}

QSize TextLine::sizeHint() const {
  const QFontMetrics metrics(font());
  // The hint is the full text width plus one pixel. The minimum width is zero, so a layout may
  // squeeze the line, and paintEvent then elides it to whatever width it got.
  return {metrics.horizontalAdvance(text_) + 1, metrics.height()};
}

QSize TextLine::minimumSizeHint() const { return {0, QFontMetrics(font()).height()}; }

void TextLine::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(color_);
  const QFontMetrics metrics(font());
  // Elided to the current width, so a narrow line shows a trailing ellipsis instead of clipped
  // glyphs.
  painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(text_, Qt::ElideRight, width()));
}

GlyphButton::GlyphButton(const QString& glyphName, qreal glyphSize, int side, QWidget* parent)
    : QAbstractButton(parent), glyph_(glyphName), glyphSize_(glyphSize), side_(side) {
  // A fixed square of side pixels, matching sizeHint; the glyph is centred in it by drawGlyph.
  setFixedSize(side, side);
  setFocusPolicy(Qt::NoFocus);
}

void GlyphButton::setColor(const QColor& color) {
  color_ = color;
  update();
}

void GlyphButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  drawGlyph(painter, rect(), glyph_, glyphSize_, color_);
}

SplitBar::SplitBar(QWidget* parent) : QWidget(parent) {
  // Fixed at 10 px high; the clip radius of 5 in paintEvent is half of that, so both ends come out
  // fully round.
  setFixedHeight(10);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SplitBar::setParts(const std::vector<SplitPart>& parts, const QColor& empty) {
  parts_ = parts;
  empty_ = empty;
  update();
}

void SplitBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(rect()), 5, 5);
  // The clip applies to the empty fill and to every part, so the coloured parts also get the
  // rounded ends.
  painter.setClipPath(clip);
  if (parts_.empty()) {
    painter.fillRect(rect(), empty_);
    return;
  }
  qreal x = 0.0;
  for (const SplitPart& part : parts_) {
    // Each part is the widget width times its fraction, never negative, laid left to right. With
    // width 292 and fractions 0.5 and 0.25 the parts are 146 and 73 px, and the last 73 px stay
    // unfilled.
    const qreal width = std::max(0.0, qreal(this->width()) * part.fraction);
    painter.fillRect(QRectF(x, 0, width, height()), part.color);
    x += width;
  }
}

RateLines::RateLines(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void RateLines::setRates(const QString& out, const QString& in, const MenuPalette& palette) {
  // Compared before the new values are stored; a palette change alone only repaints, without
  // asking the layout for a new size.
  const bool resized = out != out_ || in != in_;
  out_ = out;
  in_ = in;
  palette_ = palette;
  // Hidden when both rates are empty, which takes the line out of its box layout entirely.
  setVisible(!out_.isEmpty() || !in_.isEmpty());
  if (resized) updateGeometry();
  update();
}

namespace {

// Arrow cell width, the gap between an arrow and its text, and the gap after each rate.
constexpr int kArrow = 12, kArrowGap = 1, kRateGap = 12;

QFont rateFont() { return tabularFont(10, 600); }

}  // namespace

QSize RateLines::sizeHint() const {
  const QFontMetrics metrics(rateFont());
  const int text = metrics.horizontalAdvance(out_) + metrics.horizontalAdvance(in_);
  // Two arrow cells with their gaps, one gap between the rates, and both texts; with texts of 40
  // and 50 px that is 2 × 13 + 12 + 90 = 128 px.
  return {2 * (kArrow + kArrowGap) + kRateGap + text, metrics.height()};
}

void RateLines::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QFont font = rateFont();
  const QFontMetrics metrics(font);
  int x = 0;
  // The lambda advances the shared x, so the sent rate is drawn first and the received rate
  // follows it on the same line.
  const auto drawRate = [&](const QString& arrow, const QColor& arrowColor, const QString& text) {
    drawGlyph(painter, QRectF(x, 0, kArrow, height()), arrow, 10, arrowColor);
    x += kArrow + kArrowGap;
    const int textWidth = metrics.horizontalAdvance(text);
    painter.setFont(font);
    painter.setPen(palette_.textDim);
    painter.drawText(QRect(x, 0, textWidth, height()), Qt::AlignLeft | Qt::AlignVCenter, text);
    x += textWidth + kRateGap;
  };
  drawRate(QStringLiteral("arrow_upward"), palette_.accentOut, out_);
  drawRate(QStringLiteral("arrow_downward"), palette_.accentIn, in_);
}

AppRow::AppRow(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("appRow"));
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void AppRow::setApp(const MenuApp& app, const MenuPalette& palette) {
  app_ = app;
  palette_ = palette;
  update();
}

void AppRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF tile = tileRect();
  painter.setPen(Qt::NoPen);
  painter.setBrush(palette_.surfaceRaised);
  painter.drawRoundedRect(tile, 6, 6);
  const QColor accent = app_.blocked ? palette_.blocked : palette_.textDim;
  drawGlyph(painter, tile, QString::fromUtf16(app_.blocked ? icons::kBlocked : icons::kApp), 12, accent);

  // For a 320 px row the chip starts at 234, the meter at 186, and the name runs from 48 to 160,
  // giving it 112 px.
  const QRectF meter = meterRect(width());
  const qreal nameLeft = tile.right() + 10.0;
  const qreal nameRight = meter.left() - 10.0 - 6.0 - 10.0;
  const QFont nameFont = interfaceFont(12, app_.blocked ? QFont::DemiBold : QFont::Normal);
  painter.setFont(nameFont);
  painter.setPen(app_.blocked ? palette_.blocked : palette_.textStrong);
  // Clamped to zero so a very narrow row gives an empty box instead of a negative width.
  const QRectF nameBox(nameLeft, 0, std::max(0.0, nameRight - nameLeft), height());
  painter.drawText(nameBox, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(nameFont).elidedText(app_.name, Qt::ElideRight, nameBox.width()));

  // Antialiasing is off while the bars are filled; rowMeterBars gives rectangles relative to the
  // meter, hence the translation by its top-left corner.
  painter.setRenderHint(QPainter::Antialiasing, false);
  for (const RowMeterBar& bar : rowMeterBars(meter.size(), app_.bars)) {
    if (!bar.out.isEmpty()) painter.fillRect(bar.out.translated(meter.topLeft()), palette_.accentOut);
    if (!bar.in.isEmpty()) painter.fillRect(bar.in.translated(meter.topLeft()), palette_.accentIn);
  }
  painter.setRenderHint(QPainter::Antialiasing);
  // Drawn last with antialiasing back on, so the capsule outline is smooth; an empty chip text
  // draws nothing.
  paintChip(painter, chipRect(width()), app_.chip, app_.chipColor);
}

MenuRow::MenuRow(const QString& title, QWidget* parent) : QAbstractButton(parent) {
  setText(title);
  setFont(interfaceFont(12));
  setFocusPolicy(Qt::NoFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void MenuRow::setPalette(const MenuPalette& palette) {
  palette_ = palette;
  update();
}

QSize MenuRow::sizeHint() const {
  const QFontMetrics metrics(font());
  // 14 px of padding on each side of the title and 7 px above and below it, matching the insets
  // used in paintEvent.
  return {metrics.horizontalAdvance(text()) + 28, metrics.height() + 14};
}

void MenuRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Only the hover state changes the background; otherwise the parent's surface shows through.
  if (hovering_) painter.fillRect(rect(), palette_.surfaceRaised);
  painter.setPen(palette_.textStrong);
  painter.drawText(rect().adjusted(14, 0, -14, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
}

void MenuRow::enterEvent(QEnterEvent* event) {
  hovering_ = true;
  update();
  // Hands the event on so QAbstractButton's own enter handling still runs.
  QAbstractButton::enterEvent(event);
}

void MenuRow::leaveEvent(QEvent* event) {
  hovering_ = false;
  update();
  // Clearing the flag here is what removes the highlight once the pointer leaves.
  QAbstractButton::leaveEvent(event);
}

Divider::Divider(QWidget* parent) : QWidget(parent) {
  setFixedHeight(1);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Divider::setColor(const QColor& color) {
  color_ = color;
  update();
}

// Fills the whole 1 px height across the full width it was given.
void Divider::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), color_); }

}  // namespace oq::host
