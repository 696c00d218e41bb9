/*
 * Builds the country table from three widgets. A sideways scroll area holds one content widget.
 * That widget holds six header buttons over a scrolling rows view. The window hands in
 * CountryTableInputs through setInputs, which passes the shared rows to the rows view and restates
 * each header cell. place() sizes the content to at least the minimum width and lays the header
 * and rows out with the same column spans, so cells and rows line up. Header clicks only emit
 * sortRequested; the sort comes back through the next setInputs.
 */
#include "ui/country_table.h"

#include <cmath>
#include <iostream>

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include "export/csv_export.h"
#include "export/save_csv.h"
#include "format/number_format.h"
#include "ui/country_table_layout.h"
#include "ui/ostrel_theme.h"
#include "ui/overlay_scroll_bar.h"
#include "ui/painting.h"
#include "view/fonts.h"

namespace oq {

namespace {

// Indexed by CountryColumn's value, so the order must match the enum; it only names the header
// cells' objects.
constexpr std::array<const char*, 6> kColumnKeys = {"country", "sent", "received", "sending", "receiving", "apps"};
constexpr qreal kArrow = 12;
constexpr qreal kArrowGap = 3;
constexpr qreal kBorder = 0.5;

QFont headerFont() { return uiFont(11.5, 600); }
QFont amountFont() { return tabularFont(12.5, 500); }

// The header's background and the line under it, and the table's background wherever no row is.
class TableContent : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent* event) override {
    const map::MapTheme& colours = OstrelTheme::of(this).map;
    QPainter painter(this);
    painter.fillRect(event->rect(), colours.background);
    // The one-pixel line under the header; place() puts the rows just below it, at kHeaderHeight +
    // 1.
    painter.fillRect(QRectF(0, countrycol::kHeaderHeight, width(), 1), colours.border);
  }
};

}  // namespace

// --- Header ---

CountryHeaderCell::CountryHeaderCell(CountryColumn column, QWidget* parent) : QAbstractButton(parent), column_(column) {
  setObjectName(QStringLiteral("country-head-") + QLatin1String(kColumnKeys[static_cast<size_t>(column)]));
  setFocusPolicy(Qt::TabFocus);
  makeClickable(this);
}

void CountryHeaderCell::setState(const QString& text, std::optional<bool> descending) {
  // Skipping an unchanged state avoids repainting every cell on each setInputs.
  if (text == this->text() && descending == descending_) return;
  setText(text);
  setAccessibleName(QStringLiteral("Sort by ") + text);
  descending_ = descending;
  update();
}

