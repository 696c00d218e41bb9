/*
 * Lays out the fixed-height bar from left to right: the "Showing" label, the period menu, and then
 * either the row count alone or a sort chip followed by the count at the right edge. All geometry
 * comes from place(), which runs on every resize and every setState. setState stores the order and
 * the texts before placing, so the chip's visibility always follows the latest order_. The chip's
 * clear button only emits sortCleared; the owner is expected to call setState again with the new
 * order.
 */
#include "ui/period_bar.h"

#include <QPainter>

#include "ui/control_box.h"
#include "ui/icon_target.h"
#include "ui/ostrel_theme.h"
#include "ui/painting.h"
#include "ui/period_menu.h"
#include "ui/themed_text.h"

namespace oq {

namespace {

constexpr int kPadding = 14;
constexpr int kGap = 8;
constexpr int kChipHeight = 20;
constexpr int kChipLeft = 8;
constexpr int kChipTextGap = 2;
// This is the width of the clear button in the chip, which is kept whole while the label shrinks.
constexpr int kClear = 18;
constexpr int kChipRight = 2;
// Below this much room the chip is hidden rather than squeezed.
constexpr int kChipMinRoom = 44;

}  // namespace

PeriodBar::PeriodBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("app-list-period-bar"));
  setFixedHeight(kHeight);
  showing_ = new ThemedText(QStringLiteral("Showing"), uiFont(11), &OstrelTheme::textFaint, this);
  periodMenu_ = new PeriodMenu(this);
  count_ = new ThemedText(QString(), uiFont(11), &OstrelTheme::textFaint, this);
  count_->setObjectName(QStringLiteral("app-list-count"));
  count_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // The chip's text and clear button are positioned in the chip's own coordinates.
  chip_ = new ControlBox(10, this);  // its text and clear button are children
  chip_->setObjectName(QStringLiteral("sort-chip"));
  chipText_ = new ThemedText(QString(), uiFont(11.5), &OstrelTheme::text, chip_);
  chipClear_ = makeIconTarget(QStringLiteral("close"), 12, &OstrelTheme::textDim, QSize(kClear, kChipHeight), QString(),
                              QStringLiteral("Clear the sort"), chip_);
  chipClear_->setObjectName(QStringLiteral("sort-clear"));
  connect(chipClear_, &ThemedText::clicked, this, &PeriodBar::sortCleared);
  // The chip stays hidden until place() finds a sort column with room for it.
  chip_->hide();
}

void PeriodBar::setState(const ListOrder& order, const ListCount& count) {
  order_ = order;
  count_->setText(QString::fromStdString(count.text));
  count_->setToolTip(QString::fromStdString(count.tooltip));
  // With no sort column the chip text is emptied, and place() hides the chip.
  chipText_->setText(order.column ? QString::fromStdString(sortChipText(*order.column)) : QString());
  place();
}

void PeriodBar::place() {
  // The bottom pixel is kept for the divider, and the widgets are centred in the height above it.
  const int h = height() - 1;
  const auto centred = [h](QWidget* w, int x, int width, int height) { w->setGeometry(x, (h - height) / 2, width, height); };
  int x = kPadding;
  const int showingWidth = showing_->sizeHint().width();
  centred(showing_, x, showingWidth, showing_->sizeHint().height());
  x += showingWidth + kGap;
  const int menuWidth = periodMenu_->sizeHint().width();
  centred(periodMenu_, x, menuWidth, periodMenu_->sizeHint().height());
  x += menuWidth + kGap;
  const int right = width() - kPadding;
  // Room is clamped to 0 when the menu already reaches the right padding.
  const int room = qMax(0, right - x);

  if (!order_.column) {
    chip_->hide();
    // Without a sort, the count takes all the remaining room and right-aligns its own text.
    centred(count_, x, room, count_->sizeHint().height());
    return;
  }
  const int countWidth = qMin(room, count_->sizeHint().width());
  centred(count_, right - countWidth, countWidth, count_->sizeHint().height());
  // The chip gets what the count and its gap leave. For example, a room of 200 and a count 60 wide
  // give 200 - 60 - 8 = 132.
  const int chipRoom = room - countWidth - (countWidth > 0 ? kGap : 0);
  chip_->setVisible(chipRoom >= kChipMinRoom);
  if (!chip_->isVisible()) return;
  // A label 70 wide gives 8 + 70 + 2 + 18 + 2 = 100, so the chip takes min(132, 100) = 100.
  const int natural = kChipLeft + chipText_->sizeHint().width() + kChipTextGap + kClear + kChipRight;
  const int chipWidth = qMin(chipRoom, natural);
  centred(chip_, right - countWidth - (countWidth > 0 ? kGap : 0) - chipWidth, chipWidth, kChipHeight);
  // The label gets only what the fixed parts leave, so a narrow chip clips its text while the
  // clear button stays at its right end.
  const int textWidth = qMax(0, chipWidth - kChipLeft - kChipTextGap - kClear - kChipRight);
  chipText_->setGeometry(kChipLeft, 0, textWidth, kChipHeight);
  chipClear_->move(kChipLeft + textWidth + kChipTextGap, 0);
}

void PeriodBar::resizeEvent(QResizeEvent*) { place(); }

void PeriodBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Draws a 1 px divider along the bottom row.
  painter.fillRect(QRectF(0, height() - 1, width(), 1), OstrelTheme::of(this).divider);
}

}  // namespace oq
