/*
 * Draws a compact button with a clock icon, the current period's label and a drop-down arrow. A
 * click, Space, Return or Down opens a PopupMenu built afresh from allPeriods each time. The
 * menu's chosen id is mapped back to periodChosen or exportRequested. menu_ is a QPointer, so it
 * becomes null once the self-deleting menu is gone, and then a new menu can be opened.
 */
#include "ui/period_menu.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "ui/ostrel_theme.h"
#include "ui/painting.h"
#include "ui/popup_menu.h"

namespace oq {

namespace {

constexpr int kHeight = 22;
constexpr qreal kLeft = 9, kRight = 5, kClock = 12, kClockGap = 6, kArrow = 15;
const QString kExportId = QStringLiteral("export");

QFont labelFont() { return uiFont(11.5, 500); }
// The label is copied from the string_view with its explicit size, so it does not depend on a
// terminating null.
QString labelText(Period period) { return QString::fromLatin1(labelOf(period).data(), static_cast<int>(labelOf(period).size())); }

}  // namespace

PeriodMenu::PeriodMenu(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("period-menu"));
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setToolTip(QStringLiteral("Period"));
  setFocusPolicy(Qt::TabFocus);
  makeClickable(this);
  setAccessibleName(QStringLiteral("Period"));
}

// Ids are "period-" followed by the enum's integer value; onChosen matches ids back through this
// same function.
QString PeriodMenu::idOf(Period period) { return QStringLiteral("period-%1").arg(static_cast<int>(period)); }

void PeriodMenu::setPeriod(Period period) {
  // The button's width follows the label, so a new period needs new geometry as well as a repaint.
  if (period == period_) return;
  period_ = period;
  updateGeometry();
  update();
}

QSize PeriodMenu::sizeHint() const {
  // The width is the fixed parts plus the label's advance, rounded up so the label fits without
  // eliding.
  const qreal width = kLeft + kClock + kClockGap + QFontMetricsF(labelFont()).horizontalAdvance(labelText(period_)) +
                      kArrow + kRight;
  return QSize(qCeil(width), kHeight);
}

// A hidden menu counts as not open, as does one that has already deleted itself.
PopupMenu* PeriodMenu::openMenu() const { return menu_ && menu_->isVisible() ? menu_.data() : nullptr; }

void PeriodMenu::open() {
  // Opening again while the menu shows does nothing.
  if (openMenu()) return;
  std::vector<MenuEntry> entries;
  for (const Period period : allPeriods) {
    MenuEntry entry = MenuEntry::value(idOf(period), labelText(period), period == period_);
    const std::optional<int64_t> length = durationMsOf(period);
    // A period is shown faint only when both its duration and the held history are known and the
    // duration is longer. Its entry stays enabled, so it can still be chosen.
    if (length && heldMs_ && *length > *heldMs_) entry.colour = &OstrelTheme::textFaint;
    entries.push_back(entry);
    // A divider follows the Period::all entry, wherever it falls in allPeriods.
    if (period == Period::all) entries.push_back(MenuEntry::divider());
  }
  entries.push_back(MenuEntry::divider());
  MenuEntry exportEntry = MenuEntry::item(kExportId, QStringLiteral("Export"));
  exportEntry.icon = QStringLiteral("file_download");
  exportEntry.iconSize = 17;
  entries.push_back(exportEntry);

  menu_ = new PopupMenu(QStringLiteral("period-menu-popup"), entries, this);
  connect(menu_, &PopupMenu::chosen, this, &PeriodMenu::onChosen);
  menu_->openUnder(this);
}

void PeriodMenu::onChosen(const QString& id) {
  if (id == kExportId) {
    Q_EMIT exportRequested();
    return;
  }
  for (const Period period : allPeriods) {
    // Every period whose id matches is emitted.
    if (id == idOf(period)) Q_EMIT periodChosen(period);
  }
}

void PeriodMenu::paintEvent(QPaintEvent*) {
  const OstrelTheme& theme = OstrelTheme::of(this);
  QPainter painter(this);
  paintOutlinedBox(painter, QRectF(rect()), 6, theme.controlFill, theme.controlBorder);
  qreal x = kLeft;
  drawIcon(painter, QRectF(x, 0, kClock, height()), u"schedule", kClock, theme.textFaint);
  x += kClock + kClockGap;
  // The label gets the width left after the fixed parts, and it is elided when the button is
  // narrower than its size hint.
  const QRectF label(x, 0, width() - x - kArrow - kRight, height());
  painter.setFont(labelFont());
  painter.setPen(theme.text);
  painter.drawText(label, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   QFontMetricsF(labelFont()).elidedText(labelText(period_), Qt::ElideRight, label.width()));
  drawIcon(painter, QRectF(label.right(), 0, kArrow, height()), u"expand_more", kArrow, theme.text);
}

void PeriodMenu::mousePressEvent(QMouseEvent* event) { click_.press(event); }

void PeriodMenu::mouseReleaseEvent(QMouseEvent* event) {
  // The menu opens only when click_ reports that the release completes a click on this widget.
  if (click_.release(event, this)) open();
}

void PeriodMenu::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Down) {
    open();
    return;
  }
  // Other keys go to QWidget's handler, which leaves them to the parent.
  QWidget::keyPressEvent(event);
}

}  // namespace oq