void CountryHeaderCell::paintEvent(QPaintEvent*) {
  const OstrelTheme& theme = OstrelTheme::of(this);
  QPainter painter(this);
  const QFontMetricsF metrics(headerFont());
  // Only the active column reserves room for the arrow, so inactive texts may use the full width
  // before eliding.
  const qreal arrowRoom = descending_ ? kArrowGap + kArrow : 0;
  const QString shown = metrics.elidedText(text(), Qt::ElideRight, qMax<qreal>(0, width() - arrowRoom));
  const qreal textWidth = metrics.horizontalAdvance(shown);
  // Amount columns end their text where the arrow's room starts, so text and arrow together sit
  // against the right edge; the other columns start at 0.
  const qreal left = isAmountColumn(column_) ? width() - arrowRoom - textWidth : 0;
  painter.setFont(headerFont());
  painter.setPen(descending_ ? theme.text : theme.textFaint);
  painter.drawText(QRectF(left, 0, textWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   shown);
  if (descending_) {
    drawIcon(painter, QRectF(left + textWidth + kArrowGap, 0, kArrow, height()),
             *descending_ ? u"arrow_downward" : u"arrow_upward", kArrow, theme.text);
  }
}

// --- Rows ---

CountryTableRows::CountryTableRows(QWidget* parent)
    : QAbstractScrollArea(parent), rows_(std::make_shared<const std::vector<CountryRow>>()) {
  setObjectName(QStringLiteral("country-table-rows"));
  setFrameShape(QFrame::NoFrame);
  // Both native bars stay hidden; the OverlayScrollBar built below draws a thumb over the viewport
  // and drives the vertical bar.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setAutoFillBackground(false);
  verticalScrollBar()->setSingleStep(static_cast<int>(countrycol::kRowHeight));
  new OverlayScrollBar(verticalScrollBar(), viewport(), this);
}

void CountryTableRows::setRows(std::shared_ptr<const std::vector<CountryRow>> rows) {
  // A null pointer becomes an empty vector, so rows_ is never null and every later dereference
  // holds.
  rows_ = rows ? std::move(rows) : std::make_shared<const std::vector<CountryRow>>();
  updateRange();
  viewport()->update();
}

void CountryTableRows::updateRange() {
  // The scrollable height is every row plus the tail. For example, 10 rows give 300 + 96 = 396,
  // and a 200 px viewport allows scrolling from 0 to 196. When the content fits, the range is 0 to
  // 0.
  const double content = static_cast<double>(rows_->size()) * countrycol::kRowHeight + countrycol::kTail;
  const int page = viewport()->height();
  verticalScrollBar()->setPageStep(page);
  verticalScrollBar()->setRange(0, qMax(0, static_cast<int>(std::ceil(content)) - page));
}

void CountryTableRows::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  updateRange();
}

// Nothing is shifted in place; paintEvent places rows from the bar's value, so a repaint is
// enough.
void CountryTableRows::scrollContentsBy(int, int) { viewport()->update(); }

// Row i starts at i × kRowHeight in content space and is moved up by the scroll offset.
QRectF CountryTableRows::rowRect(int row) const {
  return QRectF(0, row * countrycol::kRowHeight - verticalScrollBar()->value(), viewport()->width(),
                countrycol::kRowHeight);
}

QRectF CountryTableRows::dotRect(const QString& country) const {
  for (int i = 0; i < static_cast<int>(rows_->size()); ++i) {
    // Rows are matched by the plain text of their country code, and the first match wins.
    if (plainText((*rows_)[static_cast<size_t>(i)].country) != country) continue;
    const QRectF box = rowRect(i);
    // A row that is even partly visible still yields its dot.
    if (!box.intersects(QRectF(viewport()->rect()))) return {};
    const double left = countryColumnSpans(box.width())[0].left;
    return QRectF(left, box.center().y() - countrycol::kDot / 2, countrycol::kDot, countrycol::kDot);
  }
  return {};
}

void CountryTableRows::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  painter.fillRect(event->rect(), OstrelTheme::of(this).map.background);
  if (rows_->empty()) return;
  const double offset = verticalScrollBar()->value();
  // Only rows touching the dirty rectangle are painted. With offset 45 and a rectangle from 0 to
  // 199, rows 1 through 8 are drawn (45/30 and 244/30, floored). last is cut to the final row's
  // index.
  const int first = qMax(0, static_cast<int>(std::floor((event->rect().top() + offset) / countrycol::kRowHeight)));
  const int last = qMin(static_cast<int>(rows_->size()) - 1,
                        static_cast<int>(std::floor((event->rect().bottom() + offset) / countrycol::kRowHeight)));
  for (int i = first; i <= last; ++i) paintRow(painter, (*rows_)[static_cast<size_t>(i)], rowRect(i));
}

