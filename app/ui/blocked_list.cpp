/*
 * Builds a modal dialog that lists blocked applications in case-insensitive order, each with an
 * Unblock button, plus a Done button. show() wraps a new list in a ModalOverlay hosted for the
 * given widget and wires Done to dismiss it. Unblock calls the caller's callback first, then
 * removes that row from the list. Once no rows remain, the empty message replaces the scroll area.
 */
#include "ui/blocked_list.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include "text/unicode.h"
#include "ui/dialog_scroll.h"
#include "ui/modal_overlay.h"
#include "ui/ostrel_theme.h"
#include "ui/panel_controls.h"
#include "ui/painting.h"
#include "ui/themed_text.h"
#include "view/fonts.h"

namespace oq {
namespace {

constexpr int kRowHeight = 44;
constexpr qreal kRadius = 12;
const PanelButton::Look kButton{.height = 26, .inset = 12};

// A hairline across the dialog.
class Divider : public QWidget {
 public:
  // A fixed height of one pixel gives a hairline at any width.
  explicit Divider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), OstrelTheme::of(this).divider); }
};

// One blocked application: its tile, its name and the Unblock button, over a hairline.
class BlockedRow : public QWidget {
 public:
  // The left margin, 16 + 26 + 10, clears the painted tile (16 inset, 26 wide) plus a 10 gap. The
  // bottom margin of 1 keeps the children off the hairline in the last pixel row.
  BlockedRow(const std::string& row, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("blocked-row"));
    setAccessibleName(plainText(row));
    setFixedHeight(kRowHeight);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16 + 26 + 10, 0, 16, 1);
    layout->setSpacing(10);
    name_ = new ThemedText(plainText(row), uiFont(14, 600), &OstrelTheme::blocked, this);
    name_->setObjectName(QStringLiteral("blocked-name"));
    name_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    layout->addWidget(name_, 1);
    button_ = new PanelButton(QStringLiteral("Unblock"), kButton, false, this);
    button_->setObjectName(QStringLiteral("blocked-unblock"));
    layout->addWidget(button_);
  }

  PanelButton* button() const { return button_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const OstrelTheme& theme = OstrelTheme::of(this);
    QPainter painter(this);
    painter.fillRect(QRectF(0, height() - 1, width(), 1), theme.divider);
    // The tile is centred in the height above the hairline: (44 - 1 - 26) / 2 = 8.5.
    const QRectF tile(16, (height() - 1 - 26) / 2.0, 26, 26);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(theme.blocked, 0.18));
    painter.drawRoundedRect(tile, 6, 6);
    drawIcon(painter, tile, icons::kBlocked, 15, theme.blocked);
  }

 private:
  ThemedText* name_;
  PanelButton* button_;
};

}  // namespace

// Sorts by a lowercased key. The input set is already in byte order, so stable_sort keeps names
// that match when case is ignored in that order: "Zoom" stays before "zoom".
std::vector<std::string> BlockedList::sorted(const std::set<std::string>& apps) {
  std::vector<std::pair<std::string, std::string>> keyed;
  for (const std::string& row : apps) keyed.emplace_back(text::toLowerCase(row), row);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> rows;
  for (auto& [key, row] : keyed) rows.push_back(std::move(row));
  return rows;
}

BlockedList::BlockedList(const std::set<std::string>& apps, Unblock onUnblock, QWidget* parent)
    : QWidget(parent), apps_(sorted(apps)), onUnblock_(std::move(onUnblock)) {
  setObjectName(QStringLiteral("blocked-list"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* title = new ThemedText(QStringLiteral("Blocked apps"), uiFont(16, 600), &OstrelTheme::textStrong, this);
  auto* titleBox = new QVBoxLayout;
  titleBox->setContentsMargins(20, 16, 20, 12);
  titleBox->addWidget(title);
  layout->addLayout(titleBox);
  layout->addWidget(new Divider(this));

  empty_ = new ThemedText(QStringLiteral("Nothing is blocked."), uiFont(13), &OstrelTheme::textDim, this);
  empty_->setObjectName(QStringLiteral("blocked-empty"));
  empty_->setAlignment(Qt::AlignCenter);
  // The message's own height plus 28 pixels above and 28 below.
  empty_->setFixedHeight(empty_->sizeHint().height() + 2 * 28);
  layout->addWidget(empty_);

  // Created without a parent; it is handed to the DialogScroll.
  rows_ = new QWidget;
  auto* rowsLayout = new QVBoxLayout(rows_);
  rowsLayout->setContentsMargins(0, 0, 0, 0);
  rowsLayout->setSpacing(0);
  for (const std::string& row : apps_) {
    auto* line = new BlockedRow(row, rows_);
    // The row name is captured by value, so each button's handler keeps its own copy.
    connect(line->button(), &PanelButton::clicked, this, [this, row, line] { unblock(row, line); });
    rowsLayout->addWidget(line);
  }
  scroll_ = new DialogScroll(rows_, this);
  layout->addWidget(scroll_, 1);
  layout->addWidget(new Divider(this));

  auto* done = new PanelButton(QStringLiteral("Done"), kButton, false, this);
  done->setObjectName(QStringLiteral("blocked-done"));
  connect(done, &PanelButton::clicked, this, &BlockedList::doneClicked);
  auto* footer = new QHBoxLayout;
  footer->setContentsMargins(20, 10, 20, 12);
  footer->addStretch(1);
  footer->addWidget(done);
  layout->addLayout(footer);

  // At first either the rows or the empty message shows, never both.
  empty_->setVisible(apps_.empty());
  scroll_->setVisible(!apps_.empty());
}

ModalOverlay* BlockedList::show(QWidget* from, const std::set<std::string>& apps, Unblock onUnblock) {
  auto* list = new BlockedList(apps, std::move(onUnblock));
  auto* overlay = new ModalOverlay(ModalOverlay::hostFor(from), list, kMaxSize);
  connect(list, &BlockedList::doneClicked, overlay, &ModalOverlay::dismiss);
  return overlay;
}

void BlockedList::unblock(const std::string& row, QWidget* line) {
  // The window's unblock first; the row goes from the dialog whatever it did.
  const QPointer<BlockedList> alive(this);
  if (onUnblock_) onUnblock_(row);
  if (!alive) return;
  // Removes every entry equal to the name.
  std::erase(apps_, row);
  line->hide();
  // Deferred deletion, because the click is still being delivered by a button inside this row.
  line->deleteLater();
  empty_->setVisible(apps_.empty());
  scroll_->setVisible(!apps_.empty());
  // Asks the layout to size the scroll area again now that a row has gone.
  scroll_->updateGeometry();
}

QSize BlockedList::sizeHint() const {
  // As wide as the dialog may be; as tall as its rows need.
  return QSize(kMaxSize.width(), QWidget::sizeHint().height());
}

void BlockedList::paintEvent(QPaintEvent*) {
  const OstrelTheme& theme = OstrelTheme::of(this);
  QPainter painter(this);
  // Paints the dialog's surface as a rounded box with the theme's border.
  paintOutlinedBox(painter, QRectF(rect()), kRadius, theme.surface, theme.border);
}

}  // namespace oq
