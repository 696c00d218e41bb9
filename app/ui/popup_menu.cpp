/*
 * Builds one MenuItemWidget per entry in a vertical layout and sizes the menu to its widest
 * content. openAt keeps the menu on the screen, places a MenuShadow in the owner's window and
 * shows the popup. Hover and keys move current_ through setCurrent and moveCurrent, which skip
 * captions, dividers and disabled items. choose records the id and closes the menu; closeEvent
 * then removes the shadow and emits closed followed by chosen. WA_DeleteOnClose deletes the menu
 * after that.
 */
#include "ui/popup_menu.h"

#include <QCloseEvent>
#include <QFontMetricsF>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>

#include "ui/painting.h"

namespace oq {

namespace {

constexpr int kPadding = 12;      // left and right of an item
constexpr int kVertical = 8;      // above the first and below the last entry
constexpr int kCheckSlot = 18;
constexpr int kIconGap = 9;
constexpr int kMinWidth = 112;
// Menus are capped at this width, and longer labels are elided.
constexpr int kMaxWidth = 280;
constexpr qreal kRadius = 10;
// The shadow of a menu raised 12 above the window, in two layers as the material's shadows are: a
// close, firm one under its edges and a wide, soft one around it.
struct ShadowLayer {
  int blur;
  int drop;
  qreal alpha;
};
constexpr ShadowLayer kShadowLayers[] = {{12, 6, 0.4}, {36, 14, 0.35}};
// The margin is the largest blur plus the largest drop (36 + 14 = 50), so the widest layer's
// shadow fits inside the MenuShadow's bounds.
constexpr int kShadowMargin = 36 + 14;

}  // namespace

// The shadow of an open menu. A desktop without a compositor draws no shadow around a window, so
// the menu's window paints it itself: a rounded shape of the menu's size, under the menu, whose
// drop shadow falls onto the window around the menu.
class MenuShadow : public QWidget {
 public:
  // `menu` is the menu's rectangle in the coordinates of `window`.
  MenuShadow(const QRect& menu, QWidget* window) : QWidget(window) {
    setObjectName(QStringLiteral("menu-shadow"));
    // The shadow never takes mouse events from the widgets under it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(menu.adjusted(-kShadowMargin, -kShadowMargin, kShadowMargin, kShadowMargin));
    for (const ShadowLayer& layer : kShadowLayers) {
      auto* shape = new Shape(this);
      // Each shape is offset by the margin, so it lies exactly under the menu; only its shadow
      // shows around it.
      shape->setGeometry(kShadowMargin, kShadowMargin, menu.width(), menu.height());
      auto* shadow = new QGraphicsDropShadowEffect(shape);
      QColor colour(Qt::black);
      colour.setAlphaF(layer.alpha);
      shadow->setColor(colour);
      shadow->setOffset(0, layer.drop);
      shadow->setBlurRadius(layer.blur);
      shape->setGraphicsEffect(shadow);
    }
    // The shadow is raised above the window's other children so it is not hidden behind them.
    raise();
    show();
  }

 private:
  class Shape : public QWidget {
   public:
    using QWidget::QWidget;

   protected:
    void paintEvent(QPaintEvent*) override {
      const OstrelTheme& theme = OstrelTheme::of(this);
      QPainter painter(this);
      // The shape paints the same rounded box as the menu, so the drop shadow follows the menu's
      // rounded outline.
      paintOutlinedBox(painter, QRectF(rect()), kRadius, theme.controlFill, theme.controlBorder);
    }
  };
};

MenuEntry MenuEntry::item(const QString& id, const QString& label) {
  MenuEntry entry;
  entry.id = id;
  entry.label = label;
  return entry;
}

MenuEntry MenuEntry::value(const QString& id, const QString& label, bool current) {
  MenuEntry entry = item(id, label);
  entry.checkSlot = true;
  // The current value is both checked and bold.
  entry.checked = entry.bold = current;
  return entry;
}

MenuEntry MenuEntry::caption(const QString& label) {
  MenuEntry entry;
  entry.kind = Kind::caption;
  entry.label = label;
  // Captions are disabled, so they are never selectable.
  entry.enabled = false;
  entry.colour = &OstrelTheme::textFaint;
  return entry;
}

MenuEntry MenuEntry::divider() {
  MenuEntry entry;
  entry.kind = Kind::divider;
  entry.enabled = false;
  return entry;
}

// One entry of the menu; it paints itself and hands hover and clicks to the menu.
class MenuItemWidget : public QWidget {
 public:
  MenuItemWidget(const MenuEntry& entry, int index, PopupMenu* menu) : QWidget(menu), entry_(entry), index_(index), menu_(menu) {
    // An entry with an empty id leaves the object name unset.
    if (!entry.id.isEmpty()) setObjectName(entry.id);
    setFixedHeight(entry.kind == MenuEntry::Kind::item      ? PopupMenu::kItemHeight
                   : entry.kind == MenuEntry::Kind::caption ? PopupMenu::kCaptionHeight
                                                            : PopupMenu::kDividerHeight);
    setAccessibleName(entry.label);
    if (selectable()) makeClickable(this);
  }

