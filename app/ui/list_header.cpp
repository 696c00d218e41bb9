/*
 * Builds the list's column header out of five clickable ThemedText cells: the four sort columns,
 * indexed by SortColumn in columns_, and the "Now" cell. Clicks become orderChanged signals. The
 * owner passes the chosen order back through setOrder, which rewrites the labels, and the column
 * fit through setFit. Both end in place, which also runs on every resize and asks columnSpans for
 * the spans at the current width and fit, so the cells line up with the rows. paintEvent draws
 * only the 1 px divider along the bottom.
 */
#include "ui/list_header.h"

#include <QPainter>

#include "ui/ostrel_theme.h"
#include "ui/painting.h"
#include "ui/themed_text.h"

namespace oq {

namespace {

// The cells' object names, in SortColumn order.
constexpr std::array<const char*, 4> kKeys = {"head-name", "head-out", "head-in", "head-sent-to"};

// Semi-bold (600) for the sorted column, normal (400) for the others.
QFont headerFont(bool strong) {
  QFont font = uiFont(12, strong ? 600 : 400);
  return font;
}

}  // namespace

ListHeader::ListHeader(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("app-list-header"));
  setFixedHeight(static_cast<int>(listcol::kHeaderHeight));
  // Relies on the SortColumn values 0 to 3 matching both the order of kKeys and the slots of
  // columns_.
  for (int i = 0; i < 4; ++i) {
    const auto column = static_cast<SortColumn>(i);
    auto* cell = new ThemedText(QString(), headerFont(false), &OstrelTheme::textDim, this);
    cell->setObjectName(QString::fromLatin1(kKeys[static_cast<size_t>(i)]));
    cell->setClickable(true);
    // The signal carries what order_.tapped gives for this column; the labels change only once the
    // owner calls setOrder with it.
    connect(cell, &ThemedText::clicked, this, [this, column] { Q_EMIT orderChanged(order_.tapped(column)); });
    columns_[static_cast<size_t>(i)] = cell;
  }
  now_ = new ThemedText(QStringLiteral("Now"), headerFont(false), &OstrelTheme::textDim, this);
  now_->setObjectName(QStringLiteral("head-now"));
  now_->setAlignment(Qt::AlignCenter);
  now_->setClickable(true);
  // "Now" asks for a default-constructed order rather than one derived from the current one.
  connect(now_, &ThemedText::clicked, this, [this] { Q_EMIT orderChanged(ListOrder{}); });
  columns_[static_cast<size_t>(SortColumn::out)]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  columns_[static_cast<size_t>(SortColumn::inbound)]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  columns_[static_cast<size_t>(SortColumn::sentTo)]->setAlignment(Qt::AlignCenter);
  refreshTexts();
}

void ListHeader::setOrder(const ListOrder& order) {
  // Skipping an unchanged order avoids rewriting every label and laying the cells out again on
  // each update.
  if (order == order_) return;
  order_ = order;
  refreshTexts();
}

void ListHeader::setFit(ColumnFit fit) {
  if (fit == fit_) return;
  fit_ = fit;
  place();
}

void ListHeader::refreshTexts() {
  for (int i = 0; i < 4; ++i) {
    const auto column = static_cast<SortColumn>(i);
    const bool current = order_.column == column;
    QString text = QString::fromLatin1(headerTextOf(column).data(), static_cast<int>(headerTextOf(column).size()));
    // Only the sorted column gets an arrow: ▾ when descending, ▴ when ascending.
    if (current) text += order_.descending ? QStringLiteral(" ▾") : QStringLiteral(" ▴");
    ThemedText* cell = columns_[static_cast<size_t>(i)];
    cell->setText(text);
    cell->setTextFont(headerFont(current));
    cell->setColour(current ? &OstrelTheme::textStrong : &OstrelTheme::textDim);
  }
  place();
}

void ListHeader::place() {
  const ColumnSpans spans = columnSpans(width(), fit_);
  // One pixel short of the height, so no cell covers the divider that paintEvent draws on the last
  // row.
  const int h = height() - 1;
  const auto put = [h](QWidget* cell, double left, double right, bool shown) {
    cell->setVisible(shown);
    // A span whose right edge lies left of its left edge gives a zero width rather than a negative
    // one.
    if (shown) cell->setGeometry(qRound(left), 0, qMax(0, qRound(right - left)), h);
  };
  const double nameLeft = listcol::kPadding + listcol::kNameIndent;
  // The name's cell spans its whole column, so that all of it takes the click.
  put(columns_[static_cast<size_t>(SortColumn::name)], nameLeft, qMax(nameLeft, spans.nameRight), true);
  // Without a meter span the "Now" cell is hidden, and the 0, 0 placeholders are never applied.
  put(now_, spans.meter ? spans.meter->left : 0, spans.meter ? spans.meter->right : 0, spans.meter.has_value());
  // The number columns end kNumberInset short of their span's right edge, which offsets their
  // right-aligned labels.
  put(columns_[static_cast<size_t>(SortColumn::out)], spans.out ? spans.out->left : 0,
      spans.out ? spans.out->right - listcol::kNumberInset : 0, spans.out.has_value());
  put(columns_[static_cast<size_t>(SortColumn::inbound)], spans.in ? spans.in->left : 0,
      spans.in ? spans.in->right - listcol::kNumberInset : 0, spans.in.has_value());
  put(columns_[static_cast<size_t>(SortColumn::sentTo)], spans.chip.left, spans.chip.right, true);
}

void ListHeader::resizeEvent(QResizeEvent*) { place(); }

void ListHeader::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(QRectF(0, height() - 1, width(), 1), OstrelTheme::of(this).divider);
}

}  // namespace oq
