/*
 * Paints the summary's pieces: rate tiles, legend rows, operator lines, the jurisdiction split bar
 * and the percent/bytes toggle. Each widget stores its value, repaints only when a setter sees a
 * change, and reads colours from OstrelTheme::of at paint time through pointer-to-member
 * ThemeColour values, so a theme change needs only a repaint. Sizes come from the fonts defined
 * here. A legend row's stacked mode is set from outside, by the pane, and operator lines shorten
 * the label with an ellipsis so the badge and byte columns keep fixed widths at the right.
 */
#include "ui/summary_parts.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include "format/number_format.h"
#include "ui/focus_ring.h"
#include "ui/ostrel_theme.h"
#include "ui/painting.h"
#include "view/fonts.h"

namespace oq {

namespace {

constexpr qreal kTileLeft = 10, kTileTop = 8, kTileRight = 10, kTileBottom = 9, kTileGap = 2;
constexpr qreal kSquare = 8, kSquareGap = 7, kLegendGap = 4, kValueGap = 6;
// Operator-line columns from the right edge: 58 px of bytes, an 8 px gap, a 30 px badge, then a 6
// px gap before the label.
constexpr qreal kBadge = 30, kBadgeGap = 6, kBytesGap = 8, kBytes = 58;

QFont tileCaptionFont() { return uiFont(11); }
QFont tileValueFont() { return tabularFont(19, 600); }
QFont legendFont() { return uiFont(11.5); }
QFont legendValueFont() { return tabularFont(11.5, 600); }
QFont operatorFont() { return uiFont(12); }
QFont badgeFont() { return uiFont(10, 600); }
QFont operatorBytesFont() { return tabularFont(11.5); }
QFont unitFont() { return uiFont(10.5, 600); }

// One half of the unit switch: "%" or "bytes".
class UnitHalf : public QAbstractButton {
 public:
  // Checkable and reachable by Tab; the focus ring uses the same 4 px radius as the selected fill.
  // The width is the text's advance plus 14 px, rounded up, and the height is 18 px.
  UnitHalf(const QString& text, const char* key, QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QString::fromLatin1(key));
    setText(text);
    setCheckable(true);
    setFocusPolicy(Qt::TabFocus);
    setProperty(FocusRing::kRadius, 4);
    makeClickable(this);
    setFixedSize(qCeil(QFontMetricsF(unitFont()).horizontalAdvance(text) + 14), 18);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const OstrelTheme& theme = OstrelTheme::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Only the checked half gets a fill; both halves draw their text, strong when checked and dim
    // otherwise.
    if (isChecked()) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(theme.segmentSelected);
      painter.drawRoundedRect(QRectF(rect()), 4, 4);
    }
    painter.setFont(unitFont());
    painter.setPen(isChecked() ? theme.textStrong : theme.textDim);
    painter.drawText(QRectF(rect()), Qt::AlignCenter | Qt::TextSingleLine, text());
  }
};

}  // namespace

RateTile::RateTile(const QString& caption, ThemeColour colour, QWidget* parent)
    : QWidget(parent), caption_(caption), colour_(colour) {
  // Expands horizontally so the two tiles, each added with stretch 1, share the row equally.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void RateTile::setValue(const QString& value) {
  // Identical values are ignored, avoiding a repaint on each refresh.
  if (value == value_) return;
  value_ = value;
  update();
}

QSize RateTile::sizeHint() const {
  // Height is the top pad 8, the caption, the 2 px gap, the value and the bottom pad 9; 120 is
  // only the preferred width.
  const qreal height = kTileTop + QFontMetricsF(tileCaptionFont()).height() + kTileGap +
                       QFontMetricsF(tileValueFont()).height() + kTileBottom;
  return QSize(120, qCeil(height));
}

// A zero minimum width lets the tile shrink, and paintEvent then scales the value down to fit.
QSize RateTile::minimumSizeHint() const { return QSize(0, sizeHint().height()); }

void RateTile::paintEvent(QPaintEvent*) {
  const OstrelTheme& theme = OstrelTheme::of(this);
  QPainter painter(this);
  paintOutlinedBox(painter, QRectF(rect()), 8, theme.segmentTrack, theme.controlBorder);
  // Clamped at zero so a very narrow tile gives empty text boxes instead of negative ones.
  const qreal inner = qMax<qreal>(0, width() - kTileLeft - kTileRight);
  const QFontMetricsF captionMetrics(tileCaptionFont());
  painter.setFont(tileCaptionFont());
  painter.setPen(theme.textFaint);
  painter.drawText(QRectF(kTileLeft, kTileTop, inner, captionMetrics.height()),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, caption_);

  // The value keeps its size while it fits and shrinks as a whole when it does not.
  QFont valueFont = tileValueFont();
  const qreal natural = QFontMetricsF(valueFont).horizontalAdvance(value_);
  const qreal valueTop = kTileTop + captionMetrics.height() + kTileGap;
  const qreal valueHeight = QFontMetricsF(valueFont).height();
  painter.setPen(theme.*colour_);
  painter.setFont(valueFont);
  painter.save();
  // Scales about the value line's vertical centre at the left pad, so the text stays left-aligned
  // and centred in its line. Example: 100 px inside and a 125 px value give a scale of 0.8.
  if (natural > inner && natural > 0) {
    const qreal scale = inner / natural;
    painter.translate(kTileLeft, valueTop + valueHeight / 2);
    painter.scale(scale, scale);
    painter.drawText(QRectF(0, -valueHeight / 2, natural, valueHeight), Qt::AlignLeft | Qt::AlignVCenter, value_);
  } else {
    painter.drawText(QRectF(kTileLeft, valueTop, inner, valueHeight), Qt::AlignLeft | Qt::AlignVCenter, value_);
  }
  // Restores the transform so nothing painted later is scaled.
  painter.restore();
}