  const MenuEntry& entry() const { return entry_; }
  bool selectable() const { return entry_.kind == MenuEntry::Kind::item && entry_.enabled; }
  void setCurrent(bool current) {
    if (current == current_) return;
    current_ = current;
    update();
  }

  QFont font() const { return uiFont(entry_.kind == MenuEntry::Kind::caption ? 11 : 13, entry_.bold ? 600 : 400); }

  // For example, a label 60.4 wide with a check slot and no icon gives ceil(78.4) + 24 = 103.
  int contentWidth() const {
    qreal width = QFontMetricsF(font()).horizontalAdvance(entry_.label);
    if (entry_.checkSlot) width += kCheckSlot;
    if (!entry_.icon.isEmpty()) width += entry_.iconSize + kIconGap;
    return qCeil(width) + 2 * kPadding;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const OstrelTheme& theme = OstrelTheme::of(this);
    QPainter painter(this);
    if (entry_.kind == MenuEntry::Kind::divider) {
      painter.fillRect(QRectF(0, height() / 2.0 - 0.5, width(), 1), theme.divider);
      return;
    }
    // Only selectable entries show the hover highlight.
    if (current_ && selectable()) painter.fillRect(rect(), theme.rowHover);
    QColor colour = theme.*entry_.colour;
    // Disabled items are drawn at 38% alpha; captions keep their own faint colour.
    if (entry_.kind == MenuEntry::Kind::item && !entry_.enabled) colour = withAlpha(colour, 0.38);
    qreal x = kPadding;
    if (entry_.checkSlot) {
      if (entry_.checked) drawIcon(painter, QRectF(x, 0, kCheckSlot, height()), u"check", 15, theme.text);
      // The slot's width is always kept, so labels line up whether or not the entry is checked.
      x += kCheckSlot;
    }
    if (!entry_.icon.isEmpty()) {
      drawIcon(painter, QRectF(x, 0, entry_.iconSize, height()), entry_.icon, entry_.iconSize, colour);
      x += entry_.iconSize + kIconGap;
    }
    painter.setFont(font());
    painter.setPen(colour);
    const QRectF text(x, 0, width() - x - kPadding, height());
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QFontMetricsF(font()).elidedText(entry_.label, Qt::ElideRight, text.width()));
  }

  void enterEvent(QEnterEvent*) override {
    // Hovering makes the entry current, so the mouse and Return agree on which item is chosen.
    if (selectable()) menu_->setCurrent(index_);
  }
  // The press is accepted so it does not propagate to the menu.
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  void mouseReleaseEvent(QMouseEvent* event) override {
    event->accept();
    // Only a left-button release inside the item chooses it, so dragging off the item cancels the
    // choice.
    if (selectable() && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
      menu_->choose(index_);
    }
  }

 private:
  MenuEntry entry_;
  int index_;
  PopupMenu* menu_;
  bool current_ = false;
};

PopupMenu::PopupMenu(const QString& objectName, const std::vector<MenuEntry>& entries, QWidget* owner)
    : QWidget(owner, Qt::Popup | Qt::FramelessWindowHint) {
  setObjectName(objectName);
  setAttribute(Qt::WA_DeleteOnClose);
  setAttribute(Qt::WA_WindowPropagation);  // the owner's palette reaches the menu
  setFocusPolicy(Qt::StrongFocus);
  auto* layout = new QVBoxLayout(this);
  // The 1 px side margins keep items inside the border, which is why 2 is added to each content
  // width below.
  layout->setContentsMargins(1, kVertical, 1, kVertical);
  layout->setSpacing(0);
  int width = kMinWidth;
  for (const MenuEntry& entry : entries) {
    auto* item = new MenuItemWidget(entry, static_cast<int>(items_.size()), this);
    items_.push_back(item);
    layout->addWidget(item);
    // The width starts at 112 and is capped at 280 below.
    width = qMax(width, item->contentWidth() + 2);
  }
  setFixedWidth(qMin(width, kMaxWidth));
  // The height comes from the layout: the sum of the entry heights plus 16 for the top and bottom
  // margins.
  adjustSize();
}

