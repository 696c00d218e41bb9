/*
 * Paints each line of the app list from the model's line and the shared RowContext, in two layers
 * so a view can keep the lower one. paintUnderDots draws the selection, hover, divider, chevron,
 * tile, name, meter, the Out number and the menu button; paintDots draws the dots, the In number
 * and the chip. textsOf formats a line's texts once and stores them in the model, and tile and
 * chip pictures are kept in a small list keyed by colours and pixel ratio. setContext must come
 * before any paint or tooltip; setExposed, setPulses and setAnimationTime apply to the next line
 * painted, and shows() skips parts outside the exposed area.
 */
#include "ui/app_row_delegate.h"

#include <QAbstractItemView>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QPaintDevice>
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
// Width of the selection accent bar, used both for the geometry's selectionBar and by
// paintSelection.
constexpr double kBar = 3;

// Centres a box of the given height vertically in the line, keeping its left and width: a line at
// top 100 and 44 high with a 24-high box gives the box a top of 110.
QRectF centredBox(double left, double width, double height, const QRectF& line) {
  return QRectF(left, line.top() + (line.height() - height) / 2, width, height);
}

}  // namespace

// Returns the fill first and the border second; mixed breaks out of the switch to the shared
// return, so it gets the mixed colours.
std::pair<QColor, QColor> chipColours(ChipKind kind, const OstrelTheme& theme) {
  switch (kind) {
    case ChipKind::local: return {theme.localFill, theme.local};
    case ChipKind::home: return {theme.homeFill, theme.home};
    case ChipKind::external: return {theme.externalFill, theme.external};
    case ChipKind::mixed: break;
  }
  return {theme.mixedFill, theme.mixed};
}

// Adds the line's left edge to the column spans for its width. Meter, out and in stay empty when
// the fit drops those columns. An app's name starts at kPadding + kNameIndent, any other kind's at
// kOperatorIndent. The name's width is clamped at zero, so a very narrow line gives an empty name
// box rather than a negative one.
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

// A more line is never selected. An app row counts only while no operator within the selected app
// is chosen; an operator sub-row counts only when the selected operator equals its own name.
bool isSelectedLine(const ListLine& line, const RowContext& context) {
  if (line.kind == ListLine::Kind::more || context.selectedApp != line.appKey) return false;
  if (line.kind == ListLine::Kind::app) return !context.selectedOperator;
  return context.selectedOperator == line.row->app.name;
}

AppRowDelegate::AppRowDelegate(QObject* parent)
    : QAbstractItemDelegate(parent),
      name_(uiFont(14, 500)),
      nameStrong_(uiFont(14, 600)),
      operator_(uiFont(12.5, 400)),
      operatorStrong_(uiFont(12.5, 600)),
      number_(tabularFont(11)),
      chip_(tabularFont(12, 600)),
      more_(uiFont(12)),
      icon16_(iconFont(16)),
      chevronRight_(iconGlyph(u"chevron_right")),
      expandMore_(iconGlyph(u"expand_more")),
      moreHoriz_(iconGlyph(u"more_horiz")) {}

void AppRowDelegate::setContext(const RowContext* context, const ListAnimations* animations) {
  context_ = context;
  animations_ = animations;
}

// The height comes from the model's line, rounded to whole pixels; the width simply follows the
// option's rect.
QSize AppRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const auto* model = static_cast<const AppListModel*>(index.model());
  return QSize(option.rect.width(), qRound(model->line(index.row()).height));
}

// The filled flag makes this run once per line until the model resets it, so paints and tooltips
// share one formatting. A more line gets only its name: hidden 3 gives "3 more…".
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
  // The chip depends on the context's map view; its label is set only when a chip exists.
  texts.chip = SentToChip::of(*line.row, context_->view);
  if (texts.chip) texts.chipLabel = QString::fromStdString(texts.chip->label);
  return texts;
}

// Both layers in order, so a full paint matches a kept lower layer followed by a fresh paintDots.
void AppRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  paintUnderDots(painter, option, index);
  paintDots(painter, option, index);
}

void AppRowDelegate::paintUnderDots(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
  // Without a context and animations nothing is painted, so setContext must come first.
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
    case ListLine::Kind::more: paintMore(*painter, rect, line, texts, theme); break;
  }
  // The line's own dots never reach its bottom edge.
  if (line.closesPanel) painter->fillRect(QRectF(rect.left(), rect.bottom() - 1, rect.width(), 1), theme.divider);
}

