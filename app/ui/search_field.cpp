/*
 * Builds the search field as a painted rounded box with a frameless, transparent line edit laid
 * out to the right of a painted search icon, and ends the row with either the clear button or a
 * small gap. Each text change first runs showClear, which swaps the button and the gap, and then
 * leaves the field as textChanged. An event filter on the line edit turns Escape into
 * clearRequested and repaints on focus changes so the border follows focus. The text itself is
 * only emptied when whoever answers clearRequested calls clear().
 */
#include "ui/search_field.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QShortcut>

#include "ui/icon_target.h"
#include "ui/ostrel_style.h"
#include "ui/ostrel_theme.h"
#include "ui/painting.h"

namespace oq {

namespace {

// The layout's left margin is kIconLeft + kIcon + kIconGap = 9 + 14 + 7 = 30, so the text starts 7
// past the icon painted from 9 to 23.
constexpr int kIconLeft = 9;
constexpr int kIcon = 14;
constexpr int kIconGap = 7;
// Either the 26-wide clear button or the 8-wide end gap closes the row, never both, so the text's
// right edge moves by 18 when text appears or goes.
constexpr int kClearWidth = 26;
constexpr int kEndGap = 8;
constexpr int kClearToolTipDelayMs = 500;

}  // namespace

SearchField::SearchField(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("search-field"));
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

  input_ = new QLineEdit(this);
  input_->setObjectName(QStringLiteral("search-input"));
  input_->setFrame(false);
  input_->setTextMargins(0, 0, 0, 0);
  input_->setContentsMargins(0, 0, 0, 0);
  input_->setFont(uiFont(12.5));
  input_->setPlaceholderText(QStringLiteral("Search apps or countries"));
  input_->setAttribute(Qt::WA_MacShowFocusRect, false);
  // The filter is what catches Escape and focus changes before the line edit handles them; see
  // eventFilter.
  input_->installEventFilter(this);
  // The line edit draws no box of its own: the field's box is behind it.
  QPalette palette = input_->palette();
  palette.setColor(QPalette::Base, Qt::transparent);
  input_->setPalette(palette);

  // Its height of kHeight - 2 fits between the layout's 1-pixel top and bottom margins.
  clear_ = makeIconTarget(QStringLiteral("close"), 14, &OstrelTheme::textFaint, QSize(kClearWidth, kHeight - 2),
                          QStringLiteral("Clear (Esc)"), QStringLiteral("Clear the search"), this);
  clear_->setObjectName(QStringLiteral("search-clear"));
  setToolTipDelay(clear_, kClearToolTipDelayMs);
  gap_ = new QWidget(this);
  gap_->setFixedWidth(kEndGap);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(kIconLeft + kIcon + kIconGap, 1, 0, 1);
  layout->setSpacing(0);
  layout->addWidget(input_, 1);
  layout->addWidget(clear_);
  layout->addWidget(gap_);

  // showClear runs before the signal, so listeners already see the button state that matches the
  // new text.
  connect(input_, &QLineEdit::textChanged, this, [this](const QString& text) {
    showClear();
    Q_EMIT textChanged(text);
  });
  connect(clear_, &ThemedText::clicked, this, &SearchField::clearRequested);
  // The field starts empty, so this hides the button and shows the gap from the first layout on.
  showClear();
}

QString SearchField::text() const { return input_->text(); }

void SearchField::setText(const QString& text) {
  // An unchanged text leaves the line edit untouched, so its cursor and selection stay where they
  // are.
  if (text != input_->text()) input_->setText(text);
}

void SearchField::clear() { setText(QString()); }

void SearchField::focusAndSelectAll() {
  input_->setFocus(Qt::ShortcutFocusReason);
  input_->selectAll();
}

void SearchField::installFocusShortcut(QWidget* window) {
  auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), window);
  // WindowShortcut fires while focus is anywhere in window's top-level window; the shortcut is
  // parented to window, not to the field.
  shortcut->setContext(Qt::WindowShortcut);
  connect(shortcut, &QShortcut::activated, this, &SearchField::focusAndSelectAll);
}

void SearchField::showClear() {
  const bool hasText = !input_->text().isEmpty();
  clear_->setVisible(hasText);
  gap_->setVisible(!hasText);
}

bool SearchField::eventFilter(QObject* watched, QEvent* event) {
  if (watched == input_) {
    // Escape is consumed by returning true, so the line edit never sees it; the text stays as it
    // is until the listener calls clear().
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      Q_EMIT clearRequested();
      return true;
    }
    // paintEvent picks the border colour from input_->hasFocus(), so the box has to repaint
    // whenever that changes.
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) update();
  }
  return QWidget::eventFilter(watched, event);
}

void SearchField::paintEvent(QPaintEvent*) {
  const OstrelTheme& theme = OstrelTheme::of(this);
  QPainter painter(this);
  // Radius 8; the border takes the accent colour while the line edit has focus, else the ordinary
  // control border.
  paintOutlinedBox(painter, QRectF(rect()), 8, theme.segmentTrack,
                   input_->hasFocus() ? theme.selectionAccent : theme.controlBorder);
  // The icon's column is 14 wide from x = 9 and as tall as the field, inside the layout's 30-pixel
  // left margin.
  drawIcon(painter, QRectF(kIconLeft, 0, kIcon, height()), u"search", kIcon, theme.textFaint);
}

}  // namespace oq