LegendRow::LegendRow(const QString& label, ThemeColour colour, QWidget* parent)
    : QWidget(parent), label_(label), colour_(colour) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setAccessibleName(label);
}

void LegendRow::setValue(const QString& value) {
  if (value == value_) return;
  value_ = value;
  // The value is also the accessible description, next to the label set as the name in the
  // constructor.
  setAccessibleDescription(value);
  update();
}

// One line box fits the taller of the two fonts, so the square, label and value share it.
qreal LegendRow::lineHeight() const {
  return qMax(QFontMetricsF(legendFont()).height(), QFontMetricsF(legendValueFont()).height());
}

// The width the label may take: beside the value, or the whole row after the square when stacked.
qreal LegendRow::labelRoom(qreal valueWidth) const {
  // Example: a 240 px row leaves 225 px after the square and its gap; beside a 60 px value the
  // label gets 225 − 60 − 6 = 159 px, or all 225 px when stacked.
  const qreal room = width() - kSquare - kSquareGap;
  return qMax<qreal>(0, stacked_ ? room : room - valueWidth - kValueGap);
}

// Tests against a given width instead of the row's own, so the pane can check every row against
// the viewport before the layout applies it.
bool LegendRow::fitsOnOneLine(qreal width) const {
  const qreal label = QFontMetricsF(legendFont()).horizontalAdvance(label_);
  const qreal value = QFontMetricsF(legendValueFont()).horizontalAdvance(value_);
  return kSquare + kSquareGap + label + kValueGap + value <= width;
}

void LegendRow::setStacked(bool stacked) {
  // updateGeometry is needed because sizeHint's height changes between one line and two.
  if (stacked == stacked_) return;
  stacked_ = stacked;
  updateGeometry();
  update();
}

// Whether the label shows in full, without an ellipsis, at the row's current width and mode.
bool LegendRow::labelFits() const {
  const qreal value = QFontMetricsF(legendValueFont()).horizontalAdvance(value_);
  return QFontMetricsF(legendFont()).horizontalAdvance(label_) <= labelRoom(value);
}

// A row keeps its 4 px gap below itself, so that a hidden row takes its gap with it.
QSize LegendRow::sizeHint() const { return QSize(200, qCeil((stacked_ ? 2 : 1) * lineHeight() + kLegendGap)); }

void LegendRow::paintEvent(QPaintEvent*) {
  const OstrelTheme& theme = OstrelTheme::of(this);
  QPainter painter(this);
  const qreal line = lineHeight();
  // The clip leaves out the 4 px gap at the bottom of the row.
  painter.setClipRect(QRectF(0, 0, width(), height() - kLegendGap));
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(theme.*colour_);
  // The square is centred in the first line in both modes.
  painter.drawRoundedRect(QRectF(0, (line - kSquare) / 2, kSquare, kSquare), 2, 2);
  const qreal labelLeft = kSquare + kSquareGap;
  const qreal valueWidth = QFontMetricsF(legendValueFont()).horizontalAdvance(value_);
  painter.setFont(legendValueFont());
  painter.setPen(theme.text);
  // Stacked, the value starts on the second line under the label; otherwise it sits against the
  // right edge in a box 1 px wider than its text.
  const QRectF valueBox = stacked_ ? QRectF(labelLeft, line, width() - labelLeft, line)
                                   : QRectF(width() - valueWidth - 1, 0, valueWidth + 1, line);
  painter.drawText(valueBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, value_);
  const qreal labelWidth = labelRoom(valueWidth);
  painter.setFont(legendFont());
  painter.setPen(theme.textDim);
  // The label is cut with an ellipsis to whatever room the value leaves.
  painter.drawText(QRectF(labelLeft, 0, labelWidth, line), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   QFontMetricsF(legendFont()).elidedText(label_, Qt::ElideRight, labelWidth));
}

OperatorLine::OperatorLine(QWidget* parent) : QWidget(parent) { setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed); }

void OperatorLine::setOperator(const OperatorTotal& total) {
  // Repaints and renames only when the operator's total actually differs.
  if (total == total_) return;
  total_ = total;
  setAccessibleName(plainText(total.label));
  update();
}

