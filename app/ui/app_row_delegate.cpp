#include "ui/app_row_delegate.h"

#include <QAbstractItemView>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

#include "ui/latest_dot.h"
#include "ui/list_animations.h"
#include "ui/mirror_meter.h"
#include "ui/ostrel_theme.h"
#include "ui/painting.h"
#include "view/fonts.h"

namespace oq {

namespace {

using namespace listcol;

constexpr double kChipHeight = 24;
constexpr double kNumberHeight = 22;
constexpr double kTile = 26;
constexpr double kMenuHeight = 26;
constexpr double kBar = 3;

QRectF centredBox(double left, double width, double height, const QRectF& line) {
  return QRectF(left, line.top() + (line.height() - height) / 2, width, height);
}

}  // namespace

std::pair<QColor, QColor> chipColours(ChipKind kind, const OstrelTheme& theme) {
  switch (kind) {
    case ChipKind::local: return {theme.localFill, theme.local};
    case ChipKind::home: return {theme.homeFill, theme.home};
    case ChipKind::external: return {theme.externalFill, theme.external};
    case ChipKind::mixed: break;
  }
  return {theme.mixedFill, theme.mixed};
}

LineGeometry lineGeometry(const QRectF& rect, ListLine::Kind kind, ColumnFit fit) {
  const ColumnSpans spans = columnSpans(rect.width(), fit);
  const double x = rect.left();
  LineGeometry g;
  g.chevron = centredBox(x + kPadding, 16, 26, rect);
  g.tile = centredBox(x + kPadding + 20, kTile, kTile, rect);
  const double nameLeft = x + (kind == ListLine::Kind::app ? kPadding + kNameIndent : kOperatorIndent);
  g.name = QRectF(nameLeft, rect.top(), qMax(0.0, x + spans.nameRight - nameLeft), rect.height());
  if (spans.meter) g.meter = centredBox(x + spans.meter->left, kMeter, MirrorMeter::kHeight, rect);
  if (spans.out) g.out = centredBox(x + spans.out->left, kNumber, kNumberHeight, rect);
  if (spans.in) g.in = centredBox(x + spans.in->left, kNumber, kNumberHeight, rect);
  g.chip = centredBox(x + spans.chip.left, kChip, kChipHeight, rect);
  g.menu = centredBox(x + spans.menu.left, kMenu, kMenuHeight, rect);
  g.selectionBar = QRectF(x, rect.top(), kBar, rect.height());
  return g;
}

bool isSelectedLine(const ListLine& line, const RowContext& context) {
  if (line.kind == ListLine::Kind::more || context.selectedApp != line.appKey) return false;
  if (line.kind == ListLine::Kind::app) return !context.selectedOperator;
  return context.selectedOperator == line.row->app.name;
}

std::string dotKey(const ListLine& line, bool out) { return line.key() + (out ? ":out" : ":in"); }

AppRowDelegate::AppRowDelegate(QObject* parent)
    : QAbstractItemDelegate(parent),
      nameFont_(uiFont(14, 500)),
      nameStrongFont_(uiFont(14, 600)),
      operatorFont_(uiFont(12.5, 400)),
      operatorStrongFont_(uiFont(12.5, 600)),
      numberFont_(tabularFont(11)),
      chipFont_(tabularFont(12, 600)),
      moreFont_(uiFont(12)) {}

void AppRowDelegate::setContext(const RowContext* context, const ListAnimations* animations) {
  context_ = context;
  animations_ = animations;
}

QSize AppRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const auto* model = static_cast<const AppListModel*>(index.model());
  return QSize(option.rect.width(), qRound(model->line(index.row()).height));
}