void AppRowDelegate::paintDots(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  if (!context_ || !animations_) return;
  const auto& model = *static_cast<const AppListModel*>(index.model());
  const ListLine& line = model.line(index.row());
  // More lines have no dots, numbers or chip.
  if (line.kind == ListLine::Kind::more) return;
  const LineTexts& texts = textsOf(model, index.row());
  const OstrelTheme& theme = OstrelTheme::of(option.widget);
  const LineGeometry g = lineGeometry(QRectF(option.rect), line.kind, context_->fit);
  paintDotsAndIn(*painter, g, line, texts, theme);
  // The chip goes after the dots so it is drawn over any glow that reaches it.
  if (shows(g.chip)) paintChip(*painter, g.chip, texts, theme);
}

void AppRowDelegate::paintSelection(QPainter& painter, const QRectF& rect, const ListLine& line,
                                    const OstrelTheme& theme) const {
  // The fill fades with the selected amount at animationMs_, scaling the theme colour's own alpha:
  // amount 0.5 on alpha 0.4 paints at 0.2. The accent bar is not faded; it shows in full whenever
  // the line is the selection.
  const double amount = animations_->selectedAmount(line.rowKey(), animationMs_);
  if (amount > 0) painter.fillRect(rect, withAlpha(theme.rowSelected, amount * theme.rowSelected.alphaF()));
  if (isSelectedLine(line, *context_)) painter.fillRect(QRectF(rect.left(), rect.top(), kBar, rect.height()), theme.selectionAccent);
}

void AppRowDelegate::paintTile(QPainter& painter, const QRectF& box, bool blocked, const OstrelTheme& theme) const {
  // A blocked tile uses the blocked colour at 18% as its fill and full strength for its icon.
  const QColor fill = blocked ? withAlpha(theme.blocked, 0.18) : theme.tileFill;
  const QColor ink = blocked ? theme.blocked : theme.chipText;
  const qreal ratio = painter.device()->devicePixelRatioF();
  const KeptKind kind = blocked ? KeptKind::blockedTile : KeptKind::tile;
  // The kept lookup leaves out the size, which works because every tile box is kTile square. Only
  // on a miss is the picture drawn or taken from the shared cache under a colour key, and then
  // kept.
  const QPixmap* picture = kept(kind, fill.rgba(), ink.rgba(), ratio);
  if (picture == nullptr) {
    const QString key = QStringLiteral("oq-tile-%1-%2-%3").arg(fill.rgba()).arg(ink.rgba()).arg(blocked);
    picture = &keep(kind, fill.rgba(), ink.rgba(), ratio, cachedPicture(key, box.size(), ratio, [&](QPainter& p) {
                      p.setPen(Qt::NoPen);
                      p.setBrush(fill);
                      p.drawRoundedRect(QRectF(QPointF(), box.size()), 7, 7);
                      drawIcon(p, QRectF(QPointF(), box.size()), blocked ? icons::kBlocked : icons::kApp, 15, ink);
                    }));
  }
  painter.drawPixmap(box.topLeft(), *picture);
}

// Linear scan for an exact match of kind, both colours and pixel ratio; the ratio comes straight
// from the paint device, so == compares like with like.
const QPixmap* AppRowDelegate::kept(KeptKind kind, QRgb first, QRgb second, qreal ratio) const {
  for (const Kept& entry : kept_) {
    if (entry.kind == kind && entry.first == first && entry.second == second && entry.ratio == ratio) {
      return &entry.picture;
    }
  }
  return nullptr;
}

const QPixmap& AppRowDelegate::keep(KeptKind kind, QRgb first, QRgb second, qreal ratio, const QPixmap& picture) const {
  // At 32 pictures the whole list is dropped rather than evicting single entries. A pointer from
  // kept() holds only until the next keep(), which may clear or reallocate the list.
  if (kept_.size() >= 32) kept_.clear();  // themes and screens come and go
  return kept_.emplace_back(Kept{kind, first, second, ratio, picture}).picture;
}