QSize OperatorLine::sizeHint() const {
  // The row fits the taller of a badge (badge font plus 4 px) and an operator-name line, plus 6
  // px.
  const qreal badge = QFontMetricsF(badgeFont()).height() + 4;
  return QSize(200, qCeil(qMax(badge, QFontMetricsF(operatorFont()).height())) + 6);
}

void OperatorLine::paintEvent(QPaintEvent*) {
  const OstrelTheme& theme = OstrelTheme::of(this);
  QPainter painter(this);
  // Columns are placed from the right; the label takes what remains and is clamped at zero on
  // narrow rows.
  const qreal bytesLeft = width() - kBytes;
  const qreal badgeLeft = bytesLeft - kBytesGap - kBadge;
  const qreal labelWidth = qMax<qreal>(0, badgeLeft - kBadgeGap);
  painter.setFont(operatorFont());
  painter.setPen(theme.text);
  painter.drawText(QRectF(0, 0, labelWidth, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   QFontMetricsF(operatorFont()).elidedText(plainText(total_.label), Qt::ElideRight, labelWidth));

  // The headquarters badge: home region, elsewhere, or unknown.
  const qreal badgeHeight = QFontMetricsF(badgeFont()).height() + 4;
  const QRectF badge(badgeLeft, (height() - badgeHeight) / 2, kBadge, badgeHeight);
  const std::optional<std::string>& hq = total_.hqCountry;
  // No headquarters gives a transparent outlined badge; an EEA country gets the home colours; any
  // other country gets the external colours.
  if (!hq) {
    paintOutlinedBox(painter, badge, 5, Qt::transparent, theme.badgeBorder);
  } else if (isEea(*hq)) {
    paintOutlinedBox(painter, badge, 5, theme.homeFill, theme.home);
  } else {
    paintOutlinedBox(painter, badge, 5, theme.externalFill, theme.external);
  }
  painter.setFont(badgeFont());
  painter.setPen(hq ? theme.chipText : theme.text);
  painter.drawText(badge, Qt::AlignCenter | Qt::TextSingleLine,
                   QFontMetricsF(badgeFont()).elidedText(hq ? plainText(*hq) : QStringLiteral("??"), Qt::ElideRight, kBadge));

  painter.setFont(operatorBytesFont());
  painter.setPen(theme.textDim);
  painter.drawText(QRectF(bytesLeft, 0, kBytes, height()), Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
                   plainText(formatBytes(total_.bytes)));
}

SplitBar::SplitBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("summary-split-bar"));
  setFixedHeight(10);
}

void SplitBar::setSummary(const Summary& summary) {
  // The bar keeps its own copy of the Summary to paint from.
  summary_ = summary;
  update();
}

void SplitBar::paintEvent(QPaintEvent*) {
  const OstrelTheme& theme = OstrelTheme::of(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), 5, 5);
  const int64_t moved = summary_.moved();
  // With nothing moved, only the empty rounded track is drawn.
  if (moved <= 0) {
    painter.fillPath(shape, theme.segmentTrack);
    return;
  }
  // Clipping to the rounded shape rounds the outer ends of the first and last segments.
  painter.setClipPath(shape);
  // Only out bytes are drawn, each scaled against moved(). Example: a 300 px bar with 1000 moved
  // and 400 EEA out gives a 120 px EEA segment.
  const std::pair<int64_t, ThemeColour> parts[] = {
      {summary_.eeaOut, &OstrelTheme::home},
      {summary_.usOut, &OstrelTheme::usOperators},
      {summary_.elsewhereOut, &OstrelTheme::elsewhereOperators},
      {summary_.localOut, &OstrelTheme::local},
      {summary_.unplacedOut, &OstrelTheme::unplacedOperators},
  };
  qreal x = 0;
  for (const auto& [bytes, colour] : parts) {
    // Empty parts are skipped so they add no sliver and do not advance x.
    if (bytes <= 0) continue;
    const qreal w = width() * static_cast<double>(bytes) / static_cast<double>(moved);
    painter.fillRect(QRectF(x, 0, w, height()), theme.*colour);
    x += w;
  }
}

UnitToggle::UnitToggle(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("summary-unit-toggle"));
  auto* row = new QHBoxLayout(this);
  // The 2 px margins let the track painted by paintEvent show around the halves.
  row->setContentsMargins(2, 2, 2, 2);
  row->setSpacing(0);
  percent_ = new UnitHalf(QStringLiteral("%"), "summary-unit-percent", this);
  bytes_ = new UnitHalf(QStringLiteral("bytes"), "summary-unit-bytes", this);
  row->addWidget(percent_);
  row->addWidget(bytes_);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void UnitToggle::paintEvent(QPaintEvent*) {
  const OstrelTheme& theme = OstrelTheme::of(this);
  QPainter painter(this);
  paintOutlinedBox(painter, QRectF(rect()), 6, theme.controlFill, theme.controlBorder);
}

}  // namespace oq
