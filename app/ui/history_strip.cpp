/*
 * Three widgets make the history strip. HistoryBars paints the days' bars and turns a left-button
 * press, drag and release into a picked range. LivePill is a checkable button that shows whether
 * the strip is live. HistoryStrip lays out a title, a paragraph, the totals, the bars and the pill
 * with a status line from one HistoryStripInputs, and redoes that on setInputs and on every change
 * of a drag. It only reports choices through rangeChosen, a range or none for back to live; the
 * range it shows arrives back through setInputs.
 */
#include "ui/history_strip.h"

#include <cmath>

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "format/number_format.h"
#include "ui/focus_ring.h"
#include "ui/ostrel_theme.h"
#include "ui/painting.h"
#include "ui/paragraph_text.h"
#include "ui/themed_text.h"
#include "view/fonts.h"

namespace oq {

namespace {

constexpr qreal kTotalsGap = 22;
constexpr qreal kPillHeight = 28, kPillPadding = 13, kPillDot = 7, kPillGap = 7;
constexpr qreal kStatusGap = 6;
constexpr qreal kLabelTop = 3;
// The period's mark runs 2.5 px below the top of the foot, and each end stops 19% of a slot short
// of its day's edge.
constexpr qreal kMarkOffset = 2.5;
constexpr qreal kMarkInset = 0.19;

QFont pillFont() { return uiFont(12, 600); }
QFont labelFont() { return uiFont(10); }

// Device pixels of the painter's target, so that edges can fall on whole pixels.
struct PixelGrid {
  // Device pixels per logical pixel: at 2, snap(3.3) = round(6.6) / 2 = 3.5.
  qreal ratio = 1;
  qreal snap(qreal v) const { return std::round(v * ratio) / ratio; }
  qreal floor(qreal v) const { return std::floor(v * ratio) / ratio; }
  qreal ceil(qreal v) const { return std::ceil(v * ratio) / ratio; }
};

// Fills a rectangle in bands of at most 32 device rows: the raster engine hands a fill of a few
// dozen rows or more to its thread pool, which for a bar costs more in waking threads than it
// saves (three to six times the whole painting on a busy machine).
void fillInBands(QPainter& painter, const PixelGrid& grid, const QRectF& rect, const QColor& colour) {
  // In logical units: 32 device rows at ratio 2 are 16 logical pixels; the last band is cut to the
  // rectangle's bottom.
  const qreal band = 32 / grid.ratio;
  for (qreal top = rect.top(); top < rect.bottom(); top += band) {
    painter.fillRect(QRectF(rect.left(), top, rect.width(), qMin(band, rect.bottom() - top)), colour);
  }
}

// A bar from the midline (`mid`, on the pixel grid): up for sent (its top corners rounded), down
// for received (its bottom corners rounded). Its sides and its straight part lie on whole pixels
// and only the rounded end is a curve: the raster engine fills a pixel-aligned rectangle with one
// span a line, where a curved outline of the whole bar costs three.
void paintBar(QPainter& painter, const PixelGrid& grid, qreal x, qreal width, qreal mid, qreal height,
              qreal homeHeight, bool up, const QColor& accent, qreal opacity) {
  // A zero height draws nothing at all, not even a cap.
  if (height <= 0) return;
  const qreal left = grid.snap(x);
  // At least one device pixel wide, so a narrow bar never vanishes.
  const qreal right = qMax(grid.snap(x + width), left + 1 / grid.ratio);
  const qreal radius = qMin((right - left) / 2.6, height);
  const qreal end = up ? mid - height : mid + height;
  // The curve ends at end ± radius; that edge is rounded away from the tip onto the pixel grid and
  // held at mid. Up, mid 50, height 20, radius 2: end 30, capEdge ceil(32) = 32, a rectangle from
  // 32 to 50 and the cap from 30 to 32. A bar too short for the rounding gets capEdge == mid and
  // only the cap.
  const qreal capEdge = up ? qMin(grid.ceil(end + radius), mid) : qMax(grid.floor(end - radius), mid);
  const QColor colour = withAlpha(accent, opacity);
  if (capEdge != mid) fillInBands(painter, grid, QRectF(QPointF(left, capEdge), QPointF(right, mid)).normalized(), colour);
  const qreal corner = up ? end + radius : end - radius;
  QPainterPath cap;
  cap.moveTo(left, capEdge);
  cap.lineTo(left, corner);
  cap.quadTo(left, end, left + radius, end);
  cap.lineTo(right - radius, end);
  cap.quadTo(right, end, right, corner);
  cap.lineTo(right, capEdge);
  cap.closeSubpath();
  painter.fillPath(cap, colour);
  if (homeHeight > 0) {
    // The home part is drawn over the bar, growing out from the midline.
    fillInBands(painter, grid, QRectF(left, up ? mid - homeHeight : mid, right - left, homeHeight),
                withAlpha(accent, 0.34 * opacity));
  }
}

}  // namespace

// --- Bars ---

HistoryBars::HistoryBars(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("history-bars"));
  makeClickable(this);
}