void PopupMenu::openUnder(QWidget* anchor) { openAt(anchor->mapToGlobal(QPoint(0, anchor->height()))); }

void PopupMenu::openAt(const QPoint& globalPos) {
  QPoint pos = globalPos;
  if (const QScreen* screen = QGuiApplication::screenAt(globalPos)) {
    const QRect room = screen->availableGeometry();
    // For a screen from 0 to 1919 and a menu 200 wide, an x of 1800 becomes 1720. qMax pins a menu
    // larger than the screen to the left or top edge.
    pos.setX(qBound(room.left(), pos.x(), qMax(room.left(), room.right() - width() + 1)));
    pos.setY(qBound(room.top(), pos.y(), qMax(room.top(), room.bottom() - height() + 1)));
  }
  move(pos);
  // A shadow is made only when the menu has a parent; any earlier shadow is deleted first, so
  // reopening does not stack shadows.
  if (QWidget* window = parentWidget() ? parentWidget()->window() : nullptr) {
    delete shadow_;
    shadow_ = new MenuShadow(QRect(window->mapFromGlobal(pos), size()), window);
  }
  show();
  setFocus(Qt::PopupFocusReason);
}

QWidget* PopupMenu::shadow() const { return shadow_; }

QString PopupMenu::currentId() const {
  // With no current item the id is empty.
  return current_ >= 0 ? items_[static_cast<size_t>(current_)]->entry().id : QString();
}

void PopupMenu::setCurrent(int index) {
  if (index == current_) return;
  // The old item is unhighlighted before the new one is highlighted; an index of -1 just clears
  // the highlight.
  if (current_ >= 0) items_[static_cast<size_t>(current_)]->setCurrent(false);
  current_ = index;
  if (current_ >= 0) items_[static_cast<size_t>(current_)]->setCurrent(true);
}

void PopupMenu::moveCurrent(int step) {
  const int count = static_cast<int>(items_.size());
  int index = current_;
  // At most `count` steps are tried, so a menu with nothing selectable leaves current_ as it was.
  for (int tried = 0; tried < count; ++tried) {
    // From no current item, Down starts at the first entry and Up at the last. Otherwise the index
    // wraps: with 5 entries, index 4 plus 1 becomes 0. Adding count keeps a step of -1
    // non-negative.
    index = index < 0 ? (step > 0 ? 0 : count - 1) : (index + step + count) % count;
    if (items_[static_cast<size_t>(index)]->selectable()) {
      setCurrent(index);
      return;
    }
  }
}

void PopupMenu::choose(int index) {
  // The choice is recorded before close(), because closeEvent reads it.
  choice_ = items_[static_cast<size_t>(index)]->entry().id;
  hasChoice_ = true;
  close();
}

void PopupMenu::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Down: moveCurrent(1); break;
    case Qt::Key_Up: moveCurrent(-1); break;
    // Clearing the current item first makes the next move start from the first entry (Home) or the
    // last (End).
    case Qt::Key_Home: setCurrent(-1); moveCurrent(1); break;
    case Qt::Key_End: setCurrent(-1); moveCurrent(-1); break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      // With nothing current, these keys do nothing.
      if (current_ >= 0) choose(current_);
      break;
    case Qt::Key_Escape: close(); break;
    // Other keys are passed on unaccepted.
    default: QWidget::keyPressEvent(event); return;
  }
  event->accept();
}

// The shadow is also removed when the menu is destroyed without being closed.
PopupMenu::~PopupMenu() { delete shadow_; }

void PopupMenu::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  delete shadow_;
  // Clearing the flag means a later close cannot report the same choice again; closed always comes
  // before chosen.
  const bool chose = std::exchange(hasChoice_, false);
  Q_EMIT closed();
  if (chose) Q_EMIT chosen(choice_);
}

void PopupMenu::resizeEvent(QResizeEvent*) {
  QPainterPath outline;
  outline.addRoundedRect(QRectF(rect()), kRadius, kRadius);
  // The window is masked to the rounded outline, so the corners outside the radius are neither
  // drawn nor clickable.
  setMask(QRegion(outline.toFillPolygon().toPolygon()));
}

void PopupMenu::paintEvent(QPaintEvent*) {
  const OstrelTheme& theme = OstrelTheme::of(this);
  QPainter painter(this);
  paintOutlinedBox(painter, QRectF(rect()), kRadius, theme.controlFill, theme.controlBorder);
}

}  // namespace oq