void CountryTableRows::paintRow(QPainter& painter, const CountryRow& row, const QRectF& box) const {
  const OstrelTheme& theme = OstrelTheme::of(this);
  const map::MapTheme& colours = theme.map;
  const std::array<ColumnSpan, 6> spans = countryColumnSpans(box.width());
  const auto cell = [&](CountryColumn column) {
    const ColumnSpan& span = spans[static_cast<size_t>(column)];
    return QRectF(span.left, box.top(), span.width(), box.height());
  };
  const auto text = [&](const QRectF& where, const QString& value, const QFont& font, const QColor& colour,
                        Qt::Alignment alignment) {
    painter.setFont(font);
    painter.setPen(colour);
    const QString shown = QFontMetricsF(font).elidedText(value, Qt::ElideRight, qMax<qreal>(0, where.width()));
    painter.drawText(where, alignment | Qt::AlignVCenter | Qt::TextSingleLine, shown);
  };

  painter.save();
  // Rows outside the selection are dimmed as a whole; save/restore keeps the opacity from reaching
  // the next row.
  if (row.outsideSelection) painter.setOpacity(0.4);
  painter.setRenderHint(QPainter::Antialiasing);
  // A hairline along the bottom of each row separates it from the next.
  painter.fillRect(QRectF(box.left(), box.bottom() - kBorder, box.width(), kBorder), colours.border);

  // Country: dot, code, name.
  const QRectF country = cell(CountryColumn::country);
  painter.setPen(Qt::NoPen);
  painter.setBrush(row.inHomeRegion ? colours.node : colours.foreignNode);
  painter.drawEllipse(QRectF(country.left(), country.center().y() - countrycol::kDot / 2, countrycol::kDot,
                             countrycol::kDot));
  const qreal codeLeft = country.left() + countrycol::kDot + countrycol::kDotGap;
  // The code gets at most kCode and never more than what is left of the country column, so a
  // narrow column cannot go negative.
  const qreal codeWidth = qMin<qreal>(countrycol::kCode, qMax<qreal>(0, country.right() - codeLeft));
  text(QRectF(codeLeft, box.top(), codeWidth, box.height()), plainText(row.country), uiFont(12, 600), theme.text,
       Qt::AlignLeft);
  // The name starts after the full code width even when the code was narrowed, keeping names
  // aligned from row to row.
  const qreal nameLeft = codeLeft + countrycol::kCode + countrycol::kCodeGap;
  text(QRectF(nameLeft, box.top(), qMax<qreal>(0, country.right() - nameLeft), box.height()), plainText(row.name),
       uiFont(12.5), theme.text, Qt::AlignLeft);

  // Amounts and rates, right-aligned.
  text(cell(CountryColumn::sent), plainText(formatBytes(row.sent)), amountFont(), colours.pulseOut, Qt::AlignRight);
  text(cell(CountryColumn::received), plainText(formatBytes(row.received)), amountFont(), colours.pulseIn,
       Qt::AlignRight);
  // A positive rate shows in the direction's colour and tabular font. Otherwise rateText's dash
  // shows in the faint plain font.
  for (const auto& [column, rate, colour] : {std::tuple{CountryColumn::sending, row.sending, colours.pulseOut},
                                             std::tuple{CountryColumn::receiving, row.receiving, colours.pulseIn}}) {
    if (rate > 0) {
      text(cell(column), plainText(rateText(rate)), amountFont(), colour, Qt::AlignRight);
    } else {
      text(cell(column), plainText(rateText(rate)), uiFont(12.5), theme.textFaint, Qt::AlignRight);
    }
  }

  // Applications.
  QStringList apps;
  apps.reserve(static_cast<qsizetype>(row.apps.size()));
  for (const std::string& app : row.apps) apps.push_back(plainText(app));
  text(cell(CountryColumn::apps), apps.join(QStringLiteral(", ")), uiFont(12), theme.textDim, Qt::AlignLeft);
  painter.restore();
}

// --- Table ---