void HistoryBars::setDays(const std::vector<HistoryDay>& days, std::optional<DaySpan> shaded,
                          std::optional<DaySpan> span) {
  // Skips the repaint when nothing changed; the day lists are compared whole.
  if (days == days_ && shaded == shaded_ && span == span_) return;
  days_ = days;
  shaded_ = shaded;
  span_ = span;
  update();
}

std::optional<int> HistoryBars::dayUnder(const QPointF& position) const {
  // position is in the bars' own coordinates, matching the width the days are spread across.
  return dayAt(position.x(), width(), static_cast<int>(days_.size()));
}

void HistoryBars::mousePressEvent(QMouseEvent* event) {
  // Every button is accepted so the press stays here; only the left one starts a pick. With no
  // days or no width `day` is none, and then move and release do nothing.
  event->accept();
  if (event->button() != Qt::LeftButton) return;
  const std::optional<int> day = dayUnder(event->position());
  dragStart_ = day;
  dragEnd_ = day;
  Q_EMIT dragChanged();
}

void HistoryBars::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  // Moves outside the area still map to the first or last day, as dayAt clamps; a signal goes out
  // only when the day changes.
  if (!dragStart_ || !(event->buttons() & Qt::LeftButton)) return;
  const std::optional<int> day = dayUnder(event->position());
  if (!day || day == dragEnd_) return;
  dragEnd_ = day;
  Q_EMIT dragChanged();
}

void HistoryBars::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() != Qt::LeftButton || !dragStart_ || !dragEnd_) return;
  // Taken before the reset; it is none when the days changed under the drag and an index no longer
  // fits.
  const std::optional<HistoryRange> range = pickedRange(days_, *dragStart_, *dragEnd_);
  dragStart_.reset();
  dragEnd_.reset();
  // The drag shading is cleared before the pick is reported.
  Q_EMIT dragChanged();
  if (range) Q_EMIT picked(*range);
}

void HistoryBars::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintBars(painter, QSizeF(size()));
}