void AppRowDelegate::paintApp(QPainter& painter, const QRectF& rect, const ListLine& line, const LineTexts& texts,
                              const OstrelTheme& theme, bool hovered) const {
  const AppTraffic& app = *line.row;
  const LineGeometry g = lineGeometry(rect, line.kind, context_->fit);
  const bool selected = isSelectedLine(line, *context_);
  const bool blocked = context_->blocked.count(app.app.key) > 0;

  // Background layers come first, before any foreground part: selection fill, hover wash, then the
  // bottom divider.
  paintSelection(painter, rect, line, theme);
  if (hovered) painter.fillRect(rect, theme.rowHover);
  painter.fillRect(QRectF(rect.left(), rect.bottom() - 1, rect.width(), 1), theme.divider);

  // The chevron shows only when the app has destinations; its shape follows whether the app's key
  // is in the expanded set.
  if (!app.destinations.empty() && shows(g.chevron)) {
    const bool open = context_->expanded.count(app.app.key) > 0;
    painter.setPen(theme.textFaint);
    icon16_.draw(painter, g.chevron, Qt::AlignCenter, open ? expandMore_ : chevronRight_);
  }
  if (shows(g.tile)) paintTile(painter, g.tile, blocked, theme);

  if (shows(g.name)) {
    // Blocked wins over selected for the name colour, and either one picks the bolder name font.
    painter.setPen(blocked ? theme.blocked : selected ? theme.textStrong : theme.text);
    (selected || blocked ? nameStrong_ : name_).draw(painter, g.name, Qt::AlignLeft, texts.name, true);
  }

  if (g.meter && shows(*g.meter)) {
    paintMirrorMeter(painter, *g.meter, app.sentBars, app.receivedBars, theme.accentOut, theme.accentIn);
  }
  paintOutNumber(painter, g, line, texts, theme);
  // The menu button lies clear of the dots and the chip: it may come before them.
  if (shows(g.menu)) {
    painter.setPen(theme.textFaint);
    icon16_.draw(painter, g.menu, Qt::AlignCenter, moreHoriz_);
  }
}

// Operator sub-rows have no chevron, tile, meter, hover wash or menu. The name is dim unless the
// line is selected.
void AppRowDelegate::paintOperator(QPainter& painter, const QRectF& rect, const ListLine& line,
                                   const LineTexts& texts, const OstrelTheme& theme) const {
  const LineGeometry g = lineGeometry(rect, line.kind, context_->fit);
  const bool selected = isSelectedLine(line, *context_);
  paintSelection(painter, rect, line, theme);
  if (shows(g.name)) {
    painter.setPen(selected ? theme.textStrong : theme.textDim);
    (selected ? operatorStrong_ : operator_).draw(painter, g.name, Qt::AlignLeft, texts.name, true);
  }
  paintOutNumber(painter, g, line, texts, theme);
}

void AppRowDelegate::paintMore(QPainter& painter, const QRectF& rect, const ListLine&, const LineTexts& texts,
                               const OstrelTheme& theme) const {
  painter.setPen(theme.textDim);
  // The text box starts at the operator indent and stops kPadding before the right edge.
  const QRectF text(rect.left() + kOperatorIndent, rect.top(), rect.width() - kOperatorIndent - kPadding, rect.height());
  more_.draw(painter, text, Qt::AlignLeft, texts.name, true);
}

void AppRowDelegate::paintNumber(QPainter& painter, const QRectF& box, int64_t bytes, const QString& text,
                                 const OstrelTheme& theme) const {
  // A number counts as shown with its dot: the bounds of either. A frame of the glow of a dot beside
  // it often reaches none of its own pixels.
  const QRectF textBox = box.adjusted(0, 0, -kNumberInset, 0);
  if (!shows(latestDotBounds(box).united(box)) || !number_.reaches(exposed_, textBox, Qt::AlignRight, text)) return;
  // A zero count is painted faint.
  painter.setPen(bytes == 0 ? theme.textFaint : theme.text);
  number_.draw(painter, textBox, Qt::AlignRight, text);
}

void AppRowDelegate::paintOutNumber(QPainter& painter, const LineGeometry& g, const ListLine& line,
                                    const LineTexts& texts, const OstrelTheme& theme) const {
  // A number is painted only when both the out and the in columns fit, so a line never shows one
  // without the other.
  if (!g.out || !g.in) return;
  paintNumber(painter, *g.out, line.row->bytesOut, texts.out, theme);
}

