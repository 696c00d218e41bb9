/*
 * Draws the map pane's two corner buttons and stacks them in a left-aligned column. Each
 * MapPaneButton paints either a word or an icon in the map's panel colours and sizes itself to
 * fit. MapPaneButtons forwards their clicks as exportRequested and toggleRequested. setTableShown
 * relabels the toggle for the view it would switch to.
 */
#include "ui/map_pane_buttons.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/focus_ring.h"
#include "ui/ostrel_theme.h"
#include "ui/painting.h"

namespace oq {

namespace {

constexpr qreal kPadding = 9;
constexpr qreal kIcon = 18;
constexpr qreal kRadius = 8;
constexpr int kGap = 6;

QFont wordFont() { return uiFont(12, 600); }

}  // namespace

MapPaneButton::MapPaneButton(QWidget* parent) : QAbstractButton(parent) {
  setFocusPolicy(Qt::TabFocus);
  setProperty(FocusRing::kRadius, kRadius);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  makeClickable(this);
}

void MapPaneButton::setContent(const QString& text, const QString& icon) {
  setText(text);
  icon_ = icon;
  // A tooltip is needed only when the text is not drawn.
  setToolTip(icon.isEmpty() ? QString() : text);
  setAccessibleName(text);
  // The size hint depends on the content, so the layout has to be told it changed.
  updateGeometry();
  update();
}

QSize MapPaneButton::sizeHint() const {
  // Width is the content plus padding on both sides, never less than the height. An icon gives 18
  // + 18 = 36 by 32, and a word 50.3 wide gives 69.
  const qreal content = icon_.isEmpty() ? QFontMetricsF(wordFont()).horizontalAdvance(text()) : kIcon;
  return QSize(qMax(kHeight, qCeil(content + 2 * kPadding)), kHeight);
}

void MapPaneButton::paintEvent(QPaintEvent*) {
  const map::MapTheme& colours = OstrelTheme::of(this).map;
  QPainter painter(this);
  paintOutlinedBox(painter, QRectF(rect()), kRadius, colours.panel, colours.panelBorder);
  if (!icon_.isEmpty()) {
    drawIcon(painter, QRectF(rect()), icon_, kIcon, colours.text);
    // An icon button draws no text.
    return;
  }
  painter.setFont(wordFont());
  painter.setPen(colours.text);
  painter.drawText(QRectF(rect()), Qt::AlignCenter | Qt::TextSingleLine, text());
}

MapPaneButtons::MapPaneButtons(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("map-pane-buttons"));
  export_ = new MapPaneButton(this);
  export_->setObjectName(QStringLiteral("map-table-export"));
  export_->setContent(QStringLiteral("Export"));
  // Set after setContent, which would otherwise replace this accessible name with "Export".
  export_->setAccessibleName(QStringLiteral("Export the table"));
  toggle_ = new MapPaneButton(this);
  toggle_->setObjectName(QStringLiteral("map-table-toggle"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kGap);
  column->addWidget(export_, 0, Qt::AlignLeft);
  column->addWidget(toggle_, 0, Qt::AlignLeft);
  connect(export_, &QAbstractButton::clicked, this, &MapPaneButtons::exportRequested);
  connect(toggle_, &QAbstractButton::clicked, this, &MapPaneButtons::toggleRequested);
  // Starting from the opposite state gets past setTableShown's early return, so the toggle
  // receives its first label and icon.
  tableShown_ = true;
  setTableShown(false);
}

void MapPaneButtons::setTableShown(bool shown) {
  if (shown == tableShown_) return;
  tableShown_ = shown;
  toggle_->setContent(shown ? QStringLiteral("Show the map") : QStringLiteral("Show as a table"),
                      shown ? QStringLiteral("map") : QStringLiteral("table_rows"));
}

}  // namespace oq