const LineTexts& AppRowDelegate::textsOf(const AppListModel& model, int row) const {
  LineTexts& texts = model.texts(row);
  if (texts.filled) return texts;
  texts.filled = true;
  const ListLine& line = model.line(row);
  if (line.kind == ListLine::Kind::more) {
    texts.name = QStringLiteral("%1 more…").arg(line.hidden);
    return texts;
  }
  texts.name = plainText(line.row->app.name);
  texts.out = QString::fromStdString(compactBytes(line.row->bytesOut));
  texts.in = QString::fromStdString(compactBytes(line.row->bytesIn));
  texts.chip = SentToChip::of(*line.row, context_->view);
  if (texts.chip) texts.chipLabel = QString::fromStdString(texts.chip->label);
  return texts;
}

void AppRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  if (!context_ || !animations_) return;
  const auto& model = *static_cast<const AppListModel*>(index.model());
  const ListLine& line = model.line(index.row());
  const LineTexts& texts = textsOf(model, index.row());
  const OstrelTheme& theme = OstrelTheme::of(option.widget);
  const QRectF rect(option.rect);
  switch (line.kind) {
    case ListLine::Kind::app:
      paintApp(*painter, rect, line, texts, theme, option.state.testFlag(QStyle::State_MouseOver));
      break;
    case ListLine::Kind::operatorRow: paintOperator(*painter, rect, line, texts, theme); break;
    case ListLine::Kind::more: paintMore(*painter, rect, line, theme); break;
  }
  if (line.closesPanel) painter->fillRect(QRectF(rect.left(), rect.bottom() - 1, rect.width(), 1), theme.divider);
}

void AppRowDelegate::paintSelection(QPainter& painter, const QRectF& rect, const ListLine& line,
                                    const OstrelTheme& theme) const {
  const double amount = animations_->selectedAmount(line.key(), animationMs_);
  if (amount > 0) painter.fillRect(rect, withAlpha(theme.rowSelected, amount * theme.rowSelected.alphaF()));
  if (isSelectedLine(line, *context_)) painter.fillRect(QRectF(rect.left(), rect.top(), kBar, rect.height()), theme.selectionAccent);
}

void AppRowDelegate::paintApp(QPainter& painter, const QRectF& rect, const ListLine& line, const LineTexts& texts,
                              const OstrelTheme& theme, bool hovered) const {
  const AppTraffic& app = *line.row;
  const LineGeometry g = lineGeometry(rect, line.kind, context_->fit);
  const bool selected = isSelectedLine(line, *context_);
  const bool blocked = context_->blocked.count(app.app.key) > 0;

  paintSelection(painter, rect, line, theme);
  if (hovered) painter.fillRect(rect, theme.rowHover);
  painter.fillRect(QRectF(rect.left(), rect.bottom() - 1, rect.width(), 1), theme.divider);

  if (!app.destinations.empty()) {
    const bool open = context_->expanded.count(app.app.key) > 0;
    drawIcon(painter, g.chevron, open ? u"expand_more" : u"chevron_right", 16, theme.textFaint);
  }
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(blocked ? withAlpha(theme.blocked, 0.18) : theme.tileFill);
  painter.drawRoundedRect(g.tile, 7, 7);
  drawIcon(painter, g.tile, blocked ? u"block" : u"web_asset", 15, blocked ? theme.blocked : theme.chipText);

  const QFont& font = selected || blocked ? nameStrongFont_ : nameFont_;
  painter.setFont(font);
  painter.setPen(blocked ? theme.blocked : selected ? theme.textStrong : theme.text);
  painter.drawText(g.name, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   QFontMetricsF(font).elidedText(texts.name, Qt::ElideRight, g.name.width()));

  if (g.meter) paintMirrorMeter(painter, *g.meter, app.sentBars, app.receivedBars, theme.accentOut, theme.accentIn);
  paintNumbers(painter, g, line, texts, theme);
  paintChip(painter, g.chip, texts, theme);
  drawIcon(painter, g.menu, u"more_horiz", 16, theme.textFaint);
}