CountryTable::CountryTable(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("country-table"));
  // The content widget is sized by place(), not by the scroll area (widget not resizable), so it
  // can be wider than the table and scroll sideways.
  sideways_ = new QScrollArea(this);
  sideways_->setObjectName(QStringLiteral("country-table-sideways"));
  sideways_->setFrameShape(QFrame::NoFrame);
  sideways_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  sideways_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  sideways_->setWidgetResizable(false);
  sideways_->viewport()->setAutoFillBackground(false);
  content_ = new TableContent;
  sideways_->setWidget(content_);
  new OverlayScrollBar(sideways_->horizontalScrollBar(), sideways_->viewport(), sideways_);
  for (size_t i = 0; i < cells_.size(); ++i) {
    auto* cell = new CountryHeaderCell(static_cast<CountryColumn>(i), content_);
    // The table never changes its own sort. It reports the column and waits for the window's next
    // setInputs.
    connect(cell, &QAbstractButton::clicked, this, [this, cell] { Q_EMIT sortRequested(cell->column()); });
    cells_[i] = cell;
  }
  rows_ = new CountryTableRows(content_);
  // Gives the header its texts and arrow before any inputs arrive, using the defaults in inputs_.
  refreshHeader();
}

QScrollBar* CountryTable::sidewaysBar() const { return sideways_->horizontalScrollBar(); }

void CountryTable::setInputs(CountryTableInputs inputs) {
  // Rows and header are refreshed on every call, but layout is redone only when the banner's inset
  // changed.
  const bool moved = inputs.topInset != inputs_.topInset;
  inputs_ = std::move(inputs);
  rows_->setRows(inputs_.rows);
  refreshHeader();
  if (moved) place();
}

void CountryTable::refreshHeader() {
  for (CountryHeaderCell* cell : cells_) {
    const CountryColumn column = cell->column();
    const std::optional<bool> arrow =
        inputs_.sort.column == column ? std::optional<bool>(inputs_.sort.descending) : std::nullopt;
    cell->setState(plainText(countryHeaderText(column, inputs_.view)), arrow);
  }
}

void CountryTable::place() {
  // The inset is rounded and kept within the table's height, so the scroll area's height never
  // goes negative.
  const int top = qBound(0, qRound(inputs_.topInset), height());
  sideways_->setGeometry(0, top, width(), height() - top);
  // The scroll area has no frame and no scroll bars of its own: its viewport is as large as it is.
  const int contentWidth = qMax(static_cast<int>(countrycol::kMinWidth), width());
  const int contentHeight = height() - top;
  content_->resize(contentWidth, contentHeight);
  const std::array<ColumnSpan, 6> spans = countryColumnSpans(contentWidth);
  for (size_t i = 0; i < cells_.size(); ++i) {
    // Header cells and rows both use spans for contentWidth, so each cell sits over its column.
    cells_[i]->setGeometry(QRectF(spans[i].left, 0, spans[i].width(), countrycol::kHeaderHeight).toRect());
  }
  const int rowsTop = static_cast<int>(countrycol::kHeaderHeight) + 1;
  rows_->setGeometry(0, rowsTop, contentWidth, qMax(0, contentHeight - rowsTop));
}

void CountryTable::resizeEvent(QResizeEvent*) { place(); }

void CountryTable::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.fillRect(event->rect(), OstrelTheme::of(this).map.background);
}

QRect CountryTable::keyRect(const QString& key) const {
  static const QString kDot = QStringLiteral("country-dot-");
  if (!key.startsWith(kDot)) return {};
  const QRectF dot = rows_->dotRect(key.mid(kDot.size()));
  if (dot.isEmpty()) return {};
  // The dot is mapped from the rows' viewport into the table, then clipped to the table. A dot
  // scrolled off sideways or under the banner's inset shrinks or vanishes here.
  const QRect inTable = QRect(rows_->viewport()->mapTo(this, dot.topLeft().toPoint()), dot.size().toSize());
  return inTable.intersected(rect());
}

void exportCountryTable(FileSaver& saver, const std::vector<CountryRow>& rows, map::MapView view, QObject* context) {
  // Any failure only writes a line to standard error; nothing is shown to the user.
  saveCsv(saver, countryTableCsv(rows, view), "ostrel-quillan-countries", nullptr,
          [](const std::string& error) { std::cerr << "export of the country table failed: " << error << std::endl; },
          context);
}

}  // namespace oq