void HistoryBars::paintBars(QPainter& painter, QSizeF size) const {
  // The painter and size come from the caller, so the bars can be painted onto another target.
  if (days_.empty()) return;
  const OstrelTheme& theme = OstrelTheme::of(this);
  const qreal W = size.width();
  const qreal H = size.height();
  const int n = static_cast<int>(days_.size());
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);

  // The period's mark under the days it reaches into.
  const BarsLayout layout = layoutBars(days_, W, H, shaded_);
  // A painter with no device counts as ratio 1.
  const PixelGrid grid{painter.device() ? painter.device()->devicePixelRatioF() : 1.0};
  const qreal mid = grid.snap(layout.mid);
  if (span_) {
    const qreal y = H - BarsLayout::kFootHeight + kMarkOffset;
    QPen pen(theme.textFaint, 2);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // Slot 10 and span {3, 5} draw from 31.9 to 58.1.
    painter.drawLine(QPointF(span_->first * layout.slot + kMarkInset * layout.slot, y),
                     QPointF((span_->last + 1) * layout.slot - kMarkInset * layout.slot, y));
  }
  if (shaded_) {
    fillInBands(painter, grid,
                QRectF(QPointF(grid.snap(shaded_->first * layout.slot), 0),
                       QPointF(grid.snap((shaded_->last + 1) * layout.slot), grid.snap(layout.chartHeight))),
                theme.shadeFill);
  }
  painter.setPen(QPen(theme.divider, 1));
  painter.drawLine(QPointF(0, mid), QPointF(W, mid));
  for (const DayBars& day : layout.days) {
    const qreal opacity = day.dim ? 0.28 : 1.0;
    paintBar(painter, grid, day.x, layout.barWidth, mid, day.sent, day.homeSent, true, theme.accentOut, opacity);
    paintBar(painter, grid, day.x, layout.barWidth, mid, day.received, day.homeReceived, false, theme.accentIn,
             opacity);
  }

  // Dates under every seventh day, and "Today" under the last.
  const QFont font = labelFont();
  const QFontMetricsF metrics(font);
  painter.setFont(font);
  painter.setPen(theme.textFaint);
  const qreal baseline = H - BarsLayout::kFootHeight + kLabelTop + metrics.ascent();
  const QString today = QStringLiteral("Today");
  QStringList dates;
  std::vector<double> widths;
  for (const int i : labelledDays(n)) {
    dates.push_back(plainText(monthDay(days_[static_cast<size_t>(i)].dayStartMs)));
    // Widths are measured in the font the labels are drawn in, so placeDayLabels gives one slot
    // per date here.
    widths.push_back(metrics.horizontalAdvance(dates.back()));
  }
  const DayLabels placed = placeDayLabels(widths, metrics.horizontalAdvance(today), layout.slot, n, W);
  for (qsizetype k = 0; k < dates.size(); ++k) {
    if (const std::optional<double> left = placed.dates[static_cast<size_t>(k)]) {
      painter.drawText(QPointF(*left, baseline), dates[k]);
    }
  }
  painter.drawText(QPointF(placed.today, baseline), today);
  painter.restore();
}

// --- Live pill ---

LivePill::LivePill(QWidget* parent) : QAbstractButton(parent) {
  setObjectName(QStringLiteral("history-live-pill"));
  setText(QStringLiteral("Live"));
  setCheckable(true);
  // FocusRing reads this property, so its ring follows the pill's round ends.
  setProperty(FocusRing::kRadius, kPillHeight / 2.0);
  setLive(true);
}

void LivePill::setLive(bool live) {
  setChecked(live);
  // While the strip is live the pill does nothing, so Tab passes it by.
  if (live && hasFocus()) focusNextChild();
  setFocusPolicy(live ? Qt::NoFocus : Qt::TabFocus);
  setAccessibleName(live ? QStringLiteral("Live") : QStringLiteral("Back to live"));
  if (live) {
    unsetCursor();
  } else {
    makeClickable(this);
  }
  update();
}

QSize LivePill::sizeHint() const {
  const qreal content = kPillDot + kPillGap + QFontMetricsF(pillFont()).horizontalAdvance(text());
  // Dot, gap and text, plus padding on both sides, rounded up.
  return QSize(qCeil(content + 2 * kPillPadding), static_cast<int>(kPillHeight));
}