void AppRowDelegate::paintOperator(QPainter& painter, const QRectF& rect, const ListLine& line,
                                   const LineTexts& texts, const OstrelTheme& theme) const {
  const LineGeometry g = lineGeometry(rect, line.kind, context_->fit);
  const bool selected = isSelectedLine(line, *context_);
  paintSelection(painter, rect, line, theme);
  const QFont& font = selected ? operatorStrongFont_ : operatorFont_;
  painter.setFont(font);
  painter.setPen(selected ? theme.textStrong : theme.textDim);
  painter.drawText(g.name, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   QFontMetricsF(font).elidedText(texts.name, Qt::ElideRight, g.name.width()));
  paintNumbers(painter, g, line, texts, theme);
  paintChip(painter, g.chip, texts, theme);
}

void AppRowDelegate::paintMore(QPainter& painter, const QRectF& rect, const ListLine& line,
                               const OstrelTheme& theme) const {
  painter.setFont(moreFont_);
  painter.setPen(theme.textDim);
  const QRectF text(rect.left() + kOperatorIndent, rect.top(), rect.width() - kOperatorIndent - kPadding, rect.height());
  painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, QStringLiteral("%1 more…").arg(line.hidden));
}

void AppRowDelegate::paintNumbers(QPainter& painter, const LineGeometry& g, const ListLine& line,
                                  const LineTexts& texts, const OstrelTheme& theme) const {
  if (!g.out || !g.in) return;
  const AppTraffic& row = *line.row;
  const auto cell = [&](const QRectF& box, int64_t bytes, const QString& text, const DestinationBytes& latest,
                        int64_t timeMs, bool out) {
    painter.setFont(numberFont_);
    painter.setPen(bytes == 0 ? theme.textFaint : theme.text);
    painter.drawText(box.adjusted(0, 0, -kNumberInset, 0), Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, text);
    const std::optional<LatestPlace> place = latestPlace(latest, context_->view);
    if (!place) return;
    const bool fresh = isFresh(context_->now, timeMs);
    paintLatestDot(painter, QPointF(box.right() - kLatestDotSize, box.top() + 2), *place, fresh,
                   animations_->pulse(dotKey(line, out), animationMs_));
  };
  cell(*g.out, row.bytesOut, texts.out, row.lastSentTo, row.lastSentMs, true);
  cell(*g.in, row.bytesIn, texts.in, row.lastReceivedFrom, row.lastReceivedMs, false);
}

void AppRowDelegate::paintChip(QPainter& painter, const QRectF& box, const LineTexts& texts,
                               const OstrelTheme& theme) const {
  if (!texts.chip) return;
  const auto [fill, edge] = chipColours(texts.chip->kind, theme);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(edge, 1));
  painter.setBrush(fill);
  painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  painter.setClipRect(box);
  painter.setFont(chipFont_);
  painter.setPen(theme.chipText);
  painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, texts.chipLabel);
  painter.restore();
}

bool AppRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                               const QModelIndex& index) {
  if (!event || !view || !index.isValid() || !context_) return false;
  const auto& model = *static_cast<const AppListModel*>(index.model());
  const ListLine& line = model.line(index.row());
  if (line.kind == ListLine::Kind::more) return false;
  const LineTexts& texts = textsOf(model, index.row());
  const LineGeometry g = lineGeometry(QRectF(option.rect), line.kind, context_->fit);
  const QPointF pos = event->pos();
  QString tip;
  QRectF area;
  if (texts.chip && g.chip.contains(pos)) {
    tip = QString::fromStdString(texts.chip->breakdown);
    area = g.chip;
  } else if (line.kind == ListLine::Kind::app && g.menu.contains(pos)) {
    tip = QStringLiteral("What to do with ") + texts.name;
    area = g.menu;
  }
  if (tip.isEmpty()) {
    QToolTip::hideText();
    return false;
  }
  QToolTip::showText(event->globalPos(), plainToolTip(tip), view->viewport(), area.toAlignedRect());
  return true;
}

}  // namespace oq