void AppRowDelegate::paintDotsAndIn(QPainter& painter, const LineGeometry& g, const ListLine& line,
                                    const LineTexts& texts, const OstrelTheme& theme) const {
  if (!g.out || !g.in) return;
  const AppTraffic& row = *line.row;
  // Skips a dot when neither its glow bounds nor its box meet the exposed area, or when no latest
  // place exists for the current view. The pulse comes from setPulses when the view passed them;
  // otherwise the animations are asked, by row key and direction, at animationMs_.
  const auto dot = [&](const QRectF& box, const DestinationBytes& latest, int64_t timeMs, bool out) {
    if (!shows(latestDotBounds(box).united(box))) return;
    const std::optional<LatestPlace> place = latestPlace(latest, context_->view);
    if (!place) return;
    const double pulse = !pulses_ ? animations_->pulse(line.rowKey(), out, animationMs_)
                         : out    ? pulses_->first
                                  : pulses_->second;
    // Freshness compares the dot's timestamp with the live feed's clock in the context.
    paintLatestDot(painter, latestDotCorner(box), *place, isFresh(context_->now, timeMs), pulse);
  };
  // The order out dot, in number, in dot lets the in dot's glow fall over the in number.
  dot(*g.out, row.lastSentTo, row.lastSentMs, true);
  paintNumber(painter, *g.in, row.bytesIn, texts.in, theme);
  dot(*g.in, row.lastReceivedFrom, row.lastReceivedMs, false);
}

void AppRowDelegate::paintChip(QPainter& painter, const QRectF& box, const LineTexts& texts,
                               const OstrelTheme& theme) const {
  // A line without a chip paints nothing here, not even the box.
  if (!texts.chip) return;
  const auto [fill, edge] = chipColours(texts.chip->kind, theme);
  const qreal ratio = painter.device()->devicePixelRatioF();
  const QPixmap* picture = kept(KeptKind::chip, fill.rgba(), edge.rgba(), ratio);
  if (picture == nullptr) {
    const QString key = QStringLiteral("oq-chip-%1-%2").arg(fill.rgba()).arg(edge.rgba());
    picture = &keep(KeptKind::chip, fill.rgba(), edge.rgba(), ratio, cachedPicture(key, box.size(), ratio, [&](QPainter& p) {
                      // A radius of 12 on a box 24 high rounds the ends fully into a pill.
                      paintOutlinedBox(p, QRectF(QPointF(), box.size()), 12, fill, edge);
                    }));
  }
  painter.drawPixmap(box.topLeft(), *picture);
  // The glow of the dot beside the chip reaches its edge, mostly clear of the label.
  if (!chip_.reaches(exposed_, box, Qt::AlignCenter, texts.chipLabel)) return;
  painter.save();
  // The clip keeps a long label inside the pill; save and restore remove it again for whatever is
  // painted next.
  painter.setClipRect(box, Qt::IntersectClip);
  painter.setPen(theme.chipText);
  chip_.draw(painter, box, Qt::AlignCenter, texts.chipLabel);
  painter.restore();
}

bool AppRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                               const QModelIndex& index) {
  // Returns false for anything it does not handle, so the view can treat the event itself.
  if (!event || !view || !index.isValid() || !context_) return false;
  const auto& model = *static_cast<const AppListModel*>(index.model());
  const ListLine& line = model.line(index.row());
  if (line.kind == ListLine::Kind::more) return false;
  const LineTexts& texts = textsOf(model, index.row());
  const LineGeometry g = lineGeometry(QRectF(option.rect), line.kind, context_->fit);
  const QPointF pos = event->pos();
  QString tip;
  QRectF area;
  // When the point lies in both, the chip wins over the menu. Only app rows get a menu tip.
  if (texts.chip && g.chip.contains(pos)) {
    tip = QString::fromStdString(texts.chip->breakdown);
    area = g.chip;
  } else if (line.kind == ListLine::Kind::app && g.menu.contains(pos)) {
    tip = QStringLiteral("What to do with ") + texts.name;
    area = g.menu;
  }
  if (tip.isEmpty()) {
    // Hides a tip that is still showing from another part when the pointer reaches a line part
    // without one.
    QToolTip::hideText();
    return false;
  }
  // Passing the part's area makes Qt hide the tip once the pointer leaves that part.
  QToolTip::showText(event->globalPos(), plainToolTip(tip), view->viewport(), area.toAlignedRect());
  return true;
}

}  // namespace oq