void LivePill::paintEvent(QPaintEvent*) {
  const OstrelTheme& theme = OstrelTheme::of(this);
  const bool isLive = live();
  QPainter painter(this);
  paintOutlinedBox(painter, QRectF(rect()), height() / 2.0, isLive ? theme.segmentSelected : theme.controlFill,
                   theme.controlBorder);
  const qreal textWidth = QFontMetricsF(pillFont()).horizontalAdvance(text());
  // Dot, gap and text are centred together across the pill.
  const qreal left = (width() - (kPillDot + kPillGap + textWidth)) / 2;
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(isLive ? theme.accentIn : theme.textFaint);
  painter.drawEllipse(QRectF(left, (height() - kPillDot) / 2, kPillDot, kPillDot));
  painter.setFont(pillFont());
  painter.setPen(isLive ? theme.textStrong : theme.textDim);
  painter.drawText(QRectF(left + kPillDot + kPillGap, 0, textWidth + 1, height()),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

// --- Strip ---

HistoryStrip::HistoryStrip(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("history-strip"));
  title_ = new ThemedText(QString(), uiFont(13, 600), &OstrelTheme::text, this);
  title_->setObjectName(QStringLiteral("history-title"));
  paragraph_ = new ParagraphText(QString(), uiFont(11), &OstrelTheme::textFaint, 1.3, this);
  paragraph_->setObjectName(QStringLiteral("history-paragraph"));
  sentCaption_ = new ThemedText(QStringLiteral("Sent"), uiFont(10.5), &OstrelTheme::textFaint, this);
  sentCaption_->setObjectName(QStringLiteral("history-sent-caption"));
  sent_ = new ThemedText(QString(), tabularFont(16, 600), &OstrelTheme::accentOut, this);
  sent_->setObjectName(QStringLiteral("history-sent-total"));
  receivedCaption_ = new ThemedText(QStringLiteral("Received"), uiFont(10.5), &OstrelTheme::textFaint, this);
  receivedCaption_->setObjectName(QStringLiteral("history-received-caption"));
  received_ = new ThemedText(QString(), tabularFont(16, 600), &OstrelTheme::accentIn, this);
  received_->setObjectName(QStringLiteral("history-received-total"));
  bars_ = new HistoryBars(this);
  pill_ = new LivePill(this);
  status_ = new ThemedText(QString(), uiFont(11), &OstrelTheme::textFaint, this);
  status_->setObjectName(QStringLiteral("history-status"));
  status_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

  // Each drag step refreshes the strip, so shading and the status line follow the pointer.
  connect(bars_, &HistoryBars::dragChanged, this, &HistoryStrip::refresh);
  connect(bars_, &HistoryBars::picked, this, [this](const HistoryRange& range) { Q_EMIT rangeChosen(range); });
  connect(pill_, &QAbstractButton::clicked, this, [this] {
    // A click on the live pill does nothing; otherwise it asks for live again.
    if (!pill_->live()) Q_EMIT rangeChosen(std::nullopt);
  });
  // Sets the first state and height before any inputs arrive.
  setInputs({});
}

std::optional<DaySpan> HistoryStrip::shaded() const {
  // While a drag is on, the drag's days are shaded, not inputs_.range.
  return shadedDays(inputs_.days, bars_->dragStart(), bars_->dragEnd(), inputs_.range);
}

void HistoryStrip::setInputs(HistoryStripInputs inputs) {
  inputs_ = std::move(inputs);
  // The strip's height comes from the inputs, rounded and never negative.
  setFixedHeight(qMax(0, qRound(inputs_.height)));
  refresh();
}

void HistoryStrip::refresh() {
  const std::optional<DaySpan> shaded = this->shaded();
  bars_->setDays(inputs_.days, shaded, periodSpan(inputs_.days, inputs_.periodFromMs));
  title_->setText(inputs_.selectionLabel ? QStringLiteral("Traffic Totals \u00B7 ") + plainText(*inputs_.selectionLabel)
                                         : QStringLiteral("Traffic Totals"));
  paragraph_->setText(plainText(trafficTotalsText(inputs_.selectionLabel, inputs_.filter, inputs_.period, inputs_.search,
                                              inputs_.range)));
  sent_->setText(plainText(formatBytes(inputs_.sentTotal)));
  received_->setText(plainText(formatBytes(inputs_.receivedTotal)));
  pill_->setLive(!inputs_.range);
  status_->setText(plainText(showingText(inputs_.days, inputs_.range, shaded)));
  // New texts change the widths of the totals and the paragraph's lines, so the layout follows
  // every refresh.
  place();
}

void HistoryStrip::place() {
  const bool small = compact();
  const qreal W = width();
  const qreal H = height();

  // Left: the title at the top, the totals at the bottom, the paragraph in what is left between.
  const qreal sidebar = qBound<qreal>(0, inputs_.sidebarWidth, W);
  const QRectF left = QRectF(0, 0, sidebar, H).adjusted(18, small ? 10 : 16, -16, -(small ? 8 : 14));
  const qreal leftWidth = qMax<qreal>(0, left.width());
  const qreal titleHeight = title_->sizeHint().height();
  title_->setGeometry(QRectF(left.left(), left.top(), leftWidth, titleHeight).toRect());
  const qreal captionHeight = sentCaption_->sizeHint().height();
  const qreal valueHeight = sent_->sizeHint().height();
  const qreal totalsTop = left.bottom() - (captionHeight + 1 + valueHeight);
  const qreal sentWidth = qMax(sentCaption_->sizeHint().width(), sent_->sizeHint().width());
  // The received column starts after the wider of the sent caption and value, plus the gap, and is
  // cut off at the column's right.
  const qreal receivedLeft = left.left() + sentWidth + kTotalsGap;
  const qreal receivedWidth = qMax<qreal>(0, qMin<qreal>(qMax(receivedCaption_->sizeHint().width(),
                                                              received_->sizeHint().width()),
                                                         left.right() - receivedLeft));
  sentCaption_->setGeometry(QRectF(left.left(), totalsTop, sentWidth, captionHeight).toRect());
  sent_->setGeometry(QRectF(left.left(), totalsTop + captionHeight + 1, sentWidth, valueHeight).toRect());
  receivedCaption_->setGeometry(QRectF(receivedLeft, totalsTop, receivedWidth, captionHeight).toRect());
  received_->setGeometry(QRectF(receivedLeft, totalsTop + captionHeight + 1, receivedWidth, valueHeight).toRect());
  const qreal titleBottom = left.top() + titleHeight;
  // Only whole lines between the title and the totals are shown: title bottom 34, totals top 100,
  // 14 px spacing gives floor(59 / 14) = 4.
  const int lines = linesThatFit(totalsTop - titleBottom, paragraph_->lineSpacing());
  paragraph_->setVisible(lines > 0);
  paragraph_->setMaxLines(lines);
  if (lines > 0) {
    const int shown = paragraph_->heightForWidth(static_cast<int>(leftWidth));
    paragraph_->setGeometry(QRectF(left.left(), titleBottom + 3, leftWidth, shown).toRect());
  }

  // Middle: the bars, in whatever width is left (none on a window too narrow).
  const qreal middleRight = qMax(sidebar, W - kLiveWidth);
  const QRectF middle = QRectF(sidebar, 0, middleRight - sidebar, H).adjusted(4, small ? 10 : 14, -4, -(small ? 8 : 10));
  bars_->setGeometry(QRectF(middle.left(), middle.top(), qMax<qreal>(0, middle.width()), qMax<qreal>(0, middle.height()))
                         .toRect());

  // Right: the pill over the status line, centred in height, at the right edge.
  const QRectF right = QRectF(W - kLiveWidth, 0, kLiveWidth, H).adjusted(8, small ? 10 : 16, -18, -(small ? 8 : 14));
  const QSize pill = pill_->sizeHint();
  const qreal statusHeight = status_->sizeHint().height();
  // The pill and the status line are centred together in the right column's height.
  const qreal top = right.top() + (right.height() - (pill.height() + kStatusGap + statusHeight)) / 2;
  pill_->setGeometry(QRectF(right.right() - pill.width(), top, pill.width(), pill.height()).toRect());
  status_->setGeometry(QRectF(right.left(), top + pill.height() + kStatusGap, right.width(), statusHeight).toRect());
}

// Every resize lays the children out again.
void HistoryStrip::resizeEvent(QResizeEvent*) { place(); }

void HistoryStrip::paintEvent(QPaintEvent*) {
  const OstrelTheme& theme = OstrelTheme::of(this);
  QPainter painter(this);
  painter.fillRect(rect(), theme.surfaceAlt);
  // A one-pixel border line along the top edge.
  painter.fillRect(QRectF(0, 0, width(), 1), theme.border);
}

}  // namespace oq
