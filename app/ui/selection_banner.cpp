/*
 * Draws the floating banner that reads "Showing only" and a name, with an icon on the left and a
 * clear button just after the name. Layout is worked out by hand: nameRect derives the name's box
 * from the label's width and the widget's width, sizeHint asks for the width that fits the whole
 * name within kMinWidth to kMaxWidth, and placeClear puts the button right after the name. Because
 * the button follows the name, placeClear reruns on every resize and every new name. Clicks on the
 * button leave as cleared; painting draws the box, icon, label and the name elided to its box.
 */
#include "ui/selection_banner.h"

#include <QFontMetricsF>
#include <QGraphicsDropShadowEffect>
#include <QPainter>

#include "ui/icon_target.h"
#include "ui/ostrel_theme.h"
#include "ui/painting.h"

namespace oq {

namespace {

// Across the banner in order: kLeft, icon 15, gap 9, label, gap 7, name, gap 10, clear button 27,
// kRight; kTop and kBottom frame the one line.
constexpr qreal kLeft = 13, kTop = 8, kRight = 5, kBottom = 8;
constexpr qreal kIcon = 15, kIconGap = 9, kLabelGap = 7, kNameGap = 10, kClear = 27;
const QString kLabel = QStringLiteral("Showing only");

QFont labelFont() { return uiFont(12.5); }
QFont nameFont() { return uiFont(13.5, 600); }

}  // namespace

SelectionBanner::SelectionBanner(const QString& name, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("selection-banner"));
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setMinimumWidth(kMinWidth);
  setMaximumWidth(kMaxWidth);
  clear_ = makeIconTarget(QStringLiteral("close"), 17, &OstrelTheme::text, QSize(kClear, kClear),
                          QStringLiteral("Show every app again"), QStringLiteral("Clear the selection"), this);
  clear_->setObjectName(QStringLiteral("selection-banner-clear"));
  connect(clear_, &ThemedText::clicked, this, &SelectionBanner::cleared);
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setColor(QColor(0, 0, 0, 71));  // black at 0.28
  shadow->setOffset(0, 3);
  shadow->setBlurRadius(14);
  setGraphicsEffect(shadow);
  // setName runs last so the accessible name, geometry and button position are set once clear_
  // exists.
  setName(name);
}

void SelectionBanner::setName(const QString& name) {
  name_ = name;
  // For a name "Mail" the accessible name becomes "Showing only Mail".
  setAccessibleName(kLabel + QLatin1Char(' ') + name);
  // The name's width feeds sizeHint, so the parent's layout must be told to ask again.
  updateGeometry();
  placeClear();  // a new name moves the button even when the width stays
  update();
}

QSize SelectionBanner::sizeHint() const {
  // Example: a label 80 wide and a name 60 wide give 15 + 9 + 80 + 7 + 60 + 10 + 27 = 208, plus 13
  // and 5 is 226, raised to kMinWidth 260; a long name stops at 520 and is then elided.
  const qreal content = kIcon + kIconGap + QFontMetricsF(labelFont()).horizontalAdvance(kLabel) + kLabelGap +
                        QFontMetricsF(nameFont()).horizontalAdvance(name_) + kNameGap + kClear;
  const int width = qBound(kMinWidth, qCeil(kLeft + content + kRight), kMaxWidth);
  return QSize(width, minimumSizeHint().height());
}

QSize SelectionBanner::minimumSizeHint() const {
  // The line is at least the clear button's 27, so the height is 8 + 27 + 8 = 43 unless the name
  // font is taller.
  const qreal line = qMax<qreal>(kClear, QFontMetricsF(nameFont()).height());
  return QSize(kMinWidth, qCeil(kTop + line + kBottom));
}

QRectF SelectionBanner::nameRect() const {
  const qreal x = kLeft + kIcon + kIconGap + QFontMetricsF(labelFont()).horizontalAdvance(kLabel) + kLabelGap;
  const qreal right = width() - kRight - kClear - kNameGap;
  const qreal natural = QFontMetricsF(nameFont()).horizontalAdvance(name_);
  // The name takes its natural width but never runs into the gap before the button, and qMax keeps
  // the width from going negative in a banner narrower than the label. Example: width 260 and a
  // label 80 wide put x at 124 and the limit at 260 - 5 - 27 - 10 = 218; a 60-wide name gets 60
  // and the button lands at 194.
  return QRectF(x, kTop, qMax<qreal>(0, qMin(natural, right - x)), height() - kTop - kBottom);
}

bool SelectionBanner::nameElided() const {
  // The half-pixel slack keeps rounding in measured widths from calling a name that fits cut.
  return QFontMetricsF(nameFont()).horizontalAdvance(name_) > nameRect().width() + 0.5;
}

void SelectionBanner::resizeEvent(QResizeEvent*) { placeClear(); }

void SelectionBanner::placeClear() {
  const QRectF name = nameRect();
  // The button sits after the name rather than at the right edge, and is centred vertically.
  clear_->move(qRound(name.right() + kNameGap), (height() - kClear) / 2);
}

void SelectionBanner::paintEvent(QPaintEvent*) {
  const OstrelTheme& theme = OstrelTheme::of(this);
  QPainter painter(this);
  // Radius 9 with a 1.2-wide border in the accent colour.
  paintOutlinedBox(painter, QRectF(rect()), 9, theme.surfaceRaised, theme.selectionAccent, 1.2);

  const qreal top = kTop;
  const qreal lineHeight = height() - kTop - kBottom;
  drawIcon(painter, QRectF(kLeft, top, kIcon, lineHeight), u"center_focus_strong", kIcon, theme.accentIn);
  const qreal labelX = kLeft + kIcon + kIconGap;
  painter.setFont(labelFont());
  painter.setPen(theme.textDim);
  // The label's rectangle runs to the widget's width; the name, drawn after it, starts past the
  // label's measured width.
  painter.drawText(QRectF(labelX, top, width(), lineHeight), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   kLabel);
  const QRectF name = nameRect();
  painter.setFont(nameFont());
  painter.setPen(theme.textStrong);
  painter.drawText(name, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   QFontMetricsF(nameFont()).elidedText(name_, Qt::ElideRight, name.width()));
}

}  // namespace oq
